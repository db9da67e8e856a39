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

#include "tools/program.h"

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

// Runs the search; the number of hits. Messages of volumes that cannot be
// read are told as they come; the search goes on with the next volume.
uint64_t FindFiles(Program& program, const FindRequest& request);

// Selects a hit: its item in the tree, or its folder's page with its row
// selected. False after the message when the tree no longer has it.
bool SelectFound(Program& program, const FoundFile& hit);

}  // namespace quarnel
