// Copy (32800) as a job (tools/job.h): the folder the copy goes to and the
// volume the chosen entries lie on are opened beforehand on the program's
// thread (PrepareCopy in tools/copy_out.h); the job walks and copies over
// them and the disk access alone, and its result holds the message the
// owner tells at its end. Copy on a raw item, Save Sectors, is a job the
// same way: its folder opened and the question before a file is replaced
// asked beforehand (PrepareSave), the job reads and writes the sectors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "item/failure.h"
#include "tools/job.h"
#include "ui/port.h"
#include "volume/directory_walk.h"

namespace quarnel {

// What a long copy reports and how it is stopped. Each may be left empty.
struct CopyControl {
    // Set by the user (another thread): the copy ends at its next cluster.
    std::atomic<bool>* stop = nullptr;
    // The same from a job's owner.
    std::stop_token token;
    // Bytes copied so far of the total; called from the copying thread.
    std::function<void(uint64_t done, uint64_t total)> progress;
    // Whether the destination takes the names a and b, two different texts,
    // for one. Empty: each folder is asked (whether it tells a probe file's
    // name from the name in the other case, and what a name opens there).
    std::function<bool(const std::string& a, const std::string& b)> sameName;
};

struct CopyOutcome {
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t bytes = 0;
    // One line per range of bytes written as zeros ("PATH: bytes A-B ..."),
    // per file not replaced and per directory not read.
    std::vector<std::string> problems;
    uint64_t zeroBytes = 0;
    // One line per entry copied under another name than its own
    // ("PATH: copied as NAME, why").
    std::vector<std::string> renamed;
    bool stopped = false;
    // "3 files, 1 folder, 12345 bytes copied to DEST" (", 2 of them under
    // new names" when some are).
    std::string summary;
};

// One entry chosen for copying: the directory item it lies in and the entry.
struct CopyChoice {
    DiskItem directory;
    WalkEntry entry;
};


// The folder a copy writes into, opened on the owner's thread; closed with
// the last request that holds it.
class CopyDestination {
public:
    explicit CopyDestination(int fd) : fd_(fd) {}
    CopyDestination(const CopyDestination&) = delete;
    CopyDestination& operator=(const CopyDestination&) = delete;
    ~CopyDestination();
    int fd() const { return fd_; }

private:
    int fd_;
};

struct CopyJobRequest {
    DiskAccess* disk = nullptr;
    // Asks before a file that exists is replaced; callable from the job's
    // thread (the window's box carries the question to its own thread).
    ui::MessageBox* messages = nullptr;
    std::vector<CopyChoice> choices;
    // Its path, as the summary names it, and the folder opened.
    std::string destination;
    std::shared_ptr<const CopyDestination> folder;
    // The volume of the first choice's directory.
    WalkVolume volume;
    // CopyControl::sameName.
    std::function<bool(const std::string& a, const std::string& b)> sameName;
};

struct CopyJobResult {
    // Everything copied whole (under new names too).
    bool ok = false;
    CopyOutcome outcome;
    // What the owner tells at the end when not ok.
    std::optional<Failure> failure;
};

// Save Sectors' request: count sectors of item from its first sector on to
// the file name in folder (path as the messages name it).
struct SaveJobRequest {
    DiskAccess* disk = nullptr;
    DiskItem item;
    // The sectors asked for, and the drive's own when the request was made:
    // those past the drive's end are not saved.
    uint64_t count = 0;
    uint64_t driveSectors = 0;
    std::string path;
    std::string name;
    std::shared_ptr<const CopyDestination> folder;
};

// The copy of request.choices into request.folder: bytes done of the total
// to progress.range/position, ended by a stop at the next cluster.
CopyJobResult RunCopyOut(const CopyJobRequest& request, std::stop_token stop, JobProgress& progress);

// The same with the control's stop, progress and names (the synchronous
// callers').
CopyJobResult RunCopyOut(const CopyJobRequest& request, CopyControl control);

// Saves the request's sectors to a temporary beside its name, flushed and
// renamed over the name when written (a failed write leaves nothing
// behind; what a stop leaves is saved as far as it came): sectors done of
// the total to progress.range/position, ended by a stop at the next run of
// 128 sectors. Unreadable sectors are written as zeros and listed in the
// failure; ok when every sector asked for was saved.
CopyJobResult RunSaveSectors(const SaveJobRequest& request, std::stop_token stop, JobProgress& progress);

}  // namespace quarnel
