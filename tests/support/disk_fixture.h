// Helpers shared by the core tests: drive tables over memory devices.
#pragma once

#include <atomic>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "disk/device.h"
#include "disk/drive_table.h"
#include "support/image_drives.h"

namespace quarnel {
// Names the back-end in test names and messages.
inline void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Bios ? "bios" : "device"); }
}  // namespace quarnel

namespace quarnel::test {

// A memory device that counts how many of its kind are alive, so that a
// test can tell which handles are open.
class CountedDevice : public MemoryDevice {
public:
    CountedDevice(std::vector<uint8_t> bytes, bool readOnly = false)
        : MemoryDevice(std::move(bytes), readOnly) { ++alive; }
    ~CountedDevice() override { --alive; }
    static inline std::atomic<int> alive{0};
};

// A drive whose every open hands out a fresh device over the same shared
// bytes; `last` points at the device opened last.
struct SharedDrive {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    std::shared_ptr<CountedDevice*> last = std::make_shared<CountedDevice*>(nullptr);
    std::shared_ptr<int> opens = std::make_shared<int>(0);
};

// A device that writes through to shared bytes.
class SharedDevice : public CountedDevice {
public:
    explicit SharedDevice(std::shared_ptr<std::vector<uint8_t>> bytes)
        : CountedDevice({}), shared_(std::move(bytes)) {}
    uint64_t sectorCount() const override { return shared_->size() / 512; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        log.push_back({false, lba, count});
        if (count == 0 || !inRange(lba, count)) return 0;
        std::copy_n(shared_->data() + lba * 512, size_t(count) * 512, buffer);
        return uint64_t(count) * 512;
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        log.push_back({true, lba, count});
        if (count == 0 || !inRange(lba, count)) return 0;
        std::copy_n(buffer, size_t(count) * 512, shared_->data() + lba * 512);
        return uint64_t(count) * 512;
    }

private:
    std::shared_ptr<std::vector<uint8_t>> shared_;
};

inline DriveConfig MemoryDrive(SharedDrive drive, bool floppy)
{
    DriveConfig c;
    c.path = floppy ? "memory-floppy" : "memory-disk";
    c.floppy = floppy;
    c.opener = [drive]() -> std::unique_ptr<BlockDevice> {
        auto dev = std::make_unique<SharedDevice>(drive.bytes);
        *drive.last = dev.get();
        ++*drive.opens;
        return dev;
    };
    return c;
}

inline SharedDrive NewDrive(std::size_t sectors, uint8_t fill = 0)
{
    SharedDrive d;
    d.bytes = std::make_shared<std::vector<uint8_t>>(sectors * 512, fill);
    return d;
}

// Fills each sector with a pattern that names it: byte i of sector s is
// (s * 7 + i) & 0xFF, so a sector read from the wrong place shows.
inline void StampSectors(std::vector<uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i / 512) * 7 + (i % 512));
}

inline std::string BiosLibrary() { return std::string(QUARNEL_BIN_DIR) + "/libdodo32.so"; }
inline std::string BiosVariant(const char* name)
{
    return std::string(QUARNEL_BIN_DIR) + "/variants/" + name + "/libdodo32.so";
}

}  // namespace quarnel::test
