// The tree's own bookkeeping, one per program (Program::treeState): which
// items have been expanded once since the last Refresh, the parent of every
// extended-partition item the expansion inserted, so that a partition chain
// that points back into itself can be recognised, and the FATs the expansion of directories
// has read.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk/disk_access.h"
#include "ui/port.h"

namespace quarnel {

// A FAT copy of a hard disk's volume as the expansion of one of its
// directories read it, kept for the expansions of the volume's other
// directories. `place` holds the fields the read went by (drive, address of
// the boot record, the volume's kind); the bytes are sectors x 512,
// shared with a cluster map built from them on a worker, which may outlive
// the copy kept here.
struct KeptFat {
    DiskItem place;
    // The FAT's first sector from the volume's (a FAT volume's reserved
    // sectors, an exFAT volume's FAT offset) and its sectors.
    uint32_t firstSector = 0;
    uint32_t sectors = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t lastUse = 0;  // TreeState::fatUses when an expansion last used it
};

struct TreeState {
    // Items whose expansion ran (children are read once per item).
    std::unordered_set<ui::TreeItem> expandedOnce;
    // The parent of each extended-partition item inserted by an expansion:
    // the partition chain's loop guard walks up through them.
    std::unordered_map<ui::TreeItem, ui::TreeItem> parentOf;
    // FATs read by directory expansions, until Refresh or a write to their
    // drive (ForgetVolumeFats). A volume's FAT is read once, not once per
    // directory: on a 32-bit volume of 4 million clusters that is 16 MiB a
    // directory.
    std::vector<KeptFat> fats;
    uint64_t fatUses = 0;

    void clear()
    {
        expandedOnce.clear();
        parentOf.clear();
        fats.clear();
    }
};

// What the tree works on: the port, disk access and the tree's own
// bookkeeping. The page and tool layers build on it (see pages/page_state.h
// and tools/program.h), so every layer reaches only its own state and that
// of the layers below.
struct TreeCore {
    TreeCore(ui::Port p, DriveTable drives) : port(p), disk(p, std::move(drives)) {}
    ui::Port port;
    DiskAccess disk;
    TreeState treeState;  // what the tree has expanded since the last Refresh
};

// Drops the FATs kept for the volumes of drive: the next expansion of one
// of their directories reads its FAT again. Every write to a drive's
// sectors calls it (undelete, Write Changes, restore), since any of them
// may change a FAT or the structures it was found by.
void ForgetVolumeFats(TreeCore& program, uint16_t drive);

// Shows text in an OK box with the exclamation icon (refusals, failures,
// completions): the one way every layer above the port tells the user.
inline void Tell(TreeCore& program, std::string_view text) { ui::Tell(*program.port.messages, text); }

}  // namespace quarnel
