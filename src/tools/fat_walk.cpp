/*
 * Turns a directory item into a volume ready for walking, and disk names and dates into host text.
 * OpenVolumeReader relies on OpenWalkVolume, which branches once on the FAT kind. Both branches
 * fill the same four fields, so callers get one shape for exFAT and the older kinds.
 */
#include "tools/fat_walk.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "tools/exfat_walk.h"
#include "tools/program.h"
#include "tree/fat.h"
#include "tree/tree.h"
#include "volume/fat_directory.h"

namespace quarnel {

std::string HostSafeName(std::string_view name)
{
    std::string out;
    // The cast keeps bytes from 0x80 up: as a signed char they would be negative, hence below
    // 0x20, and become '_'.
    for (char c : name) out += (c == '/' || static_cast<uint8_t>(c) < 0x20 || c == 0x7F) ? '_' : c;
    if (out.empty() || out == ".") return "_";
    if (out == "..") return "__";
    return out;
}

std::string DosDateTimeText(uint16_t date, uint16_t time)
{
    if (date == 0) return "-";
    char text[32];
    // Date 0x5A21 gives 45, 1 and 1: 2025-01-01. Seconds are stored halved, so 29 prints as 58.
    // Fields are not range-checked.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u,
                  date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

std::optional<WalkVolume> OpenWalkVolume(Program& program, const DiskItem& dir)
{
    WalkVolume v;
    if (dir.fatType == FatKind::Exfat) {
        std::optional<ExfatWalkVolume> x = OpenExfatWalk(program, dir);
        if (!x) return std::nullopt;
        // These copies come before the move below, which empties x.
        v.lastCluster = x->volume.lastCluster();
        v.clusterBytes = x->volume.clusterBytes();
        v.volume = x->fatVolume;
        v.format = ExfatWalkFormat(std::move(*x));
    } else {
        v.lastCluster = LastClusterOf(dir);
        v.clusterBytes = uint64_t(dir.sectorsPerCluster) * kSectorSize;
        // Data clusters are numbered from 2, so a lower last cluster means there are none.
        if (dir.fatType == kFatUnknown || v.lastCluster < 2 || dir.fatSectors == 0) {
            Tell(program, "FAT not accessible!");
            return std::nullopt;
        }
        v.volume = OpenVolumeOf(program, dir);
        if (!v.volume) return std::nullopt;
        v.format = FatWalkFormat();
    }
    return v;
}

bool OpenVolumeReader(VolumeReader& reader, Program& program, const DiskItem& dir)
{
    reader = VolumeReader();
    std::optional<WalkVolume> v = OpenWalkVolume(program, dir);
    if (!v) return false;
    reader = VolumeReader(program.disk, *v);
    return true;
}

}  // namespace quarnel
