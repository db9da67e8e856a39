// Names from an untrusted disk as quarnel-cli prints them: control bytes,
// line ends, tabs and invalid UTF-8 escaped in one reversible form, valid
// UTF-8 unchanged, one name to a line and to a column.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "imaging/imaging.h"
#include "pages/terminal_text.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

using namespace std::string_literals;

// Reads the escapes back: the inverse a user (or a script) applies.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 't') out += '\t';
        else if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == '\\') out += '\\';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            ADD_FAILURE() << "unknown escape in " << text;
        }
    }
    return out;
}

TEST(EscapeName, ControlsSeparatorsAndInvalidUtf8AreEscapedValidTextIsNot)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"README.TXT", "README.TXT"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"tab\there", "tab\\there"},
        {"line\nend\r", "line\\nend\\r"},
        {"nul\0x"s, "nul\\x00x"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},        // U+009B, the 8-bit CSI
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},  // C1 ends at U+009F
        {"lone \xff byte", "lone \\xff byte"},
        {"cut \xe4\xb8", "cut \\xe4\\xb8"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past \xf4\x90\x80\x80", "past \\xf4\\x90\\x80\\x80"},
        {"Привет 世界 🙂.txt", "Привет 世界 🙂.txt"},
        {"Café", "Café"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeName(c.in), c.out) << c.in;
        EXPECT_EQ(Unescape(EscapeName(c.in)), c.in) << c.in;
    }
    // Every byte alone and after a lead byte reads back as it was, and
    // leaves no control byte in the text printed.
    for (int b = 0; b < 256; ++b)
        for (const std::string& s : {std::string(1, char(b)), "\xc2"s + char(b), "\xe4\xb8"s + char(b)}) {
            const std::string shown = EscapeName(s);
            EXPECT_EQ(Unescape(shown), s) << b;
            for (unsigned char u : shown) EXPECT_TRUE(u >= 0x20 && u != 0x7f) << b;
        }
}

TEST(EscapeName, DiskNamesAreLatin1WithTheirControlBytesEscaped)
{
    EXPECT_EQ(EscapeDiskName("P\x1b\tIN   .TXT"), "P\\x1b\\tIN   .TXT");
    EXPECT_EQ(EscapeDiskName("CAF\x82ME~1.TXT"), "CAF\\x82ME~1.TXT");  // a C1 byte
    EXPECT_EQ(EscapeDiskName("Caf\xe9\\"), "Café\\\\");
    EXPECT_EQ(EscapeDiskName("\x7f\n"), "\\x7f\\n");
}

// A floppy whose names hold ESC, TAB, LF, DEL, a backslash and C1 in a long
// name, ESC and TAB in a short name, and a Cyrillic and CJK long name.
struct HostileFloppy {
    HostileFloppy()
    {
        imaging::FatVolume v(imaging::FatFormat::Floppy1440());
        v.file("abcdefghij.txt", "one\r\n").file("Привет世界.txt", "two\r\n").file("PLAIN.TXT", "three\r\n");
        // The long-name slot right before the short entry holds characters 1 to 13.
        const uint64_t slot = v.entryOffset("abcdefghij.txt") - 32;
        const unsigned at[] = {1, 3, 5, 7, 9, 14, 16};
        const uint16_t chars[] = {'a', 0x1b, '\t', '\n', '\\', 0x7f, 0x9b};
        for (std::size_t k = 0; k < 7; ++k)
            v.poke(slot + at[k], {uint8_t(chars[k] & 0xFF), uint8_t(chars[k] >> 8)});
        v.poke(v.entryOffset("PLAIN.TXT") + 1, {0x1b, 0x09});
        path = (std::filesystem::temp_directory_path() / ("quarnel-names-" + std::to_string(::getpid()) + ".img")).string();
        const std::optional<Failure> written = imaging::WriteFileAtomically(path, v.bytes());
        EXPECT_FALSE(written) << written->message;
    }
    ~HostileFloppy() { std::filesystem::remove(path); }
    std::string path;
};

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// No byte a terminal acts on: only tab separators, valid UTF-8 and no C1.
void ExpectPrintable(const std::string& out)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto u = static_cast<unsigned char>(out[i]);
        EXPECT_TRUE((u >= 0x20 && u != 0x7f) || u == '\t' || u == '\n') << "byte " << int(u) << " at " << i;
        if (u == 0xc2 && i + 1 < out.size()) {
            EXPECT_GE(static_cast<unsigned char>(out[i + 1]), 0xa0) << i;
        }
    }
    EXPECT_EQ(EscapeName(out), [&] {
        std::string s;  // with tabs and line ends escaped, nothing else changes
        for (char c : out) s += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
        return s;
    }());
}

TEST(CliNames, FindTreeAndScanPrintNamesFromTheDiskEscaped)
{
    HostileFloppy f;
    const std::string longName = "a\\x1b\\t\\n\\\\\\x7f\\xc2\\x9bhij.txt";

    test::CliResult find = test::RunCli({"--floppy", f.path, "find", "fd1", "*"});
    EXPECT_EQ(find.status, 0) << find.err;
    ExpectPrintable(find.out);
    std::vector<std::string> lines = LinesOf(find.out);
    ASSERT_EQ(lines.size(), 3u) << find.out;
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "Floppy Disk 1/Root Directory/" + longName);
    EXPECT_EQ(Unescape(longName), "a\x1b\t\n\\\x7f\xc2\x9bhij.txt");
    EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), "Floppy Disk 1/Root Directory/Привет世界.txt");
    EXPECT_EQ(lines[2].substr(0, lines[2].find('\t')), "Floppy Disk 1/Root Directory/P\\x1b\\tIN.TXT");

    test::CliResult tree = test::RunCli({"--floppy", f.path, "tree", "fd1/Root Directory", "--records"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    ExpectPrintable(tree.out);
    lines = LinesOf(tree.out);
    ASSERT_EQ(lines.size(), 4u) << tree.out;  // the folder and its three files
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;
    EXPECT_EQ(lines[3].substr(0, lines[3].find('\t')), "  P\\x1b\\tIN   .TXT");
    EXPECT_NE(lines[3].find("name=\"P\\x1b\\tIN   .TXT\""), std::string::npos) << lines[3];
    EXPECT_EQ(lines[1].rfind("  a\\x1b\\t\\n\\\\\\x7f", 0), 0u) << lines[1];

    test::CliResult scan = test::RunCli({"--floppy", f.path, "scan", "fd1"});
    EXPECT_EQ(scan.status, 1) << scan.err;  // the short name is a finding
    ExpectPrintable(scan.out);
    for (const auto& line : LinesOf(scan.out)) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
    EXPECT_NE(scan.out.find("IN.TXT\t"), std::string::npos) << scan.out;
}

// A message box quoting a name from the disk: the name's controls reach the
// terminal escaped, the message's own line breaks stay.
TEST(CliNames, MessagesQuotingANameFromTheDiskEscapeItsControls)
{
    imaging::FatVolume v(imaging::FatFormat::Floppy1440());
    v.file("PLAIN.TXT", "three\r\n").remove("PLAIN.TXT");
    v.poke(v.entryOffset("PLAIN.TXT") + 1, {0x1b, 0x5b, 0x32, 0x4a});  // ESC [ 2 J: clear the screen
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quarnel-message-" + std::to_string(::getpid()) + ".img")).string();
    const std::optional<Failure> written = imaging::WriteFileAtomically(path, v.bytes());
    ASSERT_FALSE(written) << written->message;
    // Restore Name before Undelete: refused with a message naming the entry.
    test::CliResult r = test::RunCli({"--floppy", path, "undelete", "fd1/Root Directory", "0", "--restore-name"});
    std::filesystem::remove(path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b[2J"), std::string::npos) << r.err;
    EXPECT_EQ(EscapeMessage("a\nb\tc\\d\x1b\x07"), "a\nb\tc\\d\\x1b\\x07");
}

}  // namespace
}  // namespace quarnel
