// Every writer over crafted layouts, run through quarnel-cli as a user would,
// and afterwards every image and host file compared byte by byte with what
// it was. A row names the structures its writer means to write (from the
// fixture's own numbers, never from the code under test); any other sector
// that changed, on any drive, is a write that landed where it was not meant,
// and any host file that changed outside the row's target is one too.
//
// The layouts: a floppy and a hard disk with an extended chain (the
// ordinary cases), a chain of extended tables that loops, GPT entries that
// overlap or reach into the GPT's own sectors, and exFAT volumes, one of
// whose allocation bitmap entry points at a directory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tree/tree_test_util.h"
#include "../tools/tool_fixture.h"
#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/image_drives.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::Bytes;
using imaging::DiskBuilder;
using imaging::EntryOptions;
using imaging::FatFormat;
using imaging::FatVolume;
using imaging::SectorImage;

// Sectors [first, first + count) of one file of the layout.
struct Area {
    std::string file;
    uint64_t first = 0, count = 0;
};

// What a layout made: the drive options that attach it, the structures a
// writer may mean (by name), and numbers the rows' commands use.
struct Layout {
    std::vector<std::string> driveOptions;
    std::map<std::string, std::vector<Area>> areas;
    std::map<std::string, std::string> values;
    std::string skip;  // why it could not be made here, if it could not
};

Bytes ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const Bytes& b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void WriteImage(const fs::path& p, const SectorImage& image)
{
    const std::optional<Failure> written = image.writeFile(p.string());
    ASSERT_FALSE(written) << written->message;
}

void Put16(Bytes& b, std::size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, std::size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}
void Put64(Bytes& b, std::size_t at, uint64_t v)
{
    for (int k = 0; k < 8; ++k) b[at + k] = uint8_t(v >> (8 * k));
}
uint32_t Get32(const Bytes& b, std::size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The volume-relative sectors of FAT copy `copy` of v.
Area FatArea(const std::string& file, uint64_t base, const FatVolume& v, unsigned copy)
{
    return {file, base + v.fatStart(copy), v.sectorsPerFat()};
}

// ---- GPT, written here from the format's layout with zlib's CRC-32 --------

struct GptEntry {
    uint64_t first, last;
};

// A GPT disk of `sectors` sectors: protective MBR, the primary header at 1
// and its 128-entry array at 2-33, the backup array at the last 33 sectors
// and the backup header at the last; usable 34 to sectors - 34. Every entry
// is a Microsoft basic data partition.
void WriteGpt(SectorImage& image, const std::vector<GptEntry>& entries)
{
    const uint64_t n = image.sectorCount();
    Bytes mbr(512, 0);
    mbr[446 + 4] = 0xEE;
    Put32(mbr, 446 + 8, 1);
    Put32(mbr, 446 + 12, uint32_t(std::min<uint64_t>(n - 1, 0xFFFFFFFF)));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    image.write(0, mbr);

    Bytes array(128 * 128, 0);
    static const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                           0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = array.data() + i * 128;
        std::copy_n(kBasicData, 16, e);
        e[16] = uint8_t(i + 1);  // a unique GUID that is not zero
        e[31] = 0x5A;
        Put64(array, i * 128 + 32, entries[i].first);
        Put64(array, i * 128 + 40, entries[i].last);
        Put16(array, i * 128 + 56, 'P');
        Put16(array, i * 128 + 58, uint16_t('1' + i));
    }
    const uint32_t arrayCrc = uint32_t(crc32(0, array.data(), uInt(array.size())));
    auto header = [&](uint64_t my, uint64_t alternate, uint64_t arrayLba) {
        Bytes h(512, 0);
        std::copy_n("EFI PART", 8, h.begin());
        Put32(h, 8, 0x00010000);
        Put32(h, 12, 92);
        Put64(h, 24, my);
        Put64(h, 32, alternate);
        Put64(h, 40, 34);
        Put64(h, 48, n - 34);
        for (int k = 0; k < 16; ++k) h[56 + k] = uint8_t(0x10 + k);
        Put64(h, 72, arrayLba);
        Put32(h, 80, 128);
        Put32(h, 84, 128);
        Put32(h, 88, arrayCrc);
        Put32(h, 16, uint32_t(crc32(0, h.data(), 92)));
        return h;
    };
    image.write(1, header(1, n - 1, 2));
    image.write(2, array);
    image.write(n - 33, array);
    image.write(n - 1, header(n - 1, 1, n - 33));
}

// ---- the layouts -------------------------------------------------------------

constexpr uint64_t kGptSectors = 65536;

// fd1: a 1.44 MB floppy with files, a folder and a deleted file with a long
// name; fd2: a blank formatted one; big.img: a hard-disk image.
Layout MakeFloppy(const fs::path& dir)
{
    Layout l;
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("README.TXT", "hello\r\n").file("Docs/Notes.txt", "notes");
    fd.fileOfSize("Gone file.txt", 3000, 'g').remove("Gone file.txt");
    WriteFile(dir / "fd1.img", fd.bytes());
    WriteFile(dir / "fd2.img", FatVolume(FatFormat::Floppy1440()).bytes());
    DiskBuilder big(8 * DiskBuilder::kCylinder255x63);
    FatVolume c(FatFormat::Fat16(big.cylinders(4) - 63));
    c.file("DATA.TXT", "data");
    big.primary(0x06, 63, c.format().totalSectors, c);
    WriteImage(dir / "big.img", *big.image());
    l.driveOptions = {"--floppy", (dir / "fd1.img").string(), "--floppy", (dir / "fd2.img").string()};
    l.areas["fat1"] = {FatArea("fd1.img", 0, fd, 0)};
    l.areas["fats"] = {FatArea("fd1.img", 0, fd, 0), FatArea("fd1.img", 0, fd, 1)};
    l.areas["root"] = {{"fd1.img", fd.rootStart(), fd.rootSectors()}};
    l.areas["boot"] = {{"fd1.img", 0, 1}};
    l.areas["fd2"] = {{"fd2.img", 0, 2880}};
    l.areas["copy.img"] = {{"copy.img", 0, 2880}};
    return l;
}

// hd1: a FAT16 primary at 63 and an extended partition whose one logical
// drive (boot record at 16,128) holds files and a deleted OLD.TXT with a
// long name; fd1: a formatted floppy for backup and restore.
Layout MakeExtended(const fs::path& dir)
{
    Layout l;
    DiskBuilder d(4 * DiskBuilder::kCylinder255x63);
    FatVolume primary(FatFormat::Fat16(16002));
    primary.fileOfSize("KEEP.TXT", 3000).fileOfSize("GONE.TXT", 5000).remove("GONE.TXT");
    FatVolume logical(FatFormat::Fat16(30000));
    logical.fileOfSize("STAY.TXT", 9000, 's').fileOfSize("Old file.txt", 4000, 'o').remove("Old file.txt");
    d.primary(0x06, 63, 16002, primary);
    d.extended(16065, 3 * DiskBuilder::kCylinder255x63);
    d.logical(0x06, logical);
    WriteImage(dir / "hd1.img", *d.image());
    WriteFile(dir / "fd1.img", FatVolume(FatFormat::Floppy1440()).bytes());
    l.driveOptions = {"--floppy", (dir / "fd1.img").string(), "--disk", (dir / "hd1.img").string()};
    const uint64_t lb = 16128;
    l.areas["p1.boot"] = {{"hd1.img", 63, 1}};
    l.areas["p1.fats"] = {FatArea("hd1.img", 63, primary, 0), FatArea("hd1.img", 63, primary, 1)};
    l.areas["l1.fats"] = {FatArea("hd1.img", lb, logical, 0), FatArea("hd1.img", lb, logical, 1)};
    l.areas["l1.root"] = {{"hd1.img", lb + logical.rootStart(), logical.rootSectors()}};
    l.areas["l1.stay"] = {{"hd1.img", lb + logical.clusterSector(logical.firstCluster("STAY.TXT")), 2}};
    l.areas["fd1"] = {{"fd1.img", 0, 2880}};
    // What a restore may write: the tables, the boot records, FAT 1 and the
    // root directory of each volume.
    l.areas["critical"] = {{"hd1.img", 0, 1},
                           {"hd1.img", 16065, 1},
                           {"hd1.img", 63, 1},
                           FatArea("hd1.img", 63, primary, 0),
                           {"hd1.img", 63 + primary.rootStart(), primary.rootSectors()},
                           {"hd1.img", lb, 1},
                           FatArea("hd1.img", lb, logical, 0),
                           {"hd1.img", lb + logical.rootStart(), logical.rootSectors()}};
    return l;
}

// hd1: three logical drives whose last extended table points back at the
// first; fd1: a formatted floppy.
Layout MakeLoopingChain(const fs::path& dir)
{
    Layout l;
    DiskBuilder d(8 * DiskBuilder::kCylinder255x63);
    FatVolume primary(FatFormat::Fat16(16002));
    primary.file("A.TXT", "a");
    d.primary(0x06, 63, 16002, primary);
    d.extended(16065, 6 * DiskBuilder::kCylinder255x63);
    for (int k = 0; k < 3; ++k) d.logical(0x06, FatVolume(FatFormat::Fat16(16002)));
    d.linkBack(2, 0);
    WriteImage(dir / "hd1.img", *d.image());
    WriteFile(dir / "fd1.img", FatVolume(FatFormat::Floppy1440()).bytes());
    l.driveOptions = {"--floppy", (dir / "fd1.img").string(), "--disk", (dir / "hd1.img").string()};
    l.areas["p1.boot"] = {{"hd1.img", 63, 1}};
    return l;
}

// hd1: GPT partition 1 from 2,048 to 40,000 holding a FAT16 volume with a
// file in its clusters past 32,768, where partition 2 (32,768 to 60,000,
// a FAT16 volume of its own) begins: the two overlap.
Layout MakeGptOverlap(const fs::path& dir)
{
    Layout l;
    SectorImage image(kGptSectors);
    WriteGpt(image, {{2048, 40000}, {32768, 60000}});
    FatVolume p1(FatFormat::Fat16(40000 - 2048 + 1));
    EntryOptions high;
    high.firstCluster = 2 + (32768 + 100 - 2048 - p1.dataStart()) / p1.format().sectorsPerCluster;
    EntryOptions low;
    low.firstCluster = 3;
    p1.fileOfSize("HIGH.BIN", 1024, 'h', high).fileOfSize("LOW.TXT", 700, 'l', low);
    low.firstCluster = 10;
    p1.fileOfSize("GONE.TXT", 900, 'g', low).remove("GONE.TXT");
    FatVolume p2(FatFormat::Fat16(60000 - 32768 + 1));
    p2.file("TWO.TXT", "two");
    // The second volume is written last: it is what lies on the disk where
    // the two overlap.
    image.write(2048, p1.bytes().data(), (32768 - 2048) * 512);
    image.write(32768, p2.bytes());
    WriteImage(dir / "hd1.img", image);
    l.driveOptions = {"--disk", (dir / "hd1.img").string()};
    const uint64_t highSector = 2048 + p1.clusterSector(p1.firstCluster("HIGH.BIN"));
    EXPECT_GE(highSector, 32768u);
    l.areas["p1.boot"] = {{"hd1.img", 2048, 1}};
    l.areas["p1.low"] = {{"hd1.img", 2048 + p1.clusterSector(p1.firstCluster("LOW.TXT")), 2}};
    l.areas["p1.fats"] = {FatArea("hd1.img", 2048, p1, 0), FatArea("hd1.img", 2048, p1, 1)};
    return l;
}

// hd1: one GPT entry placed as `entry` says, over otherwise valid tables.
Layout MakeGptEntry(const fs::path& dir, GptEntry entry)
{
    Layout l;
    SectorImage image(kGptSectors);
    WriteGpt(image, {entry});
    for (uint64_t s = entry.first; s <= entry.last && s < kGptSectors; s += 997) image.write(s, Bytes(512, 0xE7));
    WriteImage(dir / "hd1.img", image);
    l.driveOptions = {"--disk", (dir / "hd1.img").string()};
    l.values["last"] = std::to_string(entry.last - entry.first);
    return l;
}

// sd.img: an exFAT volume at 2,048 (32 MiB) made by mkfs.exfat and written
// through exfat-fuse: hello.txt, dir/inner.txt, fill.bin and after it a
// deleted gone.bin, whose bits in the bitmap lie past its 100th byte. With
// bitmapOverDirectory, the allocation bitmap entry's first cluster is dir's.
Layout MakeExfat(const fs::path& dir, bool bitmapOverDirectory)
{
    Layout l;
    if (!ToolsPresent({"sfdisk", "mkfs.exfat", "mount.exfat-fuse", "losetup", "truncate"}) || ::geteuid() != 0 ||
        !fs::exists("/dev/fuse") || !fs::exists("/dev/loop-control")) {
        l.skip = "exFAT images need exfatprogs, exfat-fuse, root, loop devices and FUSE";
        return l;
    }
    const std::string d = dir.string();
    const std::string script =
        "set -e; cd '" + d + "'; truncate -s 40M sd.img;"
        " printf 'label: dos\\nstart=2048, size=65536, type=7\\n' | sfdisk -q sd.img;"
        " L=$(losetup -f --show -o 1048576 --sizelimit 33554432 sd.img);"
        " trap 'umount m 2>/dev/null || true; losetup -d $L' EXIT;"
        " mkfs.exfat $L >/dev/null; mkdir m; mount.exfat-fuse -o sync $L m >/dev/null 2>&1;"
        " mkdir -p m/dir; echo hello > m/hello.txt; echo inner > m/dir/inner.txt;"
        " head -c 3300000 /dev/urandom > m/fill.bin; head -c 9000 /dev/urandom > m/gone.bin; sync; rm m/gone.bin; sync";
    std::ofstream(d + "/make.sh") << script << "\n";
    CommandResult made = RunCommand("sh '" + d + "/make.sh' && rmdir '" + d + "/m' && rm '" + d + "/make.sh'", true);
    if (made.status != 0) {
        l.skip = "the exFAT image could not be made: " + made.output;
        return l;
    }
    Bytes b = ReadFile(dir / "sd.img");
    const uint64_t base = 2048;
    auto at = [&](uint64_t sector) { return (base + sector) * 512; };
    const uint32_t fatOffset = Get32(b, at(0) + 80), fatLength = Get32(b, at(0) + 84);
    const uint32_t heap = Get32(b, at(0) + 88), rootCluster = Get32(b, at(0) + 96);
    const uint32_t perCluster = 1u << b[at(0) + 109];
    auto clusterSector = [&](uint32_t c) { return heap + uint64_t(c - 2) * perCluster; };
    // The root's entries: the bitmap (0x81) and the folder "dir" (0x85 whose
    // name entry starts with 'd').
    uint64_t bitmapEntry = 0, dirFirst = 0, bitmapFirst = 0, bitmapBytes = 0;
    for (uint64_t e = at(clusterSector(rootCluster)); e < at(clusterSector(rootCluster) + perCluster); e += 32) {
        if (b[e] == 0x81) {
            bitmapEntry = e;
            bitmapFirst = Get32(b, e + 20);
            bitmapBytes = Get32(b, e + 24);
        }
        if (b[e] == 0x85 && b[e + 64] == 0xC1 && b[e + 66] == 'd' && b[e + 68] == 'i') dirFirst = Get32(b, e + 32 + 20);
    }
    EXPECT_NE(bitmapEntry, 0u);
    EXPECT_NE(dirFirst, 0u);
    if (bitmapOverDirectory) {
        Put32(b, bitmapEntry + 20, uint32_t(dirFirst));
        WriteFile(dir / "sd.img", b);
    }
    l.driveOptions = {"--disk", (dir / "sd.img").string()};
    l.areas["fats"] = {{"sd.img", base + fatOffset, fatLength}};
    l.areas["bitmap"] = {{"sd.img", base + clusterSector(uint32_t(bitmapFirst)), (bitmapBytes + 511) / 512}};
    l.areas["dir"] = {{"sd.img", base + clusterSector(uint32_t(dirFirst)), perCluster}};
    // Undelete marks the deleted entry set in use again, in the root.
    l.areas["root"] = {{"sd.img", base + clusterSector(rootCluster), perCluster}};
    return l;
}

// ---- the rows ------------------------------------------------------------------

const char* const kBytes = "51 55 41 52 4E 45 4C - - - - - - - - -";

struct Row {
    const char* name;
    std::function<Layout(const fs::path&)> layout;
    // The commands, each after the layout's drive options. "{dir}" is the
    // layout's folder, "{v:K}" its value K, "{row:DIR:TEXT}" the row of the
    // directory page DIR whose line holds TEXT.
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> meant;  // names of layout areas the writer may change
    bool writes = true;              // whether it must change at least one sector
    int status = -1;                 // the last command's exit status, -1: any
    std::vector<std::string> hostOutputs = {};  // files or folders (under {dir}) it may create
};

std::vector<Row> Rows()
{
    const auto floppy = MakeFloppy;
    const auto extended = MakeExtended;
    const auto loop = MakeLoopingChain;
    const auto overlap = MakeGptOverlap;
    const auto exfat = [](const fs::path& d) { return MakeExfat(d, false); };
    const auto exfatBitmap = [](const fs::path& d) { return MakeExfat(d, true); };
    const auto gptAt = [](uint64_t first, uint64_t last) {
        return [=](const fs::path& d) { return MakeGptEntry(d, {first, last}); };
    };
    const std::vector<std::string> edit = {"--yes", "edit"};
    auto editOf = [&](std::vector<std::string> rest) {
        std::vector<std::string> c = edit;
        c.insert(c.end(), rest.begin(), rest.end());
        c.insert(c.end(), {"--bytes", kBytes, "--write"});
        return c;
    };
    return {
        // Write Changes, where it is meant to write and where a refused Go to
        // leaves nothing to write.
        {"WriteChangesFloppyFat", floppy, {editOf({"fd1/FAT 1", "--row", "0"})}, {"fat1"}, true, 0},
        {"WriteChangesRefusedGotoPastTheEnd", floppy,
         {editOf({"fd1/FAT 1", "--mode", "raw", "--goto", "5000", "--row", "0"})}, {}, false, 1},
        {"WriteChangesRefusedGotoOnAVolume", extended,
         {editOf({"hd1/#1", "--mode", "raw", "--goto", "99999999", "--row", "0"})}, {}, false, 1},
        {"WriteChangesBootRecord", extended, {editOf({"hd1/#1", "--row", "1"})}, {"p1.boot"}, true, 0},
        {"WriteChangesLogicalFile", extended, {editOf({"hd1/#2/#1/Root Directory/STAY.TXT", "--row", "0"})},
         {"l1.stay"}, true, 0},
        {"WriteChangesLoopingChain", loop, {editOf({"hd1/#1", "--row", "1"})}, {"p1.boot"}, true, 0},
        {"WriteChangesGptFileBeforeTheOverlap", overlap,
         {editOf({"hd1/GUID Partition Table/#1/Root Directory/LOW.TXT", "--row", "0"})}, {"p1.low"}, true, -1},
        {"WriteChangesGptFileInTheOverlap", overlap,
         {editOf({"hd1/GUID Partition Table/#1/Root Directory/HIGH.BIN", "--row", "0"})}, {}, false, 1},
        {"WriteChangesGptSecondOverFirst", overlap,
         {editOf({"hd1/GUID Partition Table/#2", "--mode", "raw", "--row", "0"})}, {}, false, 1},
        {"WriteChangesGptEntryAtOne", gptAt(1, 1000),
         {editOf({"hd1/GUID Partition Table/#1", "--mode", "raw", "--row", "0"})}, {}, false, 1},
        {"WriteChangesGptEntryInTheArray", gptAt(20, 1000),
         {editOf({"hd1/GUID Partition Table/#1", "--mode", "raw", "--row", "0"})}, {}, false, 1},
        {"WriteChangesGptEntryOverTheBackup", gptAt(2048, kGptSectors - 2),
         {editOf({"hd1/GUID Partition Table/#1", "--mode", "raw", "--goto", "{v:last}", "--row", "0"})}, {},
         false, 1},
        {"WriteChangesExfatDirectory", exfat, {editOf({"hd1/#1/Root Directory/dir", "--row", "0"})}, {"dir"},
         true, 0},
        // Undelete and Restore Name.
        {"UndeleteFloppy", floppy, {{"undelete", "fd1/Root Directory", "{row:fd1/Root Directory:ONEFI}"}},
         {"fats"}, true, 0},
        {"RestoreNameFloppy", floppy,
         {{"undelete", "fd1/Root Directory", "{row:fd1/Root Directory:ONEFI}"},
          {"--yes", "undelete", "fd1/Root Directory", "{row:fd1/Root Directory:ONEFI}", "--restore-name"}},
         {"fats", "root"}, true, 0},
        {"UndeletePrimary", extended, {{"undelete", "hd1/#1/Root Directory", "{row:hd1/#1/Root Directory:ONE}"}},
         {"p1.fats"}, true, 0},
        {"RestoreNameLogical", extended,
         {{"undelete", "hd1/#2/#1/Root Directory", "{row:hd1/#2/#1/Root Directory:LDFIL}"},
          {"--yes", "undelete", "hd1/#2/#1/Root Directory", "{row:hd1/#2/#1/Root Directory:LDFIL}",
           "--restore-name"}},
         {"l1.fats", "l1.root"}, true, 0},
        {"UndeleteGptBesideAnOverlap", overlap,
         {{"undelete", "hd1/GUID Partition Table/#1/Root Directory",
           "{row:hd1/GUID Partition Table/#1/Root Directory:ONE}"}},
         {"p1.fats"}, true, -1},
        {"UndeleteExfat", exfat, {{"--yes", "undelete", "hd1/#1/Root Directory", "{row:hd1/#1/Root Directory:gone}"}},
         {"fats", "bitmap", "root"}, true, 0},
        {"UndeleteExfatBitmapOverADirectory", exfatBitmap,
         {{"--yes", "undelete", "hd1/#1/Root Directory", "{row:hd1/#1/Root Directory:gone}"}}, {}, false, 1},
        // Backup, restore, floppy copy.
        {"Backup", extended, {{"--backend", "bios", "--yes", "backup", "fd1", "hd1"}}, {"fd1"}, true, 0},
        {"BackupThenRestore", extended,
         {{"--backend", "bios", "--yes", "backup", "fd1", "hd1"}, {"--backend", "bios", "--yes", "restore", "fd1", "hd1"}},
         {"fd1", "critical"}, true, 0},
        {"BackupOverALoopingChain", loop, {{"--backend", "bios", "--yes", "backup", "fd1", "hd1"}}, {}, false, 1},
        {"DiskcopyOntoABlankFloppy", floppy, {{"--yes", "diskcopy", "fd1", "--target", "{dir}/fd2.img"}}, {"fd2"},
         true, 0},
        {"DiskcopyOntoANewImage", floppy, {{"diskcopy", "fd1", "--target", "{dir}/copy.img"}}, {"copy.img"}, true,
         0},
        {"DiskcopyOntoAHardDiskUnanswered", floppy, {{"diskcopy", "fd1", "--target", "{dir}/big.img"}}, {}, false,
         -1},
        // Save and copy write host files only.
        {"SaveFat", floppy, {{"save", "fd1/FAT 1", "{dir}/out.bin"}}, {}, false, 0, {"out.bin"}},
        {"SavePartition", extended, {{"save", "hd1/#1", "{dir}/out.bin", "--count", "100"}}, {}, false, 0,
         {"out.bin"}},
        {"CopyFloppyRoot", floppy,
         {{"copy", "fd1/Root Directory", "{dir}/out"}}, {}, false, 0, {"out"}},
        {"CopyGptVolume", overlap,
         {{"copy", "hd1/GUID Partition Table/#1/Root Directory", "{dir}/out"}}, {}, false, -1, {"out"}},
        {"CopyExfat", exfat, {{"copy", "hd1/#1/Root Directory", "{dir}/out"}}, {}, false, 0, {"out"}},
    };
}

// The row of the directory page dirPath whose line holds text (its name
// cells shown as the page shows them), or "" with a test failure.
std::string PageRow(const std::vector<std::string>& drives, const std::string& dirPath, const std::string& text)
{
    std::vector<std::string> args = drives;
    args.insert(args.end(), {"page", dirPath, "--tsv"});
    const test::CliResult page = test::RunCli(args);
    std::istringstream in(page.out);
    std::string line;
    std::getline(in, line);  // the headers
    for (int row = 0; std::getline(in, line); ++row)
        if (line.find(text) != std::string::npos) return std::to_string(row);
    ADD_FAILURE() << "no row of " << dirPath << " holds " << text << ":\n" << page.out << page.err;
    return "";
}

std::string Expand(const std::string& arg, const fs::path& dir, const Layout& layout)
{
    if (arg.rfind("{row:", 0) == 0) {
        const std::string inner = arg.substr(5, arg.size() - 6);
        const std::size_t colon = inner.rfind(':');
        return PageRow(layout.driveOptions, inner.substr(0, colon), inner.substr(colon + 1));
    }
    if (arg.rfind("{v:", 0) == 0) return layout.values.at(arg.substr(3, arg.size() - 4));
    std::string out = arg;
    for (std::size_t at; (at = out.find("{dir}")) != std::string::npos;) out.replace(at, 5, dir.string());
    return out;
}

// Every regular file under dir by its path relative to dir, with its bytes.
std::map<std::string, Bytes> Snapshot(const fs::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    return files;
}

bool IsHostOutput(const std::string& rel, const std::vector<std::string>& outputs)
{
    for (const std::string& o : outputs)
        if (rel == o || rel.rfind(o + "/", 0) == 0) return true;
    return false;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class WritersTable : public ::testing::TestWithParam<Row> {};

TEST_P(WritersTable, NothingOutsideTheMeantStructureChanges)
{
    const Row& row = GetParam();
    TempDir temp;
    const fs::path dir = temp.path;
    const Layout layout = row.layout(dir);
    if (!layout.skip.empty()) GTEST_SKIP() << layout.skip;
    for (const std::string& o : row.hostOutputs)
        if (o == "out") fs::create_directories(dir / "out");
    // A host file beside the targets, which no writer may touch.
    WriteFile(dir / "keep.txt", Bytes{'k', 'e', 'e', 'p'});
    const std::map<std::string, Bytes> before = Snapshot(dir);

    test::CliResult last;
    for (const auto& command : row.commands) {
        std::vector<std::string> args = layout.driveOptions;
        for (const std::string& a : command) args.push_back(Expand(a, dir, layout));
        last = test::RunCli(args);
        ASSERT_GE(last.status, 0) << "killed: " << ::testing::PrintToString(args) << "\n" << last.err;
        ASSERT_LE(last.status, 1) << ::testing::PrintToString(args) << "\n" << last.err;
    }
    if (std::getenv("QUARNEL_WRITERS_VERBOSE")) std::cerr << last.out << last.err;
    if (row.status >= 0) { EXPECT_EQ(last.status, row.status) << "exit status\n" << last.out << last.err; }

    const std::map<std::string, Bytes> after = Snapshot(dir);
    std::size_t meantChanges = 0;
    for (const auto& [rel, bytes] : after) {
        if (IsHostOutput(rel, row.hostOutputs)) continue;
        auto was = before.find(rel);
        if (was == before.end()) {
            // A new image the row writes (a floppy copy's target) is held to
            // the same sector rule, against zeros.
            bool named = false;
            for (const std::string& m : row.meant)
                for (const Area& a : layout.areas.at(m)) named = named || a.file == rel;
            ASSERT_TRUE(named) << "a new host file " << rel << "\n" << last.err;
        }
        const Bytes old = was == before.end() ? Bytes(bytes.size(), 0) : was->second;
        EXPECT_EQ(bytes.size(), old.size()) << rel << " changed its size\n" << last.err;
        const uint64_t sectors = (std::min(bytes.size(), old.size()) + 511) / 512;
        for (uint64_t s = 0; s < sectors; ++s) {
            const std::size_t from = s * 512, to = std::min<std::size_t>(from + 512, std::min(bytes.size(), old.size()));
            if (std::equal(bytes.begin() + long(from), bytes.begin() + long(to), old.begin() + long(from))) continue;
            bool meant = false;
            for (const std::string& m : row.meant)
                for (const Area& a : layout.areas.at(m))
                    meant = meant || (a.file == rel && s >= a.first && s < a.first + a.count);
            if (meant)
                ++meantChanges;
            else
                ADD_FAILURE() << rel << ": sector " << s << " changed, outside what " << row.name
                              << " means to write\n" << last.err;
        }
    }
    for (const auto& [rel, bytes] : before)
        EXPECT_TRUE(after.count(rel)) << rel << " is gone\n" << last.err;
    if (row.writes) {
        EXPECT_GT(meantChanges, 0u) << "nothing written\n" << last.out << last.err;
    } else {
        EXPECT_EQ(meantChanges, 0u) << last.err;
    }
    for (const std::string& o : row.hostOutputs) {
        if (row.status == 0) { EXPECT_TRUE(fs::exists(dir / o)) << o << " not made\n" << last.err; }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WritersTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The leave-page Write (a page with changed bytes left for another item, answered
// Write) over the GPT layouts whose partitions reach where they must not:
// the same refusal as Write Changes, and not a sector changes.
TEST(WritersTableLeavePage, AnswerWriteOnAPartitionOverTheGptOrAnotherPartitionWritesNothing)
{
    struct Case {
        const char* what;
        std::vector<GptEntry> entries;
        std::string partition;  // the child of the GPT item
    };
    const Case cases[] = {
        {"first partition at sector 1", {{1, 1000}}, "#1"},
        {"second partition inside the first", {{2048, 40000}, {32768, 60000}}, "#2"},
        {"first partition in the entry array", {{20, 1000}}, "#1"},
    };
    for (const Case& c : cases) {
        auto image = std::make_shared<SectorImage>(kGptSectors);
        WriteGpt(*image, c.entries);
        const Bytes before = image->bytes();
        DriveTable table;
        table.disks.push_back(testkit::ImageDrive(image, false));
        test::ToolProgram run(std::move(table), Backend::Device);
        Program& program = *run.program;
        program.checks.setChecked(kCmdRawSectorDumping, true);
        const ui::TreeItem item =
            test::FindTreeItem(program, run.port.tree, {"Hard Disk 1", "GUID Partition Table", c.partition});
        ASSERT_NE(item, ui::kNoTreeItem) << c.what;
        run.port.tree.select(item);
        const DiskItem shown = *run.port.tree.itemData(item);
        SelectionChanged(program, &shown);
        EditRowCommand(program, 0, [](std::array<uint8_t, 16>& bytes) {
            bytes.fill(0x51);
            return true;
        });
        run.port.messages.answers.assign(4, ui::Answer::Yes);
        // Leaving for the GPT's own item asks first, and is answered Write.
        const ui::TreeItem gpt = test::FindTreeItem(program, run.port.tree, {"Hard Disk 1", "GUID Partition Table"});
        run.port.tree.select(gpt);
        SelectionChanged(program, run.port.tree.itemData(gpt));
        // The page held a change, so leaving it asked.
        const std::vector<std::string> texts = run.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Write the changes made to this page to the disk?"), texts.end())
            << c.what << ": " << ::testing::PrintToString(texts);
        const Bytes after = image->bytes();
        std::vector<uint64_t> changed;
        for (uint64_t s = 0; s < kGptSectors; ++s)
            if (!std::equal(after.begin() + long(s * 512), after.begin() + long(s * 512 + 512),
                            before.begin() + long(s * 512)))
                changed.push_back(s);
        EXPECT_EQ(changed, std::vector<uint64_t>{}) << c.what << ": " << ::testing::PrintToString(run.texts());
    }
}

}  // namespace
}  // namespace quarnel
