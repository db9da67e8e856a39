// Write Changes on an exFAT volume whose backup boot region cannot be read
// (a bad sector among sectors 12-23): the main region alone is judged, so a
// main region whose layout does not fit the volume is still refused and
// nothing is written; a sound one is written.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../tree/tree_test_util.h"
#include "support/exfat_card.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

using test::ExfatCard;

constexpr uint64_t kSectors = 16384;  // an 8 MiB card, no partition table
const std::string kSixteen = "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A";

void WriteImage(const std::string& path, const ExfatCard::Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

ExfatCard::Bytes ReadImage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ExfatCard::Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ExfatWriteChangesBackupUnreadable, TheMainRegionIsStillJudged)
{
    ExfatCard good = ExfatCard::Format(kSectors, "-L CARD");
    if (good.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
    good.add(good.root(), "hello.bin", 6000);
    TempDir dir;
    const std::string path = dir.path + "/card.img";
    struct Case {
        const char* name;
        bool damaged;  // the main region's volume length set past the disk
        const char* badSector;
    } cases[] = {
        {"sound, backup's first sector bad", false, "12"},
        {"damaged, backup's first sector bad", true, "12"},
        {"damaged, backup's last sector bad", true, "23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExfatCard card = good;
        // Only the main region is changed: the backup's checksum no longer
        // matters, it cannot be read.
        if (c.damaged) card.bootField(72, 8, kSectors + 1);
        WriteImage(path, card.b);
        test::CliResult r = test::RunCli({"--disk", path, "--bad-sectors", std::string("hd1=") + c.badSector, "--yes",
                                          "edit", "hd1/exFAT Disk/Root Directory/hello.bin", "--row", "0", "--bytes",
                                          kSixteen, "--write"});
        if (!c.damaged) {
            // The tree tells that the backup region cannot be read; the write goes on.
            EXPECT_NE(r.err.find("Changes written successfully!"), std::string::npos) << r.err;
            EXPECT_FALSE(ReadImage(path) == card.b) << "nothing was written";
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Quarnel: Boot Region of the exFAT volume at sector 0 of Hard Disk 1 is damaged: Its "
                             "volume length ends past the partition's last sector!  Nothing written.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(ReadImage(path) == card.b) << "something was written";
    }
}

}  // namespace
}  // namespace quarnel
