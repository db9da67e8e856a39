// An image file cut short (truncated) by another program while it is open:
// a run past its current end moves nothing, so a write does not grow the
// file again and a read does not hand out what is no longer there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "disk/device.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

struct CutShortImage : ::testing::Test {
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("quarnel-cut-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = dir / "image.img";
        std::vector<char> bytes(16 * 512);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / 512 + 1);
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        Result<std::unique_ptr<FileDevice>> opened = FileDevice::open(path.string(), false);
        ASSERT_TRUE(opened) << opened.failure().message;
        dev = std::move(*opened);
        ASSERT_EQ(dev->sectorCount(), 16u);
        // Cut to 4 whole sectors and 100 bytes of the fifth.
        fs::resize_file(path, 4 * 512 + 100);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, path;
    std::unique_ptr<FileDevice> dev;
};

TEST_F(CutShortImage, AWritePastTheCurrentEndFailsAndTheFileKeepsItsSize)
{
    struct Case {
        uint64_t lba;
        uint32_t count;
        const char* reason;  // the end of failureReason()
    } cases[] = {
        {10, 1, "sector 10 lies past its end"},
        {4, 1, "sector 4 reaches past its end"},  // the partial sector
        {2, 4, "sectors 2 to 5 reach past its end"},
        {15, 1, "sector 15 lies past its end"},
    };
    const std::vector<uint8_t> data(4 * 512, 0xAB);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lba);
        EXPECT_EQ(dev->write(k.lba, k.count, data.data()), 0u);
        EXPECT_EQ(fs::file_size(path), 4u * 512 + 100) << "the write grew the file again";
        const std::string reason = dev->failureReason();
        EXPECT_NE(reason.find("the image file is now 2,148 bytes long"), std::string::npos) << reason;
        EXPECT_TRUE(reason.ends_with(k.reason)) << reason;
    }
    // Sectors 2 and 3 were not written by the refused run over 2-5.
    std::vector<uint8_t> back(512);
    ASSERT_EQ(dev->read(3, 1, back.data()), 512u);
    EXPECT_EQ(back, std::vector<uint8_t>(512, 4));
    // A run inside the file as it is now is written.
    EXPECT_EQ(dev->write(0, 4, data.data()), 4u * 512);
    EXPECT_EQ(fs::file_size(path), 4u * 512 + 100);
}

TEST_F(CutShortImage, AReadPastTheCurrentEndFailsWholeAndLeavesTheBuffer)
{
    std::vector<uint8_t> buffer(3 * 512, 0x42);
    EXPECT_EQ(dev->read(3, 3, buffer.data()), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(3 * 512, 0x42));
    EXPECT_EQ(dev->read(12, 1, buffer.data()), 0u);
    EXPECT_TRUE(dev->failureReason().ends_with("sector 12 lies past its end")) << dev->failureReason();
    // The whole sectors still there read.
    ASSERT_EQ(dev->read(1, 3, buffer.data()), 3u * 512);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[2 * 512], 4);
}

// The file grown again by another program: runs inside it work again.
TEST_F(CutShortImage, RunsInsideTheFileWorkOnceItIsLongEnoughAgain)
{
    fs::resize_file(path, 16 * 512);
    std::vector<uint8_t> data(512, 0x5A), back(512);
    EXPECT_EQ(dev->write(10, 1, data.data()), 512u);
    EXPECT_EQ(dev->read(10, 1, back.data()), 512u);
    EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace quarnel
