// One contract for every device: files, memory and the bad-sector wrapper.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <sys/stat.h>

#include "disk/device.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// Runs one contract test over a file, a memory and a wrapped memory device, each built fresh by a
// Maker, then tests what is particular to image files and to bad sectors. TempImage supplies the
// image files: it empties or creates the named file, then stretches it to the wanted number of
// 512-byte sectors, which read as zeros. The folder's name carries the process number, so two test
// processes running at once do not share images.
fs::path TempImage(const std::string& name, std::size_t sectors)
{
    fs::path dir = fs::temp_directory_path() / ("quarnel-device-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(p, sectors * 512);
    return p;
}

struct Maker {
    const char* name;
    std::function<std::unique_ptr<BlockDevice>(std::size_t sectors)> make;
};

// GoogleTest finds this by its name and argument types and prints the parameter with it, instead
// of dumping the bytes of the struct.
void PrintTo(const Maker& m, std::ostream* os) { *os << m.name; }

class DeviceContract : public ::testing::TestWithParam<Maker> {};

const Maker kMakers[] = {
    {"file",
     [](std::size_t n) -> std::unique_ptr<BlockDevice> {
         // A failed open becomes a null pointer here, which ASSERT_TRUE(dev) in the test then
         // reports.
         return FileDevice::open(TempImage("contract.img", n).string(), false).value().value_or(nullptr);
     }},
    {"memory",
     [](std::size_t n) -> std::unique_ptr<BlockDevice> {
         return std::make_unique<MemoryDevice>(std::vector<uint8_t>(n * 512));
     }},
    {"badsector_wrapper",
     [](std::size_t n) -> std::unique_ptr<BlockDevice> {
         // With an empty set the wrapper has no sector to fail, so it must behave just like the
         // device inside it.
         return std::make_unique<BadSectorDevice>(
             std::make_unique<MemoryDevice>(std::vector<uint8_t>(n * 512)), BadSectorSet{});
     }},
};
// GoogleTest takes only letters, digits and underscores in these names, which the name of a new
// Maker must keep to.
INSTANTIATE_TEST_SUITE_P(All, DeviceContract, ::testing::ValuesIn(kMakers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DeviceContract, WritesReadBackAndNothingCrossesTheEnd)
{
    auto dev = GetParam().make(16);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->sectorCount(), 16u);
    EXPECT_FALSE(dev->readOnly());
    std::vector<uint8_t> data(3 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    // Sectors 13, 14 and 15 are the last three of 16, so this run ends exactly at the end and must
    // still pass.
    EXPECT_EQ(dev->write(13, 3, data.data()), 3 * 512u);
    std::vector<uint8_t> back(3 * 512);
    EXPECT_EQ(dev->read(13, 3, back.data()), 3 * 512u);
    EXPECT_EQ(back, data);

    // Past the end: refused whole, the buffer and the device untouched.
    std::vector<uint8_t> marker(2 * 512, 0x42);
    // Sector 15 exists and 16 does not. The marker cannot reveal a half-done write, as it would
    // read its own 0x42 back; the later read of sector 15, compared with the last 512 bytes of
    // data, does.
    EXPECT_EQ(dev->write(15, 2, marker.data()), 0u);
    EXPECT_EQ(dev->read(15, 2, marker.data()), 0u);
    EXPECT_EQ(marker, std::vector<uint8_t>(2 * 512, 0x42));
    EXPECT_EQ(dev->read(15, 1, back.data()), 512u);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 512),
              std::vector<uint8_t>(data.end() - 512, data.end()));
    // UINT64_MAX + 1 is 0 in 64 bits, so a plain check of lba + count against 16 would let this
    // run through.
    EXPECT_EQ(dev->read(UINT64_MAX, 1, back.data()), 0u) << "no wrap of lba + count";
    EXPECT_EQ(dev->read(0, 0, back.data()), 0u);
}

TEST(FileDevice, AWriteProtectedImageOpensReadOnlyAndRefusesWrites)
{
    fs::path p = TempImage("protected.img", 8);
    {
        // Opening with both in and out keeps the file's 8 sectors; an output stream alone would
        // cut it to the 7 bytes written.
        std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
        f.write("QUARNEL", 7);
    }
    ::chmod(p.c_str(), 0444);
    // A writable device is asked for, and the open still succeeds: the protection shows in
    // readOnly() and in refused writes.
    Result<std::unique_ptr<FileDevice>> opened = FileDevice::open(p.string(), false);
    ASSERT_TRUE(opened) << opened.failure().message;
    std::unique_ptr<FileDevice> dev = std::move(*opened);
    EXPECT_TRUE(dev->readOnly());
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(dev->read(0, 1, buffer.data()), 512u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), "QUARNEL");
    std::vector<uint8_t> zeros(512);
    EXPECT_EQ(dev->write(0, 1, zeros.data()), 0u);
    EXPECT_EQ(dev->read(0, 1, buffer.data()), 512u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), "QUARNEL");
}

TEST(FileDevice, ReadOnlyWhenAskedAndAMissingPathGivesTheSystemsReason)
{
    fs::path p = TempImage("asked.img", 4);
    // The image itself is writable, so only the second argument can make this device read-only.
    std::unique_ptr<FileDevice> dev = FileDevice::open(p.string(), true).value().value_or(nullptr);
    ASSERT_TRUE(dev);
    EXPECT_TRUE(dev->readOnly());
    std::vector<uint8_t> b(512);
    EXPECT_EQ(dev->write(0, 1, b.data()), 0u);
    Result<std::unique_ptr<FileDevice>> missing = FileDevice::open((p.parent_path() / "missing.img").string(), false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().message, "No such file or directory");
    Result<std::unique_ptr<FileDevice>> folder = FileDevice::open(p.parent_path().string(), false);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.failure().message, "not a disk image or block device");
}

TEST(FileDevice, AFifoIsRefusedWithoutWaitingForAWriter)
{
    // Opening a FIFO for reading would wait for a writer that never comes:
    // the path must be judged without such an open.
    fs::path p = TempImage("unused.img", 1).parent_path() / "pipe";
    // mkfifo fails if the path already exists.
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    for (bool readOnly : {true, false}) {
        // The detached thread can outlive this loop pass, so it shares ownership of the promise
        // and holds its own copy of the path.
        auto result = std::make_shared<std::promise<std::string>>();
        std::future<std::string> done = result->get_future();
        std::thread([path = p.string(), readOnly, result] {
            Result<std::unique_ptr<FileDevice>> opened = FileDevice::open(path, readOnly);
            result->set_value(opened ? "opened" : opened.failure().message);
        }).detach();  // a thread stuck in open(2) must not hold the test up
        // On a timeout the assertion leaves the test before done.get(), which would block for as
        // long as the open does.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "readOnly " << readOnly;
        EXPECT_EQ(done.get(), "not a disk image or block device");
    }
}

TEST(FileDevice, ATruncatedImageEndsAtItsLastWholeSector)
{
    fs::path p = TempImage("truncated.img", 4);
    fs::resize_file(p, 4 * 512 + 100);
    std::unique_ptr<FileDevice> dev = FileDevice::open(p.string(), false).value().value_or(nullptr);
    ASSERT_TRUE(dev);
    // The file has 2148 bytes: four sectors take 2048, and the 100 left over do not count as a
    // sector, so reading sector 4 fails.
    EXPECT_EQ(dev->sectorCount(), 4u);
    std::vector<uint8_t> b(512);
    EXPECT_EQ(dev->read(4, 1, b.data()), 0u);
}

TEST(BadSectorDevice, FailsEveryTransferThatTouchesABadSector)
{
    // The braces list two single sectors, not a range from 5 to 9: the run 6+3 covers 6 to 8 and
    // passes, while 2+4 ends on 5 and 8+2 ends on 9.
    BadSectorDevice dev(std::make_unique<MemoryDevice>(std::vector<uint8_t>(16 * 512)), {5, 9});
    std::vector<uint8_t> b(4 * 512);
    struct Case {
        uint64_t lba;
        uint32_t count;
        bool ok;
    } cases[] = {{0, 4, true}, {2, 4, false}, {5, 1, false}, {6, 3, true}, {8, 2, false}, {10, 4, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(dev.read(c.lba, c.count, b.data()) != 0, c.ok) << c.lba << "+" << c.count;
        EXPECT_EQ(dev.write(c.lba, c.count, b.data()) != 0, c.ok) << c.lba << "+" << c.count;
    }
}

}  // namespace
}  // namespace quarnel
