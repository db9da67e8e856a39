// The transfer primitives on both back-ends.
#include <cstring>
#include <optional>

#include "disk/disk_access.h"
#include "disk/write_extent.h"

namespace quarnel {

namespace {

void setWait(DiskAccess& access)
{
    access.port.status->setMessage("Wait....");
}

uint8_t* offsetBy(uint8_t* buffer, uint64_t sectors) { return buffer + sectors * kSectorSize; }
const uint8_t* offsetBy(const uint8_t* buffer, uint64_t sectors) { return buffer + sectors * kSectorSize; }

// After a failed bulk transfer: the sectors one at a time, each through the
// primitive itself; a sector that cannot be read is filled with 0xE5.
int readSectors(DiskAccess& access, const DiskItem& item, uint8_t* buffer, bool wait);

template <typename Buffer>
void singleSectors(DiskAccess& access, bool write, const DiskItem& first, uint32_t count, Buffer buffer, bool wait)
{
    for (uint32_t i = 0; i < count; ++i) {
        DiskItem single = first;
        single.sectorCount = 1;
        single.relativeSector = first.relativeSector + i;
        Buffer one = offsetBy(buffer, i);
        int ok = write ? WriteSectors(access, single, one)
                       : readSectors(access, single, const_cast<uint8_t*>(one), wait);
        if (!ok && !write) std::memset(const_cast<uint8_t*>(one), 0xE5, kSectorSize);
    }
}

// ---- BIOS back-end -------------------------------------------------------

// The absolute sector a cylinder/head/sector address names in the BIOS
// geometry of the drive; nullopt when the drive has no such address.
std::optional<uint64_t> biosSectorOf(const DiskAccess& access, uint16_t drive, uint16_t cylinder,
                                     uint16_t head, uint16_t sector)
{
    for (const DodoDrive& d : access.biosDrives) {
        if (d.drive != drive) continue;
        uint64_t cyl = (cylinder & 0xFF) | ((uint64_t(sector) & 0xC0) << 2);
        uint64_t s = sector & 0x3F;
        if (cylinder > 0xFF || s == 0 || s > d.sectorsPerTrack || head >= d.heads) return std::nullopt;
        return (cyl * d.heads + head) * d.sectorsPerTrack + s - 1;
    }
    return std::nullopt;
}

// True when the address a chunk is sent to lies, in the drive's BIOS
// geometry, relativeSector sectors past the item's own sector 0. An item
// whose volume geometry (from its boot record) differs from the drive's
// would otherwise be read from, or written to, another sector than the one
// it stands for.
bool chunkAddressAgrees(const DiskAccess& access, const DiskItem& copy, const ChsAddress& chs)
{
    auto start = biosSectorOf(access, copy.drive, copy.cylinder, copy.head, copy.sector);
    auto target = biosSectorOf(access, copy.drive, chs.cylinder, chs.head, chs.sector);
    return start && target && *start + copy.relativeSector == *target;
}

// One library call for a run of sectors that ends within one track.
template <typename Buffer>
bool biosCall(DiskAccess& access, bool write, const DiskItem& copy, const ChsAddress& chs, int r,
              uint32_t chunk, Buffer buffer)
{
    uint64_t lba = uint64_t(copy.baseLba) + copy.relativeSector;
    if (lba + chunk > (uint64_t(1) << 32)) return false;  // past what a sector number holds
    uint16_t useExt = static_cast<uint16_t>(static_cast<uint32_t>(r) & copy.int13Ext & 1);
    if (!useExt && r == 0 && !chunkAddressAgrees(access, copy, chs)) return false;
    auto fn = write ? access.library.WriteDodo32 : access.library.ReadDodo32;
    if (!fn) return false;
    return fn(copy.drive, chs.cylinder, chs.head, chs.sector, static_cast<uint16_t>(chunk),
              const_cast<uint8_t*>(buffer), static_cast<uint32_t>(lba), useExt) != 0;
}

template <typename Buffer>
int biosTransfer(DiskAccess& access, bool write, const DiskItem& item, Buffer buffer, bool wait = true)
{
    if (wait) setWait(access);
    DiskItem copy = item;
    uint32_t remaining = item.sectorCount;
    while (remaining > 0) {
        ChsAddress chs;
        int r = LbaToChs(copy, &chs);
        if (r < 0) return 0;  // no geometry to address by
        uint32_t toTrackEnd = copy.sectorsPerTrack - (chs.sector & 0x3F) + 1u;
        uint32_t chunk = std::min(remaining, toTrackEnd);
        Buffer at = offsetBy(buffer, item.sectorCount - remaining);
        if (biosCall(access, write, copy, chs, r, chunk, at)) {
            remaining -= chunk;
            copy.relativeSector += chunk;
            continue;
        }
        // The failed chunk one sector at a time; what follows is not read.
        if (chunk > 1) singleSectors(access, write, copy, chunk, at, wait);
        return 0;
    }
    return 1;
}

// ---- device back-end -----------------------------------------------------

uint64_t deviceMove(DiskAccess& access, bool write, uint16_t drive, uint64_t lba, uint32_t count,
                    const uint8_t* buffer)
{
    BlockDevice* dev = access.DriveHandleTable[drive & 0xFF].get();
    if (!dev || count == 0) return 0;
    return write ? dev->write(lba, count, buffer)
                 : dev->read(lba, count, const_cast<uint8_t*>(buffer));
}

template <typename Buffer>
int deviceTransfer(DiskAccess& access, bool write, const DiskItem& item, Buffer buffer, bool wait = true)
{
    if (wait) setWait(access);
    uint64_t lba = uint64_t(item.baseLba) + item.relativeSector;
    uint64_t want = uint64_t(item.sectorCount) * kSectorSize;
    uint64_t moved = deviceMove(access, write, item.drive, lba, item.sectorCount, buffer);
    if (moved == 0 && item.drive < 0x80 && item.sectorCount > 0) {
        // A floppy that gave nothing gets one fresh handle (a changed disk).
        if (!ReopenLetteredDrive(access, item.drive)) return 0;
        moved = deviceMove(access, write, item.drive, lba, item.sectorCount, buffer);
    }
    if (moved == want) return 1;
    if (item.sectorCount > 1) singleSectors(access, write, item, item.sectorCount, buffer, wait);
    return 0;
}

}  // namespace

int LbaToChs(const DiskItem& item, ChsAddress* out)
{
    if (item.heads == 0 || item.sectorsPerTrack == 0) return -1;
    uint32_t cyl0 = item.cylinder | ((uint32_t(item.sector) & 0xC0) << 2);
    uint32_t s0 = item.sector & 0x3F;
    uint64_t wide = (uint64_t(cyl0) * item.heads + item.head) * item.sectorsPerTrack + s0 - 1 + item.relativeSector;
    if (s0 == 0 || wide > UINT32_MAX) return -1;  // an address no sector number holds
    uint32_t lin = static_cast<uint32_t>(wide);
    uint32_t sector = lin % item.sectorsPerTrack + 1;
    uint32_t track = lin / item.sectorsPerTrack;
    uint32_t cyl = track / item.heads;
    if (cyl > 1023) {
        out->cylinder = static_cast<uint16_t>(cyl);
        out->sector = static_cast<uint16_t>(sector);
        return 1;
    }
    out->head = static_cast<uint16_t>(track % item.heads);
    out->cylinder = static_cast<uint16_t>(cyl & 0xFF);
    out->sector = static_cast<uint16_t>(sector | ((cyl >> 2) & 0xC0));
    return 0;
}

namespace {

int readSectors(DiskAccess& access, const DiskItem& item, uint8_t* buffer, bool wait)
{
    return access.Win9xBackEnd ? biosTransfer<uint8_t*>(access, false, item, buffer, wait)
                               : deviceTransfer<uint8_t*>(access, false, item, buffer, wait);
}

}  // namespace

int ReadSectors(DiskAccess& access, const DiskItem& item, uint8_t* buffer)
{
    return readSectors(access, item, buffer, true);
}

int ReadSectorsSilently(DiskAccess& access, const DiskItem& item, uint8_t* buffer)
{
    return readSectors(access, item, buffer, false);
}

namespace {

// Whether count sectors from first on lie inside the item's volume and
// outside the fence of its drive's GUID partition table. Writers check
// their runs against their structures before this; it stops what slipped
// past them. The volume's end is taken as a drive's end is: a run over it
// is not sent, its sectors go one at a time and those past the end fail.
bool insideVolume(DiskAccess& access, const DiskItem& item, uint64_t first, uint32_t count)
{
    if (count == 0) return true;  // nothing is transferred
    const uint64_t volume = VolumeSectorsOf(access, item);
    const SectorRun run{first, count};
    if (CheckWrite(WriteExtent{volume, {0, volume}, true}, run) != WriteFit::Inside) return false;
    // Only a run inside its volume has the drive's GUID partition table read for its fence.
    return CheckWrite(VolumeExtent(access, item, {0, volume}, true), run) == WriteFit::Inside;
}

}  // namespace

int WriteSectors(DiskAccess& access, const DiskItem& item, const uint8_t* buffer)
{
    // An item the BIOS back-end has no address for fails, as its transfer
    // would, before the fence is read.
    ChsAddress unused;
    if (access.Win9xBackEnd && LbaToChs(item, &unused) < 0) return 0;
    if (!insideVolume(access, item, item.relativeSector, item.sectorCount)) {
        if (item.sectorCount > 1) singleSectors(access, true, item, item.sectorCount, buffer, true);
        return 0;
    }
    return access.Win9xBackEnd ? biosTransfer<const uint8_t*>(access, true, item, buffer)
                               : deviceTransfer<const uint8_t*>(access, true, item, buffer);
}

namespace {

int direct(DiskAccess& access, bool write, const DiskItem& item, const uint8_t* buffer)
{
    if (item.sectorCount == 0) return 0;
    if (access.Win9xBackEnd) {
        auto fn = write ? access.library.WriteDodo32 : access.library.ReadDodo32;
        if (!fn || item.sectorCount > 0xFFFF) return 0;
        return fn(item.drive, item.cylinder, item.head, item.sector,
                  static_cast<uint16_t>(item.sectorCount), const_cast<uint8_t*>(buffer), item.baseLba,
                  static_cast<uint16_t>(item.int13Ext & 1)) != 0;
    }
    uint64_t moved = deviceMove(access, write, item.drive, item.baseLba, item.sectorCount, buffer);
    return moved == uint64_t(item.sectorCount) * kSectorSize;
}

}  // namespace

int ReadItemDirect(DiskAccess& access, const DiskItem& item, uint8_t* buffer)
{
    return direct(access, false, item, buffer);
}

int WriteItemDirect(DiskAccess& access, const DiskItem& item, const uint8_t* buffer)
{
    if (!insideVolume(access, item, 0, item.sectorCount)) return 0;
    return direct(access, true, item, buffer);
}

}  // namespace quarnel
