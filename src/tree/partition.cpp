// The partition table chain: the master table of a hard disk and the chain
// of extended tables, each slot becoming a child item.
#include <algorithm>
#include <new>
#include <vector>

#include "format/exfat.h"
#include "format/gpt_table.h"
#include "format/partitions.h"
#include "tree/gpt_tree.h"
#include "tree/exfat.h"
#include "tree/tree.h"
#include "tree/tree_internal.h"

namespace quarnel {

const char* PartitionTypeLabel(uint8_t type)
{
    switch (type) {
    case partition::kFat12Type: return "12-Bit FAT Disk";
    case partition::kFat16SmallType:
    case partition::kFat16Type:
    case partition::kFat16LbaType: return "16-Bit FAT Disk";
    case partition::kExtendedType: return "Extended DOS Partition";
    case partition::kFat32Type:
    case partition::kFat32LbaType: return "32-Bit FAT Disk";
    case partition::kExtendedLbaType: return "Extended 32-bit Partition";
    default: return "Unknown";
    }
}

void ExpandPartitionTable(TreeCore& program, ui::TreeItem item, bool isExtended)
{
    ui::TreePane* tree = program.port.tree;
    const DiskItem* table = tree->itemData(item);
    if (!table) return;
    std::vector<uint8_t> buffer;
    try {
        // The four slots are read from the first sector whatever the record says.
        buffer.assign(std::max<std::size_t>(table->sectorCount, 1) * 512, 0);
    } catch (const std::bad_alloc&) {
        Tell(program, "Fatal Error!  Not able to allocate a Buffer!");
        return;
    }
    if (!ReadItemDirect(program.disk, *table, buffer.data())) {
        Tell(program, isExtended ? "Extended partition not accessible!" : "Partition table not accessible!");
        return;
    }

    // Where this table lies in its chain: a hard disk's master table, or an
    // extended table at its own sector, carrying the start of the extended
    // partition it was reached through.
    const partition::ChainTable at = isExtended
                                         ? partition::ChainTable::Extended(table->baseLba, table->chainExtendedStart)
                                         : partition::ChainTable::Master();

    // The tables of this chain from its first extended table down to this
    // one: a link back to any of them would walk the chain in circles.
    partition::ChainGuard chain;
    if (isExtended) {
        for (ui::TreeItem up = item; up != ui::kNoTreeItem;) {
            const DiskItem* d = tree->itemData(up);
            if (!d || d->kind != ExtendedPartition) break;
            chain.enter(d->baseLba);
            auto parent = program.treeState.parentOf.find(up);
            up = parent == program.treeState.parentOf.end() ? ui::kNoTreeItem : parent->second;
        }
    }

    const partition::Table slots = partition::DecodeTable(buffer);
    // A master table that holds the protective slot alone belongs to a GUID
    // partition table: that table's item stands for the slot.
    const bool gpt = !isExtended && partition::IsProtectiveMaster(slots);
    if (gpt && !InsertGptTableItem(program, item, *table)) return;
    for (const partition::Slot& slot : slots) {
        if (!slot.used() || gpt) continue;
        DiskItem child;
        child.drive = table->drive;
        child.int13Ext = table->int13Ext;
        child.head = slot.start.head;
        child.sector = slot.start.sector;
        child.cylinder = slot.start.cylinder;
        child.sectorCount = 1;
        child.relativeSector = 0;
        // The partition's extent bounds every write below its item; its
        // first sector, where the item lies, belongs to it whatever the
        // slot's count says.
        child.volumeSectors = std::max<uint32_t>(slot.sectorCount, 1);
        bool extended = partition::IsExtendedType(slot.type);
        child.kind = extended ? ExtendedPartition : BootRecord;
        child.fatType = partition::IsFat32Type(slot.type) ? kFat32 : kFatUnknown;
        bool expandable = true;
        // Sector numbers are kept in 32 bits: a sum past 2^32 wraps, as the
        // records have always stored it.
        if (extended) {
            partition::ChainTable next = at.linkTarget(slot);
            child.baseLba = static_cast<uint32_t>(next.lba);
            child.chainExtendedStart = static_cast<uint32_t>(next.extendedStart);
            // A link back to a table of this chain is listed without an
            // expand button; so is any link once the chain is at its limit.
            if (isExtended) expandable = chain.admits(child.baseLba);
        } else {
            child.baseLba = static_cast<uint32_t>(at.partitionStart(slot));
        }
        const char* label = PartitionTypeLabel(slot.type);
        if (slot.type == partition::kInstallableType) {
            // Type 0x07 is shared: an exFAT boot record names its volume.
            uint8_t first[kSectorSize] = {};
            if (ReadItemDirect(program.disk, child, first) && format::IsExfatBootSector(first)) {
                label = kExfatLabel;
                child.fatType = FatKind::Exfat;
            }
        }
        if (!tree::InsertChild(program, item, label, false, child, expandable)) return;
    }
}

}  // namespace quarnel
