// Search Files or Folders as a job (tools/job.h): the volumes to search are
// opened beforehand on the program's thread (FindJobRequest), the walk runs
// on the job's thread over them and the disk access alone, each hit goes
// out as it is found, and the job's result is the count of hits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "item/disk_item.h"
#include "tools/job.h"
#include "ui/port.h"
#include "volume/directory_walk.h"

namespace quarnel {

// True when name fits pattern: `*` any run of characters, `?` any one, the
// rest compared without regard to ASCII case.
bool NameFits(std::string_view pattern, std::string_view name);

struct FoundFile {
    ui::TreeItem root = ui::kNoTreeItem;  // the volume's root directory item searched
    std::string path;                     // below root: "DOCS/README.TXT"
    uint64_t size = 0;
    uint16_t writeDate = 0;
    uint16_t writeTime = 0;
    bool deleted = false;
    bool directory = false;
    // Where choosing it leads: the tree positions (children counted from 0)
    // from root down to the entry itself (a live entry of live folders), or
    // to the live folder whose page lists it, or lists the deleted folder
    // it lies in; then that page's row of the given name bytes and cluster.
    std::vector<int> positions;
    bool selectsRow = false;
    std::array<uint8_t, 11> rowName{};
    uint32_t rowCluster = 0;
    uint32_t rowSet = 0;  // exFAT: the row's entry set, by its first entry
};

// A directory tree to search: the tree item of a volume's root or of a
// folder, and a copy of its record (the worker reads no tree pane).
struct FindRoot {
    ui::TreeItem item = ui::kNoTreeItem;
    DiskItem record;
};

// A directory tree with its volume, opened on the program's thread.
struct FindTarget {
    FindRoot root;
    WalkVolume volume;
};

struct FindJobRequest {
    DiskAccess* disk = nullptr;
    std::string pattern;
    bool deleted = false;
    // The trees in the order they are searched; a target's volume is let go
    // once its tree has been walked.
    std::vector<FindTarget> targets;
    // Each hit as it is found, on the job's thread.
    std::function<void(const FoundFile&)> found;
};

struct FindJobResult {
    uint64_t hits = 0;
    bool stopped = false;
};

// The walk of the targets: each hit to request.found, the folder being
// searched to progress.line ("/" for a tree's top). Ends at a stop.
FindJobResult RunFind(FindJobRequest& request, std::stop_token stop, JobProgress& progress);

// The walk with a stop asked through a function (the synchronous callers').
FindJobResult RunFind(FindJobRequest& request, const std::function<bool()>& stopped, JobProgress& progress);

}  // namespace quarnel
