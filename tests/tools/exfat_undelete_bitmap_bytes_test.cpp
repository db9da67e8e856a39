// exFAT Undelete on a card whose cluster count is no multiple of 8: its
// allocation bitmap needs the count / 8 bytes rounded up, so an entry that
// gives it one byte fewer (the count / 8 rounded down) is refused, naming
// both numbers, and nothing is written; the entry mkfs.exfat wrote is taken.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "../tree/tree_test_util.h"
#include "support/exfat_card.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

using test::ExfatCard;

ExfatCard::Bytes ReadImage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ExfatCard::Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ExfatUndeleteBitmapBytes, ABitmapEntryRoundedDownIsRefused)
{
    // A card of a size mkfs.exfat gives a cluster count that 8 does not divide.
    ExfatCard card;
    for (uint64_t sectors = 16384 + 8; sectors < 16384 + 8 * 16; sectors += 8) {
        card = ExfatCard::Format(sectors, "-L CARD");
        if (card.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
        if (card.count() % 8 != 0) break;
    }
    ASSERT_NE(card.count() % 8, 0u);
    const uint64_t gone = card.add(card.root(), "gone.bin", 9000);
    card.remove(gone);
    for (uint32_t k = 0; k < 3; ++k) ExfatCard::Put(card.b, card.fat(card.firstCluster(gone) + k), 4, 0);
    const uint64_t needed = (uint64_t(card.count()) + 7) / 8;

    TempDir dir;
    const std::string path = dir.path + "/card.img";
    auto write = [&](const ExfatCard::Bytes& b) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    write(card.b);
    test::CliResult page = test::RunCli({"--disk", path, "page", "hd1/exFAT Disk/Root Directory", "--tsv"});
    std::istringstream lines(page.out);
    std::string line;
    std::getline(lines, line);
    int row = -1;
    for (int r = 0; std::getline(lines, line); ++r)
        if (line.rfind("gone.bin\t", 0) == 0) row = r;
    ASSERT_GE(row, 0) << page.out;
    auto undelete = [&] {
        return test::RunCli({"--disk", path, "--yes", "undelete", "hd1/exFAT Disk/Root Directory", std::to_string(row)});
    };

    ExfatCard shortBitmap = card;
    shortBitmap.rootField(0x81, 24, 8, needed - 1);
    write(shortBitmap.b);
    test::CliResult refused = undelete();
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("The allocation bitmap's entry gives it " + std::to_string(needed - 1) +
                               " bytes, fewer than the " + std::to_string(needed) + " the volume's " +
                               std::to_string(card.count()) + " clusters need!  Undelete not possible!  Nothing written."),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(ReadImage(path) == shortBitmap.b) << "something was written";

    // The sound entry: undeleted.
    write(card.b);
    test::CliResult done = undelete();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_FALSE(ReadImage(path) == card.b) << "nothing was written";
}

}  // namespace
}  // namespace quarnel
