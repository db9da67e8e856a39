// Damaged and scrambled disks: everything a user can reach on them must end
// without a crash, a hang or a read outside a buffer (run this under the
// sanitizers with -DQUARNEL_SANITIZE=ON to see the last).
#include <gtest/gtest.h>

#include <random>

#include "support/disk_fixture.h"
#include "walk.h"

namespace quarnel {
namespace {

using namespace imaging;
using namespace testkit;
using Field = FatVolume::BootField;

// Builds disk images in memory and sends them through fuzz::WalkEverything. Floppy() and
// HardDisk() make the good ones, DamagedImages() spoils volumes and partition chains in known
// ways, and the scrambling test overwrites random bytes in copies of the good ones. Both damage
// tests run once per back-end and rely mainly on the walk returning at all. The last test counts
// what the walk reaches on undamaged images, so that a walk which stops too early is noticed.
std::vector<uint8_t> Floppy()
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("README.TXT", "hello\r\n").file("Docs/A rather long file name.txt", std::string(3000, 'a'));
    fd.mkdir("Docs/Deeper/Still").file("Docs/Deeper/Still/x.bin", std::string(700, 'b'));
    fd.file("GONE.TXT", "bye").remove("GONE.TXT");
    return fd.bytes();
}

// The primary starts at sector 63 and is three cylinders less 63 sectors long, so it ends exactly
// where the extended partition begins. That one takes the other nine of the twelve cylinders; its
// two logical drives, FAT16 and FAT32, fit in eight of them.
std::vector<uint8_t> HardDisk()
{
    DiskBuilder disk(12 * DiskBuilder::kCylinder255x63);
    FatVolume c(FatFormat::Fat16(disk.cylinders(3) - 63));
    c.file("AUTOEXEC.BAT", "@echo off\r\n").mkdir("DOS").file("DOS/Some long name.com", std::string(5000, 'c'));
    disk.primary(0x06, 63, c.format().totalSectors, c);
    FatVolume d(FatFormat::Fat16(disk.cylinders(3) - 63));
    d.file("D.TXT", "d");
    FatVolume e(FatFormat::Fat32(disk.cylinders(5) - 63));
    e.file("Deep/er/file.txt", "e");
    disk.extended(disk.cylinders(3), disk.cylinders(9)).logical(0x06, d).logical(0x0C, e);
    return disk.bytes();
}

struct Damaged {
    const char* what;
    std::vector<uint8_t> image;
    bool floppy;
};

std::vector<Damaged> DamagedImages()
{
    std::vector<Damaged> out;
    // Each call starts from a fresh floppy, so the damage of one case never carries into the next.
    auto floppyWith = [](auto damage) {
        FatVolume fd(FatFormat::Floppy1440());
        fd.file("A.TXT", std::string(2000, 'a')).mkdir("SUB").file("SUB/B.TXT", std::string(1500, 'b'));
        damage(fd);
        return fd.bytes();
    };
    out.push_back({"looping file chain", floppyWith([](FatVolume& v) { v.loopChain("A.TXT"); }), true});
    out.push_back({"looping directory chain", floppyWith([](FatVolume& v) { v.loopChain("SUB"); }), true});
    out.push_back({"chain past the last cluster", floppyWith([](FatVolume& v) { v.chainPastEnd("SUB"); }), true});
    out.push_back({"chain far past the FAT", floppyWith([](FatVolume& v) { v.chainPastEnd("A.TXT", 0xFFE); }), true});
    // Nine fields with two extremes each give 18 images; only one field is wrong in each, so no
    // other bad field can hide its effect.
    for (Field f : {Field::BytesPerSector, Field::SectorsPerCluster, Field::ReservedSectors, Field::NumberOfFats,
                    Field::RootEntries, Field::TotalSectors16, Field::SectorsPerFat16, Field::SectorsPerTrack,
                    Field::Heads}) {
        out.push_back({"boot field zero", floppyWith([f](FatVolume& v) { v.setBootField(f, 0); }), true});
        out.push_back({"boot field huge", floppyWith([f](FatVolume& v) { v.setBootField(f, 0xFFFF); }), true});
    }
    std::vector<uint8_t> truncated = Floppy();
    // Forty sectors keep the boot sector, both FATs and the root directory (sectors 0 to 32) plus
    // seven data sectors, so some entries and chains lead past the end of the image.
    truncated.resize(40 * 512);
    out.push_back({"truncated floppy", truncated, true});
    out.push_back({"empty floppy", std::vector<uint8_t>(512), true});

    DiskBuilder selfLink(12 * DiskBuilder::kCylinder255x63);
    selfLink.extended(63, selfLink.cylinders(10)).logical(0x06, 1000).logical(0x06, 1000);
    selfLink.linkBack(1, 1);
    out.push_back({"extended table pointing at itself", selfLink.bytes(), false});
    DiskBuilder backLink(12 * DiskBuilder::kCylinder255x63);
    backLink.extended(63, backLink.cylinders(10)).logical(0x06, 1000).logical(0x06, 1000);
    backLink.linkBack(1, 0);
    out.push_back({"extended chain looping back", backLink.bytes(), false});
    DiskBuilder outside(2 * DiskBuilder::kCylinder255x63);
    // All three start far beyond the disk's 32,130 sectors. Their sums also test 32-bit
    // arithmetic: 0x7FFFFFFF + 100 passes the signed maximum, and 0xFFFFFFFF + 100 wraps to 99
    // unless it is widened first.
    outside.setSlot(0, 0, PartitionSlot{0, 0x06, 0xFFFFFF00u, 100}, 0xFFFFFF00u);
    outside.setSlot(0, 1, PartitionSlot{0, 0x0C, 0x7FFFFFFFu, 100}, 0x7FFFFFFFu);
    outside.setSlot(0, 2, PartitionSlot{0, 0x05, 0xFFFFFFFFu, 100}, 0xFFFFFFFFu);
    out.push_back({"partitions outside the disk", outside.bytes(), false});
    std::vector<uint8_t> disk = HardDisk();
    // A third leaves four of the twelve cylinders: the whole primary and the first cylinder of the
    // extended partition.
    disk.resize(disk.size() / 3);
    out.push_back({"truncated hard disk", disk, false});
    return out;
}

class DamagedDisk : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Walk, DamagedDisk, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return info.param == Backend::Bios ? "bios" : "device"; });

TEST_P(DamagedDisk, EverythingReachableEndsCleanly)
{
    for (const Damaged& d : DamagedImages()) {
        SCOPED_TRACE(d.what);
        fuzz::WalkResult r = fuzz::WalkEverything(d.image, d.floppy, GetParam(), test::BiosLibrary());
        // The drive itself counts as an item, so even the floppy of 512 zero bytes must give one.
        EXPECT_GE(r.itemsVisited, 1u);
    }
}

TEST_P(DamagedDisk, ScrambledSystemAreasEndCleanly)
{
    // Random bytes over the system areas of good images: boot sectors,
    // partition tables, FATs and directories, many times over.
    std::mt19937 random(20261220);
    const std::vector<uint8_t> floppy = Floppy();
    const std::vector<uint8_t> disk = HardDisk();
    for (int round = 0; round < 40; ++round) {
        bool isFloppy = round % 2 == 0;
        std::vector<uint8_t> image = isFloppy ? floppy : disk;
        std::size_t area = isFloppy ? 40 * 512 : image.size();
        int edits = 1 + static_cast<int>(random() % 64);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = random() % area;
            // Every second edit, starting with the first, goes to bytes 446 to 511 of sector 0:
            // four 16-byte entries and the two signature bytes. Spread over the whole disk, at
            // most 64 edits would seldom hit them.
            if (!isFloppy && e % 2 == 0) at = 0x1BE + random() % 66;  // the MBR slots
            image[at] = static_cast<uint8_t>(random());
        }
        // The seed is fixed, so the round number is enough to find the failing image again.
        SCOPED_TRACE("round " + std::to_string(round));
        fuzz::WalkLimits limits;
        limits.items = 120;
        fuzz::WalkEverything(image, isFloppy, GetParam(), test::BiosLibrary(), limits);
    }
}

TEST(GoodDisk, TheWalkReachesEveryItemOfTheTestDisks)
{
    // The count is exact, so a change to Floppy() must change it too; the deleted GONE.TXT is not
    // among the ten.
    fuzz::WalkResult f = fuzz::WalkEverything(Floppy(), true, Backend::Device, test::BiosLibrary());
    // Floppy, FAT 1, FAT 2, root, README, Docs, long name, Deeper, Still, x.bin.
    EXPECT_EQ(f.itemsVisited, 10u);
    EXPECT_GT(f.cellsDrawn, 1000u);
    fuzz::WalkResult h = fuzz::WalkEverything(HardDisk(), false, Backend::Bios, test::BiosLibrary());
    EXPECT_GT(h.itemsVisited, 20u);
}

}  // namespace
}  // namespace quarnel
