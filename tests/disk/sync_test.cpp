// A file device's write counts only once the system reports it on the disk:
// a write whose sync fails moves nothing, as far as its callers know.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "disk/device.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

struct ImageFile {
    explicit ImageFile(std::size_t sectors)
    {
        path = fs::temp_directory_path() / ("quarnel-sync-" + std::to_string(::getpid()) + ".img");
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(path, sectors * 512);
    }
    ~ImageFile() { fs::remove(path); }
    fs::path path;
};

TEST(FileDeviceSync, AWriteWhoseSyncFailsReportsNothingMoved)
{
    ImageFile image(8);
    Result<std::unique_ptr<FileDevice>> opened = FileDevice::open(image.path.string(), false);
    ASSERT_TRUE(opened) << opened.failure().message;
    std::unique_ptr<FileDevice> dev = std::move(*opened);
    int calls = 0;
    int result = -1;
    dev->setSync([&](int fd) {
        ++calls;
        EXPECT_GE(fd, 0);
        errno = EIO;
        return result;
    });
    std::vector<uint8_t> data(2 * 512, 0x5A);
    EXPECT_EQ(dev->write(3, 2, data.data()), 0u);
    EXPECT_EQ(calls, 1);

    // Reads never sync; once the sync succeeds the same write counts whole.
    std::vector<uint8_t> back(512);
    EXPECT_EQ(dev->read(3, 1, back.data()), 512u);
    EXPECT_EQ(calls, 1);
    result = 0;
    EXPECT_EQ(dev->write(3, 2, data.data()), 2 * 512u);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quarnel
