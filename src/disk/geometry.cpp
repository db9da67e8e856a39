#include "disk/geometry.h"

#include <array>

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
    if (haveSector0) {
        for (int slot = 0; slot < 4; ++slot) {
            const uint8_t* e = &sector0[0x1BE + 16 * slot];
            if (e[4] == 0) continue;
            unsigned endHead = e[5], endSector = e[6] & 0x3F;
            unsigned endCylinder = e[7] | ((e[6] & 0xC0) << 2);
            bool placeholder = endCylinder == 1023 && endHead >= 254 && endSector == 63;
            if (placeholder || endSector == 0) continue;
            return {static_cast<uint16_t>(endHead + 1), static_cast<uint16_t>(endSector)};
        }
    }
    return {255, 63};
}

}  // namespace quarnel
