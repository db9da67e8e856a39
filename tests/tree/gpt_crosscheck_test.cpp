// A GPT disk made by Debian's own tools: sfdisk lays out an EFI System
// Partition, a Microsoft basic data partition and a Linux filesystem
// partition; mkfs.fat formats the first as FAT32 and the second as FAT16,
// mtools writes files into both. The tree must find each partition where
// sfdisk --json and mmls put it, the GPT page must show both CRCs matching
// and every field as sfdisk reports it, and each FAT volume must list what
// mdir lists. With the primary header's CRC broken the backup is used.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pages/pages.h"
#include "support/run_cli.h"
#include "tools/program.h"
#include "tree/gpt_tree.h"
#include "tree/tree.h"
#include "tree_test_util.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

// Start and size count sectors, so the last sector is start + size - 1. The GUIDs stay as the text
// sfdisk prints, in upper case, and are compared with the page's text as they are.
struct ToolPartition {
    uint64_t start = 0, size = 0;
    std::string type, uuid, name;
};

// The partitions of sfdisk --json, in order.
std::vector<ToolPartition> parseSfdiskJson(const std::string& json)
{
    std::vector<ToolPartition> out;
    // The pattern needs the five keys side by side in this order. An entry without one of them,
    // such as a partition with no name, is passed over without an error, which is why the setup
    // checks the count. The raw string has the delimiter "re" because the pattern itself contains
    // a parenthesis followed by a quote.
    std::regex entry(
        R"re("start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"([0-9A-F-]+)",\s*"uuid":\s*"([0-9A-F-]+)",\s*"name":\s*"([^"]*)")re");
    for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it)
        out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3], (*it)[4], (*it)[5]});
    return out;
}

// Returns the first value under the key as text, whether quoted or a bare number, or an empty
// string if the key is absent. The quote matched before the key keeps "id" from matching inside
// "uuid".
std::string jsonField(const std::string& json, const std::string& key)
{
    std::smatch m;
    std::regex field("\"" + key + "\":\\s*\"?([^\",\\n]*)\"?");
    return std::regex_search(json, m, field) ? std::string(m[1]) : std::string();
}

// mmls's partition rows ("004:  000  0000002048  0000133119  0000131072  EFI ..."): start and end.
std::vector<std::pair<uint64_t, uint64_t>> parseMmls(const std::string& text)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    // The second column must be digits, so headings and rows marked as metadata or unallocated
    // space do not match. The end that mmls prints is the last sector itself, not one past it.
    std::regex row(R"(^\d+:\s+\d+\s+(\d+)\s+(\d+)\s+\d+)");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, row)) out.push_back({std::stoull(m[1]), std::stoull(m[2])});
    }
    return out;
}

// Turns a padded 8.3 label into the form mdir prints: "STARTUP .NSH" has 12 characters with the
// dot at index 8 and becomes "STARTUP.NSH". Text of another shape, such as a long name, is
// returned unchanged. For an all-blank extension find_last_not_of gives npos, npos + 1 wraps to 0
// and the whole extension is erased, so the dot is dropped too.
std::string bareName(const std::string& text)
{
    if (text.size() != 12 || text[8] != '.') return text;
    std::string base = text.substr(0, 8), ext = text.substr(9);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

// Collects the paths below an item depth first, in the form of mdir -/ -b: the prefix starts as
// "::/" and a directory ends in a slash. The item is expanded before its children are read, and
// the recursion does the same for each subdirectory.
void walk(Program& program, ui::MemoryTreePane& tree, ui::TreeItem item, const std::string& prefix,
          std::set<std::string>* out)
{
    ExpandTreeItem(program, item);
    for (ui::TreeItem c : tree.children(item)) {
        const DiskItem* d = tree.itemData(c);
        // Bit 0x08 marks a volume label, such as the ESP and BASIC given to mkfs.fat. mdir's bare
        // listing has no line for it, so it must not enter the set.
        if (d->attributes & 0x08) continue;
        std::string path = prefix + bareName(tree.text(c));
        bool directory = d->attributes & 0x10;
        out->insert(directory ? path + "/" : path);
        if (directory) walk(program, tree, c, path + "/", out);
    }
}

// A set makes the comparison independent of the order in which mdir and the tree list their
// entries.
std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.insert(line);
    return out;
}

// The rows of a three-column page: each row's entry group (the last
// non-empty first cell), field and value.
struct PageRow {
    std::string group, field, value;
};
std::vector<PageRow> pageRows(const ui::MemoryListPane& list)
{
    std::vector<PageRow> out;
    std::string group;
    for (const auto& r : list.rows) {
        // Rows of another width carry no group, field and value and would be misread below.
        if (r.cells.size() != 3) continue;
        if (!r.cells[0].empty()) group = r.cells[0];
        out.push_back({group, r.cells[1], r.cells[2]});
    }
    return out;
}
// A missing row is recorded as a failure and gives an empty string, so the test goes on and
// reports its other fields as well. If a group repeats a field, the first row counts.
std::string valueOf(const std::vector<PageRow>& rows, const std::string& group, const std::string& field)
{
    for (const auto& r : rows)
        if (r.group == group && r.field == field) return r.value;
    ADD_FAILURE() << "no row " << group << "/" << field;
    return {};
}

// The disk images and the tools' reports are made once for the suite and shared by both backends,
// so a test must leave them unchanged. Most tests open one of the images through a Rig of their
// own and compare what the tree or page shows with the stored reports.
class GptCrossCheck : public ::testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite()
    {
        // Returning here leaves dir null, which is the sign each test checks before it skips
        // itself.
        if (!ToolsPresent({"sfdisk", "mkfs.fat", "mmd", "mcopy", "mdir", "mmls", "truncate", "dd"})) return;
        dir = new TempDir;
        image = dir->path + "/gpt.img";
        broken = dir->path + "/broken.img";
        brokenArray = dir->path + "/broken-array.img";
        bothBroken = dir->path + "/both.img";
        std::string q = "'" + image + "'";
        // A failing command is reported with its output but does not stop the setup, and later
        // commands still run.
        auto run = [](const std::string& command) {
            auto r = RunCommand(command, true);
            if (r.status != 0) ADD_FAILURE() << command << "\n" << r.output;
            return r;
        };
        // 200 MiB is 409600 sectors of 512 bytes, so the last sector, where the backup header
        // goes, is 409599. The tests rely on that number.
        run("truncate -s 200M " + q);
        // The first partition takes 64 MiB, or 131072 sectors: 2048 to 133119. The second names no
        // start and follows it; the third names no size and takes what is left. The names differ
        // from the type labels on purpose of the checks: the tree shows labels, the page shows
        // both.
        run("printf 'label: gpt\\nstart=2048, size=64M, type=uefi, name=\"EFI system partition\"\\n"
            "size=40M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"Basic data\"\\n"
            "type=linux, name=\"root\"\\n' | sfdisk -q " + q);
        json = run("sfdisk --json " + q).output;
        partitions = parseSfdiskJson(json);
        mmls = parseMmls(run("mmls " + q).output);
        // The formatting loop below indexes the first two partitions, so a failed parse has to end
        // the setup here.
        ASSERT_EQ(partitions.size(), 3u);
        // In partition order: the first volume becomes FAT32, the second FAT16. The test of the
        // listings relies on the same order.
        const char* formats[] = {"-F 32 -n ESP", "-F 16 -n BASIC"};
        run("printf 'hello\\r\\n' > " + dir->path + "/small.txt");
        run("head -c 20000 /dev/urandom > " + dir->path + "/big.bin");
        for (int i = 0; i < 2; ++i) {
            const auto& p = partitions[std::size_t(i)];
            std::string at = std::to_string(p.start);
            // The offset and the hidden sectors are both the partition's start in sectors, while
            // the size is in blocks of 1024 bytes, hence the division by 2: 131072 sectors are
            // 65536 blocks. The size must be given because the image goes on past the partition.
            // The geometry 255/63 is the one Rig configures.
            run("mkfs.fat " + std::string(formats[i]) + " -g 255/63 -h " + at + " --offset " + at + " " + q + " " +
                std::to_string(p.size / 2) + " >/dev/null");
            // mtools takes the offset after @@ in bytes: a start of 2048 becomes 1048576.
            std::string m = "-i " + q + "@@" + std::to_string(p.start * 512);
            run("mmd " + m + " ::/EFI ::/EFI/BOOT");
            run("mcopy " + m + " " + dir->path + "/small.txt ::/STARTUP.NSH");
            // The spaces and the length force long-name entries, two directories deep, whereas
            // STARTUP.NSH fits a plain 8.3 entry.
            run("mcopy " + m + " " + dir->path + "/big.bin '::/EFI/BOOT/A long loader name.efi'");
            run("mcopy " + m + " " + dir->path + "/small.txt '::/Read me first.txt'");
            listings.push_back(run("mdir -/ -b " + m + " ::").output);
        }
        // The primary header's CRC field, its array's first byte: each
        // changed in a copy of the disk.
        run("cp " + q + " '" + broken + "' && printf '\\x00\\x00' | dd of='" + broken +
            "' bs=1 seek=528 conv=notrunc status=none");
        // Byte 1024 starts sector 2, where the entry array begins. The header's own CRC still
        // matches here; the array's CRC, stored in the header, no longer does.
        run("cp " + q + " '" + brokenArray + "' && printf '\\x55' | dd of='" + brokenArray +
            "' bs=1 seek=1024 conv=notrunc status=none");
        // Starts from the copy whose primary header is already damaged and changes the same CRC
        // field, 16 bytes into the header, in the backup at sector 409599.
        run("cp '" + broken + "' '" + bothBroken + "' && printf '\\x00\\x00' | dd of='" + bothBroken +
            "' bs=1 seek=$((409599 * 512 + 16)) conv=notrunc status=none");
        // The warning about the damaged primary goes to the error stream, so that is merged into
        // the text kept for the test.
        brokenSfdisk = run("sfdisk --json '" + broken + "' 2>&1").output;
    }
    static void TearDownTestSuite()
    {
        // When the tools were missing dir is still null, and deleting null does nothing.
        delete dir;
        dir = nullptr;
    }

    // One program with one disk and an in-memory user interface, built afresh by each test that
    // needs it, so expanded items and messages do not carry over.
    struct Rig {
        // The port must stay declared before the program, which is built on it: members are
        // destroyed in reverse order, so the program goes first.
        ui::MemoryPort port;
        std::unique_ptr<Program> program;
        ui::TreeItem disk = ui::kNoTreeItem;
        Rig(const std::string& path, Backend backend)
        {
            DriveTable table;
            DriveConfig c;
            c.path = path;
            c.heads = 255;
            c.sectorsPerTrack = 63;
            table.disks.push_back(c);
            table.backend = backend;
            table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
            program = std::make_unique<Program>(port.port(), table);
            InitialiseDiskAccess(program->disk);
            // The disk's item is read after the disk access is initialised; at() throws if the
            // tree has no root item.
            disk = port.tree.children(ui::kNoTreeItem).at(0);
        }
        // Expands the disk and returns its first child, the GPT item. Tests call it before they
        // expand or select anything below the disk.
        ui::TreeItem gpt()
        {
            EXPECT_EQ(ExpandAndList(*program, port.tree, disk), std::vector<std::string>({"GUID Partition Table", "Whole Disk"}));
            return port.tree.children(disk).at(0);
        }
        // Selecting an item fills the port's list pane. The rows are copied out, so a later
        // selection does not change a result already taken.
        std::vector<PageRow> page(ui::TreeItem item)
        {
            SelectionChanged(*program, port.tree.itemData(item));
            return pageRows(port.list);
        }
    };

    static inline TempDir* dir = nullptr;
    static inline std::string image, broken, brokenArray, bothBroken, json, brokenSfdisk;
    static inline std::vector<ToolPartition> partitions;
    static inline std::vector<std::pair<uint64_t, uint64_t>> mmls;
    static inline std::vector<std::string> listings;  // mdir -/ -b of the two FAT volumes
};

// The labels come from the partition types, in table order, not from the partition names: the
// third partition is named "root" but is listed as "Linux filesystem".
const std::vector<std::string> kLabels{"EFI System", "Microsoft basic data", "Linux filesystem"};

TEST_P(GptCrossCheck, PartitionsWhereSfdiskAndMmlsPutThem)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    ASSERT_EQ(mmls.size(), partitions.size());
    Rig rig(image, GetParam());
    ui::TreeItem gpt = rig.gpt();
    ASSERT_EQ(ExpandAndList(*rig.program, rig.port.tree, gpt), kLabels);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        SCOPED_TRACE(i);
        const DiskItem* d = rig.port.tree.itemData(rig.port.tree.children(gpt)[i]);
        // The last sector is inclusive, as in mmls: 2048 + 131072 - 1 = 133119.
        const uint64_t last = partitions[i].start + partitions[i].size - 1;
        EXPECT_EQ(d->baseLba, partitions[i].start);
        EXPECT_EQ(d->baseLba, mmls[i].first);
        EXPECT_EQ(last, mmls[i].second);
        // Every write below the partition's item stays inside the entry's extent.
        EXPECT_EQ(d->volumeSectors, partitions[i].size);
        // The two partitions holding FAT volumes appear as boot records that can be opened
        // further; the Linux one stays a plain GPT partition.
        EXPECT_EQ(d->kind, i < 2 ? BootRecord : GptPartition);
    }
    EXPECT_TRUE(rig.port.messages.texts().empty());
}

TEST_P(GptCrossCheck, HeaderPageShowsWhatSfdiskReportsWithBothCrcsMatching)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    Rig rig(image, GetParam());
    auto rows = rig.page(rig.gpt());
    EXPECT_EQ(valueOf(rows, "Header", "Table in Use"), "Primary header (backup also sound)");
    EXPECT_EQ(valueOf(rows, "Header", "Signature"), "EFI PART");
    EXPECT_EQ(valueOf(rows, "Header", "Revision"), "1.0 (0x00010000)");
    EXPECT_EQ(valueOf(rows, "Header", "Header Size"), "92");
    // The CRC differs from run to run, as sfdisk makes new GUIDs for each disk, so the test checks
    // the verdict at the end and not the number.
    EXPECT_TRUE(valueOf(rows, "Header", "Header CRC32").ends_with(" (matches)"));
    EXPECT_TRUE(valueOf(rows, "Header", "Partition Entry Array CRC32").ends_with(" (matches)"));
    EXPECT_EQ(valueOf(rows, "Header", "Current LBA"), "1");
    EXPECT_EQ(valueOf(rows, "Header", "Backup LBA"), "409599");  // 200 MiB: 409600 sectors
    EXPECT_EQ(valueOf(rows, "Header", "First Usable LBA"), jsonField(json, "firstlba"));
    EXPECT_EQ(valueOf(rows, "Header", "Last Usable LBA"), jsonField(json, "lastlba"));
    EXPECT_EQ(valueOf(rows, "Header", "Disk GUID"), jsonField(json, "id"));
    EXPECT_EQ(valueOf(rows, "Header", "Partition Entry LBA"), "2");
    EXPECT_EQ(valueOf(rows, "Header", "Number of Partition Entries"), "128");
    EXPECT_EQ(valueOf(rows, "Header", "Size of Partition Entry"), "128");
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        SCOPED_TRACE(i);
        // The page numbers its entry groups from 1, the vectors count from 0.
        const std::string g = std::to_string(i + 1);
        const auto& p = partitions[i];
        EXPECT_EQ(valueOf(rows, g, "Partition Type GUID"), p.type + " (" + kLabels[i] + ")");
        EXPECT_EQ(valueOf(rows, g, "Unique Partition GUID"), p.uuid);
        EXPECT_EQ(valueOf(rows, g, "First LBA"), std::to_string(p.start));
        EXPECT_EQ(valueOf(rows, g, "Last LBA"), std::to_string(p.start + p.size - 1));
        EXPECT_EQ(valueOf(rows, g, "Attributes"), "0x0000000000000000");
        EXPECT_EQ(valueOf(rows, g, "Partition Name"), p.name);
    }
    EXPECT_TRUE(rig.port.messages.texts().empty());
}

TEST_P(GptCrossCheck, FatPartitionsListWhatMdirLists)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    ASSERT_EQ(listings.size(), 2u);
    Rig rig(image, GetParam());
    ui::TreeItem gpt = rig.gpt();
    ExpandTreeItem(*rig.program, gpt);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ui::TreeItem volume = rig.port.tree.children(gpt)[std::size_t(i)];
        ASSERT_EQ(ExpandAndList(*rig.program, rig.port.tree, volume),
                  (std::vector<std::string>{"FAT 1", "FAT 2", "Root Directory"}));
        EXPECT_EQ(rig.port.tree.itemData(rig.port.tree.children(volume)[0])->kind, i == 0 ? Fat32 : Fat16);
        std::set<std::string> names;
        walk(*rig.program, rig.port.tree, rig.port.tree.children(volume)[2], "::/", &names);
        EXPECT_EQ(names, lines(listings[std::size_t(i)]));
        // EFI/, EFI/BOOT/, the loader in it, STARTUP.NSH and the long-named text file. The count
        // keeps two equally empty sets from passing as a match.
        EXPECT_EQ(names.size(), 5u);
    }
    EXPECT_TRUE(rig.port.messages.texts().empty());
}

TEST_P(GptCrossCheck, OtherPartitionIsDumpedSectorBySectorToItsEnd)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    Rig rig(image, GetParam());
    ui::TreeItem gpt = rig.gpt();
    ExpandTreeItem(*rig.program, gpt);
    ui::TreeItem other = rig.port.tree.children(gpt)[2];
    // This partition was never formatted and has no children; selecting it gives a sector dump
    // instead.
    EXPECT_TRUE(ExpandAndList(*rig.program, rig.port.tree, other).empty());
    SelectionChanged(*rig.program, rig.port.tree.itemData(other));
    const PageState& pages = rig.program->pages;
    EXPECT_EQ(pages.PageMode, PageSector);
    // The dump's range is the partition's size, so paging ends with the partition and not with the
    // disk.
    EXPECT_EQ(pages.PageItem.sectorCount, partitions[2].size);
    EXPECT_TRUE(pages.NextAllowed);
    EXPECT_EQ(rig.port.list.rowCount(), 32);
    EXPECT_TRUE(rig.port.messages.texts().empty());
}

TEST_P(GptCrossCheck, BrokenPrimaryHeaderCrcUsesTheBackupAndSaysSo)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    // sfdisk agrees that the primary is damaged and the backup sound.
    EXPECT_NE(brokenSfdisk.find("The primary GPT table is corrupt, but the backup appears OK"), std::string::npos);
    Rig rig(broken, GetParam());
    ui::TreeItem gpt = rig.gpt();
    ASSERT_EQ(ExpandAndList(*rig.program, rig.port.tree, gpt), kLabels);
    // Exact equality also proves that the damage is reported once, although the partitions come
    // from the backup.
    EXPECT_EQ(rig.port.messages.texts(),
              std::vector<std::string>{"Hard Disk 1: the primary GUID partition table is damaged (header CRC "
                                       "mismatch); the backup at sector 409599 is used."});
    for (std::size_t i = 0; i < partitions.size(); ++i)
        EXPECT_EQ(rig.port.tree.itemData(rig.port.tree.children(gpt)[i])->baseLba, partitions[i].start);
    std::set<std::string> names;
    ui::TreeItem esp = rig.port.tree.children(gpt)[0];
    ExpandTreeItem(*rig.program, esp);
    walk(*rig.program, rig.port.tree, rig.port.tree.children(esp).at(2), "::/", &names);
    EXPECT_EQ(names, lines(listings.at(0)));

    auto rows = rig.page(gpt);
    // The page describes the header in use, so the own and backup positions are swapped against
    // the primary's, and both CRC verdicts below are those of the backup.
    EXPECT_EQ(valueOf(rows, "Header", "Table in Use"), "Backup header (primary: header CRC mismatch)");
    EXPECT_EQ(valueOf(rows, "Header", "Current LBA"), "409599");
    EXPECT_EQ(valueOf(rows, "Header", "Backup LBA"), "1");
    EXPECT_EQ(valueOf(rows, "Header", "Partition Entry LBA"), "409567");  // 32 sectors before the header
    EXPECT_TRUE(valueOf(rows, "Header", "Header CRC32").ends_with(" (matches)"));
    EXPECT_TRUE(valueOf(rows, "Header", "Partition Entry Array CRC32").ends_with(" (matches)"));
    EXPECT_EQ(valueOf(rows, "3", "First LBA"), std::to_string(partitions[2].start));
}

TEST_P(GptCrossCheck, BrokenPrimaryArrayUsesTheBackup)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    Rig rig(brokenArray, GetParam());
    ui::TreeItem gpt = rig.gpt();
    ASSERT_EQ(ExpandAndList(*rig.program, rig.port.tree, gpt), kLabels);
    // The header is intact in this image, so the reason given must be the entry array and not the
    // header CRC.
    EXPECT_EQ(rig.port.messages.texts(),
              std::vector<std::string>{"Hard Disk 1: the primary GUID partition table is damaged (entry array CRC "
                                       "mismatch); the backup at sector 409599 is used."});
}

TEST_P(GptCrossCheck, BothHeadersBrokenListsNothingAndSaysWhy)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    Rig rig(bothBroken, GetParam());
    ui::TreeItem gpt = rig.gpt();
    EXPECT_TRUE(ExpandAndList(*rig.program, rig.port.tree, gpt).empty());
    EXPECT_EQ(rig.port.messages.texts(),
              std::vector<std::string>{"Hard Disk 1: neither GUID partition table can be used (primary: header "
                                       "CRC mismatch; backup at sector 409599: header CRC mismatch)."});
    // With no usable table the page still shows the primary header's fields, with the mismatch
    // marked. The text after "does not match: " varies, so the search stops before it.
    auto rows = rig.page(gpt);
    EXPECT_EQ(valueOf(rows, "Header", "Current LBA"), "1");
    EXPECT_TRUE(valueOf(rows, "Header", "Header CRC32").find("(does not match: ") != std::string::npos);
}

// The whole layout, as a layout bar or Disk Information reads it: the
// protective master table and the GPT's partitions where mmls has them.
TEST_P(GptCrossCheck, DiskLayoutHoldsTheGptPartitions)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    Rig rig(image, GetParam());
    // 0x80 is the BIOS number of the first hard disk.
    partition::DiskLayout layout = ReadDriveLayout(*rig.program, 0x80);
    ASSERT_TRUE(layout.gpt);
    ASSERT_EQ(layout.master.tables.size(), 1u);
    ASSERT_EQ(layout.master.partitions.size(), 1u);
    // 0xEE is the type of the protective entry that an MBR carries on a GPT disk.
    EXPECT_EQ(layout.master.partitions[0].slot.type, 0xEE);
    EXPECT_EQ(layout.guid.source, partition::GptSource::Primary);
    ASSERT_EQ(layout.guid.partitions.size(), mmls.size());
    for (std::size_t i = 0; i < mmls.size(); ++i) {
        EXPECT_EQ(layout.guid.partitions[i].firstLba, mmls[i].first);
        EXPECT_EQ(layout.guid.partitions[i].lastLba, mmls[i].second);
    }

    // An MBR disk has no GPT to walk.
    TempDir other;
    const std::string mbr = other.path + "/mbr.img";
    ASSERT_EQ(RunCommand("truncate -s 8M '" + mbr + "' && printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q '" +
                         mbr + "'").status,
              0);
    Rig plain(mbr, GetParam());
    layout = ReadDriveLayout(*plain.program, 0x80);
    EXPECT_FALSE(layout.gpt);
    ASSERT_EQ(layout.master.partitions.size(), 1u);
    EXPECT_EQ(layout.master.partitions[0].firstLba, 2048u);
    EXPECT_TRUE(layout.guid.partitions.empty());
}

// quarnel-cli reaches the GPT by the path rules of every other item: by
// label, by "#K", and without regard to case.
TEST_P(GptCrossCheck, CliTreePageAndSearchReachTheGpt)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools, mtools or sleuthkit missing";
    const std::string backend = GetParam() == Backend::Bios ? "bios" : "device";
    // The common options go in front of the subcommand. The list is taken by value, so the
    // insertion does not touch the caller's arguments.
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--backend", backend, "--geometry", "hd1=255/63", "--disk", image});
        return test::RunCli(args);
    };
    test::CliResult tree = cli({"tree", "hd1/GUID Partition Table", "--depth", "1"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(tree.out, "GUID Partition Table\n  EFI System\n  Microsoft basic data\n  Linux filesystem\n");
    // "#1" picks the disk's first child, the GPT item, and "efi system" finds the label "EFI
    // System" despite its case. The output keeps the padded 8.3 form, "STARTUP .NSH", that
    // bareName removes elsewhere.
    test::CliResult root = cli({"tree", "hd1/#1/efi system/Root Directory", "--depth", "1"});
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_NE(root.out.find("STARTUP .NSH"), std::string::npos) << root.out;
    test::CliResult page = cli({"page", "hd1/#1", "--tsv"});
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find("Partition Name\tEFI system partition"), std::string::npos) << page.out;
    // Sector 1 of the disk is the GPT item's first sector: the header.
    test::CliResult search = cli({"search", "hd1/#1", "--text", "EFI PART"});
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(search.out, "found sector=1 byte=0 row=0\n");
}

}  // namespace

// Runs each test of the suite once per backend, with the backend's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Backends, GptCrossCheck, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(info.param == Backend::Bios ? "bios" : "device"); });

namespace {

// A sparse disk of 3 TiB: one partition that crosses sector 2^32 and one
// wholly beyond it. Sector numbers are 32 bits: the first is cut at sector
// 4294967295, the second left out, and a message says which and why.
TEST(GptBeyond32Bits, CutAndLeftOutWithAMessage)
{
    if (!ToolsPresent({"sfdisk", "truncate"})) GTEST_SKIP() << "sfdisk missing";
    TempDir dir;
    std::string image = dir.path + "/big.img";
    // The file is sparse, but some file systems refuse this length even so; that is a reason to
    // skip, not to fail.
    if (RunCommand("truncate -s 3T '" + image + "'").status != 0)
        GTEST_SKIP() << "the temporary folder holds no sparse file of 3 TiB";
    // The second partition starts 2048 sectors before 2^32 and is 4096 long, so half of it lies
    // beyond. The third starts at 2^32 + 4096.
    auto r = RunCommand("printf 'label: gpt\\nstart=2048, size=2048, type=uefi\\nstart=4294965248, size=4096, "
                        "type=linux\\nstart=4294971392, size=2048, type=linux\\n' | sfdisk -q '" + image + "'",
                        true);
    ASSERT_EQ(r.status, 0) << r.output;
    DriveTable table;
    DriveConfig c;
    c.path = image;
    table.disks.push_back(c);
    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);
    ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
    ASSERT_EQ(ExpandAndList(program, port.tree, hd), std::vector<std::string>({"GUID Partition Table", "Whole Disk"}));
    ui::TreeItem gpt = port.tree.children(hd)[0];
    // Two labels for three partitions: the one missing is the third, which has the same type as
    // the second. The start checked below tells them apart.
    ASSERT_EQ(ExpandAndList(program, port.tree, gpt), (std::vector<std::string>{"EFI System", "Linux filesystem"}));
    const DiskItem* crossing = port.tree.itemData(port.tree.children(gpt)[1]);
    EXPECT_EQ(crossing->baseLba, 4294965248u);
    EXPECT_EQ(crossing->volumeSectors, 2048u);  // up to sector 4294967295
    // Both limits are reported in a single message, the partition left out first and the shortened
    // one after it.
    EXPECT_EQ(port.messages.texts(),
              std::vector<std::string>{"Hard Disk 1: GPT partition 3 starts past sector 4294967295 and is not "
                                       "listed; GPT partition 2 is shown only up to sector 4294967295 (Quarnel "
                                       "addresses sectors in 32 bits)."});
    // The backup header lies past 2^32 too: the device reads it.
    SelectionChanged(program, port.tree.itemData(gpt));
    // 3 TiB are 6442450944 sectors, so the backup header is at 6442450943. The row's text calls
    // the backup sound, which takes a read at that sector.
    bool backupSound = false;
    for (const auto& row : port.list.rows)
        if (row.cells.size() == 3 && row.cells[2] == "Primary header (backup also sound)") backupSound = true;
    EXPECT_TRUE(backupSound);
}

}  // namespace
