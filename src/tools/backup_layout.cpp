/*
 * Picks partition slots out of table sectors, steps through a floppy's record clusters and moves
 * sectors by cylinder/head/sector. LoadBackupFloppy has to succeed first, since NextBackupCluster
 * and FloppyItem work from the layout and FAT image it fills in. A ChsDisk transfer works out
 * where its address lands from the drive's entry in program.disk.biosDrives, compares that with
 * the sector the caller expects, and calls the disk only when they agree. A drive without an entry
 * there therefore fails each such transfer. ProbeHardDisks calls the library directly, without
 * this check.
 */
#include "tools/backup_layout.h"

#include <new>

#include "tree/fat.h"
#include "tree/tree_state.h"

namespace quarnel::backup {

bool IsFatPartitionType(uint8_t type)
{
    using namespace partition;
    // The FAT types, and 0x0F as the backup has always taken it.
    switch (type) {
    case kFat12Type: case kFat16SmallType: case kFat16Type: case kFat32Type: case kFat32LbaType:
    case kFat16LbaType: case kExtendedLbaType: return true;
    // The link type 0x05 ends up here, so FirstFatEntry and FirstLinkEntry never pick the same
    // slot. An 0x0F slot counts as a FAT partition and is not followed as a link.
    default: return false;
    }
}

namespace {

// The first used slot of the table whose type passes `wanted`.
template <typename Wanted>
std::optional<partition::Slot> firstSlot(const Sector& table, Wanted wanted)
{
    for (const partition::Slot& s : partition::DecodeTable(table))
        if (wanted(s.type)) return s;
    return std::nullopt;
}

}  // namespace

std::optional<partition::Slot> FirstFatEntry(const Sector& table)
{
    return firstSlot(table, IsFatPartitionType);
}

std::optional<partition::Slot> FirstLinkEntry(const Sector& table)
{
    return firstSlot(table, [](uint8_t type) { return type == kLinkType; });
}

// Moves at least one cluster even if the current one is bad: from 4, with 5 and 6 marked bad, the
// cursor ends at 7. It can also stop past the floppy's end, so the caller has to check the sector
// before using it.
void NextBackupCluster(const BackupFloppy& f, uint32_t* cursor)
{
    *cursor += 1;
    // The bounds test comes first so that the FAT is not consulted for a cluster beyond the
    // floppy; -9 is the entry value for a bad cluster.
    while (f.layout.sectorOfCluster(*cursor) < f.layout.fields.totalSectors &&
           GetFatEntry(*cursor, f.layout.kind, FatBytes(f.fatImage.data(), f.fatImage.size())) == -9)
        *cursor += 1;
}

// Heads and sectors per track must be non-zero for the conversion to cylinder/head/sector;
// LoadBackupFloppy refuses a floppy where they are not.
DiskItem FloppyItem(const BackupFloppy& f)
{
    DiskItem item;
    item.drive = f.drive;
    item.cylinder = 0;
    item.head = 0;
    item.sector = 1;
    item.heads = f.layout.fields.heads;
    item.sectorsPerTrack = f.layout.fields.sectorsPerTrack;
    item.baseLba = 0;
    item.int13Ext = 0;
    item.sectorCount = 1;
    return item;
}

namespace {

const DodoDrive* libraryDrive(const DiskAccess& access, uint16_t drive)
{
    for (const auto& d : access.biosDrives)
        if (d.drive == drive) return &d;
    return nullptr;
}

// The absolute sector the library reaches for a cylinder/head/sector
// address, in the drive's own geometry; nullopt when it reaches none.
std::optional<uint64_t> libraryTarget(const DodoDrive& d, uint16_t cylinder, uint16_t head, uint16_t sector)
{
    if (cylinder > 0xFF || d.heads == 0 || d.sectorsPerTrack == 0) return std::nullopt;
    // The top two bits of the sector byte are cylinder bits 8 and 9. Cylinder 0x2C with sector
    // 0x41 gives cylinder 0x12C (300), sector 1; with 255 heads and 63 sectors per track, head 0,
    // that is absolute sector 300 * 255 * 63 = 4819500.
    uint64_t cyl = cylinder | ((uint64_t(sector) & 0xC0) << 2);
    uint64_t s = sector & 0x3F;
    if (s == 0 || s > d.sectorsPerTrack || head >= d.heads) return std::nullopt;
    uint64_t abs = (cyl * d.heads + head) * d.sectorsPerTrack + s - 1;
    if (abs >= d.sectorCount) return std::nullopt;
    return abs;
}

// Heads and sectors per track are left unset, because resolves() takes the geometry from the
// drive's entry instead.
DiskItem directItem(uint16_t drive, uint8_t cylinder, uint8_t head, uint8_t sector)
{
    DiskItem item;
    item.drive = drive;
    item.cylinder = cylinder;
    item.head = head;
    item.sector = sector;
    item.sectorCount = 1;
    item.baseLba = 0;
    item.int13Ext = 0;
    return item;
}

}  // namespace

bool ChsDisk::resolves(const DiskItem& item, uint64_t absolute) const
{
    const DodoDrive* d = libraryDrive(program_.disk, drive_);
    if (!d) return false;
    auto target = libraryTarget(*d, item.cylinder, item.head, item.sector);
    return target && *target == absolute;
}

bool ChsDisk::runResolves(const DiskItem& base, uint32_t n, uint32_t count, uint64_t baseAbsolute) const
{
    const DodoDrive* d = libraryDrive(program_.disk, drive_);
    if (!d) return false;
    // Each sector is checked, as a geometry mismatch may show only partway through a run. With 9
    // sectors per track in the item and 18 on the drive, a run from sector 0 agrees for sectors 0
    // to 8, but sector 9 becomes head 1, sector 1, which the drive places at 18.
    for (uint32_t i = 0; i < count; ++i) {
        DiskItem one = base;
        one.relativeSector = n + i;
        ChsAddress chs;
        if (LbaToChs(one, &chs) != 0) return false;
        auto target = libraryTarget(*d, chs.cylinder, chs.head, chs.sector);
        if (!target || *target != baseAbsolute + n + i) return false;
    }
    return true;
}

bool ChsDisk::readAt(uint8_t cylinder, uint8_t head, uint8_t sector, uint64_t absolute, uint8_t* buffer)
{
    DiskItem item = directItem(drive_, cylinder, head, sector);
    return resolves(item, absolute) && ReadItemDirect(program_.disk, item, buffer) != 0;
}

bool ChsDisk::writeAt(uint8_t cylinder, uint8_t head, uint8_t sector, uint64_t absolute,
                      const uint8_t* buffer)
{
    DiskItem item = directItem(drive_, cylinder, head, sector);
    return resolves(item, absolute) && WriteItemDirect(program_.disk, item, buffer) != 0;
}

bool ChsDisk::read(const DiskItem& base, uint32_t n, uint64_t baseAbsolute, uint8_t* buffer)
{
    return readRun(base, n, 1, baseAbsolute, buffer);
}

bool ChsDisk::readRun(const DiskItem& base, uint32_t n, uint32_t count, uint64_t baseAbsolute,
                      uint8_t* buffer)
{
    // The whole run is checked before anything is read, so one mismatched sector refuses all of
    // it. The buffer must hold count * 512 bytes.
    if (!runResolves(base, n, count, baseAbsolute)) return false;
    DiskItem item = base;
    item.relativeSector = n;
    item.sectorCount = count;
    return ReadSectors(program_.disk, item, buffer) != 0;
}

bool ChsDisk::write(const DiskItem& base, uint32_t n, uint64_t baseAbsolute, const uint8_t* buffer)
{
    if (!runResolves(base, n, 1, baseAbsolute)) return false;
    DiskItem item = base;
    item.relativeSector = n;
    item.sectorCount = 1;
    return WriteSectors(program_.disk, item, buffer) != 0;
}

// Works on a local BackupFloppy and moves it to `out` only at the end, so a failure leaves the
// caller's object as it was.
bool LoadBackupFloppy(Program& program, int drive, BackupFloppy* out)
{
    constexpr const char* kBootFailed = "Floppy disk boot sector not accessible!";
    constexpr const char* kFatFailed = "Floppy disk FAT not accessible!";
    auto fail = [&](const char* text) {
        Tell(program, text);
        return false;
    };
    // Floppies are BIOS drives 0 to 0x7F; hard disks start at 0x80. The check also keeps the cast
    // to uint16_t below exact.
    if (drive < 0 || drive >= 0x80) return fail(kBootFailed);
    BackupFloppy f;
    f.drive = static_cast<uint16_t>(drive);
    Sector sector{};
    ChsDisk floppy(program, f.drive);
    if (!floppy.readAt(0, 0, 1, 0, sector.data())) return fail(kBootFailed);
    const FatKind kind = FatKindOf(sector, kFatUnknown);  // 12- or 16-bit by its cluster count
    f.layout = FatLayout(ReadBootRecordFields(sector, kind), kind);
    const BootRecordFields& b = f.layout.fields;
    // The layout counts 512-byte sectors and needs a cluster size and the
    // geometry to address the floppy by.
    if (b.bytesPerSector != kSectorSize || b.sectorsPerCluster == 0 || b.sectorsPerTrack == 0 || b.heads == 0 ||
        b.sectorsPerFat == 0)
        return fail(kFloppyBootInvalid);
    // A FAT larger than the floppy cannot be read: refused before the
    // buffer is allocated.
    const DodoDrive* d = libraryDrive(program.disk, f.drive);
    if (!d || b.sectorsPerFat > d->sectorCount) return fail(kFatFailed);
    try {
        f.fatImage.assign(std::size_t(b.sectorsPerFat) * kSectorSize, 0);
    } catch (const std::bad_alloc&) {
        return fail(kFatFailed);
    }
    DiskItem item = FloppyItem(f);
    // The base is absolute sector 0 because the layout counts from the start of the floppy. If the
    // first copy fails, the second is read over the same buffer from its beginning.
    if (!floppy.readRun(item, f.layout.fatStart, b.sectorsPerFat, 0, f.fatImage.data()) &&
        !floppy.readRun(item, static_cast<uint32_t>(f.layout.fatCopy(1).first), b.sectorsPerFat, 0,
                        f.fatImage.data()))
        return fail(kFatFailed);
    *out = std::move(f);
    return true;
}

unsigned ProbeHardDisks(Program& program)
{
    DiskAccess& access = program.disk;
    if (!access.library.ReadDodo32) return 0;
    unsigned count = 0;
    for (unsigned d = 0x80; d <= 0xFF; ++d) {
        uint8_t scratch[kSectorSize];
        // Stops at the first failure, so the count also gives the drive numbers: a result of 2
        // means 0x80 and 0x81. A disk after a gap is not counted.
        if (!access.library.ReadDodo32(static_cast<uint16_t>(d), 0, 0, 1, 1, scratch, 0, 0)) break;
        ++count;
    }
    return count;
}

}  // namespace quarnel::backup
