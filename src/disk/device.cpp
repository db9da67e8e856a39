#include "disk/device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel {

namespace {

// pread/pwrite until the whole run moved or the file gave out.
template <typename Fn>
uint64_t transferAll(Fn fn, uint64_t offset, uint64_t length)
{
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = fn(done, offset + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

}  // namespace

FileDevice::~FileDevice()
{
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FileDevice> FileDevice::open(const std::string& path, bool readOnly,
                                             std::string* error)
{
    // What the path names is judged on an open descriptor, not on the path.
    // An O_PATH descriptor opens nothing itself (no driver's open, no wait
    // on a FIFO), so a path that is no image or device is refused untouched.
    int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (probe < 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    int statResult = ::fstat(probe, &st);
    int statError = errno;
    ::close(probe);
    if (statResult != 0) {
        if (error) *error = std::strerror(statError);
        return nullptr;
    }
    bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode)) {
        if (error) *error = "not a disk image or block device";
        return nullptr;
    }
    int fd = -1;
    // An image whose mode grants nobody write access is write-protected,
    // even for root, who could otherwise write it.
    bool ro = readOnly || (!block && (st.st_mode & 0222) == 0);
    if (!ro) {
        // A block device is opened exclusively, so that a device that is
        // mounted or in use is never written under its file system.
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (block ? O_EXCL : 0));
        if (fd < 0) ro = true;  // writing refused: fall back to reading
        // A block device the system holds read-only (a locked card, a loop
        // device set up read-only) opens for writing all the same, and
        // refuses each write: it is read-only.
        int systemReadOnly = 0;
        if (fd >= 0 && block && ::ioctl(fd, BLKROGET, &systemReadOnly) == 0 && systemReadOnly) {
            ::close(fd);
            fd = -1;
            ro = true;
        }
    }
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    // The descriptor transferred through must name the file judged above: a
    // path exchanged in between is refused rather than used on a judgement
    // of another file.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        if (error) *error = "the path changed while it was opened";
        return nullptr;
    }
    uint64_t bytes = static_cast<uint64_t>(opened.st_size);
    if (block) {
        uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) == 0) bytes = size;
    }
    return std::unique_ptr<FileDevice>(new FileDevice(fd, bytes / kSectorSize, ro));
}

uint64_t FileDevice::read(uint64_t lba, uint32_t count, uint8_t* buffer)
{
    if (count == 0 || !inRange(lba, count)) return 0;
    return transferAll(
        [&](uint64_t done, uint64_t off, uint64_t len) {
            return ::pread(fd_, buffer + done, len, static_cast<off_t>(off));
        },
        lba * kSectorSize, uint64_t(count) * kSectorSize);
}

uint64_t FileDevice::write(uint64_t lba, uint32_t count, const uint8_t* buffer)
{
    if (readOnly_ || count == 0 || !inRange(lba, count)) return 0;
    uint64_t done = transferAll(
        [&](uint64_t d, uint64_t off, uint64_t len) {
            return ::pwrite(fd_, buffer + d, len, static_cast<off_t>(off));
        },
        lba * kSectorSize, uint64_t(count) * kSectorSize);
    // A write counts only once it has reached the disk.
    if ((sync_ ? sync_(fd_) : ::fdatasync(fd_)) != 0) return 0;
    return done;
}

MemoryDevice::MemoryDevice(std::vector<uint8_t> bytes, bool readOnly)
    : bytes_(std::move(bytes)), readOnly_(readOnly)
{
}

uint64_t MemoryDevice::read(uint64_t lba, uint32_t count, uint8_t* buffer)
{
    log.push_back({false, lba, count});
    if (count == 0 || !inRange(lba, count)) return 0;
    std::memcpy(buffer, bytes_.data() + lba * kSectorSize, size_t(count) * kSectorSize);
    return uint64_t(count) * kSectorSize;
}

uint64_t MemoryDevice::write(uint64_t lba, uint32_t count, const uint8_t* buffer)
{
    log.push_back({true, lba, count});
    if (readOnly_ || count == 0 || !inRange(lba, count)) return 0;
    std::memcpy(bytes_.data() + lba * kSectorSize, buffer, size_t(count) * kSectorSize);
    return uint64_t(count) * kSectorSize;
}

BadSectorDevice::BadSectorDevice(std::unique_ptr<BlockDevice> inner, BadSectorSet bad)
    : inner_(std::move(inner)), bad_(std::move(bad))
{
}

bool BadSectorDevice::touchesBad(uint64_t lba, uint32_t count) const
{
    auto it = bad_.lower_bound(lba);
    return it != bad_.end() && *it < lba + count;
}

uint64_t BadSectorDevice::read(uint64_t lba, uint32_t count, uint8_t* buffer)
{
    if (touchesBad(lba, count)) return 0;
    return inner_->read(lba, count, buffer);
}

uint64_t BadSectorDevice::write(uint64_t lba, uint32_t count, const uint8_t* buffer)
{
    if (touchesBad(lba, count)) return 0;
    return inner_->write(lba, count, buffer);
}

}  // namespace quarnel
