// --bad-sectors kept as merged ranges: any 64-bit sector number and any
// range length parse at once, a number past 2^64-1 is refused, and the
// wrapper fails exactly the transfers that touch a bad sector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "disk/drive_table.h"

namespace quarnel {
namespace {

constexpr uint64_t kLast = UINT64_MAX;

using Ranges = std::map<uint64_t, uint64_t>;

TEST(BadSectorOptions, ListsBecomeMergedRangesAndHugeNumbersAreRefused)
{
    struct Case {
        const char* list;
        Ranges ranges;            // accepted: what the drive holds
        const char* says = "";    // refused: part of the message
    } cases[] = {
        {"5", {{5, 5}}},
        {"5,10-12", {{5, 5}, {10, 12}}},
        {"10-12,5,6-9", {{5, 12}}},           // adjacent ranges join
        {"1-3,20-30,2-25", {{1, 30}}},       // an overlap joins three
        {"7,7,7-7", {{7, 7}}},
        {"0-18446744073709551615", {{0, kLast}}},
        {"18446744073709551615", {{kLast, kLast}}},
        {"18446744073709551614,18446744073709551615,3", {{3, 3}, {kLast - 1, kLast}}},
        {"18446744073709551616", {}, "past the last sector number, 18446744073709551615"},
        {"5-18446744073709551616", {}, "past the last sector number"},
        {"99999999999999999999999-1", {}, "past the last sector number"},
        {"9-3", {}, "is not a sector or a range of sectors"},
        {"x", {}, "is not a sector or a range of sectors"},
        {"-5", {}, "is not a sector or a range of sectors"},
        {"5-", {}, "is not a sector or a range of sectors"},
        {"1,,2", {}, "is not a sector or a range of sectors"},
        {"+5", {}, "is not a sector or a range of sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const Result<DriveOptions> o =
            ParseDriveOptions({"--floppy", "f.img", "--bad-sectors", std::string("fd1=") + c.list});
        if (*c.says) {
            ASSERT_FALSE(o);
            const std::string& error = o.failure().message;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_EQ(error.rfind("--bad-sectors: '", 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(o) << o.failure().message;
        EXPECT_EQ(o->table.floppies.at(0).badSectors.ranges(), c.ranges);
    }
}

TEST(BadSectorOptions, TheLastSectorNumberEndsAtOnceInTheProgram)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quarnel-bad-ranges-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string image = (dir / "f.img").string();
    std::ofstream(image, std::ios::binary) << std::string(2880 * 512, '\0');
    const std::string cli = std::string(QUARNEL_BIN_DIR) + "/quarnel-cli";
    // Bounded in time and memory: a list that were stored sector by sector
    // would run into either limit. The address sanitizer reserves more
    // address space than the limit allows, so its build keeps the time limit.
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit = "";
#else
    const std::string limit = "ulimit -v 1000000; ";
#endif
    for (const char* list : {"fd1=18446744073709551615", "fd1=0-18446744073709551615",
                             "fd1=18446744073709551610-18446744073709551615,0-9999999999999"}) {
        SCOPED_TRACE(list);
        std::string command = limit + "timeout 20 '" + cli + "' --floppy '" + image +
                              "' --bad-sectors " + list + " drives >/dev/null 2>&1";
        int raw = std::system(("bash -c \"" + command + "\"").c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    }
    std::string refused = "'" + cli + "' --floppy '" + image +
                          "' --bad-sectors fd1=18446744073709551616 drives >/dev/null 2>&1";
    int raw = std::system(refused.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << raw;  // a usage error
    fs::remove_all(dir);
}

TEST(BadSectorDevice, RangesFailExactlyTheTransfersThatTouchThem)
{
    BadSectorSet bad;
    bad.insert(10, 20);
    bad.insert(kLast - 1, kLast);
    struct Case {
        uint64_t lba, count;
        bool touches;
    } cases[] = {
        {0, 10, false}, {0, 11, true},  {9, 1, false},  {10, 1, true},  {20, 1, true},
        {21, 100, false}, {15, 2, true}, {0, 0, false}, {5, 100, true},
        // A run that would pass the last sector number is cut there, not wrapped.
        {kLast - 5, 4, false}, {kLast - 5, 5, true}, {kLast - 5, 100, true}, {kLast, 1, true},
        {kLast - 2, kLast, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bad.touches(c.lba, c.count), c.touches) << c.lba << "+" << c.count;
    EXPECT_EQ(bad.ranges().size(), 2u);

    // The wrapper over a device: the same sectors fail as when they were
    // listed one by one.
    BadSectorSet listed{3, 4, 5, 12};
    EXPECT_EQ(listed.ranges(), (Ranges{{3, 5}, {12, 12}}));
    BadSectorDevice dev(std::make_unique<MemoryDevice>(std::vector<uint8_t>(16 * 512)), listed);
    std::vector<uint8_t> buffer(16 * 512);
    for (uint64_t lba = 0; lba < 16; ++lba) {
        bool bad1 = (lba >= 3 && lba <= 5) || lba == 12;
        EXPECT_EQ(dev.read(lba, 1, buffer.data()), bad1 ? 0u : 512u) << lba;
        EXPECT_EQ(dev.write(lba, 1, buffer.data()), bad1 ? 0u : 512u) << lba;
    }
    EXPECT_EQ(dev.read(6, 6, buffer.data()), 6u * 512);
    EXPECT_EQ(dev.read(6, 7, buffer.data()), 0u);
}

}  // namespace
}  // namespace quarnel
