// libFuzzer target: the partition chain. Input: a flags byte, then records
// of a sector number (32 bits) and the 66 bytes that end a sector (the four
// slots and the signature); the first record's sector number is ignored, it
// is the master table at sector 0.
//
// partition::WalkPartitions over those sectors is checked against a walk of
// its own that follows every link of every table once (the same tables in
// the same order, each table read once, no more than the guard's limit),
// and every partition found against the slot it came from. Then a hard
// disk of those sectors is expanded in the tree, every extended table
// again, until nothing is left to expand or 2000 items: each expansion ends,
// lists at most the four slots, and never offers to expand a link back to a
// table of its own chain. Every table's page is drawn.
//
// max_len: 4096 (some 60 records)
#include <deque>
#include <map>
#include <set>

#include "format/partitions.h"
#include "harness.h"

using namespace quarnel;

namespace {

using Sectors = std::map<uint64_t, std::array<uint8_t, 512>>;

struct RefTable {
    uint64_t lba, extendedStart;
    bool master;
};

// Follows every link of every table once, breadth first.
std::vector<RefTable> referenceWalk(const Sectors& sectors, uint64_t diskSectors)
{
    std::vector<RefTable> out;
    std::set<uint64_t> seen{0};
    std::deque<RefTable> pending{{0, 0, true}};
    while (!pending.empty()) {
        RefTable t = pending.front();
        pending.pop_front();
        if (t.lba >= diskSectors) continue;  // unreadable
        out.push_back(t);
        auto it = sectors.find(t.lba);
        for (unsigned k = 0; k < 4; ++k) {
            uint8_t type = 0;
            uint32_t first = 0;
            if (it != sectors.end()) {
                const uint8_t* slot = it->second.data() + 0x1BE + 16 * k;
                type = slot[4];
                first = format::Le32(format::Bytes(slot, 16), 8);
            }
            if (type != 0x05 && type != 0x0F) continue;
            RefTable next = t.master ? RefTable{first, first, false} : RefTable{t.extendedStart + first, t.extendedStart, false};
            if (seen.size() >= partition::ChainGuard::kMaxTables) continue;
            if (seen.insert(next.lba).second) pending.push_back(next);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    uint8_t flags = in.u8();
    Sectors sectors;
    bool firstRecord = true;
    while (in.left() > 4 && sectors.size() < 256) {
        uint32_t lba = in.u32();
        if (firstRecord) lba = 0;
        firstRecord = false;
        if (flags & 2) lba &= 0xFFFF;  // a small disk: links land on tables more often
        std::array<uint8_t, 512> sector{};
        std::span<const uint8_t> tail = in.bytes(66);
        std::copy(tail.begin(), tail.end(), sector.begin() + 446);
        sectors[lba] = sector;
    }

    // The slots of every sector, and of sectors cut short.
    for (const auto& [lba, sector] : sectors) {
        partition::Table t = partition::DecodeTable(sector);
        for (unsigned k = 0; k < 4; ++k) {
            const uint8_t* slot = sector.data() + 0x1BE + 16 * k;
            FUZZ_CHECK(t[k].index == k && t[k].type == slot[4] && t[k].status == slot[0]);
            FUZZ_CHECK(t[k].firstLba == format::Le32(format::Bytes(slot, 16), 8));
            FUZZ_CHECK(t[k].sectorCount == format::Le32(format::Bytes(slot, 16), 12));
        }
        // A slot that does not fit in a short sector is unused; one that fits reads as in the whole.
        const std::size_t cut = lba % 512;
        partition::Table shortTable = partition::DecodeTable(format::Bytes(sector).first(cut));
        for (unsigned k = 0; k < 4; ++k) {
            if (cut < 0x1BE + 16 * (k + 1))
                FUZZ_CHECK(!shortTable[k].used() && shortTable[k].firstLba == 0);
            else
                FUZZ_CHECK(shortTable[k].type == t[k].type && shortTable[k].firstLba == t[k].firstLba);
        }
    }

    // The whole walk; sectors past the disk cannot be read.
    const uint64_t diskSectors = (flags & 4) ? uint64_t(1) << 32 : 0x10000;
    std::map<uint64_t, unsigned> reads;
    partition::Layout layout = partition::WalkPartitions([&](uint64_t lba, format::MutableBytes out) {
        ++reads[lba];
        if (lba >= diskSectors) return false;
        auto it = sectors.find(lba);
        if (it == sectors.end())
            std::fill(out.begin(), out.end(), 0);
        else
            std::copy(it->second.begin(), it->second.end(), out.begin());
        return true;
    });
    for (const auto& [lba, n] : reads) FUZZ_CHECK(n == 1);
    FUZZ_CHECK(reads.size() <= partition::ChainGuard::kMaxTables);
    std::vector<RefTable> expected = referenceWalk(sectors, diskSectors);
    FUZZ_CHECK(layout.tables.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const partition::ChainTable& at = layout.tables[i].at;
        FUZZ_CHECK(at.lba == expected[i].lba && at.extendedStart == expected[i].extendedStart &&
                   at.master == expected[i].master);
    }
    std::size_t used = 0;
    for (const auto& t : layout.tables)
        for (const auto& s : t.table) used += s.used();
    FUZZ_CHECK(layout.partitions.size() == used);
    for (const auto& p : layout.partitions) {
        FUZZ_CHECK(p.table < layout.tables.size());
        const partition::ChainTable& at = layout.tables[p.table].at;
        FUZZ_CHECK(p.extended == partition::IsExtendedType(p.slot.type));
        FUZZ_CHECK(p.firstLba == (p.extended ? at.linkTarget(p.slot).lba : at.partitionStart(p.slot)));
    }

    // The tree over a disk of those sectors.
    auto image = std::make_shared<imaging::SectorImage>(diskSectors);
    for (const auto& [lba, sector] : sectors)
        if (lba < diskSectors) image->write(lba, sector.data(), sector.size());
    fuzz::Session s(image, /*floppy=*/false);
    std::deque<ui::TreeItem> queue{s.driveItem()};
    std::size_t expanded = 0;
    while (!queue.empty() && expanded < 2000) {
        ui::TreeItem item = queue.front();
        queue.pop_front();
        const DiskItem* d = s.port.tree.itemData(item);
        FUZZ_CHECK(d != nullptr);
        if (expanded < 64) {
            s.select(item, 0);
            s.drawCells(8);
        }
        if (d->kind != HardDisk && d->kind != ExtendedPartition) continue;
        if (!s.port.tree.node(item).expandButton) continue;
        const bool disk = d->kind == HardDisk;
        ++expanded;
        FUZZ_CHECK(ExpandTreeItem(*s.program, item));
        const auto& children = s.port.tree.children(item);
        // A table's four slots; a hard disk also has its Whole Disk item last.
        FUZZ_CHECK(children.size() <= (disk ? 5u : 4u));
        // The extended tables from this one up to the first of its chain.
        std::set<uint32_t> chain;
        std::size_t depth = 0;
        for (ui::TreeItem up = item; up != ui::kNoTreeItem; up = s.port.tree.node(up).parent) {
            const DiskItem* u = s.port.tree.itemData(up);
            if (u->kind == ExtendedPartition) chain.insert(u->baseLba), ++depth;
        }
        FUZZ_CHECK(depth <= partition::ChainGuard::kMaxTables);
        for (ui::TreeItem child : children) {
            const DiskItem* c = s.port.tree.itemData(child);
            if (c->kind == ExtendedPartition && s.port.tree.node(child).expandButton && d->kind == ExtendedPartition)
                FUZZ_CHECK(chain.count(c->baseLba) == 0);
            queue.push_back(child);
        }
    }
    return 0;
}
