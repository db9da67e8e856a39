// Save on a damaged disk: the sectors it writes to the host come from the
// drive, never more than the drive holds, whatever a boot record claims or
// a count asks past the drive's end. A FAT whose boot record claims 65,535
// sectors on a disk of 4,000 would otherwise fill a file with 32 MB of
// zeros for sectors that do not exist (and a FAT32 boot record can claim
// 2^32 of them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "imaging/imaging.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using FieldOf = imaging::FatVolume::BootField;

struct SaveCase {
    const char* name;
    std::string path;       // the item saved
    std::string count;      // --count, or "" for the item's own size
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveBounds : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveBounds, WritesNoMoreThanTheDriveHolds)
{
    // A FAT16 volume over a whole disk of 4,000 sectors whose boot record
    // says each FAT is 65,535 sectors long.
    imaging::FatFormat f = imaging::FatFormat::Fat16(4000, 1);
    f.hiddenSectors = 0;
    imaging::FatVolume v(f);
    v.file("README.TXT", "save bounds");
    v.setBootField(FieldOf::SectorsPerFat16, 0xFFFF);
    const fs::path dir = fs::temp_directory_path() / ("quarnel-save-bounds-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path disk = dir / "disk.img", out = dir / "out.bin";
    const std::optional<Failure> written = imaging::SectorImage::fromBytes(v.bytes())->writeFile(disk.string());
    ASSERT_FALSE(written) << written->message;
    ASSERT_EQ(fs::file_size(disk), 4000u * 512);

    std::vector<std::string> args{"--disk", disk.string(), "--yes", "save", GetParam().path, out.string()};
    if (!GetParam().count.empty()) args.insert(args.end(), {"--count", GetParam().count});
    test::CliResult r = test::RunCli(args);
    EXPECT_LE(r.status, 1) << r.err;
    ASSERT_TRUE(fs::exists(out)) << r.err;
    EXPECT_LE(fs::file_size(out), 4000u * 512) << r.err;
    fs::remove_all(dir);
}

const SaveCase kSaveCases[] = {
    {"FatClaimingMoreThanTheDisk", "hd1/#1/#1", ""},
    {"DriveCountPastItsEnd", "hd1", "100000"},
    {"WholeDiskCountPastItsEnd", "hd1/Whole Disk", "100000"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SaveBounds, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
