// The partition table chain: the master table of a hard disk and the chain
// of extended tables, each slot becoming a child item.
#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

#include "tree/tree.h"
#include "tree/tree_internal.h"

namespace quarnel {

const char* PartitionTypeLabel(uint8_t type)
{
    switch (type) {
    case 0x01: return "12-Bit FAT Disk";
    case 0x04:
    case 0x06:
    case 0x0E: return "16-Bit FAT Disk";
    case 0x05: return "Extended DOS Partition";
    case 0x0B:
    case 0x0C: return "32-Bit FAT Disk";
    case 0x0F: return "Extended 32-bit Partition";
    default: return "Unknown";
    }
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F; }

void ExpandPartitionTable(TreeCore& program, ui::TreeItem item, bool isExtended)
{
    ui::TreePane* tree = program.port.tree;
    const DiskItem* table = tree ? tree->itemData(item) : nullptr;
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

    // The values of this table's chain: a hard disk starts its chain, an
    // extended table carries the values it was reached with.
    uint32_t extendedStart = isExtended ? table->chainExtendedStart : 0;
    uint32_t linkOffset = isExtended ? table->chainLinkOffset : 0;

    // The tables of this chain from its start down to this one: a link back
    // to any of them would walk the chain in circles.
    std::unordered_set<uint32_t> chainTables;
    if (isExtended) {
        for (ui::TreeItem at = item; at != ui::kNoTreeItem;) {
            const DiskItem* d = tree->itemData(at);
            if (!d || d->kind != ExtendedPartition) break;
            chainTables.insert(d->baseLba);
            auto parent = program.treeState.parentOf.find(at);
            at = parent == program.treeState.parentOf.end() ? ui::kNoTreeItem : parent->second;
        }
    }

    for (int k = 0; k < 4; ++k) {
        const uint8_t* slot = &buffer[0x1BE + 16 * k];
        uint8_t type = slot[4];
        if (type == 0) continue;
        uint32_t lba = tree::Le32(slot + 8);
        DiskItem child;
        child.drive = table->drive;
        child.int13Ext = table->int13Ext;
        child.head = slot[1];
        child.sector = slot[2];
        child.cylinder = slot[3];
        child.sectorCount = 1;
        child.relativeSector = 0;
        bool extended = IsExtendedType(type);
        child.kind = extended ? ExtendedPartition : BootRecord;
        child.fatType = (type == 0x0B || type == 0x0C) ? kFat32 : kFatUnknown;
        bool expandable = true;
        if (!isExtended) {
            child.baseLba = lba;
            if (extended) {
                child.chainExtendedStart = lba;  // the chain starts here
                child.chainLinkOffset = 0;       // its first table
            }
        } else if (extended) {
            child.baseLba = extendedStart + lba;
            child.chainExtendedStart = extendedStart;
            child.chainLinkOffset = lba;  // for the next table of the chain
            expandable = !chainTables.count(child.baseLba);
        } else {
            child.baseLba = extendedStart + linkOffset + lba;
        }
        if (!tree::InsertChild(program, item, PartitionTypeLabel(type), false, child, expandable)) return;
    }
}

}  // namespace quarnel
