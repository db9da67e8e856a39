// The FAT32 rows of the boot-record page on damaged volumes: a backup boot
// sector that no longer equals sector 0, an FSInfo sector without its
// signatures or with the counts not kept, and FSInfo and backup numbers
// that point outside the reserved area (never read there).
#include <functional>

#include "format/bytes.h"
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

class Fat32BootRows : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, Fat32BootRows, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

// The builder puts FSInfo at sector 1 and the backup boot sector at 6.
constexpr uint64_t kFsInfo = 1 * 512, kBackup = 6 * 512;

TEST_P(Fat32BootRows, DamageShowsInTheRowsItConcerns)
{
    struct Case {
        const char* what;
        std::function<void(FatVolume&)> damage;
        const char* freeCount;
        const char* nextFree;
        const char* backupEquals;
    } cases[] = {
        {"as made", [](FatVolume&) {}, nullptr, nullptr, "Yes"},
        {"backup's OEM name changed", [](FatVolume& v) { v.poke(kBackup + 3, {'C', 'H', 'A', 'N', 'G', 'E', 'D', '!'}); },
         nullptr, nullptr, "No"},
        {"FSInfo lead signature gone", [](FatVolume& v) { v.poke(kFsInfo, {0, 0, 0, 0}); },
         "FSInfo signatures not valid", "FSInfo signatures not valid", "Yes"},
        {"counts not kept", [](FatVolume& v) { v.poke(kFsInfo + 488, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); },
         "Unknown", "Unknown", "Yes"},
        // Sector 0 and sectors past the reserved area are no FSInfo or
        // backup; the change to sector 0 alone leaves the backup unequal.
        {"FSInfo number 0", [](FatVolume& v) { v.poke(0x30, {0, 0}); },
         "FSInfo sector not readable", "FSInfo sector not readable", "No"},
        {"numbers past the reserved area", [](FatVolume& v) { v.poke(0x30, {0xFF, 0xFF, 0x20, 0x00}); },
         "FSInfo sector not readable", "FSInfo sector not readable", "Backup Boot Sector not readable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskBuilder disk(80000);
        FatFormat f = FatFormat::Fat32(70000);
        f.hiddenSectors = 63;
        f.label = "ROWS";
        f.volumeId = 0x2001'0419;
        FatVolume v(f);
        v.mkdir("DIR").file("A.TXT", "abc");
        c.damage(v);
        disk.primary(0x0C, 63, v.format().totalSectors, v, true);
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
        Rig rig(t, GetParam());
        rig.select(BootItem(0x80, 63, kFat32));
        ASSERT_EQ(rig.rows(), 23);
        // The thirteen rows of every boot record stay as they are.
        EXPECT_EQ(rig.row(0), (std::vector<std::string>{"OEM Name", "MSWIN4.1"}));
        EXPECT_EQ(rig.row(12), (std::vector<std::string>{"Total Sectors", "70000"}));
        EXPECT_EQ(rig.row(13), (std::vector<std::string>{"Sectors Per FAT (32-bit)", std::to_string(v.sectorsPerFat())}));
        EXPECT_EQ(rig.row(14), (std::vector<std::string>{"Root Directory Cluster", "2"}));
        EXPECT_EQ(rig.row(17), (std::vector<std::string>{"Volume Serial Number", "2001-0419"}));
        EXPECT_EQ(rig.row(18), (std::vector<std::string>{"Volume Label", "ROWS"}));
        EXPECT_EQ(rig.row(19), (std::vector<std::string>{"File System Type", "FAT32"}));
        // The builder's free clusters: all but the root's, DIR's and A.TXT's.
        std::string free = c.freeCount ? c.freeCount : std::to_string(v.clusterCount() - 3);
        EXPECT_EQ(rig.row(20), (std::vector<std::string>{"FSInfo Free Cluster Count", free}));
        if (c.nextFree) { EXPECT_EQ(rig.cell(21, 1), c.nextFree); }
        EXPECT_EQ(rig.row(22), (std::vector<std::string>{"Backup Boot Sector Equals Sector 0", c.backupEquals}));
    }
}

// A FAT16 volume's page has its thirteen rows alone.
TEST_P(Fat32BootRows, NoneOnAFat16Volume)
{
    DiskBuilder disk(80000);
    FatVolume v(FatFormat::Fat16(70000));
    disk.primary(0x06, 63, v.format().totalSectors, v, true);
    DriveTable t;
    t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
    Rig rig(t, GetParam());
    rig.select(BootItem(0x80, 63));
    EXPECT_EQ(rig.rows(), 13);
}

}  // namespace
}  // namespace quarnel::pagetest
