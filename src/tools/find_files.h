// Search Files or Folders (32794): entries whose name fits a pattern of `*`
// and `?`, compared without regard to case as FAT names are, in the
// directory trees of a volume, a drive or all drives; deleted entries on
// request. Only reads the disk. Runs on the caller's thread (a worker in the
// window) and stops when asked.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/find_job.h"
#include "tools/program.h"

namespace quarnel {

struct FindRequest {
    std::string pattern;
    bool deleted = false;
    // A volume's root or a folder, a boot record, a drive; kNoTreeItem for
    // all drives.
    ui::TreeItem where = ui::kNoTreeItem;
    // The directory trees FindRoots gave for where, when taken beforehand
    // (the window takes them on its own thread, which expands the tree,
    // and searches them on a worker); empty: FindFiles takes them.
    std::vector<FindRoot> roots;
    std::atomic<bool>* stop = nullptr;
    // Each hit as it is found, on the searching thread.
    std::function<void(const FoundFile&)> found;
    // The folder being searched (shown as progress).
    std::function<void(const std::string&)> searching;
};

// The directory trees of where (the tree is expanded as the tree pane
// would, to reach the volumes of a drive); none when it holds no volume.
std::vector<FindRoot> FindRoots(Program& program, ui::TreeItem where);

// The job's request for request (its roots, FindRoots when it has none),
// each root's volume opened here, on the program's thread: a volume that
// cannot be read is told here and left out. The hits go to request.found.
FindJobRequest PrepareFind(Program& program, const FindRequest& request);

// Runs the search on the calling thread (PrepareFind, then RunFind); the
// number of hits. Messages of volumes that cannot be read are told first;
// the search goes on with the next volume.
uint64_t FindFiles(Program& program, const FindRequest& request);

// Selects a hit: its item in the tree, or its folder's page with its row
// selected. False after the message when the tree no longer has it.
bool SelectFound(Program& program, const FoundFile& hit);

}  // namespace quarnel
