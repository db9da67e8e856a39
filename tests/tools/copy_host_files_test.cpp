// Copy and Save as they write host files: names a folder takes for one
// (a folder that does not tell upper from lower case, names that became one
// after HostSafeName), names longer than a folder takes, runs of zeros, what
// is no file where a file goes, a full destination and the flush of each
// file. Fixtures are floppies built by imaging with names poked in, and real
// destinations: an exFAT volume through exfat-fuse, a vfat mount and a small
// tmpfs where the machine lets a test mount them (as root), else skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "imaging/imaging.h"
#include "support/loop_lock.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/copy_out.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::EntryOptions;
using imaging::FatFormat;
using imaging::FatVolume;
using test::RunCli;
using test::ShellQuote;

int Sh(const std::string& cmd)
{
    const int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string ShOut(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string Text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteImage(const FatVolume& v, const std::string& path)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.bytes().data()), static_cast<std::streamsize>(v.bytes().size()));
}

// Character `index` of a long name of at most 13 characters (one slot, just
// before the short entry) set to the ASCII c: the slot's checksum, which
// covers the short name only, stays right.
void PokeLongChar(FatVolume& v, uint64_t shortEntry, int index, char c)
{
    const uint64_t slot = shortEntry - 32;
    const int at = index < 5 ? 1 + 2 * index : index < 11 ? 14 + 2 * (index - 5) : 28 + 2 * (index - 11);
    v.poke(slot + static_cast<uint64_t>(at), imaging::Bytes{static_cast<uint8_t>(c), 0});
}

// Whether s is well-formed UTF-8.
bool IsUtf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A floppy whose root holds Readme.txt, README.TXT and readme.TXT and the
// folders Dir and DIR (names no FAT driver writes side by side, as a damaged
// or foreign disk holds them), each with its own contents.
FatVolume CaseTwins()
{
    FatVolume v(FatFormat::Floppy1440());
    EntryOptions lfn;
    lfn.longName = EntryOptions::LongName::Always;
    v.file("Readme.txt", "first\n", lfn);
    v.file("QEADME.TXT", "second\n", lfn);
    v.file("peadme.TXT", "third\n", lfn);
    v.mkdir("Dir", lfn);
    v.file("Dir/A.TXT", "in Dir\n");
    v.mkdir("CIR", lfn);
    v.file("CIR/B.TXT", "in DIR\n");
    PokeLongChar(v, v.entryOffset("QEADME.TXT"), 0, 'R');
    PokeLongChar(v, v.entryOffset("peadme.TXT"), 0, 'r');
    PokeLongChar(v, v.entryOffset("CIR"), 0, 'D');
    return v;
}

// The host tree below dir: relative path -> contents ("/" for a folder).
std::map<std::string, std::string> Tree(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "/" : Text(e.path());
    return out;
}

const std::map<std::string, std::string> kTwinsNumbered = {
    {"Readme.txt", "first\n"}, {"README (2).TXT", "second\n"}, {"readme (3).TXT", "third\n"},
    {"Dir", "/"},              {"Dir/A.TXT", "in Dir\n"},      {"DIR (2)", "/"},
    {"DIR (2)/B.TXT", "in DIR\n"},
};

// The collision logic against a folder that is said to take names without
// regard to case (the target's own answer replaced), on a folder of any kind.
TEST(CopyHostNames, NamesTheFolderTakesForOneAreNumberedAndListed)
{
    FatVolume v = CaseTwins();
    test::Disk disk(v.bytes().size() / 512);
    disk.bytes = v.bytes();
    auto slot = std::make_shared<test::Slot>();
    slot->inserted = std::make_shared<test::Disk>(disk);
    DriveTable table;
    table.floppies.push_back(test::SlotDrive(slot, true, 2, 18));
    test::ToolProgram prog(std::move(table), Backend::Device);
    test::TempDir out;
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(*prog.program, test::FindTreeItem(*prog.program, prog.port.tree,
                                                                  {"Floppy Disk 1", "Root Directory"}),
                                &choices));
    CopyControl control;
    control.sameName = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    CopyOutcome outcome;
    EXPECT_TRUE(CopyOut(*prog.program, choices, out.path.string(), control, &outcome)) << outcome.summary;
    EXPECT_EQ(Tree(out.path), kTwinsNumbered);
    EXPECT_EQ(outcome.files, 5u);
    EXPECT_EQ(outcome.directories, 2u);
    EXPECT_EQ(outcome.summary, "5 files, 2 folders, 33 bytes copied to " + out.path.string() +
                                   ", 3 of them under new names");
    EXPECT_EQ(outcome.renamed, (std::vector<std::string>{
                                   "README.TXT: copied as README (2).TXT, the folder does not tell the name from Readme.txt",
                                   "readme.TXT: copied as readme (3).TXT, the folder does not tell the name from Readme.txt",
                                   "DIR: copied as DIR (2), the folder does not tell the name from Dir",
                               }));
}

// Names that became one through HostSafeName are numbered on any folder,
// before their extension.
TEST(CopyHostNames, NamesMadeOneByTheSafeNameKeepTheirExtension)
{
    FatVolume v(FatFormat::Floppy1440());
    EntryOptions lfn;
    lfn.longName = EntryOptions::LongName::Always;
    v.file("a_b.txt", "underscore\n", lfn);
    v.file("aXb.txt", "slash\n", lfn);
    PokeLongChar(v, v.entryOffset("aXb.txt"), 1, '/');
    test::TempDir dir;
    const std::string image = dir.file("safe.img");
    WriteImage(v, image);
    const fs::path dest = dir.path / "dest";
    fs::create_directories(dest);
    auto r = RunCli({"--floppy", image, "copy", "fd1/Root Directory", dest.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"a_b.txt", "underscore\n"}, {"a_b (2).txt", "slash\n"}}));
    EXPECT_EQ(r.out, "2 files, 0 folders, 17 bytes copied to " + dest.string() +
                         ", 1 of them under a new name\n"
                         "a_b.txt: copied as a_b (2).txt, another entry has the same name on the host\n");
}

TEST(CopyHostNames, FittedAndNumberedNamesStayWithinTheLimitAtACharacter)
{
    const std::string kanji = "\xE6\xBC\xA2";         // U+6F22, 3 bytes
    const std::string face = "\xF0\x9F\x98\x80";      // U+1F600, 4 bytes
    std::string cjk;
    for (int i = 0; i < 251; ++i) cjk += kanji;
    std::string faces;
    for (int i = 0; i < 80; ++i) faces += face;
    struct Case {
        std::string name;
        std::size_t limit;
        std::string extension;  // what the result ends with
    } cases[] = {
        {cjk + ".txt", 255, ".txt"},
        {cjk, 255, ""},
        {faces + ".jpeg", 255, ".jpeg"},
        {std::string(300, 'a') + ".tar.gz", 255, ".gz"},
        {std::string(300, 'a') + ".a-very-long-extension-indeed", 255, ""},
        {cjk + ".txt", 30, ".txt"},
        {cjk + ".txt", 12, ""},
    };
    for (const Case& c : cases) {
        const std::string fitted = FitHostName(c.name, c.limit);
        EXPECT_LE(fitted.size(), c.limit) << c.name;
        EXPECT_GE(fitted.size(), c.limit - 3) << c.name;
        EXPECT_TRUE(IsUtf8(fitted)) << fitted;
        EXPECT_EQ(fitted.substr(fitted.size() - c.extension.size()), c.extension) << fitted;
        for (unsigned n : {2u, 10'000u}) {
            const std::string numbered = NumberedHostName(fitted, n, c.limit);
            EXPECT_LE(numbered.size(), c.limit) << numbered;
            EXPECT_TRUE(IsUtf8(numbered)) << numbered;
            EXPECT_NE(numbered, fitted);
        }
    }
    // Two long names alike but for their last characters stay two names.
    EXPECT_NE(FitHostName(cjk + "a.txt", 255), FitHostName(cjk + "b.txt", 255));
    EXPECT_EQ(FitHostName("README.TXT", 255), "README.TXT");
    EXPECT_EQ(NumberedHostName("README.TXT", 2, 255), "README (2).TXT");
    EXPECT_EQ(NumberedHostName(".profile", 3, 255), ".profile (3)");
    EXPECT_EQ(NumberedHostName("__", 2, 255), "__ (2)");
}

// A floppy of 32 files, the 12th of them with a long name of 255 CJK
// characters (765 bytes of UTF-8, more than a Linux folder takes).
TEST(CopyHostNames, ANameTooLongForTheFolderIsCutAndTheCopyGoesOn)
{
    const std::string kanji = "\xE6\xBC\xA2";
    std::string longName;
    for (int i = 0; i < 251; ++i) longName += kanji;
    longName += ".txt";
    FatVolume v(FatFormat::Floppy1440());
    for (int i = 0; i < 32; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.TXT", i);
        v.file(i == 11 ? longName : name, "file " + std::to_string(i) + "\n");
    }
    test::TempDir dir;
    const std::string image = dir.file("long.img");
    WriteImage(v, image);
    const fs::path dest = dir.path / "dest";
    fs::create_directories(dest);
    auto r = RunCli({"--floppy", image, "copy", "fd1/Root Directory", dest.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::string> got = Tree(dest);
    EXPECT_EQ(got.size(), 32u);
    std::string cut;
    for (const auto& [name, contents] : got)
        if (name.rfind("F", 0) != 0) cut = name;
    ASSERT_FALSE(cut.empty());
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(IsUtf8(cut));
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
    EXPECT_EQ(longName.rfind(cut.substr(0, 200), 0), 0u) << cut;
    EXPECT_EQ(got.at(cut), "file 11\n");
    EXPECT_NE(r.out.find(", 1 of them under a new name\n" + longName + ": copied as " + cut +
                         ", the name is longer than the folder takes (757 bytes, 255 at most)\n"),
              std::string::npos)
        << r.out;
}

// Unreadable sectors that follow each other are one line, from the first
// byte of the first to the last byte of the last.
TEST(CopyHostZeros, RunsOfUnreadableSectorsAreOneLineEach)
{
    struct Case {
        std::vector<int> failing;  // clusters of the file, by index
        std::vector<std::string> lines;
        uint64_t zeroBytes;
    } cases[] = {
        {{0, 1, 2}, {"DATA.BIN: bytes 0-1499 unreadable, written as zeros"}, 1500},
        {{1, 2}, {"DATA.BIN: bytes 512-1499 unreadable, written as zeros"}, 988},
        {{0, 2}, {"DATA.BIN: bytes 0-511 unreadable, written as zeros", "DATA.BIN: bytes 1024-1499 unreadable, written as zeros"}, 988},
    };
    for (const Case& c : cases) {
        FatVolume v(FatFormat::Floppy1440());
        v.fileOfSize("DATA.BIN", 1500, 'd');
        test::Disk disk(v.bytes().size() / 512);
        disk.bytes = v.bytes();
        for (int k : c.failing) disk.failRead.insert(v.clusterSector(v.clusters("DATA.BIN")[static_cast<std::size_t>(k)]));
        auto slot = std::make_shared<test::Slot>();
        slot->inserted = std::make_shared<test::Disk>(disk);
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true, 2, 18));
        test::ToolProgram prog(std::move(table), Backend::Device);
        test::TempDir out;
        std::vector<CopyChoice> choices;
        ASSERT_TRUE(TreeCopyChoices(*prog.program,
                                    test::FindTreeItem(*prog.program, prog.port.tree, {"Floppy Disk 1", "Root Directory"}),
                                    &choices));
        CopyOutcome outcome;
        EXPECT_FALSE(CopyOut(*prog.program, choices, out.path.string(), {}, &outcome));
        EXPECT_EQ(outcome.problems, c.lines);
        EXPECT_EQ(outcome.zeroBytes, c.zeroBytes);
    }
}

// What is no file, in the place of files a copy and a save write: a named
// pipe, a socket, a device node (made as root), a folder. None is removed
// or written through, each is named, and the rest is copied.
struct Special {
    const char* name;
    const char* kind;
    bool (*make)(const fs::path&);
};

bool MakeFifo(const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }
bool MakeDevice(const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0644, ::makedev(1, 7)) == 0; }
bool MakeFolder(const fs::path& p) { return fs::create_directory(p); }
bool MakeSocket(const fs::path& p)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || p.string().size() >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, p.c_str());
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

const Special kSpecials[] = {
    {"FIFO.TXT", "a named pipe", MakeFifo},
    {"DEV.TXT", "a character device", MakeDevice},
    {"SOCK.TXT", "a socket", MakeSocket},
};

mode_t TypeOf(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST(CopyHostFiles, WhatIsNoFileIsNamedAndLeftAndTheRestIsCopied)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("A.TXT", "a\n");
    for (const Special& s : kSpecials) v.file(s.name, std::string("for ") + s.name + "\n");
    v.file("LINK.TXT", "through no link\n");
    v.file("Z.TXT", "z\n");
    test::TempDir dir;
    const std::string image = dir.file("special.img");
    WriteImage(v, image);
    const fs::path dest = dir.path / "dest";
    fs::create_directories(dest);
    std::map<std::string, mode_t> made;
    for (const Special& s : kSpecials)
        if (s.make(dest / s.name)) made[s.name] = TypeOf(dest / s.name);
    ASSERT_TRUE(made.count("FIFO.TXT"));
    const fs::path outside = dir.path / "outside.txt";
    std::ofstream(outside) << "outside\n";
    fs::create_symlink(outside, dest / "LINK.TXT");

    auto r = RunCli({"--floppy", image, "copy", "--force", "fd1/Root Directory", dest.string()});
    EXPECT_EQ(r.status, 1);
    for (const Special& s : kSpecials) {
        if (!made.count(s.name)) continue;
        EXPECT_EQ(TypeOf(dest / s.name), made[s.name]) << s.name;
        EXPECT_NE(r.err.find(std::string(s.name) + ": not copied, " + s.kind + " has its name and is left as it is"),
                  std::string::npos)
            << r.err;
    }
    // The entries whose specials could not be made here are copied too.
    uint64_t files = 3, bytes = 20;
    for (const Special& s : kSpecials)
        if (!made.count(s.name)) files += 1, bytes += std::string("for ").size() + std::strlen(s.name) + 1;
    EXPECT_NE(r.err.find(std::to_string(files) + " files, 0 folders, " + std::to_string(bytes) + " bytes copied to " +
                         dest.string()),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Text(dest / "A.TXT"), "a\n");
    EXPECT_EQ(Text(dest / "Z.TXT"), "z\n");
    EXPECT_EQ(TypeOf(dest / "LINK.TXT"), S_IFREG);
    EXPECT_EQ(Text(dest / "LINK.TXT"), "through no link\n");
    EXPECT_EQ(Text(outside), "outside\n");
    // Nothing of the copy's own is left beside them.
    for (const auto& e : fs::directory_iterator(dest)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(CopyHostFiles, SaveRefusesWhatIsNoFileAndReplacesALinkNotItsTarget)
{
    test::TempDir dir;
    FatVolume v(FatFormat::Floppy1440());
    const std::string image = dir.file("save.img");
    WriteImage(v, image);
    const Special specials[] = {kSpecials[0], kSpecials[1], kSpecials[2], {"FOLDER", "a folder", MakeFolder}};
    for (const Special& s : specials) {
        const fs::path target = dir.path / s.name;
        if (!s.make(target)) continue;
        const mode_t type = TypeOf(target);
        auto r = RunCli({"--floppy", image, "save", "fd1", target.string(), "--count", "4", "--force"});
        EXPECT_EQ(r.status, 1) << s.name;
        EXPECT_NE(r.err.find(target.string() + " is " + s.kind + ", not a file: it was left as it is, nothing saved."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(TypeOf(target), type) << s.name;
    }
    const fs::path outside = dir.path / "outside.txt", link = dir.path / "link.img";
    std::ofstream(outside) << "outside\n";
    fs::create_symlink(outside, link);
    auto r = RunCli({"--floppy", image, "save", "fd1", link.string(), "--count", "4", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TypeOf(link), S_IFREG);
    EXPECT_EQ(fs::file_size(link), 4u * 512);
    EXPECT_EQ(Text(outside), "outside\n");
}

// A mount made for a test and gone with it; skipped where mounting fails.
struct TestMount {
    fs::path point;
    std::string loop;
    bool mounted = false;
    ~TestMount()
    {
        if (mounted) Sh("umount " + ShellQuote(point.string()));
        if (!loop.empty()) Sh("losetup -d " + loop);
    }
};

// A destination of 64 KiB: a file larger than that fails part-way.
TEST(CopyHostFiles, AFullDestinationLeavesNoPartOfAFile)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    test::TempDir dir;
    TestMount mount;
    mount.point = dir.path / "small";
    fs::create_directories(mount.point);
    if (::mount("tmpfs", mount.point.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    mount.mounted = true;
    FatVolume v(FatFormat::Floppy1440());
    v.file("A.TXT", "small\n");
    v.fileOfSize("BIG.BIN", 200000, 'b');
    const std::string image = dir.file("full.img");
    WriteImage(v, image);

    auto r = RunCli({"--floppy", image, "copy", "fd1/Root Directory", mount.point.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write the file BIG.BIN: No space left on device"), std::string::npos) << r.err;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(mount.point)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"A.TXT"}));

    const fs::path saved = mount.point / "floppy.img";
    r = RunCli({"--floppy", image, "save", "fd1", saved.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write the file " + saved.string() + ": No space left on device"), std::string::npos)
        << r.err;
    left.clear();
    for (const auto& e : fs::directory_iterator(mount.point)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"A.TXT"}));
}

// Every file written is flushed, and every folder an entry was made in:
// the system calls quarnel-cli makes, as strace sees them.
TEST(CopyHostFiles, EachFileAndFolderIsFlushed)
{
    if (!test::HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
    FatVolume v(FatFormat::Floppy1440());
    v.file("A.TXT", "a\n");
    v.file("SUB/B.TXT", "b\n");
    v.file("SUB/C.TXT", "c\n");
    test::TempDir dir;
    const std::string image = dir.file("flush.img");
    WriteImage(v, image);
    const fs::path dest = dir.path / "dest";
    fs::create_directories(dest);
    const std::string cli = std::string(QUARNEL_BIN_DIR) + "/quarnel-cli";
    auto fsyncs = [&](const std::string& args) {
        const std::string trace = ShOut("strace -f -qq -e trace=fsync,fdatasync " + ShellQuote(cli) + " --floppy " +
                                        ShellQuote(image) + " " + args + " 2>&1 >/dev/null </dev/null");
        std::size_t n = 0;
        for (std::size_t at = trace.find("sync("); at != std::string::npos; at = trace.find("sync(", at + 1)) ++n;
        return std::make_pair(n, trace);
    };
    if (Sh("strace -qq -e trace=fsync true") != 0) GTEST_SKIP() << "strace cannot trace here";
    // Three files, the folder SUB and the destination.
    auto [copied, trace] = fsyncs("copy " + ShellQuote("fd1/Root Directory") + " " + ShellQuote(dest.string()));
    EXPECT_EQ(Text(dest / "SUB" / "C.TXT"), "c\n");
    EXPECT_GE(copied, 5u) << trace;
    auto [saved, saveTrace] = fsyncs("save fd1 " + ShellQuote((dir.path / "fd.img").string()) + " --count 8");
    EXPECT_GE(saved, 2u) << saveTrace;
}

// Real folders that do not tell upper from lower case, each where the
// machine lets a test mount it: the names of CaseTwins and a long name all
// arrive, none over another.
struct CaseFolder {
    const char* name;
    std::string (*mount)(const fs::path& image, const fs::path& point, std::string* loop);
};

std::string MountVfat(const fs::path& image, const fs::path& point, std::string*)
{
    if (Sh("mkfs.fat -C " + ShellQuote(image.string()) + " 8192") != 0) return "mkfs.fat failed";
    if (Sh("mount -o loop,utf8 " + ShellQuote(image.string()) + " " + ShellQuote(point.string())) != 0)
        return "vfat cannot be mounted here";
    return "";
}

std::string MountExfatFuse(const fs::path& image, const fs::path& point, std::string* loop)
{
    if (!test::HaveTool("mkfs.exfat") || !test::HaveTool("mount.exfat-fuse")) return "exfatprogs or exfat-fuse missing";
    if (Sh("truncate -s 16M " + ShellQuote(image.string())) != 0) return "truncate failed";
    *loop = ShOut("losetup -f --show " + ShellQuote(image.string()));
    while (!loop->empty() && loop->back() == '\n') loop->pop_back();
    if (loop->empty()) return "no loop device";
    if (Sh("mkfs.exfat " + *loop) != 0) return "mkfs.exfat failed";
    if (Sh("mount.exfat-fuse " + *loop + " " + ShellQuote(point.string())) != 0) return "exfat-fuse cannot mount here";
    return "";
}

class CopyIntoCaseFolder : public ::testing::TestWithParam<CaseFolder> {};

TEST_P(CopyIntoCaseFolder, NoNameReplacesAnother)
{
    if (::geteuid() != 0 || !fs::exists("/dev/loop-control")) GTEST_SKIP() << "mounting needs root and loop devices";
    testkit::LoopDeviceLock lock;
    test::TempDir dir;
    TestMount mount;
    mount.point = dir.path / "m";
    fs::create_directories(mount.point);
    const std::string why = GetParam().mount(dir.path / "target.img", mount.point, &mount.loop);
    if (!why.empty()) GTEST_SKIP() << why;
    mount.mounted = true;

    FatVolume v = CaseTwins();
    const std::string kanji = "\xE6\xBC\xA2";
    std::string longName;
    for (int i = 0; i < 251; ++i) longName += kanji;
    v.file(longName + ".txt", "long\n");
    const std::string image = dir.file("twins.img");
    WriteImage(v, image);
    auto r = RunCli({"--floppy", image, "copy", "--force", "fd1/Root Directory", mount.point.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> got = Tree(mount.point);
    std::string cut;
    for (const auto& [name, contents] : got)
        if (contents == "long\n") cut = name;
    ASSERT_FALSE(cut.empty()) << r.out;
    EXPECT_LE(cut.size(), 255u);
    got.erase(cut);
    EXPECT_EQ(got, kTwinsNumbered) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "6 files, 2 folders, 38 bytes copied to " + mount.point.string() + ", 4 of them under new names");
}

const CaseFolder kCaseFolders[] = {
    {"vfat", MountVfat},
    {"exfat_fuse", MountExfatFuse},
};

INSTANTIATE_TEST_SUITE_P(Targets, CopyIntoCaseFolder, ::testing::ValuesIn(kCaseFolders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
