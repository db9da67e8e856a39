// The image builders: the bytes they lay down, and what Debian's own tools
// (fsck.fat, mtools, sfdisk) read from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "format/bytes.h"
#include "imaging/imaging.h"
#include "tree/fat.h"
#include "tree_test_util.h"
#include "volume/fat_directory.h"

using namespace quarnel;
using namespace quarnel::imaging;

namespace {

// Takes the 11 name bytes of a directory entry as stored: padded with spaces and without a dot, so
// expected strings need the full width. The offset counts bytes from the start of the image and is
// not checked against its size.
std::string entryName(const Bytes& b, uint64_t offset) { return std::string(b.begin() + offset, b.begin() + offset + 11); }

}  // namespace

TEST(Testkit, FloppyBootSectorAndFatAreByteExact)
{
    FatVolume fd(FatFormat::Floppy1440());
    const Bytes& b = fd.bytes();
    // An assertion, since the checks below index straight into the image and would read outside a
    // shorter one.
    ASSERT_EQ(b.size(), 2880u * 512);
    EXPECT_EQ(format::Le16(b, 0x0B), 512);
    EXPECT_EQ(b[0x0D], 1);
    EXPECT_EQ(format::Le16(b, 0x0E), 1);
    EXPECT_EQ(b[0x10], 2);
    EXPECT_EQ(format::Le16(b, 0x11), 224);
    EXPECT_EQ(format::Le16(b, 0x13), 2880);
    EXPECT_EQ(b[0x15], 0xF0);
    EXPECT_EQ(format::Le16(b, 0x16), 9);
    EXPECT_EQ(format::Le16(b, 0x18), 18);
    EXPECT_EQ(format::Le16(b, 0x1A), 2);
    EXPECT_EQ(b[0x26], 0x29);
    EXPECT_EQ(std::string(&b[0x36], &b[0x3E]), "FAT12   ");
    EXPECT_EQ(b[510], 0x55);
    EXPECT_EQ(b[511], 0xAA);
    // Both FAT copies start F0 FF FF.
    for (uint32_t fat : {512u, 10u * 512}) {
        // The first copy starts at byte 512, after the one reserved sector; the second starts nine
        // sectors later, at sector 10.
        EXPECT_EQ(b[fat], 0xF0);
        EXPECT_EQ(b[fat + 1], 0xFF);
        EXPECT_EQ(b[fat + 2], 0xFF);
    }
    // 1 reserved sector, 2 x 9 FAT sectors and 224 x 32 / 512 = 14 root sectors put the data area
    // at sector 33.
    EXPECT_EQ(fd.dataStart(), 33u);
    // 2,880 - 33 leaves 2,847 clusters of one sector. Numbering starts at 2, so the last one is
    // 2,848 and not 2,847.
    EXPECT_EQ(fd.lastCluster(), 2848u);
    EXPECT_EQ(FatKindOf(b, kFatUnknown), kFat12);
}

// The root is checked by entry index, so the order of the calls fixes the offsets: README is entry
// 0, the long name's slots are 1 to 3 with its short entry at 4, and the removed file is entry 5.
TEST(Testkit, LongNamesDeletedEntriesAndDirectories)
{
    FatVolume fd(FatFormat::Floppy1440());
    const std::string longName = "A file name of thirty-one chars";  // 31 characters: 3 slots
    fd.file("README.TXT", "hello").file(longName, std::string(1500, 'x')).file("GONE.TXT", std::string(1100, 'g'));
    // Start and chain are noted before the removal, which clears the FAT entries that link the
    // clusters.
    uint32_t goneStart = fd.firstCluster("GONE.TXT");
    auto goneChain = fd.clusters("GONE.TXT");
    fd.remove("GONE.TXT");
    fd.file("Sub/inner.txt", "in");
    const Bytes& b = fd.bytes();
    uint64_t root = 19 * 512;

    EXPECT_EQ(entryName(b, root), "README  TXT");
    // Three slots, stored last part first, with the checksum of the short name.
    std::string shortName = fd.shortName(longName);
    // The first six letters in upper case with the spaces dropped, then ~1. The long name has no
    // dot, so the extension stays blank.
    EXPECT_EQ(shortName, "AFILEN~1   ");
    uint8_t sum = ShortNameChecksum(reinterpret_cast<const uint8_t*>(shortName.data()));
    // 0x43 is part number 3 with the 0x40 flag that marks the last part of the name. It is stored
    // first, so the numbers run down towards the short entry.
    const uint8_t sequence[3] = {0x43, 0x02, 0x01};
    for (int k = 0; k < 3; ++k) {
        const uint8_t* slot = &b[root + 32 * (1 + k)];
        EXPECT_EQ(slot[0], sequence[k]);
        EXPECT_EQ(slot[11], 0x0F);
        EXPECT_EQ(slot[13], sum);
        // A slot has no data of its own, so the word that holds the start cluster in a normal
        // entry must be 0.
        EXPECT_EQ(format::Le16(b, root + 32 * (1 + k) + 26), 0);
    }
    EXPECT_EQ(fd.entryOffset(longName), root + 4 * 32);
    char text[261];
    // The name and the 0 that ends its last, shorter slot.
    EXPECT_EQ(JoinLongName(format::Bytes(b).subspan(root), 4, text, sizeof text), longName.size() + 1);
    EXPECT_EQ(std::string(text), longName);

    // The deleted file: 0xE5 over its first byte, start cluster and size kept,
    // its chain freed in both copies.
    uint64_t gone = root + 5 * 32;
    EXPECT_EQ(b[gone], 0xE5);
    // Compared from the second character on, because the deletion mark has replaced the G.
    EXPECT_EQ(entryName(b, gone).substr(1), "ONE    TXT");
    EXPECT_EQ(format::Le16(b, gone + 26), goneStart);
    EXPECT_EQ(format::Le32(b, gone + 28), 1100u);
    // 1,100 bytes need three clusters of 512. The assertion also keeps the loop below from passing
    // on an empty chain.
    ASSERT_EQ(goneChain.size(), 3u);
    for (uint32_t c : goneChain) {
        EXPECT_EQ(fd.fatEntry(c, 0), 0u);
        EXPECT_EQ(fd.fatEntry(c, 1), 0u);
    }
    // New clusters do not reuse the freed ones.
    EXPECT_GT(fd.firstCluster("Sub"), goneChain.back());

    // The sub-directory: "." and ".." (0 for the root) first.
    uint32_t sub = fd.firstCluster("Sub");
    uint64_t subAt = uint64_t(fd.clusterSector(sub)) * 512;
    EXPECT_EQ(entryName(b, subAt), ".          ");
    // The "." entry must point to the cluster it is stored in.
    EXPECT_EQ(format::Le16(b, subAt + 26), sub);
    EXPECT_EQ(entryName(b, subAt + 32), "..         ");
    EXPECT_EQ(format::Le16(b, subAt + 32 + 26), 0);
    EXPECT_EQ(b[subAt + 11], 0x10);
}

TEST(Testkit, DirectoriesGrowAndFillPlacesEntries)
{
    // 1-sector clusters hold 16 entries: the slots of the next name start the
    // directory's second cluster.
    FatVolume fd(FatFormat::Floppy1440());
    // "." and ".." count towards the 16 entries, so the fillers exactly use up the first cluster.
    // The name has 29 characters and needs three slots and a short entry, which forces a second
    // cluster.
    fd.mkdir("DIR").fillDirectory("DIR", 16).file("DIR/Name at the cluster start.txt", "x");
    auto chain = fd.clusters("DIR");
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(fd.fatEntry(chain[0]), chain[1]);
    // The end mark in a 12-bit FAT: it must move to the new cluster when the directory grows.
    EXPECT_EQ(fd.fatEntry(chain[1]), 0xFFFu);
    const Bytes& b = fd.bytes();
    uint64_t second = uint64_t(fd.clusterSector(chain[1])) * 512;
    EXPECT_EQ(b[second], 0x43);  // the first slot of a three-slot name
    EXPECT_EQ(b[second + 11], 0x0F);
    // Entries 0 to 2 of the second cluster are the slots, so the short entry is at index 3, 96
    // bytes in.
    EXPECT_EQ(fd.entryOffset("DIR/Name at the cluster start.txt"), second + 3 * 32);
}

TEST(Testkit, DamageHelpers)
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("LOOP.BIN", std::string(2000, 'l')).file("PAST.BIN", std::string(600, 'p'));
    // Both chains are read while intact, so the damaged entries can be compared with the original
    // cluster numbers: four clusters for 2,000 bytes and two for 600.
    auto loop = fd.clusters("LOOP.BIN");
    auto past = fd.clusters("PAST.BIN");
    fd.loopChain("LOOP.BIN").chainPastEnd("PAST.BIN");
    EXPECT_EQ(fd.fatEntry(loop.back()), loop.front());
    // Read from copy 1, so the damage has to reach the second FAT as well. The value is 2,849, one
    // more than the last valid cluster.
    EXPECT_EQ(fd.fatEntry(past.back(), 1), fd.lastCluster() + 1);
    fd.setBootField(FatVolume::BootField::SectorsPerCluster, 0).setBootField(FatVolume::BootField::Heads, 0);
    EXPECT_EQ(fd.bytes()[0x0D], 0);
    EXPECT_EQ(format::Le16(fd.bytes(), 0x1A), 0);

    DiskBuilder disk(4 * DiskBuilder::kCylinder255x63);
    disk.extended(disk.cylinders(1), disk.cylinders(3)).logical(0x06, 1000).logical(0x06, 1000).linkBack(1, 1);
    // Slots are 16 bytes from 0x1BE on, with the type at +4 and the start sector at +8. The second
    // slot of an extended table holds the link.
    Bytes ebr = disk.image()->readBytes(disk.ebrs()[1], 1);
    EXPECT_EQ(ebr[0x1BE + 16 + 4], 0x05);
    // Links count from the start of the extended partition, so even a table that links to itself
    // stores a distance other than 0.
    EXPECT_EQ(format::Le32(ebr, 0x1BE + 16 + 8), disk.ebrs()[1] - disk.cylinders(1));
    // The builder and the returned pointer share one image: a cut made through the pointer shows
    // in the builder's bytes too.
    disk.image()->truncate(100);
    EXPECT_EQ(disk.image()->sectorCount(), 100u);
    EXPECT_EQ(disk.bytes().size(), 100u * 512);
}

TEST(Testkit, PartitionTablesWithChsForTheGeometry)
{
    // 1,100 cylinders leave room for a partition beyond 1023, the highest cylinder that the 10
    // bits of a CHS field can hold.
    DiskBuilder disk(1100 * DiskBuilder::kCylinder255x63);
    // Master table slots are taken in call order, and logical drives take none: the primary added
    // last lands in slot 4. The final argument here marks the partition active, seen below as
    // 0x80.
    disk.primary(0x06, 63, disk.cylinders(1) - 63, true)
        .emptySlot()
        .extended(disk.cylinders(1), disk.cylinders(1099) - disk.cylinders(1))
        .logical(0x0B, disk.cylinders(1) - 63)
        .logical(0x06, disk.cylinders(1030) - 63)
        .primary(0x01, disk.cylinders(1099), disk.cylinders(1));
    Bytes mbr = disk.image()->readBytes(0, 1);
    const uint8_t* e = &mbr[0x1BE];
    EXPECT_EQ(e[0], 0x80);
    EXPECT_EQ(e[1], 1);  // CHS 0/1/1
    EXPECT_EQ(e[2], 1);
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(e[4], 0x06);
    // The last sector is 63 + 16,002 - 1 = 16,064. Divided by 63 that is head 254, remainder 62,
    // and sectors count from 1.
    EXPECT_EQ(e[5], 254);  // ends at 0/254/63
    EXPECT_EQ(e[6], 63);
    EXPECT_EQ(e[7], 0);
    EXPECT_EQ(format::Le32(mbr, 0x1BE + 8), 63u);
    EXPECT_EQ(std::vector<uint8_t>(e + 16, e + 32), std::vector<uint8_t>(16, 0));  // the empty slot
    EXPECT_EQ(e[32 + 4], 0x05);
    // The fourth slot starts past cylinder 1023: the CHS placeholder.
    EXPECT_EQ(e[48 + 1], 254);
    // Sector 63 with the two high cylinder bits set gives 0xFF; together with the next byte it
    // reads as cylinder 1023.
    EXPECT_EQ(e[48 + 2], 0xFF);
    EXPECT_EQ(e[48 + 3], 0xFF);
    // The second logical drive's EBR lies at cylinder 2 and is linked from
    // the first, relative to the extended start.
    Bytes ebr1 = disk.image()->readBytes(disk.ebrs()[0], 1);
    EXPECT_EQ(format::Le32(ebr1, 0x1BE + 8), 63u);
    // The extended partition starts at cylinder 1 and the second table lies at cylinder 2, so the
    // link is one cylinder, 16,065 sectors.
    EXPECT_EQ(format::Le32(ebr1, 0x1BE + 16 + 8), disk.cylinders(1));
    EXPECT_EQ(ebr1[0x1BE + 16 + 4], 0x05);
    EXPECT_EQ(ebr1[510], 0x55);
    // Two primaries and two logical drives: the extended partition is not in this list. Index 2 is
    // therefore the second logical drive.
    ASSERT_EQ(disk.partitions().size(), 4u);
    EXPECT_EQ(disk.partitions()[2].start, disk.cylinders(2) + 63);
}

// ---- what the real tools read ---------------------------------------------

struct VolumeCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    FatFormat format;
};

class TestkitAgainstTools : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(TestkitAgainstTools, FsckIsCleanAndMtoolsListsTheNames)
{
    // Missing tools skip the test, so a machine without them reports no failure.
    if (!ToolsPresent({"fsck.fat", "mdir", "mtype"})) GTEST_SKIP() << "dosfstools or mtools missing";
    FatFormat format = GetParam().format;
    format.label = "TESTKIT";
    FatVolume v(format);
    v.file("README.TXT", "hello\r\n")
        .file("A rather long file name.text", std::string(3000, 'L'))
        .file("Nested/Deeper directory/file with spaces.txt", "deep")
        .file("Nested/GONE.TXT", std::string(1500, 'g'))
        .remove("Nested/GONE.TXT")
        .fillDirectory("Nested", 20)
        .file("Nested/after the filler entries.txt", "after");
    // Each of these names takes two slots and a short entry. With "." and ".." that makes 92
    // entries, six clusters on the 1.44 MB floppy, so the directory has to grow several times.
    for (int i = 0; i < 30; ++i) v.file("Many/entry number " + std::to_string(i) + ".txt", std::to_string(i));
    // Removing a directory must free the file inside it too; clusters left allocated without an
    // entry would spoil the clean check.
    v.mkdir("Gone dir").file("Gone dir/inside.txt", "x").remove("Gone dir");
    TempDir dir;
    std::string path = dir.path + "/volume.img";
    const std::optional<Failure> written = WriteFileAtomically(path, v.bytes());
    ASSERT_FALSE(written) << written->message;

    // A clean check prints its version line and the summary line, nothing else.
    auto fsck = RunCommand("fsck.fat -n " + path, true);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(std::count(fsck.output.begin(), fsck.output.end(), '\n'), 2) << fsck.output;
    // The live entries are 34 files, three directories and the volume label, 38 in all. Removed
    // entries and fillers must not add to them.
    EXPECT_NE(fsck.output.find("volume.img: 38 files"), std::string::npos) << fsck.output;
    auto root = RunCommand("mdir -i " + path + " ::");
    EXPECT_NE(root.output.find("TESTKIT"), std::string::npos) << root.output;
    // mdir pads the short name to eight characters and puts a space before the extension, hence
    // three spaces after README.
    for (const char* name : {"README   TXT", "A rather long file name.text", "Nested", "Many"})
        EXPECT_NE(root.output.find(name), std::string::npos) << name << "\n" << root.output;
    EXPECT_EQ(root.output.find("Gone dir"), std::string::npos);
    auto nested = RunCommand("mdir -i " + path + " '::Nested'");
    EXPECT_NE(nested.output.find("Deeper directory"), std::string::npos) << nested.output;
    EXPECT_NE(nested.output.find("after the filler entries.txt"), std::string::npos) << nested.output;
    EXPECT_EQ(nested.output.find("GONE"), std::string::npos);
    auto many = RunCommand("mdir -i " + path + " '::Many'");
    EXPECT_NE(many.output.find("entry number 29.txt"), std::string::npos) << many.output;
    auto deep = RunCommand("mtype -i " + path + " '::Nested/Deeper directory/file with spaces.txt'");
    EXPECT_EQ(deep.output, "deep");
    auto longFile = RunCommand("mtype -i " + path + " '::A rather long file name.text'");
    // 3,000 bytes span several sectors, so the whole chain and the file size must be right for the
    // lengths to match.
    EXPECT_EQ(longFile.output, std::string(3000, 'L'));
}

// The two hard disk sizes are whole cylinders less the first track: 2 x 16,065 - 63 = 32,067 and 5
// x 16,065 - 63 = 80,262.
INSTANTIATE_TEST_SUITE_P(Formats, TestkitAgainstTools,
                         ::testing::Values(VolumeCase{"Floppy1440", FatFormat::Floppy1440()},
                                           VolumeCase{"Floppy720", FatFormat::Floppy720()},
                                           VolumeCase{"Fat16", FatFormat::Fat16(32067)},
                                           VolumeCase{"Fat32", FatFormat::Fat32(80262)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test that runs once; it does not use the parameterised fixture of the same name.
TEST(TestkitAgainstTools, SfdiskReadsThePartitionChain)
{
    if (!ToolsPresent({"sfdisk", "mdir"})) GTEST_SKIP() << "sfdisk or mtools missing";
    DiskBuilder disk(9 * DiskBuilder::kCylinder255x63);
    FatFormat primary = FatFormat::Fat16(disk.cylinders(2) - 63);
    primary.hiddenSectors = 63;
    disk.primary(0x06, 63, primary.totalSectors, FatVolume(primary).file("ONE.TXT", "1"));
    // Two cylinders for the primary and seven here fill the disk. Inside, the logical drives take
    // two and five cylinders, each with its table in the first track.
    disk.extended(disk.cylinders(2), disk.cylinders(7));
    disk.logical(0x06, FatVolume(FatFormat::Fat16(disk.cylinders(2) - 63)).file("TWO.TXT", "2"));
    disk.logical(0x0C, FatVolume(FatFormat::Fat32(disk.cylinders(5) - 63)).file("THREE.TXT", "3"));
    TempDir dir;
    std::string path = dir.path + "/disk.img";
    const std::optional<Failure> written = disk.image()->writeFile(path);
    ASSERT_FALSE(written) << written->message;
    EXPECT_EQ(std::filesystem::file_size(path), 9ull * DiskBuilder::kCylinder255x63 * 512);

    auto dump = RunCommand("sfdisk -d " + path);
    ASSERT_EQ(dump.status, 0) << dump.output;
    // sfdisk prints absolute sectors although the tables store relative ones: the second logical
    // drive's table is at 64,260, so the drive starts at 64,323. The padding is part of the text
    // searched for.
    const char* expected[] = {"start=          63, size=       32067, type=6",
                              "start=       32130, size=      112455, type=5",
                              "start=       32193, size=       32067, type=6",
                              "start=       64323, size=       80262, type=c"};
    for (const char* line : expected) EXPECT_NE(dump.output.find(line), std::string::npos) << dump.output;
    const char* names[] = {"ONE      TXT", "TWO      TXT", "THREE    TXT"};
    for (int i = 0; i < 3; ++i) {
        // mtools takes the byte offset of a volume after "@@". The extended partition is not in
        // the list, so indexes 0 to 2 match the three names.
        auto listing = RunCommand("mdir -i " + path + "@@" + std::to_string(uint64_t(disk.partitions()[i].start) * 512) + " ::");
        EXPECT_NE(listing.output.find(names[i]), std::string::npos) << listing.output;
    }
}
