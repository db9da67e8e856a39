// A device that logs every transfer asked of it, over another device (an
// image file, an in-memory image), and the shell helpers the tests that
// build their volumes with mtools use: what a test of a program's reads and
// writes counts.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disk/device.h"
#include "disk/drive_table.h"
#include "item/failure.h"

namespace quarnel::test {

struct Transfer {
    bool write;
    uint64_t lba;
    uint32_t count;
};

class LoggingDevice : public BlockDevice {
public:
    LoggingDevice(std::unique_ptr<BlockDevice> inner, std::shared_ptr<std::vector<Transfer>> log)
        : inner_(std::move(inner)), log_(std::move(log))
    {
    }
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    bool readOnly() const override { return inner_->readOnly(); }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        log_->push_back({false, lba, count});
        return inner_->read(lba, count, buffer);
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        log_->push_back({true, lba, count});
        return inner_->write(lba, count, buffer);
    }

private:
    std::unique_ptr<BlockDevice> inner_;
    std::shared_ptr<std::vector<Transfer>> log_;
};

// A drive of the image file at path whose every transfer is logged in log.
inline DriveConfig LoggedImageDrive(const std::string& path, std::shared_ptr<std::vector<Transfer>> log,
                                    bool readOnly = true)
{
    DriveConfig c;
    c.path = path;
    c.opener = [path, log, readOnly]() -> Result<std::unique_ptr<BlockDevice>> {
        Result<std::unique_ptr<FileDevice>> file = FileDevice::open(path, readOnly);
        if (!file) return file.failure();
        return std::unique_ptr<BlockDevice>(std::make_unique<LoggingDevice>(std::move(*file), log));
    };
    return c;
}

// Runs a command quietly (mtools' geometry check off); its exit status.
inline int Sh(const std::string& cmd)
{
    const int raw = std::system(("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs a command and gives what it printed on its standard output.
inline std::string ShOut(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(("MTOOLS_SKIP_CHECK=1 " + cmd).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace quarnel::test
