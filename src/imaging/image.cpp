// Sparse sector images, devices over them, and the image file writers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/imaging.h"

namespace quarnel::imaging {

SectorImage::SectorImage(uint64_t sectorCount) : sectorCount_(sectorCount) {}

std::shared_ptr<SectorImage> SectorImage::fromBytes(const Bytes& bytes)
{
    // Rounds up, so 513 bytes make an image of two sectors.
    auto image = std::make_shared<SectorImage>((bytes.size() + 511) / 512);
    image->write(0, bytes);
    return image;
}

void SectorImage::write(uint64_t lba, const uint8_t* data, std::size_t bytes)
{
    uint64_t count = (bytes + 511) / 512;
    // Testing lba first keeps the subtraction from wrapping below zero. The check precedes the
    // loop, so a refused write changes nothing.
    if (lba > sectorCount_ || count > sectorCount_ - lba)
        throw std::runtime_error("testkit: a write of " + std::to_string(count) + " sectors at " +
                                 std::to_string(lba) + " passes the end of an image of " +
                                 std::to_string(sectorCount_) + " sectors");
    for (uint64_t i = 0; i < count; ++i) {
        std::array<uint8_t, 512> sector{};
        std::size_t n = std::min<std::size_t>(512, bytes - i * 512);
        std::memcpy(sector.data(), data + i * 512, n);
        bool zero = std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; });
        // Erasing matters when zeros replace stored data: without it the old sector would still be
        // read back.
        if (zero)
            sectors_.erase(lba + i);
        else
            sectors_[lba + i] = sector;
    }
}

// Has no range check: sectors past the end read as zeros like any hole. The buffer must hold count
// * 512 bytes.
void SectorImage::read(uint64_t lba, uint8_t* out, uint64_t count) const
{
    for (uint64_t i = 0; i < count; ++i) {
        auto it = sectors_.find(lba + i);
        if (it == sectors_.end())
            std::memset(out + i * 512, 0, 512);
        else
            std::memcpy(out + i * 512, it->second.data(), 512);
    }
}

Bytes SectorImage::readBytes(uint64_t lba, uint64_t count) const
{
    Bytes out(count * 512);
    read(lba, out.data(), count);
    return out;
}

Bytes SectorImage::bytes() const { return readBytes(0, sectorCount_); }

void SectorImage::truncate(uint64_t sectorCount)
{
    // Can only shrink the image. Sectors from the new count upward are dropped, so cutting to 3
    // keeps sectors 0 to 2.
    sectorCount_ = std::min(sectorCount_, sectorCount);
    sectors_.erase(sectors_.lower_bound(sectorCount_), sectors_.end());
}

namespace {

// Reads errno, so it must be called before another system call can change it.
Failure systemError(const std::string& what, const std::string& path)
{
    return Failure{what + " " + path + ": " + std::strerror(errno)};
}

// Writes into a temporary file beside path, then renames it over path.
template <typename WriteAll>
std::optional<Failure> writeAtomically(const std::string& path, uint64_t size, WriteAll writeAll)
{
    // A name in the same folder keeps the rename within one file system, where it replaces the
    // target in one step.
    std::string temp = path + ".XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return systemError("cannot create a file beside", path);
    std::optional<Failure> failure;
    // mkstemp creates the file with mode 0600, hence fchmod. Setting the full size first makes
    // ranges left unwritten read as zeros, and fsync pushes the data out before the rename.
    if (::fchmod(fd, 0644) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 || !writeAll(fd) ||
        ::fsync(fd) != 0)
        failure = systemError("cannot write", name.data());
    // The descriptor is closed even after a failure, but the first reason is the one kept.
    if (::close(fd) != 0 && !failure) failure = systemError("cannot write", name.data());
    if (!failure && ::rename(name.data(), path.c_str()) != 0) failure = systemError("cannot rename a file to", path);
    if (failure) ::unlink(name.data());
    return failure;
}

bool pwriteAll(int fd, const uint8_t* data, std::size_t bytes, uint64_t offset)
{
    while (bytes > 0) {
        ssize_t n = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
        // An interrupted call is repeated unchanged; a short write continues after the bytes
        // already taken.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}


}  // namespace

std::optional<Failure> SectorImage::writeFile(const std::string& path) const
{
    return writeAtomically(path, sectorCount_ * 512, [this](int fd) {
        // Only stored sectors are written, each at its own offset: sector 63 goes to byte 32,256.
        // The holes keep the zeros that sizing the file gave them.
        for (const auto& [lba, sector] : sectors_)
            if (!pwriteAll(fd, sector.data(), 512, lba * 512)) return false;
        return true;
    });
}

std::optional<Failure> WriteFileAtomically(const std::string& path, const Bytes& bytes)
{
    return writeAtomically(path, bytes.size(), [&](int fd) { return pwriteAll(fd, bytes.data(), bytes.size(), 0); });
}

}  // namespace quarnel::imaging
