// Loop devices belong to the machine, not to one test: tests that attach
// one hold this lock while they use it, so that tests running in parallel
// never race for the same free device or see each other's partitions.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testkit {

class LoopDeviceLock {
public:
    LoopDeviceLock() : fd_(::open("/tmp/quarnel-tests-loop.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666))
    {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~LoopDeviceLock()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopDeviceLock(const LoopDeviceLock&) = delete;
    LoopDeviceLock& operator=(const LoopDeviceLock&) = delete;

private:
    int fd_;
};

}  // namespace testkit
