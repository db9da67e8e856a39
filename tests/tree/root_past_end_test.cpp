// A floppy image smaller than the volume its boot record describes (a
// 1,000-byte image of a 1.44 M floppy): the root directory lies past the
// drive's end, which the tree tells as such (not as a memory problem), with
// the drive's whole sectors and the partial last sector it leaves out; the
// part of the root directory inside the drive is listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../support/run_cli.h"
#include "imaging/imaging.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::FatFormat;
using imaging::FatVolume;

TEST(RootPastEnd, AnImageSmallerThanItsVolumeNamesTheSizesNotAnAllocation)
{
    // A 1.44 M floppy: root directory at sectors 19-32, HELLO.TXT its first entry.
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("HELLO.TXT", "hello");
    const std::vector<uint8_t> whole = fd.bytes();
    const fs::path dir = fs::temp_directory_path() / ("quarnel-root-end-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string head = "Quarnel: Root Directory lies past the end of Floppy Disk 1 (";
    struct Case {
        std::size_t bytes;
        std::string told;   // after "... (PATH)!"
        bool listsHello;    // sector 19 lies inside the drive
    } cases[] = {
        {1000,
         "  The Boot Record places it at sectors 19 to 32, but the drive holds 1 sector (its image is 1,000 bytes: "
         "the last 488 make no whole sector and are not read).  The drive is smaller than the volume its Boot Record "
         "describes.\n",
         false},
        {21 * 512,
         "  The Boot Record places it at sectors 19 to 32, but the drive holds 21 sectors.  The drive is smaller than "
         "the volume its Boot Record describes.\n",
         true},
        {21 * 512 + 100,
         "  The Boot Record places it at sectors 19 to 32, but the drive holds 21 sectors (its image is 10,852 bytes: "
         "the last 100 make no whole sector and are not read).  The drive is smaller than the volume its Boot Record "
         "describes.\n",
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes);
        const std::string path = (dir / ("cut" + std::to_string(k.bytes) + ".img")).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(k.bytes));
        auto r = test::RunCli({"--floppy", path, "tree", "--depth", "3"});
        EXPECT_EQ(r.err, head + path + ")!" + k.told);
        EXPECT_EQ(r.err.find("allocate"), std::string::npos);
        EXPECT_EQ(r.out.find("HELLO   .TXT") != std::string::npos, k.listsHello) << r.out;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarnel
