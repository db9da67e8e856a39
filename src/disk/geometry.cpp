#include "disk/geometry.h"

#include <array>
#include <optional>
#include <vector>

#include "format/boot_sector.h"
#include "format/fat_probe.h"
#include "format/partitions.h"

namespace quarnel {

namespace {

struct FloppyFormat {
    uint32_t sectors;
    uint16_t heads;
    uint16_t sectorsPerTrack;
};

constexpr std::array<FloppyFormat, 9> kFloppyFormats{{
    {320, 1, 8},    // 160 K
    {360, 1, 9},    // 180 K
    {640, 2, 8},    // 320 K
    {720, 2, 9},    // 360 K
    {1440, 2, 9},   // 720 K
    {2400, 2, 15},  // 1.2 M
    {2880, 2, 18},  // 1.44 M
    {3360, 2, 21},  // 1.68 M
    {5760, 2, 36},  // 2.88 M
}};

// One address of a partition entry: its CHS form and the sector it names.
struct ChsFact {
    unsigned cylinder, head, sector;
    uint64_t lba;
    bool isEnd;
};

// The 1023/254/63 placeholder of addresses past the CHS range.
bool isPlaceholder(const format::ChsField& a)
{
    return a.fullCylinder() == 1023 && a.head >= 254 && a.sectorNumber() == 63;
}

// The start and end addresses of the used master-table entries, leaving out
// the placeholder.
std::vector<ChsFact> partitionFacts(const partition::Table& table)
{
    std::vector<ChsFact> facts;
    for (const partition::Slot& e : table) {
        uint32_t start = e.firstLba, count = e.sectorCount;
        if (!e.used() || count == 0) continue;
        for (int end = 0; end < 2; ++end) {
            const format::ChsField& a = end ? e.end : e.start;
            ChsFact f{a.fullCylinder(), a.head, a.sectorNumber(), end ? uint64_t(start) + count - 1 : start,
                      end == 1};
            if (!isPlaceholder(a) && f.sector != 0) facts.push_back(f);
        }
    }
    return facts;
}

bool fitsAll(DriveGeometry g, const std::vector<ChsFact>& facts)
{
    if (facts.empty() || g.heads == 0 || g.sectorsPerTrack == 0) return false;
    for (const ChsFact& f : facts) {
        if (f.head >= g.heads || f.sector > g.sectorsPerTrack) return false;
        uint64_t lba = (uint64_t(f.cylinder) * g.heads + f.head) * g.sectorsPerTrack + f.sector - 1;
        if (lba != f.lba) return false;
    }
    return true;
}

}  // namespace

DriveGeometry GuessGeometry(const DriveConfig& config, BlockDevice& device)
{
    std::array<uint8_t, kSectorSize> sector0{};
    bool haveSector0 = device.read(0, 1, sector0.data()) == kSectorSize;
    if (config.floppy) {
        for (const auto& f : kFloppyFormats)
            if (device.sectorCount() == f.sectors) return {f.heads, f.sectorsPerTrack};
        const format::BootSector boot(sector0);
        uint16_t spt = boot.sectorsPerTrack(), heads = boot.heads();
        if (haveSector0 && spt >= 1 && spt <= 63 && heads >= 1 && heads <= 255) return {heads, spt};
        return {2, 18};
    }
    if (config.heads && config.sectorsPerTrack) return {config.heads, config.sectorsPerTrack};
    if (!haveSector0) return {255, 63};
    // A volume written over the whole disk, without a partition table:
    // its boot record's geometry is the one its numbers were made with.
    if (format::ProbeFatBoot(sector0).fat && !format::PlausiblePartitionTable(sector0, device.sectorCount())) {
        const format::BootSector boot(sector0);
        uint16_t spt = boot.sectorsPerTrack(), heads = boot.heads();
        if (spt >= 1 && spt <= 63 && heads >= 1 && heads <= 255) return {heads, spt};
    }
    // The rule of thumb: the end address of the first entry that is not the
    // placeholder, taken as the end of a cylinder.
    const partition::Table table = partition::DecodeTable(sector0);
    std::optional<DriveGeometry> rule;
    for (const partition::Slot& e : table) {
        unsigned endHead = e.end.head, endSector = e.end.sectorNumber();
        if (e.used() && !isPlaceholder(e.end) && endSector != 0) {
            rule = DriveGeometry{static_cast<uint16_t>(endHead + 1), static_cast<uint16_t>(endSector)};
            break;
        }
    }
    // It holds on disks whose partitions end on cylinder boundaries; where
    // they do not (partitions aligned to 1 MiB end anywhere in a cylinder),
    // the geometry under which every address of the table agrees with its
    // LBA field is taken, the common ones tried first.
    std::vector<ChsFact> facts = partitionFacts(table);
    if (!facts.empty()) {
        if (rule && fitsAll(*rule, facts)) return *rule;
        for (uint16_t spt : {63, 32, 18, 17})
            for (uint16_t heads : {255, 240, 128, 64, 32, 16})
                if (fitsAll({heads, spt}, facts)) return {heads, spt};
        for (uint16_t spt = 63; spt >= 1; --spt)
            for (uint16_t heads = 255; heads >= 1; --heads)
                if (fitsAll({heads, spt}, facts)) return {heads, spt};
    }
    if (rule) return *rule;
    return {255, 63};
}

}  // namespace quarnel
