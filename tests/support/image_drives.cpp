/*
 * Builds test drives whose contents live in memory. Each open calls the drive's opener, which
 * makes a new device: over one shared image, so writes outlast a reopen, or from an unchanging
 * master copy of bytes, so they do not.
 */
#include "support/image_drives.h"

namespace quarnel::testkit {

namespace {

class ImageDevice : public BlockDevice {
public:
    ImageDevice(std::shared_ptr<SectorImage> image, bool readOnly) : image_(std::move(image)), readOnly_(readOnly) {}
    uint64_t sectorCount() const override { return image_->sectorCount(); }
    bool readOnly() const override { return readOnly_; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        // Nothing is transferred for a range outside the image; success returns bytes, not
        // sectors.
        if (!inRange(lba, count)) return 0;
        image_->read(lba, buffer, count);
        return uint64_t(count) * kSectorSize;
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        if (readOnly_ || !inRange(lba, count)) return 0;
        // The image takes this length in bytes, though its read takes sectors.
        image_->write(lba, buffer, std::size_t(count) * kSectorSize);
        return uint64_t(count) * kSectorSize;
    }

private:
    std::shared_ptr<SectorImage> image_;
    bool readOnly_;
};

}  // namespace

std::unique_ptr<BlockDevice> OpenImage(std::shared_ptr<SectorImage> image, bool readOnly)
{
    return std::make_unique<ImageDevice>(std::move(image), readOnly);
}

DriveConfig ImageDrive(std::shared_ptr<SectorImage> image, bool floppy, std::string path, bool readOnly)
{
    DriveConfig c;
    c.path = path.empty() ? std::string(floppy ? "memory floppy" : "memory disk") : path;
    c.floppy = floppy;
    c.readOnly = readOnly;
    // Captured by value, the pointer keeps the image alive while the opener exists.
    c.opener = [image, readOnly]() -> std::unique_ptr<BlockDevice> {
        return OpenImage(image, readOnly);
    };
    return c;
}

DriveConfig MemoryDrive(Bytes bytes, bool floppy, std::string path)
{
    DriveConfig c;
    c.path = path.empty() ? std::string(floppy ? "memory floppy" : "memory disk") : path;
    c.floppy = floppy;
    // Const and shared: copying the opener duplicates no bytes, and no device can alter what the
    // next open starts from.
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    c.opener = [shared]() -> std::unique_ptr<BlockDevice> {
        return std::make_unique<MemoryDevice>(*shared);
    };
    return c;
}

}  // namespace quarnel::testkit
