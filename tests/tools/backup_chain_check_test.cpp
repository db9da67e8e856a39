// The backup walks the whole chain of partition tables before it writes a
// record: a disk whose extended chain loops is refused and the floppy, with
// the earlier backup on it, keeps every byte. Through quarnel-cli on image
// files, as a user runs it.
#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// A disk of a FAT16 primary and an extended chain of two FAT12 logical
// drives; `loop` points the second extended table back at the first.
std::shared_ptr<imaging::SectorImage> ChainDisk(bool loop)
{
    DiskBuilder b(5 * DiskBuilder::kCylinder255x63);
    FatVolume p(FatFormat::Fat16(8000)), l0(FatFormat::Fat12(3000)), l1(FatFormat::Fat12(3000));
    p.file("A.TXT", "alpha");
    b.primary(0x06, 63, 8000, p);
    b.extended(b.cylinders(1), b.cylinders(2));
    b.logical(0x01, l0).logical(0x01, l1);
    if (loop) b.linkBack(1, 0);
    return b.image();
}

TEST(BackupChainCheck, ALoopingChainLeavesTheFloppyAndItsEarlierBackupUnchanged)
{
    test::TempDir dir;
    const std::string hd = dir.file("hd.img"), fd = dir.file("fd.img");
    const std::optional<Failure> written = ChainDisk(false)->writeFile(hd);
    ASSERT_FALSE(written) << written->message;
    test::WriteFile(fd, FatVolume(FatFormat::Floppy1440()).bytes());
    auto backup = [&] {
        return test::RunCli({"--backend", "bios", "--floppy", fd, "--disk", hd, "backup", "fd1", "hd1"});
    };
    // An earlier backup of the sound chain.
    auto r = backup();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> before = test::ReadFile(fd);

    // The chain now loops: the backup says so and writes nothing.
    const std::optional<Failure> looping = ChainDisk(true)->writeFile(hd);
    ASSERT_FALSE(looping) << looping->message;
    r = backup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Quarnel: Hard disk Partition Table not accessible!\n");
    EXPECT_TRUE(test::ReadFile(fd) == before) << "the floppy was written";
}

}  // namespace
}  // namespace quarnel
