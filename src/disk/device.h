// The narrow device interface under both back-ends: runs of 512-byte sectors
// at an absolute sector number. Implementations: a file or block device, a
// memory device for tests, and a wrapper that fails chosen sectors.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/mounts.h"
#include "format/bytes.h"
#include "item/failure.h"

namespace quarnel {

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual uint64_t sectorCount() const = 0;
    virtual bool readOnly() const = 0;
    // Each returns the number of bytes moved: count x 512 on success, 0 when
    // the transfer failed or would pass the end of the device (nothing moved
    // then), fewer when the device gave out part-way.
    virtual uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) = 0;
    virtual uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) = 0;
    // The drive's logical sector size in bytes. A device whose sectors are
    // not 512 bytes moves nothing: its sector numbers, and every number on
    // it, count in sectors of another size than the program's.
    virtual uint32_t logicalSectorSize() const { return kSectorSize; }

    // Why the last transfer that moved nothing was refused, in words ("the
    // image file is now 1,024 bytes long: ..."), when the device knows more
    // than that it failed; empty otherwise. A writer that shows a failure
    // gives this under its message.
    virtual std::string failureReason() const { return {}; }
    // The bytes past the device's last whole sector: an image file whose
    // size is not a multiple of 512 ends in a partial sector, which no
    // transfer reaches. 0 for every other device.
    virtual uint32_t partialSectorBytes() const { return 0; }

    // Why the device takes no writes, in words ("--read-only was given");
    // empty when it takes them.
    virtual std::string readOnlyReason() const { return readOnly() ? "the device takes no writes" : std::string(); }
    // The device's file systems that are mounted, a disk's partitions
    // included, as found when it was opened.
    virtual std::vector<MountedPart> mounts() const { return {}; }
    // Opens the device again for reading and writing, once its file systems
    // are unmounted; the reason when it cannot.
    virtual std::optional<Failure> reopenForWriting() { return Failure{"the drive cannot be opened again"}; }

    // Tells the device that [lba, lba + count) is to be read from start to
    // end (a raw search): it may read ahead further than it would. A hint
    // only; nothing is read or changed.
    virtual void adviseSequential(uint64_t /*lba*/, uint64_t /*count*/) {}

    // True when [lba, lba + count) lies inside the device.
    bool inRange(uint64_t lba, uint64_t count) const
    {
        return lba <= sectorCount() && count <= sectorCount() - lba;
    }
};

// An image file or a block device, opened with open(2).
class FileDevice : public BlockDevice {
public:
    ~FileDevice() override;
    // Opens PATH read/write (block devices exclusively), or read-only when
    // readOnly is set, the image file has no write permission bit, a
    // partition of the disk is mounted, the medium is write-protected or
    // writing is refused; readOnlyReason() says which. A block device that
    // the user may not open is asked of UDisks2. The system's reason when
    // the path cannot be opened at all.
    // With followSymlinks false a path that is a symbolic link is refused,
    // whatever it points to (O_NOFOLLOW), so that the file judged and
    // opened is the one the path itself names.
    //
    // An image file may be cut short (truncated) by another program while
    // it is open: every transfer first compares its run with the file's
    // size at that moment (fstat), and a run that lies past the current end
    // moves nothing, rather than read as zeros or grow the file again. The
    // reason is given by failureReason().
    static Result<std::unique_ptr<FileDevice>> open(const std::string& path, bool readOnly,
                                                    bool followSymlinks = true);
    uint64_t sectorCount() const override { return sectors_; }
    bool readOnly() const override { return readOnly_; }
    std::string readOnlyReason() const override { return readOnly_ ? reason_ : std::string(); }
    std::vector<MountedPart> mounts() const override { return mounts_; }
    std::optional<Failure> reopenForWriting() override;
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
    // posix_fadvise(2) POSIX_FADV_SEQUENTIAL over the sectors.
    void adviseSequential(uint64_t lba, uint64_t count) override;
    // A block device's BLKSSZGET; 512 for an image file.
    uint32_t logicalSectorSize() const override { return sectorSize_; }
    std::string failureReason() const override
    {
        std::lock_guard<std::mutex> lock(failureMutex_);
        return failure_;
    }
    uint32_t partialSectorBytes() const override { return partialBytes_; }

    // The call that brings a write to the disk before it counts, given the
    // descriptor; 0 on success. fdatasync(2) unless replaced (tests make it
    // fail).
    using SyncFn = std::function<int(int fd)>;
    void setSync(SyncFn sync) { sync_ = std::move(sync); }

private:
    FileDevice(int fd, uint64_t sectors, bool readOnly, uint32_t sectorSize)
        : fd_(fd), sectors_(sectors), readOnly_(readOnly), sectorSize_(sectorSize)
    {
    }
    int fd_;
    uint64_t sectors_;
    bool readOnly_;
    uint32_t sectorSize_;
    std::string path_;
    std::string reason_;
    std::vector<MountedPart> mounts_;
    dev_t rdev_ = 0;  // the device number of a block device
    bool regular_ = false;       // an image file, whose size can change under it
    bool noFollow_ = false;      // opened without following a symbolic link
    uint32_t partialBytes_ = 0;  // the image's bytes past its last whole sector
    // Why the last refused transfer was refused. The search's readers read
    // the device from several threads at once: the reason is set under its
    // lock.
    mutable std::mutex failureMutex_;
    std::string failure_;
    void setFailure(std::string reason)
    {
        std::lock_guard<std::mutex> lock(failureMutex_);
        failure_ = std::move(reason);
    }
    SyncFn sync_;
    // True when [lba, lba + count) lies inside the image file as it is now;
    // else false with the reason in failure_. Always true for a block device.
    bool insideCurrentFile(uint64_t lba, uint32_t count);
};

// Sectors held in memory: test fixtures and scratch drives.
class MemoryDevice : public BlockDevice {
public:
    explicit MemoryDevice(std::vector<uint8_t> bytes, bool readOnly = false);
    uint64_t sectorCount() const override { return bytes_.size() / kSectorSize; }
    bool readOnly() const override { return readOnly_; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
    uint32_t logicalSectorSize() const override { return sectorSize_; }
    // Tests stand for a drive of other sectors with this.
    void setLogicalSectorSize(uint32_t bytes) { sectorSize_ = bytes; }
    std::vector<uint8_t>& bytes() { return bytes_; }

    // Every transfer asked of the device, in order: its first sector and count.
    struct Transfer {
        bool write;
        uint64_t lba;
        uint32_t count;
    };
    std::vector<Transfer> log;

private:
    std::vector<uint8_t> bytes_;
    bool readOnly_;
    uint32_t sectorSize_ = kSectorSize;
};

// Sectors that fail: any transfer that touches one of them moves nothing.
// Shared by the wrapper and the option parser. Kept as merged ranges, so a
// range of any length (up to the last 64-bit sector number) costs one entry.
class BadSectorSet {
public:
    BadSectorSet() = default;
    BadSectorSet(std::initializer_list<uint64_t> sectors)
    {
        for (uint64_t s : sectors) insert(s);
    }
    void insert(uint64_t sector) { insert(sector, sector); }
    // Adds the sectors first to last, both included; nothing when last < first.
    void insert(uint64_t first, uint64_t last);
    bool empty() const { return ranges_.empty(); }
    // True when one of the count sectors from lba is bad (the run is cut at
    // the last sector number rather than wrapped).
    bool touches(uint64_t lba, uint64_t count) const;
    bool contains(uint64_t sector) const { return touches(sector, 1); }
    // The ranges, first sector to last, in order, none adjacent to another.
    const std::map<uint64_t, uint64_t>& ranges() const { return ranges_; }
    bool operator==(const BadSectorSet& other) const = default;

private:
    std::map<uint64_t, uint64_t> ranges_;
};

class BadSectorDevice : public BlockDevice {
public:
    BadSectorDevice(std::unique_ptr<BlockDevice> inner, BadSectorSet bad);
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    bool readOnly() const override { return inner_->readOnly(); }
    std::string readOnlyReason() const override { return inner_->readOnlyReason(); }
    std::vector<MountedPart> mounts() const override { return inner_->mounts(); }
    std::optional<Failure> reopenForWriting() override { return inner_->reopenForWriting(); }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
    uint32_t logicalSectorSize() const override { return inner_->logicalSectorSize(); }
    BlockDevice& inner() { return *inner_; }

private:
    bool touchesBad(uint64_t lba, uint32_t count) const;
    std::unique_ptr<BlockDevice> inner_;
    BadSectorSet bad_;
};

}  // namespace quarnel
