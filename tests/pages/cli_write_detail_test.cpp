// quarnel-cli edit --write: the write question's detail is printed under it,
// naming the drive, the sectors and the changed bytes.
#include "page_rig.h"
#include "support/run_cli.h"

namespace quarnel::pagetest {
namespace {

TEST(PagesCli, WriteQuestionIsFollowedByThePlaceAndTheChangedBytes)
{
    imaging::FatVolume volume(imaging::FatFormat::Floppy1440());
    volume.file("DATA.BIN", imaging::Bytes(512, 0x20));
    TempDir dir;
    std::string path = dir.file("fd.img");
    const std::optional<Failure> written = imaging::WriteFileAtomically(path, volume.bytes());
    ASSERT_FALSE(written) << written->message;
    const uint32_t sector = volume.clusterSector(volume.firstCluster("DATA.BIN"));
    // Two boxes differ from the disk's bytes, one is typed as it is.
    test::CliResult run = test::RunCli({"--no", "--floppy", path, "edit", "fd1/Root Directory/DATA.BIN", "--row", "0",
                                        "--bytes", "41 20 42 - - - - - - - - - - - - -", "--write"});
    EXPECT_EQ(run.status, 1) << run.err;
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "Quarnel: Are you sure to write to disk? -> No\n"
                  "  Floppy Disk 1, sector %u (cluster 0x%08X): 2 bytes changed\n",
                  static_cast<unsigned>(sector), static_cast<unsigned>(volume.firstCluster("DATA.BIN")));
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(path), volume.bytes());
}

}  // namespace
}  // namespace quarnel::pagetest
