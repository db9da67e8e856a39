/*
 * Decodes the four slots of a partition table sector and follows extended links from the master
 * table breadth first, with a queue of tables to read and a guard that refuses a sector already
 * entered.
 */
#include "format/partitions.h"

namespace quarnel::partition {

Table DecodeTable(format::Bytes sector)
{
    Table table{};
    for (unsigned k = 0; k < table.size(); ++k) {
        format::PartitionSlot view = format::PartitionSlot::Of(sector, k);
        Slot& s = table[k];
        s.index = k;
        // The slot keeps its index but stays at type 0, so used() is false.
        if (!view.valid()) continue;
        s.status = view.status();
        s.type = view.type();
        s.start = view.start();
        s.end = view.end();
        s.firstLba = view.firstLba();
        s.sectorCount = view.sectorCount();
    }
    return table;
}

Layout WalkPartitions(const SectorReader& read)
{
    Layout layout;
    ChainGuard guard;
    std::vector<ChainTable> pending{ChainTable::Master()};
    // Sector 0 is entered up front so that a link back to the master table counts as a loop.
    guard.enter(0);
    std::array<uint8_t, kSectorSize> sector{};
    while (!pending.empty()) {
        ChainTable at = pending.front();
        pending.erase(pending.begin());
        if (!read(at.lba, sector)) {
            // Only this table is given up; others still queued are read, and a later loop can
            // replace this end.
            layout.end = WalkEnd::Unreadable;
            continue;
        }
        unsigned index = static_cast<unsigned>(layout.tables.size());
        layout.tables.push_back({at, DecodeTable(sector)});
        for (const Slot& s : layout.tables.back().table) {
            if (!s.used()) continue;
            bool link = IsExtendedType(s.type);
            if (link) {
                ChainTable next = at.linkTarget(s);
                layout.partitions.push_back({index, s, next.lba, true});
                if (guard.enter(next.lba))
                    pending.push_back(next);
                else
                    layout.end = WalkEnd::Loop;
            } else {
                layout.partitions.push_back({index, s, at.partitionStart(s), false});
            }
        }
    }
    return layout;
}

}  // namespace quarnel::partition
