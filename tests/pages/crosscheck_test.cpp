// The pages against Debian's tools on images those tools made: the boot
// record against fsstat, a directory against mdir, a dump against xxd, and
// an edit written back against cmp -l.
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

// Quotes a string for the shell. Inside single quotes just the quote itself is special, so it is
// written as: close, escaped quote, reopen. The text it's becomes 'it'\''s'.
std::string Q(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a command silently and fails the test if its status is not 0. The ASSERT leaves this helper
// alone: the caller carries on with its next line, though the test is already marked as failed.
void RunTool(const std::string& command)
{
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0) << command;
}

// A hard disk image partitioned by sfdisk: a FAT16 partition at 2048 and a
// FAT32 (LBA) one after it, made by mkfs.fat, with files copied by mtools;
// and a floppy image.
struct ToolImages {
    // The sizes in 512-byte sectors decide the FAT kinds. 40960 sectors in clusters of four are
    // about 10000 clusters, within FAT16's range; 140000 one-sector clusters are well above the
    // 65525 that FAT32 needs. The second partition starts where the first ends, at 43008.
    static constexpr uint32_t kFat16Start = 2048, kFat16Sectors = 40960;
    static constexpr uint32_t kFat32Start = 2048 + 40960, kFat32Sectors = 140000;
    TempDir dir;
    // dir is declared first because these initialisers call it.
    std::string disk = dir.file("disk.img"), floppy = dir.file("floppy.img");

    // Returns false when a tool is absent, so that the caller can skip. A tool that is present but
    // fails is a test failure, reported by RunTool.
    bool make()
    {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmd"})
            if (!HaveTool(tool)) return false;
        std::string layout = dir.file("layout");
        // The stream is a temporary and closes at the end of the statement, so the layout is on
        // disk before sfdisk reads it.
        std::ofstream(layout) << "label: dos\n"
                              << "start=" << kFat16Start << ", size=" << kFat16Sectors << ", type=6\n"
                              << "start=" << kFat32Start << ", size=" << kFat32Sectors << ", type=c\n";
        // The 100 spare sectors keep the last partition clear of the end of the disk: 43008 +
        // 140000 + 100 = 183108 sectors.
        uint64_t total = uint64_t(kFat32Start) + kFat32Sectors + 100;
        RunTool("truncate -s " + std::to_string(total * 512) + " " + Q(disk));
        RunTool("sfdisk " + Q(disk) + " < " + Q(layout));
        // mkfs.fat takes --offset in sectors but the size in blocks of 1024 bytes, hence the
        // division by 2: 40960 sectors are 20480 blocks. -h records the partition's start as the
        // hidden sector count, which the boot record page shows.
        RunTool("mkfs.fat -F 16 -s 4 -g 255/63 -h " + std::to_string(kFat16Start) + " --offset " + std::to_string(kFat16Start) +
            " " + Q(disk) + " " + std::to_string(kFat16Sectors / 2));
        // One sector per cluster: the byte edit test counts on this when it turns the root cluster
        // into a sector without multiplying.
        RunTool("mkfs.fat -F 32 -s 1 -g 255/63 -h " + std::to_string(kFat32Start) + " --offset " + std::to_string(kFat32Start) +
            " " + Q(disk) + " " + std::to_string(kFat32Sectors / 2));
        // -C creates the file, which the floppy needs because nothing has made it yet; 1440 is
        // again a count of 1024-byte blocks.
        RunTool("mkfs.fat -C -F 12 " + Q(floppy) + " 1440");
        std::string text = dir.file("text.txt"), big = dir.file("big.bin");
        std::ofstream(text) << "Quarnel reads what mtools writes.\r\n";
        {
            // The inner scope closes the file, so its bytes are flushed before mcopy reads it.
            std::ofstream out(big, std::ios::binary);
            // 31 is odd, so the low byte of i * 31 takes all 256 values before it repeats, and a
            // dump shifted by a few bytes cannot match. 9000 bytes fill more than one cluster on
            // each volume, 2048 bytes being the cluster of the FAT16 one.
            for (int i = 0; i < 9000; ++i) out.put(static_cast<char>(i * 31));
        }
        // mtools finds a volume inside an image by a byte offset after @@; the FAT16 partition is
        // at 2048 * 512 = 1048576. The floppy has no partition table and needs no offset.
        for (const std::string& image :
             {Q(disk) + "@@" + std::to_string(uint64_t(kFat16Start) * 512),
              Q(disk) + "@@" + std::to_string(uint64_t(kFat32Start) * 512), Q(floppy)}) {
            // "::" is the root of the image. The five commands leave three entries in the root and
            // two in SUBDIR, the numbers the directory test expects; a file added here changes
            // them.
            RunTool("mcopy -i " + image + " " + Q(text) + " ::README.TXT");
            RunTool("mcopy -i " + image + " " + Q(big) + " '::A rather long file name.bin'");
            RunTool("mmd -i " + image + " ::SUBDIR");
            RunTool("mcopy -i " + image + " " + Q(text) + " ::SUBDIR/INNER.TXT");
            RunTool("mcopy -i " + image + " " + Q(big) + " '::SUBDIR/Another long name.dat'");
        }
        return true;
    }

    DriveTable table() const
    {
        // The drives open the very files the tools wrote, so an edit through the pages is visible
        // to cmp afterwards.
        DriveTable t;
        t.floppies.push_back(FileDrive(floppy, true));
        t.disks.push_back(FileDrive(disk, false));
        // sfdisk's partitions do not end on cylinder boundaries, so the BIOS
        // geometry is given as the user would give it (--geometry hd1=255/63).
        t.disks[0].heads = 255;
        t.disks[0].sectorsPerTrack = 63;
        return t;
    }
};

// One volume in the notations of its readers: a boot item for the pages, an image with a byte
// offset for mtools, and a sector offset with -o for fsstat. They must name the same place, or the
// comparisons set different volumes side by side.
struct Volume {
    const char* name;
    DiskItem boot;
    std::string mtoolsImage;  // for -i
    std::string fsstatArgs;
    uint16_t heads, sectorsPerTrack;  // as mkfs.fat was told (-g), or the 1.44 MB format
};

// The order is part of the contract: tests pick the FAT16 volume as index 1 and the FAT32 one as
// index 2.
std::vector<Volume> Volumes(const ToolImages& images)
{
    return {
        {"floppy", BootItem(0), Q(images.floppy), Q(images.floppy), 2, 18},
        {"fat16", BootItem(0x80, ToolImages::kFat16Start), Q(images.disk) + "@@" + std::to_string(ToolImages::kFat16Start * 512ull),
         "-o " + std::to_string(ToolImages::kFat16Start) + " " + Q(images.disk), 255, 63},
        {"fat32", BootItem(0x80, ToolImages::kFat32Start, kFat32),
         Q(images.disk) + "@@" + std::to_string(ToolImages::kFat32Start * 512ull),
         "-o " + std::to_string(ToolImages::kFat32Start) + " " + Q(images.disk), 255, 63},
    };
}

// Takes the rest of the first line that starts with the name. The name goes into the pattern as it
// is, so callers escape stars and parentheses, as in "Free Sector Count \\(FS Info\\)". A missing
// line gives an empty string, on which std::stoul throws.
std::string Field(const std::string& report, const std::string& name)
{
    std::smatch m;
    std::regex line("(^|\n)" + name + ": ([^\n]*)");
    return std::regex_search(report, m, line) ? m[2].str() : "";
}

// "a - b" of a fsstat layout line.
std::pair<uint64_t, uint64_t> Range(const std::string& report, const std::string& name)
{
    std::smatch m;
    std::regex line(name + ": ([0-9]+) - ([0-9]+)");
    // Both ends are part of the range. A missing line gives 0 and 0, which a length calculation
    // reads as one sector, so a zero here does not mean an empty range.
    if (!std::regex_search(report, m, line)) return {0, 0};
    return {std::stoull(m[1].str()), std::stoull(m[2].str())};
}

// The layout of a volume as fsstat reports it: the records the tree would
// make for it are built from this, not from the boot sector.
VolumeLayout FsstatLayout(const Volume& v)
{
    std::string report = Capture("fsstat " + v.fsstatArgs);
    // Ranges include their last sector, so 1 - 9 is nine sectors: 9 - 1 + 1.
    auto length = [](std::pair<uint64_t, uint64_t> r) { return static_cast<uint32_t>(r.second - r.first + 1); };
    VolumeLayout l;
    std::string type = Field(report, "File System Type");
    l.kind = type == "FAT12" ? kFat12 : type == "FAT16" ? kFat16 : type == "FAT32" ? kFat32 : kFatUnknown;
    EXPECT_NE(l.kind, kFatUnknown) << report;
    // The geometry comes from the volume's description, not from the report.
    l.heads = v.heads;
    l.sectorsPerTrack = v.sectorsPerTrack;
    // fsstat gives the cluster size in bytes: 2048 / 512 = 4 sectors.
    l.sectorsPerCluster = static_cast<uint8_t>(std::stoul(Field(report, "Cluster Size")) / 512);
    // The total range starts at sector 0, so its last number plus one is the count.
    l.totalSectors = static_cast<uint32_t>(Range(report, "Total Range").second + 1);
    l.reservedSectors = static_cast<uint16_t>(length(Range(report, "\\* Reserved")));
    l.sectorsPerFat = length(Range(report, "\\* FAT 0"));
    // fsstat numbers the FATs from 0, so a "FAT 1" line means there is a second copy.
    l.numberOfFats = report.find("* FAT 1:") != std::string::npos ? 2 : 1;
    l.dataStart = static_cast<uint32_t>(Range(report, "\\*\\* Cluster Area").first);
    auto root = Range(report, "\\*\\* Root Directory");
    // A FAT32 root is a cluster chain, so its first sector is turned into a cluster number.
    // Cluster 2 is the first in the data area: a root that starts at dataStart gives 0 / n + 2 =
    // 2. The other kinds have a root of fixed size ahead of the clusters, and its length is kept
    // instead.
    if (l.kind == kFat32)
        l.rootCluster = static_cast<uint32_t>((root.first - l.dataStart) / l.sectorsPerCluster + 2);
    else
        l.rootSectors = length(root);
    return l;
}

// Maps the first column to the second, so the checks do not depend on the order of rows. If a name
// occurs twice the later row wins. Looking up a name that the page does not show yields an empty
// string, which then fails the comparison.
std::map<std::string, std::string> BootPage(Rig& rig)
{
    std::map<std::string, std::string> fields;
    for (int r = 0; r < rig.rows(); ++r) fields[rig.cell(r, 0)] = rig.cell(r, 1);
    return fields;
}

// The tests run once for each way of reaching the disk, so both must agree with the tools.
class PagesCrossCheck : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesCrossCheck, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

TEST_P(PagesCrossCheck, BootRecordPageShowsWhatFsstatReports)
{
    if (!HaveTool("fsstat")) GTEST_SKIP() << "fsstat (sleuthkit) is not installed";
    ToolImages images;
    if (!images.make()) GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
    Rig rig(images.table(), GetParam());
    for (const Volume& v : Volumes(images)) {
        SCOPED_TRACE(v.name);
        std::string report = Capture("fsstat " + v.fsstatArgs);
        ASSERT_NE(report.find("File System Layout"), std::string::npos) << report;
        rig.select(v.boot);
        const bool fat32 = std::string(v.name) == "fat32";
        // A FAT32 boot record has ten rows of its own after the thirteen.
        ASSERT_EQ(rig.rows(), fat32 ? 23 : 13);
        auto page = BootPage(rig);
        EXPECT_EQ(page["OEM Name"], Field(report, "OEM Name"));
        EXPECT_EQ(page["Bytes Per Sector"], Field(report, "Sector Size"));
        // The page counts sectors and fsstat counts bytes, so both sides are brought to bytes.
        EXPECT_EQ(std::stoul(page["Sectors Per Cluster"]) * 512, std::stoul(Field(report, "Cluster Size")));
        auto reserved = Range(report, "\\* Reserved");
        EXPECT_EQ(page["Reserved Sectors"], std::to_string(reserved.second - reserved.first + 1));
        auto fat0 = Range(report, "\\* FAT 0");
        EXPECT_EQ(page["Sectors Per FAT"], std::to_string(fat0.second - fat0.first + 1));
        EXPECT_EQ(page["Number of FATs"], report.find("* FAT 1:") != std::string::npos ? "2" : "1");
        auto total = Range(report, "Total Range");
        EXPECT_EQ(page["Total Sectors"], std::to_string(total.second + 1));
        EXPECT_EQ(page["Number of Hidden Sectors"], Field(report, "Sectors before file system"));
        if (fat32) {
            // fsstat counts FSInfo's clusters in sectors of the data area.
            const unsigned long perCluster = std::stoul(page["Sectors Per Cluster"]);
            const unsigned long dataStart = Range(report, "\\* Data Area").first;
            EXPECT_EQ(page["Sectors Per FAT (32-bit)"], std::to_string(fat0.second - fat0.first + 1));
            EXPECT_EQ(page["Root Directory Cluster"], Field(report, "Root Directory"));
            EXPECT_EQ(page["FSInfo Sector"], Field(report, "\\*\\* FS Info Sector"));
            EXPECT_EQ(page["Backup Boot Sector"], Field(report, "\\*\\* Backup Boot Sector"));
            // The page shows FSInfo's own unit, clusters, so the count is multiplied before it is
            // compared.
            EXPECT_EQ(std::stoul(page["FSInfo Free Cluster Count"]) * perCluster,
                      std::stoul(Field(report, "Free Sector Count \\(FS Info\\)")));
            // Cluster n starts at dataStart + (n - 2) * perCluster. With one sector per cluster,
            // cluster 3 is sector dataStart + 1.
            EXPECT_EQ(dataStart + (std::stoul(page["FSInfo Next Free Cluster"]) - 2) * perCluster,
                      std::stoul(Field(report, "Next Free Sector \\(FS Info\\)")));
            // The page writes the serial number as two groups of four digits; the character
            // between them is dropped. Both sides are then compared as base 16 numbers, so letter
            // case and a 0x prefix do not matter.
            EXPECT_EQ(std::stoul(page["Volume Serial Number"].substr(0, 4) + page["Volume Serial Number"].substr(5), nullptr, 16),
                      std::stoul(Field(report, "Volume ID"), nullptr, 16));
            EXPECT_EQ(page["File System Type"], "FAT32");
            EXPECT_EQ(page["Backup Boot Sector Equals Sector 0"], "Yes");
        } else {
            auto root = Range(report, "\\*\\* Root Directory");
            // Directory entries are 32 bytes, 16 to a sector: a root of 14 sectors has 224
            // entries.
            EXPECT_EQ(page["Number of Root Directory Entries"], std::to_string((root.second - root.first + 1) * 16));
        }
    }
}

// One mdir line: the short name, the size (or <DIR>), the date and time,
// the long name.
struct MdirEntry {
    std::string shortName, size, date, time, longName;
};

std::vector<MdirEntry> Mdir(const std::string& image, const std::string& path)
{
    std::vector<MdirEntry> out;
    // The variable fixes the order of day, month and year, which otherwise depends on the mtools
    // configuration and would mix up groups 4 to 6 of the pattern.
    std::istringstream lines(Capture("MTOOLS_DATE_STRING=dd-mm-yyyy mdir -i " + image + " " + Q(path)));
    std::string line;
    // The short name is matched by width, eight characters and three, since its padding is part of
    // what the page shows. Header, total and blank lines do not fit the pattern and are passed
    // over.
    std::regex entry("^(.{8}) (.{3}) +(<DIR>|[0-9]+) +([0-9]{2})-([0-9]{2})-([0-9]{4}) +([0-9]+):([0-9]{2}) ?(.*)$");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        std::string name = m[1].str() + "." + m[2].str();
        // SUBDIR also holds the entries for itself and its parent. They are left out here, so the
        // two files copied into it are what remains to compare.
        if (name.rfind(".       .", 0) == 0 || name.rfind("..      .", 0) == 0) continue;
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // The date is rewritten in the page's form: stoi drops the leading zero, and the month
        // becomes an index from 0, so day 05 of month 03 reads "5 Mar". The hour loses its leading
        // zero in the same way below.
        std::string date = std::to_string(std::stoi(m[4].str())) + " " + months[std::stoi(m[5].str()) - 1] + " " +
                           m[6].str();
        std::string longName = m[9].str();
        while (!longName.empty() && longName.front() == ' ') longName.erase(0, 1);
        out.push_back({name, m[3].str(), date, std::to_string(std::stoi(m[7].str())) + ":" + m[8].str(), longName});
    }
    return out;
}

TEST_P(PagesCrossCheck, DirectoryPageListsWhatMdirLists)
{
    if (!HaveTool("mdir") || !HaveTool("fsstat")) GTEST_SKIP() << "mtools or fsstat (sleuthkit) is not installed";
    ToolImages images;
    if (!images.make()) GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
    Rig rig(images.table(), GetParam());
    for (const Volume& v : Volumes(images)) {
        SCOPED_TRACE(v.name);
        VolumeItems items(FsstatLayout(v), v.boot);
        for (const char* path : {"::", "::SUBDIR"}) {
            SCOPED_TRACE(path);
            if (std::string(path) == "::") {
                rig.select(items.root);
            } else {
                // The subdirectory is reached as a user would reach it: the root page is opened
                // and its row found, and the item to select is built from that row.
                rig.select(items.root);
                int sub = -1;
                for (int r = 0; r < rig.rows(); ++r)
                    if (rig.cell(r, 0) == "SUBDIR  .   ") sub = r;
                ASSERT_GE(sub, 0);
                // DirectoryRowAt takes the row number of the list, so the index found through the
                // cells can be passed on unchanged. The ASSERT before it keeps -1 from becoming a
                // huge index.
                rig.select(items.entry(*rig.pages().DirectoryRowAt(static_cast<std::size_t>(sub))));
            }
            std::vector<MdirEntry> expected = Mdir(v.mtoolsImage, path);
            // The number is fixed on the mdir side too: if the pattern stopped matching mdir's
            // output, two empty lists would otherwise agree.
            ASSERT_EQ(expected.size(), std::string(path) == "::" ? 3u : 2u)
                << Capture("MTOOLS_DATE_STRING=dd-mm-yyyy mdir -i " + v.mtoolsImage + " " + Q(path));
            std::vector<MdirEntry> shown;
            for (int r = 0; r < rig.rows(); ++r) {
                std::vector<std::string> cells = rig.row(r);
                if (cells[3].find('V') != std::string::npos) continue;  // mdir shows the label apart
                std::string size = cells[3].find('D') != std::string::npos ? "<DIR>" : cells[4];
                // The cell holds date and time, and the date has spaces of its own, so the split
                // is at the last space.
                std::string date = cells[5].substr(0, cells[5].rfind(' '));
                std::string time = cells[5].substr(cells[5].rfind(' ') + 1);
                // mdir prints hours and minutes, so the page's seconds are cut off at the last
                // colon.
                time = time.substr(0, time.rfind(':'));
                shown.push_back({cells[0], size, date, time, cells[1]});
            }
            // The loop below indexes both lists together, so their lengths must agree first.
            // Entries are compared by position, which checks the order as well.
            ASSERT_EQ(shown.size(), expected.size());
            for (std::size_t i = 0; i < shown.size(); ++i) {
                EXPECT_EQ(shown[i].shortName, expected[i].shortName);
                EXPECT_EQ(shown[i].size, expected[i].size);
                EXPECT_EQ(shown[i].date, expected[i].date);
                EXPECT_EQ(shown[i].time, expected[i].time);
                EXPECT_EQ(shown[i].longName, expected[i].longName);
            }
        }
    }
}

// "xxd -c 16 -g 1" of the same sectors, byte by byte; printable characters
// must agree too (xxd shows a dot for the others).
void ExpectRowsEqualXxd(Rig& rig, const std::string& image, uint64_t firstByte, int rows)
{
    // firstByte is an absolute offset in the image file, not one within a partition. -u asks for
    // capital hex digits, as the page shows them.
    std::string dump = Capture("xxd -s " + std::to_string(firstByte) + " -l " + std::to_string(rows * 16) +
                               " -c 16 -g 1 -u " + Q(image));
    std::istringstream lines(dump);
    std::string line;
    int r = 0;
    while (std::getline(lines, line) && r < rows) {
        std::size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos);
        EXPECT_EQ(std::stoull(line.substr(0, colon), nullptr, 16), firstByte + uint64_t(r) * 16);
        // The hex part begins after the colon and a space: 16 groups of three characters, less the
        // last space, are 47. Two spaces follow, so the characters begin 49 after the start of the
        // hex.
        std::string hex = line.substr(colon + 2, 16 * 3 - 1);
        EXPECT_EQ(rig.hexRow(r), hex) << "row " << r;
        std::string chars = line.substr(colon + 2 + 16 * 3 + 1, 16);
        for (int c = 0; c < 16; ++c) {
            char x = chars[static_cast<std::size_t>(c)];
            // In the list the character for byte c is in column 18 + c.
            std::string cell = rig.cell(r, 18 + c);
            // A dot stands for a real dot or for a byte xxd will not print, so it says nothing
            // about the cell; the hex comparison above already covers that byte.
            if (x != '.') {
                EXPECT_EQ(cell, std::string(1, x)) << "row " << r << " byte " << c;
            }
        }
        ++r;
    }
    // Catches a dump that ended early: with fewer lines than rows, the loop would simply stop and
    // the rest go unchecked.
    EXPECT_EQ(r, rows);
}

TEST_P(PagesCrossCheck, DumpRowsEqualXxdOfTheSameSectors)
{
    if (!HaveTool("xxd") || !HaveTool("fsstat")) GTEST_SKIP() << "xxd or fsstat (sleuthkit) is not installed";
    ToolImages images;
    if (!images.make()) GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
    Rig rig(images.table(), GetParam());
    const Volume fat16 = Volumes(images)[1];
    VolumeItems items(FsstatLayout(fat16), fat16.boot);

    // The partition table, a FAT sector after a step, and a raw sector.
    rig.modes(true, false);
    rig.select(HardDiskItem());
    // 32 rows of 16 bytes are one 512-byte sector, here the first of the disk.
    ExpectRowsEqualXxd(rig, images.disk, 0, 32);
    rig.select(items.fats[0]);
    NextPage(rig.p());
    // The item's sector is counted from the start of the volume, so the partition's start is
    // added, and the 1 is the step NextPage made.
    ExpectRowsEqualXxd(rig, images.disk, (ToolImages::kFat16Start + items.fats[0].relativeSector + 1) * 512ull, 32);
    // The cluster page of a file of several clusters.
    rig.modes(false, false);
    rig.select(items.root);
    int big = -1;
    for (int r = 0; r < rig.rows(); ++r)
        if (rig.cell(r, 1) == "A rather long file name.bin") big = r;
    ASSERT_GE(big, 0);
    const DirectoryRow* row = rig.pages().DirectoryRowAt(static_cast<std::size_t>(big));
    rig.select(items.entry(*row));
    uint64_t cluster = ToolImages::kFat16Start + items.dataStart + (row->startCluster - 2) * 4ull;
    // 128 rows of 16 bytes are 2048 bytes, one full cluster of four sectors.
    ExpectRowsEqualXxd(rig, images.disk, cluster * 512, 128);

    rig.modes(false, true);
    rig.select(items.root);
    // The callback answers in place of the dialog. The number is counted from the start of the
    // volume, so xxd looks at 2048 + 1234 = sector 3282 of the disk.
    GotoSectorCommand(rig.p(), [](uint32_t) { return std::optional<uint32_t>(1234); });
    ExpectRowsEqualXxd(rig, images.disk, (ToolImages::kFat16Start + 1234ull) * 512, 32);
}

TEST_P(PagesCrossCheck, OneByteEditWrittenChangesExactlyThatByte)
{
    if (!HaveTool("cmp") || !HaveTool("fsstat")) GTEST_SKIP() << "cmp or fsstat (sleuthkit) is not installed";
    ToolImages images;
    if (!images.make()) GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
    std::string original = images.dir.file("original.img");
    // The copy is taken before the page writes, as the state to compare with. The image is mostly
    // empty, and --sparse=always keeps its zero runs from taking up space.
    RunTool("cp --sparse=always " + Q(images.disk) + " " + Q(original));
    const Volume fat32 = Volumes(images)[2];
    const VolumeItems items(FsstatLayout(fat32), fat32.boot);
    {
        // The rig lives in a block of its own, so it is destroyed before cmp opens the image.
        Rig rig(images.table(), GetParam());
        rig.modes(true, false);
        rig.select(items.root);  // the FAT32 root: a cluster page
        ASSERT_EQ(rig.pages().PageMode, PageCluster);
        EditRowCommand(rig.p(), 5, [](std::array<uint8_t, 16>& bytes) {
            // XOR with a value other than zero changes the byte whatever it held, so the edit can
            // never turn out to be no change at all.
            bytes[7] = static_cast<uint8_t>(bytes[7] ^ 0x5A);
            return true;
        });
        // The answer is queued first, because WriteChanges asks its question while it runs.
        rig.messages.answers.push_back(ui::Answer::Yes);
        WriteChanges(rig.p());
        EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
    }
    int status = 0;
    std::string diff = Capture("cmp -l " + Q(original) + " " + Q(images.disk), &status);
    std::istringstream lines(diff);
    std::vector<std::string> changed;
    std::string line;
    while (std::getline(lines, line)) changed.push_back(line);
    // cmp -l prints one line per differing byte, so a single line means that nothing else on the
    // disk changed, the second FAT and the other partition included.
    ASSERT_EQ(changed.size(), 1u) << diff;
    std::istringstream fields(changed[0]);
    uint64_t offset = 0;
    std::string before, after;
    fields >> offset >> before >> after;
    // cmp counts bytes from 1: row 5, byte 7 of the root's first cluster.
    uint64_t root = uint64_t(ToolImages::kFat32Start) + items.dataStart + (items.root.startCluster - 2);
    // Clusters are one sector here, so the cluster number less 2 is added directly. Row 5, byte 7
    // is 5 * 16 + 7 = 87 bytes in, the 88th when counting from 1.
    EXPECT_EQ(offset, root * 512 + 5 * 16 + 7 + 1);
    // cmp prints the byte values in octal. XOR of old and new gives back the mask, so the original
    // value need not be known.
    EXPECT_EQ(std::stoi(before, nullptr, 8) ^ std::stoi(after, nullptr, 8), 0x5A);
}

}  // namespace
}  // namespace quarnel::pagetest
