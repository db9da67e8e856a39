// A small client of UDisks2 on the system bus (sd-bus, no Qt): opens a
// block device the user may not open himself, with polkit asking for the
// authorisation, and unmounts file systems before a write. Every call is
// bounded by a time-out, and a machine without a bus or without UDisks2
// gets an answer that says so at once.
#pragma once

#include <string>

namespace quarnel::udisks {

enum class Status {
    Ok,
    NoBus,          // no system bus to connect to
    NoService,      // the bus has no UDisks2
    NotAuthorized,  // polkit refused, or the user dismissed the question
    Failed,         // UDisks2 answered with another error, or the call timed out
};

struct Result {
    Status status = Status::Failed;
    std::string error;  // why, in words, when not Ok
    bool ok() const { return status == Status::Ok; }
};

// Asks UDisks2 to open the block device at devicePath ("/dev/sdb" or a link
// to it): for reading and writing, exclusively, when write is set, else
// for reading. On success *fd is a descriptor the caller owns.
Result OpenDevice(const std::string& devicePath, bool write, int* fd);

// Asks UDisks2 to unmount the file system on the block device at
// devicePath ("/dev/sdb1").
Result Unmount(const std::string& devicePath);

// Whether UDisks2 answers on the system bus; the error says why not.
Result Available();

}  // namespace quarnel::udisks
