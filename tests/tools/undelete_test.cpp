// Undelete on the directory page's selection: the chain rebuilt in both FAT
// copies, its limits, the refusals, FAT12 nibbles, one-FAT volumes.
#include <gtest/gtest.h>

#include "pages/pages.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tools/undelete.h"
#include "tool_fixture.h"
#include "tree/fat.h"
#include "tree/tree.h"

namespace quarnel {
namespace {

using imaging::EntryOptions;
using imaging::FatFormat;
using imaging::FatVolume;
using imaging::SectorImage;

// A program over one floppy (or hard disk) image, with the tree expanded
// down to the directory whose page is shown.
struct UndeleteRig {
    UndeleteRig(const FatVolume& volume, Backend backend, BadSectorSet bad = {})
        : UndeleteRig(SectorImage::fromBytes(volume.bytes()), volume.format(), backend, std::move(bad), true) {}
    UndeleteRig(std::shared_ptr<SectorImage> drive, const FatFormat& f, Backend backend, BadSectorSet bad,
                bool floppy)
        : image(std::move(drive)), format(f)
    {
        DriveTable table;
        DriveConfig c = testkit::ImageDrive(image, floppy);
        c.badSectors = std::move(bad);
        if (!floppy) {
            c.heads = 255;
            c.sectorsPerTrack = 63;
            table.disks.push_back(c);
        } else {
            table.floppies.push_back(c);
        }
        prog = std::make_unique<test::ToolProgram>(std::move(table), backend);
    }
    Program& program() { return *prog->program; }
    ui::MemoryTreePane& tree() { return prog->port.tree; }
    ui::MemoryListPane& list() { return prog->port.list; }

    ui::TreeItem find(const std::vector<std::string>& path) { return test::FindTreeItem(program(), tree(), path); }
    // Shows the directory's page (a copy of the item, as the tree keeps it).
    void show(const std::vector<std::string>& path)
    {
        shown = *tree().itemData(find(path));
        SelectionChanged(program(), &shown);
        ASSERT_EQ(program().pages.PageMode, PageDirectory);
    }
    // The row of the page whose short name begins with the 11 bytes given
    // (deleted entries with their 0xE5).
    int row(const std::string& name11)
    {
        const auto& rows = program().pages.DirectoryRows;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::string n(rows[i].name, 8);
            n += std::string(rows[i].name + 9, 3);
            if (n == name11) return static_cast<int>(i);
        }
        std::string all;
        for (const auto& r : rows) all += std::string("[") + r.name + "]";
        ADD_FAILURE() << "no row " << name11 << " in " << all;
        return -1;
    }
    bool undelete(int row)
    {
        list().selectRow(row);
        prog->port.messages.shown.clear();
        return Undelete(program());
    }
    std::vector<std::string> texts() { return prog->texts(); }
    // FAT copy i of the image as it is now.
    std::vector<uint8_t> fat(unsigned copy, uint32_t sectorsPerFat)
    {
        return image->readBytes(format.reservedSectors + uint64_t(copy) * sectorsPerFat, sectorsPerFat);
    }
    uint32_t entry(unsigned copy, uint32_t sectorsPerFat, FatKind kind, uint32_t cluster)
    {
        auto f = fat(copy, sectorsPerFat);
        return static_cast<uint32_t>(GetFatEntry(cluster, kind, FatBytes(f.data(), f.size())));
    }

    std::shared_ptr<SectorImage> image;
    FatFormat format;
    std::unique_ptr<test::ToolProgram> prog;
    DiskItem shown;
};

// The 11 stored bytes of a deleted entry's short name.
std::string Deleted(const FatVolume& v, const std::string& path)
{
    std::string n = v.shortName(path);
    n[0] = '\xE5';
    return n;
}

class UndeleteTest : public ::testing::TestWithParam<Backend> {};

// Files deleted as DOS deletes them, and the FAT entries undelete gives them.
TEST_P(UndeleteTest, RebuildsTheConsecutiveChainInBothFats)
{
    struct Case {
        const char* name;
        uint64_t size;
        uint32_t clustersBack;      // clusters chained
        bool blockerAtFour;         // another file holds s + 4
        uint64_t bytesLeftOut;      // what the chained run misses of the size
    };
    const Case cases[] = {
        {"100 bytes on 4 KB clusters", 100, 1, false, 0},
        {"exactly two clusters", 2 * 4096, 2, false, 0},
        {"ten clusters with s + 4 in use", 10 * 4096, 4, true, 6 * 4096},
        {"a last cluster part-used, s + 4 in use", 10 * 4096 - 100, 4, true, 6 * 4096 - 100},
        {"an empty file still gets one cluster", 0, 1, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FatFormat f = FatFormat::Floppy1440();
        f.sectorsPerCluster = 8;
        FatVolume v(f);
        v.fileOfSize("KEEP.TXT", 700);
        // An empty file has no cluster of its own; give it one as DOS's
        // delete leaves it (start cluster kept).
        v.fileOfSize("GONE.DAT", k.size ? k.size : 1);
        uint32_t s = v.firstCluster("GONE.DAT");
        v.remove("GONE.DAT");
        if (k.size == 0) v.poke(v.entryOffset("GONE.DAT") + 28, {0, 0, 0, 0});
        if (k.blockerAtFour) {
            EntryOptions at;
            at.firstCluster = s + 4;
            v.fileOfSize("BLOCK.TXT", 10, 'b', at);
            ASSERT_EQ(v.firstCluster("BLOCK.TXT"), s + 4);
        }
        UndeleteRig rig(v, GetParam());
        rig.show({"Floppy Disk 1", "Root Directory"});
        int row = rig.row(Deleted(v, "GONE.DAT"));
        // A whole run shows nothing; a cut one is chained as far as it
        // goes and then says what is missing.
        const bool whole = k.bytesLeftOut == 0;
        EXPECT_EQ(rig.undelete(row), whole);
        if (whole)
            EXPECT_TRUE(rig.texts().empty()) << ::testing::PrintToString(rig.texts());
        else
            EXPECT_EQ(rig.texts(), std::vector<std::string>{
                                       "Undelete incomplete!  Cluster " + std::to_string(s + 4) +
                                       " is in use by another file: 4 of the file's 10 clusters were chained, "
                                       "and its last " + std::to_string(k.bytesLeftOut) + " bytes are left out."});
        uint32_t spf = v.sectorsPerFat();
        for (unsigned copy = 0; copy < 2; ++copy) {
            SCOPED_TRACE("FAT " + std::to_string(copy + 1));
            for (uint32_t i = 0; i + 1 < k.clustersBack; ++i)
                EXPECT_EQ(rig.entry(copy, spf, kFat12, s + i), s + i + 1);
            EXPECT_EQ(rig.entry(copy, spf, kFat12, s + k.clustersBack - 1), uint32_t(-1));
            EXPECT_EQ(rig.entry(copy, spf, kFat12, s + k.clustersBack), k.blockerAtFour ? uint32_t(-1) : 0u);
        }
        // The directory entry still reads deleted.
        auto dir = rig.image->bytes();
        EXPECT_EQ(dir[v.entryOffset("GONE.DAT")], 0xE5);
    }
}

TEST_P(UndeleteTest, RefusalsAndSilentCasesWriteNothing)
{
    FatFormat f = FatFormat::Floppy1440();
    f.label = "LABEL";
    FatVolume v(f);
    v.file("LIVE.TXT", "alive").file("EMPTY.TXT", "");
    ASSERT_EQ(v.firstCluster("EMPTY.TXT"), 0u);
    UndeleteRig rig(v, GetParam());
    auto before = rig.image->bytes();

    rig.show({"Floppy Disk 1", "Root Directory"});
    EXPECT_FALSE(rig.undelete(rig.row(v.shortName("LIVE.TXT"))));
    EXPECT_EQ(rig.texts(),
              std::vector<std::string>{"File Cluster already occupied by another file!!  Undelete not possible!"});

    // The volume label: start cluster 0, nothing happens.
    EXPECT_TRUE(rig.undelete(rig.row("LABEL      ")));
    EXPECT_TRUE(rig.texts().empty());

    // Two rows, or none.
    rig.list().selected = {1, 2};
    rig.prog->port.messages.shown.clear();
    EXPECT_FALSE(Undelete(rig.program()));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Only one file can be undeleted!"});
    rig.list().selected.clear();
    rig.prog->port.messages.shown.clear();
    EXPECT_FALSE(Undelete(rig.program()));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Only one file can be undeleted!"});

    // An empty file: start cluster 0, nothing happens.
    EXPECT_TRUE(rig.undelete(rig.row(v.shortName("EMPTY.TXT"))));
    EXPECT_TRUE(rig.texts().empty());

    // Another page: nothing, silently.
    DiskItem fat = *rig.tree().itemData(rig.find({"Floppy Disk 1", "FAT 1"}));
    SelectionChanged(rig.program(), &fat);
    EXPECT_TRUE(rig.undelete(0));
    EXPECT_TRUE(rig.texts().empty());

    EXPECT_TRUE(rig.image->bytes() == before);
}

TEST_P(UndeleteTest, AnOddFat12ClusterKeepsItsNeighboursNibble)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("EVEN.TXT", "e");  // cluster 2
    v.file("ODD.TXT", "o");   // cluster 3, sharing a byte with cluster 2
    ASSERT_EQ(v.firstCluster("ODD.TXT"), 3u);
    auto fatBefore = std::vector<uint8_t>(v.bytes().begin() + 512, v.bytes().begin() + 512 * 10);
    v.remove("ODD.TXT");
    UndeleteRig rig(v, GetParam());
    rig.show({"Floppy Disk 1", "Root Directory"});
    EXPECT_TRUE(rig.undelete(rig.row(Deleted(v, "ODD.TXT"))));
    // Both copies are again what they were before the delete, byte for byte.
    EXPECT_EQ(rig.fat(0, 9), fatBefore);
    EXPECT_EQ(rig.fat(1, 9), fatBefore);
    EXPECT_EQ(rig.entry(0, 9, kFat12, 2), uint32_t(-1));
}

TEST_P(UndeleteTest, ASingleFatVolumeGetsOnlyItsOneCopyWritten)
{
    FatFormat f = FatFormat::Floppy1440();
    f.numberOfFats = 1;
    FatVolume v(f);
    v.file("GONE.TXT", "bye");
    v.remove("GONE.TXT");
    UndeleteRig rig(v, GetParam());
    auto before = rig.image->bytes();
    rig.show({"Floppy Disk 1", "Root Directory"});
    EXPECT_TRUE(rig.undelete(rig.row(Deleted(v, "GONE.TXT"))));
    auto after = rig.image->bytes();
    // The FAT changed; the root directory that follows it did not.
    uint64_t rootAt = uint64_t(v.rootStart()) * 512;
    EXPECT_FALSE(std::equal(before.begin(), before.begin() + rootAt, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + rootAt, before.end(), after.begin() + rootAt));
    EXPECT_EQ(rig.entry(0, v.sectorsPerFat(), kFat12, v.firstCluster("GONE.TXT")), uint32_t(-1));
}

TEST_P(UndeleteTest, FatReadAndWriteFailures)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("GONE.TXT", "bye");
    v.remove("GONE.TXT");
    uint32_t s = v.firstCluster("GONE.TXT");
    {
        // Neither copy can be read.
        UndeleteRig rig(v, GetParam(), {1, 10});
        rig.show({"Floppy Disk 1", "Root Directory"});
        EXPECT_FALSE(rig.undelete(rig.row(Deleted(v, "GONE.TXT"))));
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"FATs cannot be read successfully!"});
    }
    {
        // The first copy is unreadable and unwritable: read from the second,
        // the failure to write the first told, the second still written.
        UndeleteRig rig(v, GetParam(), {3});
        rig.show({"Floppy Disk 1", "Root Directory"});
        EXPECT_FALSE(rig.undelete(rig.row(Deleted(v, "GONE.TXT"))));
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"FAT 1 cannot be written successfully!  Of its 9 sectors "
                                                        "written, sector 3 of Floppy Disk 1 could not be written; the "
                                                        "others were.  FAT 2 was written."});
        EXPECT_EQ(rig.entry(1, 9, kFat12, s), uint32_t(-1));
    }
}

TEST_P(UndeleteTest, Fat32StartClusterWithItsHighWord)
{
    FatVolume v(FatFormat::Fat32(70000));
    EntryOptions far;
    far.firstCluster = 66000;
    v.fileOfSize("FAR.DAT", 1500, 'f', far);
    ASSERT_EQ(v.firstCluster("FAR.DAT"), 66000u);
    // The FSInfo sector's free-cluster count before the delete.
    auto freeCount = [](const std::vector<uint8_t>& volume) {
        std::size_t at = 512 * (volume[0x30] | (volume[0x31] << 8)) + 488;
        return uint32_t(volume[at]) | uint32_t(volume[at + 1]) << 8 | uint32_t(volume[at + 2]) << 16 |
               uint32_t(volume[at + 3]) << 24;
    };
    uint32_t freeBefore = freeCount(v.bytes());
    v.remove("FAR.DAT");
    ASSERT_EQ(freeCount(v.bytes()), freeBefore + 3);
    imaging::DiskBuilder disk(5 * imaging::DiskBuilder::kCylinder255x63);
    disk.primary(0x0C, 63, 70000, v);
    auto image = disk.image();
    UndeleteRig rig(image, v.format(), GetParam(), {}, false);
    rig.show({"Hard Disk 1", "#1", "#3"});
    EXPECT_TRUE(rig.undelete(rig.row(Deleted(v, "FAR.DAT"))));
    EXPECT_TRUE(rig.texts().empty()) << ::testing::PrintToString(rig.texts());
    uint32_t spf = v.sectorsPerFat();
    for (unsigned copy = 0; copy < 2; ++copy) {
        auto f = image->readBytes(63 + v.fatStart(copy), spf);
        FatBytes bytes(f.data(), f.size());
        EXPECT_EQ(GetFatEntry(66000, kFat32, bytes), 66001);
        EXPECT_EQ(GetFatEntry(66001, kFat32, bytes), 66002);
        EXPECT_EQ(GetFatEntry(66002, kFat32, bytes), -1);
        EXPECT_EQ(GetFatEntry(66003, kFat32, bytes), 0);
    }
    // The clusters taken are taken from the free count again.
    EXPECT_EQ(freeCount(image->readBytes(63, 8)), freeBefore);
}

// Whether a second copy exists is the boot record's to say; one that cannot
// be read leaves only the first copy written. The page is the root directory
// of a 1.44 MB floppy, its item written out as the tree makes it (the tree
// would need the boot record).
TEST_P(UndeleteTest, AnUnreadableBootRecordGetsOnlyTheFirstCopyWritten)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("GONE.TXT", "bye");
    const std::vector<uint8_t> fatBefore(v.bytes().begin() + 512, v.bytes().begin() + 10 * 512);
    v.remove("GONE.TXT");
    const std::vector<uint8_t> fatDeleted(v.bytes().begin() + 512, v.bytes().begin() + 10 * 512);
    ASSERT_NE(fatBefore, fatDeleted);
    struct Case {
        const char* name;
        BadSectorSet bad;
        bool secondWritten;
    } cases[] = {{"boot record readable", {}, true}, {"boot record unreadable", {0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndeleteRig rig(v, GetParam(), c.bad);
        auto before = rig.image->bytes();
        DiskItem root;
        root.drive = 0;
        root.sector = 1;
        root.kind = RootDirectory;
        root.fatType = kFat12;
        root.sectorCount = 14;
        root.relativeSector = 19;
        root.reservedSectors = 1;
        root.fatSectors = 9;
        root.heads = 2;
        root.sectorsPerTrack = 18;
        root.sectorsPerCluster = 1;
        root.totalSectors = 2880;
        rig.shown = root;
        SelectionChanged(rig.program(), &rig.shown);
        ASSERT_EQ(rig.program().pages.PageMode, PageDirectory);
        EXPECT_TRUE(rig.undelete(rig.row(Deleted(v, "GONE.TXT"))));
        EXPECT_TRUE(rig.texts().empty()) << ::testing::PrintToString(rig.texts());
        EXPECT_EQ(rig.fat(0, 9), fatBefore);
        EXPECT_EQ(rig.fat(1, 9), c.secondWritten ? fatBefore : fatDeleted);
        // Nothing outside the two copies changed.
        auto after = rig.image->bytes();
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 512, after.begin()));
        EXPECT_TRUE(std::equal(before.begin() + 19 * 512, before.end(), after.begin() + 19 * 512));
    }
}

// Runs at the end of a 1.44 MB floppy, whose last cluster is 2848 (2847 data
// clusters from 2): its FAT holds entries up to 3071, so the entry past the
// last cluster is there to be taken by mistake. Entries 2846 to 2849 are the
// bytes 4269 to 4274 of a copy.
TEST_P(UndeleteTest, RunsEndAtTheVolumesLastCluster)
{
    struct Case {
        const char* name;
        uint32_t first;  // where the file was made
        uint32_t size;   // the size it was made with
        std::vector<uint8_t> entrySize, entryStart;  // pokes into the deleted entry (size, start cluster)
        bool written;
        std::vector<uint8_t> entries;  // bytes 4269 .. 4274 after
    } cases[] = {
        // 2848 = 0xFFF; 2849 stays free.
        {"one cluster at the last cluster", 2848, 512, {}, {}, true, {0x00, 0x00, 0x00, 0xFF, 0x0F, 0x00}},
        // 2847 = 0xB20 (2848), 2848 = 0xFFF.
        {"two clusters ending at the last", 2847, 1024, {}, {}, true, {0x00, 0x00, 0xB2, 0xFF, 0x0F, 0x00}},
        // It needs 2849, which does not exist: shortened to 2848 alone.
        {"two clusters from the last", 2848, 512, {0x00, 0x04, 0x00, 0x00}, {}, true,
         {0x00, 0x00, 0x00, 0xFF, 0x0F, 0x00}},
        // Starting at 2849 (0x0B21), past the last: nothing, silently.
        {"starting one past the last", 2848, 512, {}, {0x21, 0x0B}, false, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FatVolume v(FatFormat::Floppy1440());
        ASSERT_EQ(v.lastCluster(), 2848u);
        EntryOptions at;
        at.firstCluster = k.first;
        v.fileOfSize("GONE.DAT", k.size, 'g', at);
        ASSERT_EQ(v.firstCluster("GONE.DAT"), k.first);
        v.remove("GONE.DAT");
        if (!k.entrySize.empty()) v.poke(v.entryOffset("GONE.DAT") + 28, k.entrySize);
        if (!k.entryStart.empty()) v.poke(v.entryOffset("GONE.DAT") + 26, k.entryStart);
        UndeleteRig rig(v, GetParam());
        const auto before = rig.image->bytes();
        rig.show({"Floppy Disk 1", "Root Directory"});
        // A run the volume's end cuts short is told as one a cluster in use
        // cuts: the file's end is missing all the same.
        const bool cut = !k.entrySize.empty();
        EXPECT_EQ(rig.undelete(rig.row(Deleted(v, "GONE.DAT"))), !cut);
        if (cut)
            EXPECT_EQ(rig.texts(), std::vector<std::string>{"Undelete incomplete!  The volume ends at cluster 2848: 1 "
                                                            "of the file's 2 clusters were chained, and its last 512 "
                                                            "bytes are left out."});
        else
            EXPECT_TRUE(rig.texts().empty()) << ::testing::PrintToString(rig.texts());
        const auto after = rig.image->bytes();
        for (unsigned copy = 0; copy < 2; ++copy) {
            SCOPED_TRACE("FAT " + std::to_string(copy + 1));
            const std::size_t base = (1 + copy * 9) * 512;
            EXPECT_EQ(std::vector<uint8_t>(after.begin() + base + 4269, after.begin() + base + 4275), k.entries);
            // Every other byte of the copy is as it was.
            EXPECT_TRUE(std::equal(before.begin() + base, before.begin() + base + 4269, after.begin() + base));
            EXPECT_TRUE(std::equal(before.begin() + base + 4275, before.begin() + base + 9 * 512,
                                   after.begin() + base + 4275));
        }
        if (!k.written) {
            EXPECT_TRUE(after == before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, UndeleteTest, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

}  // namespace
}  // namespace quarnel
