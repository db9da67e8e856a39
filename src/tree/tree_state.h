// The tree's own bookkeeping, one per program (Program::treeState): which
// items have been expanded once since the last Refresh, the parent of every
// extended-partition item the expansion inserted, so that a partition chain
// that points back into itself can be recognised, and the volumes its readers
// have opened.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk/disk_access.h"
#include "volume/exfat_layout.h"
#include "volume/volume.h"
#include "ui/port.h"

namespace quarnel {

// A hard disk's volume as a reader of one of its directories or its FAT
// opened it, kept for the other readers of the volume; shared with workers
// (a cluster map, Find, Copy), which may hold it after it is dropped here.
struct KeptVolume {
    std::shared_ptr<const Volume> volume;
    uint64_t lastUse = 0;  // TreeState::volumeUses when a reader last used it
};

// An exFAT volume's checked boot region, kept by the place of the volume it
// was read for (drive, boot record address, the sectors of its partition).
struct KeptExfatLayout {
    DiskItem place;
    ExfatVolume layout;
};

struct TreeState {
    // Items whose expansion ran (children are read once per item).
    std::unordered_set<ui::TreeItem> expandedOnce;
    // The parent of each extended-partition item inserted by an expansion:
    // the partition chain's loop guard walks up through them.
    std::unordered_map<ui::TreeItem, ui::TreeItem> parentOf;
    // Volumes opened by their readers, until Refresh or a write to their
    // drive (ForgetVolumeFats): a volume's FAT runs are read once, not once
    // per directory.
    std::vector<KeptVolume> volumes;
    uint64_t volumeUses = 0;
    // exFAT boot regions read by their readers, dropped with the volumes.
    std::vector<KeptExfatLayout> exfatLayouts;

    void clear()
    {
        expandedOnce.clear();
        parentOf.clear();
        volumes.clear();
        exfatLayouts.clear();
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
