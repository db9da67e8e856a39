/*
 * Turns what the partition table reader noted about one GPT entry, the one that starts at the
 * volume's boot record, into scan findings. The drive's layout is read first, and a drive without
 * a GUID table gives none. Each finding's sector counts from the boot record, while its text gives
 * the drive's own sector numbers.
 */
#include "tools/scan_gpt.h"

#include <algorithm>

#include "format/gpt_table.h"
#include "tools/program.h"
#include "tree/gpt_tree.h"

namespace quarnel {

namespace {

std::string sectorsText(uint64_t first, uint64_t last)
{
    return "sectors " + std::to_string(first) + "-" + std::to_string(last);
}

std::string entryText(const partition::GptPartition& p)
{
    return "GPT partition " + std::to_string(p.index + 1) + " (" + sectorsText(p.firstLba, p.lastLba) + ")";
}

}  // namespace

std::vector<ScanFinding> GptEntryFindings(Program& program, const VolumePlace& place)
{
    std::vector<ScanFinding> out;
    // A GPT partition never starts at the drive's sector 0, the master table's.
    if (place.drive < 0x80 || place.bootLba == 0) return out;
    const partition::DiskLayout layout = ReadDriveLayout(program, place.drive);
    if (!layout.gpt) return out;
    const partition::GptLayout& gpt = layout.guid;
    for (const partition::GptPartition& p : gpt.partitions) {
        if (p.firstLba != place.bootLba || p.named.count == 0) continue;
        // Sorted in a copy, so that the overlaps are listed by entry index while the layout stays
        // as it was read.
        std::vector<uint32_t> others = p.overlaps;
        std::sort(others.begin(), others.end());
        for (uint32_t index : others) {
            auto q = std::find_if(gpt.partitions.begin(), gpt.partitions.end(),
                                  [index](const partition::GptPartition& e) { return e.index == index; });
            if (q == gpt.partitions.end()) continue;
            // The shared range runs from the later start to the earlier end: entries naming
            // 2048-4095 and 4000-8191 share 4000-4095. With the boot record at 2048 the finding's
            // sector is 4000 - 2048 = 1952.
            const uint64_t first = std::max(p.named.first, q->named.first);
            const uint64_t last = std::min(p.named.last(), q->named.last());
            if (first > last) continue;  // they meet only through a third entry
            out.push_back({"gpt-overlap", ScanFinding::Place::Sector, first - place.bootLba, "",
                           entryText(p) + " and " + entryText(*q) + " both name " + sectorsText(first, last) +
                               ": nothing is written there"});
        }
        if (p.outsideUsable) {
            const partition::GptHeaderRead& h = gpt.used();
            out.push_back({"gpt-outside-usable", ScanFinding::Place::Sector, 0, "",
                           entryText(p) + " reaches outside the usable " +
                               sectorsText(h.firstUsableLba, h.lastUsableLba) + " of its table"});
        }
    }
    return out;
}

}  // namespace quarnel
