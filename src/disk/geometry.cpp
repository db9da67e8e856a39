#include "disk/geometry.h"

#include <array>
#include <optional>
#include <vector>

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

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (uint32_t(le16(p + 2)) << 16); }

// One address of a partition entry: its CHS form and the sector it names.
struct ChsFact {
    unsigned cylinder, head, sector;
    uint64_t lba;
    bool isEnd;
};

// The start and end addresses of the used master-table entries, leaving out
// the 1023/254/63 placeholder of addresses past the CHS range.
std::vector<ChsFact> partitionFacts(const uint8_t* sector0)
{
    std::vector<ChsFact> facts;
    for (int slot = 0; slot < 4; ++slot) {
        const uint8_t* e = sector0 + 0x1BE + 16 * slot;
        uint32_t start = le32(e + 8), count = le32(e + 12);
        if (e[4] == 0 || count == 0) continue;
        for (int end = 0; end < 2; ++end) {
            const uint8_t* a = e + (end ? 5 : 1);
            ChsFact f{unsigned(a[2]) | ((a[1] & 0xC0u) << 2), a[0], a[1] & 0x3Fu,
                      end ? uint64_t(start) + count - 1 : start, end == 1};
            bool placeholder = f.cylinder == 1023 && f.head >= 254 && f.sector == 63;
            if (!placeholder && f.sector != 0) facts.push_back(f);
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
    std::array<uint8_t, 512> sector0{};
    bool haveSector0 = device.read(0, 1, sector0.data()) == 512;
    if (config.floppy) {
        for (const auto& f : kFloppyFormats)
            if (device.sectorCount() == f.sectors) return {f.heads, f.sectorsPerTrack};
        uint16_t spt = le16(&sector0[0x18]), heads = le16(&sector0[0x1A]);
        if (haveSector0 && spt >= 1 && spt <= 63 && heads >= 1 && heads <= 255) return {heads, spt};
        return {2, 18};
    }
    if (config.heads && config.sectorsPerTrack) return {config.heads, config.sectorsPerTrack};
    if (!haveSector0) return {255, 63};
    // The rule of thumb: the end address of the first entry that is not the
    // placeholder, taken as the end of a cylinder.
    std::optional<DriveGeometry> rule;
    for (int slot = 0; slot < 4 && !rule; ++slot) {
        const uint8_t* e = &sector0[0x1BE + 16 * slot];
        unsigned endHead = e[5], endSector = e[6] & 0x3F;
        unsigned endCylinder = e[7] | ((e[6] & 0xC0) << 2);
        bool placeholder = endCylinder == 1023 && endHead >= 254 && endSector == 63;
        if (e[4] != 0 && !placeholder && endSector != 0)
            rule = DriveGeometry{static_cast<uint16_t>(endHead + 1), static_cast<uint16_t>(endSector)};
    }
    // It holds on disks whose partitions end on cylinder boundaries; where
    // they do not (partitions aligned to 1 MiB end anywhere in a cylinder),
    // the geometry under which every address of the table agrees with its
    // LBA field is taken, the common ones tried first.
    std::vector<ChsFact> facts = partitionFacts(sector0.data());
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
