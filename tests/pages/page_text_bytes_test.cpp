// Page text as quarnel-cli prints it, for every byte value: printable ASCII
// as it is, control characters as the placeholder U+00B7, the other bytes as
// the UTF-8 of U+00nn, a zero byte as nothing; and plain text padded by
// characters, not bytes.
#include <sstream>

#include "page_rig.h"
#include "pages/page_text.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == separator) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// Characters on a terminal: the bytes that start a UTF-8 character.
std::size_t Characters(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

struct BytesDisk {
    BytesDisk()
    {
        std::string all;
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
        volume.file("ALL.BIN", all).file("Caf\xE9 \xA4 menu.txt", "c").file("PLAIN.TXT", "p");
    }
    DriveTable table() const
    {
        DiskBuilder disk(80000);
        disk.primary(0x06, 63, volume.format().totalSectors, volume);
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
        return t;
    }
    FatVolume volume{FatFormat::Fat16(60000, 1)};
};

std::string Printed(Rig& rig, const PrintListPane& pane, bool tsv)
{
    PageTextOptions options;
    options.tsv = tsv;
    std::ostringstream out;
    WritePageText(out, rig.p(), pane, rig.status.message(), rig.status.info(), options);
    return out.str();
}

TEST(PageTextBytes, EveryByteOfADumpIsShownAsThePaneDrawsIt)
{
    BytesDisk fixture;
    VolumeItems items(fixture.volume, BootItem(0x80, 63));
    Rig rig(fixture.table());
    PrintListPane pane;
    rig.p().port.list = &pane;
    PagePlace place;
    place.mode = DisplayMode::Sector;
    const Result<PageOpened> opened = OpenPageAt(rig.p(), items.entry(fixture.volume, "ALL.BIN"), place);
    ASSERT_TRUE(opened) << opened.failure().message;

    std::vector<std::string> lines = Lines(Printed(rig, pane, true));
    ASSERT_EQ(lines.size(), 32u + 2);  // the headers, a sector of 32 rows, the status
    const std::string dot = "\xC2\xB7";
    struct Row {
        int row;
        std::vector<std::string> characters;  // columns 18 to 33
    } rows[] = {
        {0, {"", dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot}},
        {4, {"@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O"}},
        {7, {"p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", dot}},
        {9, {dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot, dot}},
        {10, {"\xC2\xA0", "\xC2\xA1", "\xC2\xA2", "\xC2\xA3", "\xC2\xA4", "\xC2\xA5", "\xC2\xA6", "\xC2\xA7",
              "\xC2\xA8", "\xC2\xA9", "\xC2\xAA", "\xC2\xAB", "\xC2\xAC", "\xC2\xAD", "\xC2\xAE", "\xC2\xAF"}},
        {15, {"\xC3\xB0", "\xC3\xB1", "\xC3\xB2", "\xC3\xB3", "\xC3\xB4", "\xC3\xB5", "\xC3\xB6", "\xC3\xB7",
              "\xC3\xB8", "\xC3\xB9", "\xC3\xBA", "\xC3\xBB", "\xC3\xBC", "\xC3\xBD", "\xC3\xBE", "\xC3\xBF"}},
        {16, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}},  // past the file: zeros
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        std::vector<std::string> cells = Split(lines[static_cast<std::size_t>(r.row) + 1], '\t');
        ASSERT_EQ(cells.size(), 34u);
        char offset[9];
        std::snprintf(offset, sizeof offset, "%08X", r.row * 16);
        EXPECT_EQ(cells[0], offset);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", r.row < 16 ? r.row * 16 + 15 : 0);
        EXPECT_EQ(cells[16], hex);
        EXPECT_EQ(cells[17], "");
        EXPECT_EQ(std::vector<std::string>(cells.begin() + 18, cells.end()), r.characters);
    }
}

// A name with bytes above 0x7F pads its column by characters: every row's
// next column starts below its header.
TEST(PageTextBytes, PlainTextPadsByCharacters)
{
    BytesDisk fixture;
    VolumeItems items(fixture.volume, BootItem(0x80, 63));
    Rig rig(fixture.table());
    PrintListPane pane;
    rig.p().port.list = &pane;
    SelectionChanged(rig.p(), &items.root);

    std::vector<std::string> lines = Lines(Printed(rig, pane, false));
    ASSERT_GE(lines.size(), 3u + 2);
    const std::size_t header = lines[0].find("Starting Cluster");
    ASSERT_NE(header, std::string::npos);
    int named = 0;
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        const std::string& line = lines[i];
        bool cafe = line.find("Caf\xC3\xA9 \xC2\xA4 menu.txt") != std::string::npos;
        named += cafe;
        // The third column: the cluster, eight hex digits after the padding.
        std::size_t at = line.find("0000", line.find(cafe ? "menu.txt" : " "));
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(Characters(std::string_view(line).substr(0, at)), header) << line;
    }
    EXPECT_EQ(named, 1);
}

}  // namespace
}  // namespace quarnel::pagetest
