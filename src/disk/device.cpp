#include "disk/device.h"
#include "disk/number_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/udisks.h"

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

namespace {

bool refused(int error) { return error == EACCES || error == EPERM; }

// The reason of a refused open in the words a drive list shows.
std::string openFailure(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return "permission denied";
    case EBUSY: return "busy";
    case ENOMEDIUM: return "no medium";
    default: return std::strerror(error);
    }
}

// Why opening for writing did not work, as a read-only reason.
std::string writeRefusal(int error)
{
    switch (error) {
    case EROFS: return "the medium is write-protected";
    case EBUSY: return "it is busy: another program has it open";
    case EACCES:
    case EPERM: return "opening it for writing was refused (permission denied)";
    default: return std::string("opening it for writing failed (") + std::strerror(error) + ")";
    }
}

// Whether fd is the device judged on the path: the same file, or for a
// descriptor that UDisks2 opened, a block device of the same number.
bool sameFile(int fd, const struct stat& judged)
{
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return false;
    if (S_ISBLK(judged.st_mode)) return S_ISBLK(opened.st_mode) && opened.st_rdev == judged.st_rdev;
    return opened.st_dev == judged.st_dev && opened.st_ino == judged.st_ino;
}

// Opens a block device exclusively for writing: locally, else through
// UDisks2 when the user may not. -1 with errno's reason in *error and
// UDisks2's answer in *broker when neither gave it.
int openForWriting(const std::string& path, bool block, int flags, int* error, udisks::Result* broker)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags | (block ? O_EXCL : 0));
    if (fd >= 0) return fd;
    *error = errno;
    if (block && refused(*error)) {
        *broker = udisks::OpenDevice(path, true, &fd);
        if (broker->ok()) return fd;
    }
    return -1;
}

}  // namespace

Result<std::unique_ptr<FileDevice>> FileDevice::open(const std::string& path, bool readOnly, bool followSymlinks)
{
    const int follow = followSymlinks ? 0 : O_NOFOLLOW;
    // What the path names is judged on an open descriptor, not on the path.
    // An O_PATH descriptor opens nothing itself (no driver's open, no wait
    // on a FIFO), so a path that is no image or device is refused untouched.
    int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC | follow);
    if (probe < 0) return Failure{std::strerror(errno)};
    struct stat st {};
    int statResult = ::fstat(probe, &st);
    int statError = errno;
    ::close(probe);
    if (statResult != 0) return Failure{std::strerror(statError)};
    bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode))
        return Failure{S_ISLNK(st.st_mode) ? "a symbolic link" : "not a disk image or block device"};
    int fd = -1;
    std::string reason;
    std::vector<MountedPart> mounts;
    if (block) mounts = MountsOf(DiskAndPartitions(st.st_rdev));
    // An image whose mode grants nobody write access is write-protected,
    // even for root, who could otherwise write it.
    bool ro = true;
    if (readOnly) {
        reason = "--read-only was given";
    } else if (!block && (st.st_mode & 0222) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        reason = std::string("the image file's mode (") + mode + ") lets no one write it";
    } else if (!mounts.empty()) {
        // Never written under a mounted file system.
        reason = "it has mounted file systems: " + MountText(mounts);
    } else {
        ro = false;
    }
    udisks::Result broker{udisks::Status::Ok, {}};
    if (!ro) {
        // A block device is opened exclusively, so that a device that is
        // mounted or in use is never written under its file system.
        int writeError = 0;
        fd = openForWriting(path, block, follow, &writeError, &broker);
        if (fd < 0) {
            ro = true;  // writing refused: fall back to reading
            reason = writeRefusal(writeError);
            if (!broker.ok()) reason += "; UDisks2: " + broker.error;
        }
    }
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | follow);
    if (fd < 0) {
        int readError = errno;
        // Read-only when UDisks2 grants only that. A refusal of the
        // authorisation for writing is asked again for reading only; no bus
        // or no UDisks2 is not asked twice.
        bool ask = block && refused(readError) &&
                   (broker.ok() || broker.status == udisks::Status::NotAuthorized);
        if (ask) {
            broker = udisks::OpenDevice(path, false, &fd);
            if (broker.ok() && reason.rfind("--read-only", 0) != 0 && reason.find("mounted") == std::string::npos)
                reason = "UDisks2 granted reading only";
        }
        if (fd < 0)
            return Failure{openFailure(readError) +
                           (block && refused(readError) ? "; UDisks2: " + broker.error : std::string())};
    }
    // The descriptor transferred through must name the file judged above: a
    // path exchanged in between is refused rather than used on a judgement
    // of another file.
    struct stat opened {};
    if (!sameFile(fd, st) || ::fstat(fd, &opened) != 0) {
        ::close(fd);
        return Failure{"the path changed while it was opened"};
    }
    uint64_t bytes = static_cast<uint64_t>(opened.st_size);
    uint32_t sectorSize = kSectorSize;
    if (block) {
        uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) == 0) bytes = size;
        int logical = 0;
        if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) sectorSize = static_cast<uint32_t>(logical);
        // A medium whose write-protect tab is set (or a device marked
        // read-only) opens for writing, but takes no write.
        int protectedFlag = 0;
        if (!ro && ::ioctl(fd, BLKROGET, &protectedFlag) == 0 && protectedFlag) {
            ro = true;
            reason = "the medium is write-protected";
        }
    }
    auto device = std::unique_ptr<FileDevice>(new FileDevice(fd, bytes / kSectorSize, ro, sectorSize));
    device->path_ = path;
    device->reason_ = reason;
    device->mounts_ = std::move(mounts);
    device->rdev_ = block ? st.st_rdev : 0;
    device->regular_ = !block;
    device->noFollow_ = !followSymlinks;
    device->partialBytes_ = block ? 0 : static_cast<uint32_t>(bytes % kSectorSize);
    return device;
}

std::optional<Failure> FileDevice::reopenForWriting()
{
    if (!readOnly_) return std::nullopt;
    struct stat st {};
    if ((noFollow_ ? ::lstat(path_.c_str(), &st) : ::stat(path_.c_str(), &st)) != 0)
        return Failure{std::strerror(errno)};
    bool block = S_ISBLK(st.st_mode);
    if (block && st.st_rdev != rdev_) return Failure{"the path changed while it was opened"};
    std::vector<MountedPart> mounts;
    if (block) mounts = MountsOf(DiskAndPartitions(st.st_rdev));
    if (!mounts.empty()) return Failure{"it has mounted file systems: " + MountText(mounts)};
    int writeError = 0;
    udisks::Result broker{udisks::Status::Ok, {}};
    int fd = openForWriting(path_, block, noFollow_ ? O_NOFOLLOW : 0, &writeError, &broker);
    if (fd < 0)
        return Failure{writeRefusal(writeError) + (broker.ok() ? std::string() : "; UDisks2: " + broker.error)};
    if (!sameFile(fd, st)) {
        ::close(fd);
        return Failure{"the path changed while it was opened"};
    }
    ::close(fd_);
    fd_ = fd;
    readOnly_ = false;
    reason_.clear();
    mounts_.clear();
    return std::nullopt;
}

bool FileDevice::insideCurrentFile(uint64_t lba, uint32_t count)
{
    if (!regular_) return true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        setFailure(std::string("the image file's size cannot be read (") + std::strerror(errno) + ")");
        return false;
    }
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const uint64_t end = (lba + count) * kSectorSize;  // inRange bounds lba + count by the device
    if (end <= size) return true;
    const uint64_t last = lba + count - 1;
    setFailure("the image file is now " + GroupedNumber(size) + " bytes long (it was cut short while open): " +
               (count == 1 ? "sector " + GroupedNumber(lba) : "sectors " + GroupedNumber(lba) + " to " + GroupedNumber(last)) +
               (lba * kSectorSize >= size ? (count == 1 ? " lies" : " lie") : (count == 1 ? " reaches" : " reach")) +
               " past its end");
    return false;
}

uint64_t FileDevice::read(uint64_t lba, uint32_t count, uint8_t* buffer)
{
    setFailure({});
    if (sectorSize_ != kSectorSize || count == 0 || !inRange(lba, count)) return 0;
    if (!insideCurrentFile(lba, count)) return 0;
    return transferAll(
        [&](uint64_t done, uint64_t off, uint64_t len) {
            return ::pread(fd_, buffer + done, len, static_cast<off_t>(off));
        },
        lba * kSectorSize, uint64_t(count) * kSectorSize);
}

void FileDevice::adviseSequential(uint64_t lba, uint64_t count)
{
    if (lba >= sectors_ || count == 0) return;
    count = std::min(count, sectors_ - lba);
    ::posix_fadvise(fd_, static_cast<off_t>(lba * kSectorSize), static_cast<off_t>(count * kSectorSize),
                    POSIX_FADV_SEQUENTIAL);
}

uint64_t FileDevice::write(uint64_t lba, uint32_t count, const uint8_t* buffer)
{
    setFailure({});
    if (sectorSize_ != kSectorSize || readOnly_ || count == 0 || !inRange(lba, count)) return 0;
    // A write past the end of the file as it is now would grow it again.
    if (!insideCurrentFile(lba, count)) return 0;
    uint64_t done = transferAll(
        [&](uint64_t d, uint64_t off, uint64_t len) {
            return ::pwrite(fd_, buffer + d, len, static_cast<off_t>(off));
        },
        lba * kSectorSize, uint64_t(count) * kSectorSize);
    // A write counts only once it has reached the disk.
    if ((sync_ ? sync_(fd_) : ::fdatasync(fd_)) != 0) {
        setFailure(std::string("the write could not be brought to the disk (") + std::strerror(errno) + ")");
        return 0;
    }
    return done;
}

MemoryDevice::MemoryDevice(std::vector<uint8_t> bytes, bool readOnly)
    : bytes_(std::move(bytes)), readOnly_(readOnly)
{
}

uint64_t MemoryDevice::read(uint64_t lba, uint32_t count, uint8_t* buffer)
{
    log.push_back({false, lba, count});
    if (sectorSize_ != kSectorSize || count == 0 || !inRange(lba, count)) return 0;
    std::memcpy(buffer, bytes_.data() + lba * kSectorSize, size_t(count) * kSectorSize);
    return uint64_t(count) * kSectorSize;
}

uint64_t MemoryDevice::write(uint64_t lba, uint32_t count, const uint8_t* buffer)
{
    log.push_back({true, lba, count});
    if (sectorSize_ != kSectorSize || readOnly_ || count == 0 || !inRange(lba, count)) return 0;
    std::memcpy(bytes_.data() + lba * kSectorSize, buffer, size_t(count) * kSectorSize);
    return uint64_t(count) * kSectorSize;
}

BadSectorDevice::BadSectorDevice(std::unique_ptr<BlockDevice> inner, BadSectorSet bad)
    : inner_(std::move(inner)), bad_(std::move(bad))
{
}

void BadSectorSet::insert(uint64_t first, uint64_t last)
{
    if (last < first) return;
    // Two ranges merge when they overlap or one ends right before the other
    // starts; `end + 1` is taken only below the largest sector number.
    auto joins = [](uint64_t end, uint64_t start) { return end >= start || end + 1 == start; };
    auto next = ranges_.upper_bound(first);
    if (next != ranges_.begin()) {
        auto before = std::prev(next);
        if (joins(before->second, first)) {
            first = before->first;
            last = std::max(last, before->second);
            ranges_.erase(before);
        }
    }
    while (next != ranges_.end() && joins(last, next->first)) {
        last = std::max(last, next->second);
        next = ranges_.erase(next);
    }
    ranges_.emplace(first, last);
}

bool BadSectorSet::touches(uint64_t lba, uint64_t count) const
{
    if (count == 0) return false;
    const uint64_t end = count - 1 > UINT64_MAX - lba ? UINT64_MAX : lba + (count - 1);
    // The last range that starts at or before the run's last sector.
    auto it = ranges_.upper_bound(end);
    if (it == ranges_.begin()) return false;
    return std::prev(it)->second >= lba;
}

bool BadSectorDevice::touchesBad(uint64_t lba, uint32_t count) const { return bad_.touches(lba, count); }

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
