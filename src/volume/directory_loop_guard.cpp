#include "volume/directory_loop_guard.h"

#include "item/disk_item.h"

namespace quarnel {

std::size_t DirectoryLoopGuard::enterChain(std::vector<uint32_t>& chain)
{
    std::size_t kept = 0;
    // A chain that comes back to one of its own clusters is cut there too.
    while (kept < chain.size() && enter(chain[kept])) ++kept;
    chain.resize(kept);
    return kept;
}

DirectoryLoopGuard FoldersAbove(const ui::TreePane& tree, ui::TreeItem item)
{
    DirectoryLoopGuard above;
    // The fixed root has no cluster and ends the walk up, as the boot record
    // above a cluster root does. A pane that cannot tell parents gives none.
    constexpr int kMostLevels = 1 << 16;
    ui::TreeItem up = tree.parentOf(item);
    for (int level = 0; up != ui::kNoTreeItem && level < kMostLevels; ++level, up = tree.parentOf(up)) {
        const DiskItem* d = tree.itemData(up);
        if (!d || (d->kind != DirEntry && d->kind != ExfatDirectory)) break;
        above.enter(d->startCluster);
    }
    return above;
}

}  // namespace quarnel
