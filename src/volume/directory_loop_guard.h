// The one loop guard of every directory walk: Find, Copy, Scan Disks, the
// tree's expansions. A directory entry taken from a disk may name any
// cluster: its own folder's, a folder above it, the root's, or a cluster in
// the middle of another folder's chain. A walk that reads each directory
// cluster once ends whatever the entries say, lists each folder once, and
// lists an entry that leads back into a folder walked already as an entry
// without going into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "ui/port.h"

namespace quarnel {

class DirectoryLoopGuard {
public:
    // Marks one directory cluster walked; true the first time.
    bool enter(uint32_t cluster) { return clusters_.insert(cluster).second; }
    // Whether a walk went through cluster already: a directory that starts
    // there is not gone into again.
    bool entered(uint32_t cluster) const { return clusters_.count(cluster) != 0; }
    // The clusters of a directory about to be read, in chain order: cut
    // before the first one a folder walked already holds (the rest of the
    // chain belongs to it and was listed with it), the ones kept marked
    // walked. The number kept: 0 when the directory was walked already.
    std::size_t enterChain(std::vector<uint32_t>& chain);
    // The directory clusters walked so far.
    std::size_t size() const { return clusters_.size(); }

private:
    std::unordered_set<uint32_t> clusters_;
};

// The tree's expansion is lazy and walks one folder at a time: its guard is
// the first clusters of the folders above an item (the items it lies
// under, up to its volume's root), as the pane tells them. A folder among
// them is not expanded again below itself, and its entry gets no expand
// button, so expanding everything there is ends.
DirectoryLoopGuard FoldersAbove(const ui::TreePane& tree, ui::TreeItem item);

}  // namespace quarnel
