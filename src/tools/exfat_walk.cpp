/*
 * Opens an exFAT volume in three reads, each resting on the one before: the boot region places the
 * FAT, and the bitmap is read through that FAT. The first failure ends it, so no half-filled
 * volume is returned.
 */
#include "tools/exfat_walk.h"

#include <memory>
#include <utility>

#include "tools/program.h"
#include "tree/exfat.h"
#include "tree/exfat_bitmap.h"

namespace quarnel {

std::optional<ExfatWalkVolume> OpenExfatWalk(Program& program, const DiskItem& dir)
{
    std::optional<ExfatVolume> v = ReadExfatVolume(program, dir);
    if (!v) return std::nullopt;
    std::shared_ptr<const Volume> fat = OpenExfatVolumeOf(program, dir, *v);
    if (!fat) return std::nullopt;
    std::optional<ExfatBitmapBits> bitmap = ReadExfatBitmap(program, dir, *v, fat->fat());
    if (!bitmap) return std::nullopt;
    ExfatWalkVolume x;
    x.volume = *v;
    x.fatVolume = std::move(fat);
    x.bitmap = std::move(*bitmap);
    return x;
}

}  // namespace quarnel
