// The backup floppy layout and the transfers the backup and the restore
// share. Every record is one 512-byte hard-disk sector stored in the first
// sector of one floppy data cluster: cluster 2 first, then each following
// cluster that the floppy's FAT does not mark bad. There is no header, count,
// checksum or end mark; the restore finds the records by walking the disk's
// partition chain in step with the backup.
//
// Both tools address the disks by cylinder/head/sector through the BIOS
// library. Before each transfer the address is checked against the sector it
// is meant to reach: an address that does not fit the cylinder/head/sector
// form, or that the library would resolve to another sector (a geometry that
// disagrees, a partition entry whose CHS does not match its LBA), fails like
// a failed transfer, so a wrong sector is never saved or written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/partitions.h"
#include "tools/program.h"
#include "volume/fat_layout.h"

namespace quarnel::backup {

using Sector = std::array<uint8_t, kSectorSize>;

// The partition types taken as FAT partitions; only 0x05 links the chain.
bool IsFatPartitionType(uint8_t type);
constexpr uint8_t kLinkType = partition::kExtendedType;

// The first slot of a table sector in slot order whose type is a FAT type
// (or is the link).
std::optional<partition::Slot> FirstFatEntry(const Sector& table);
std::optional<partition::Slot> FirstLinkEntry(const Sector& table);

// What the tools take from the floppy: the layout its boot sector gives (a
// 12- or 16-bit FAT; the floppy sector of record cluster c is
// layout.sectorOfCluster(c), 64 bits wide: it may lie past any floppy), and
// its first FAT.
struct BackupFloppy {
    uint16_t drive = 0;
    FatLayout layout;
    std::vector<uint8_t> fatImage;
};

// Moves the cursor to the next cluster not marked bad. A cluster whose
// sector lies past the floppy's end is not looked up.
void NextBackupCluster(const BackupFloppy& f, uint32_t* cursor);

// The tools' own refusal for a floppy boot sector the layout cannot use (no
// sectors per cluster, no geometry, sectors other than 512 bytes).
inline constexpr const char* kFloppyBootInvalid = "Floppy disk boot sector is not valid!";

// Reads the floppy's boot sector and first FAT (the second where the first
// cannot be read). False, after telling the message of the step that
// failed, when it cannot.
bool LoadBackupFloppy(Program& program, int drive, BackupFloppy* out);

// Transfers of one sector by cylinder/head/sector, each checked against the
// absolute sector it is meant to reach (see above).
class ChsDisk {
public:
    ChsDisk(Program& program, uint16_t drive) : program_(program), drive_(drive) {}
    // The sector at the start address of a partition entry (or the master
    // boot record at 0/0/1): ReadItemDirect / WriteItemDirect.
    bool readAt(uint8_t cylinder, uint8_t head, uint8_t sector, uint64_t absolute, uint8_t* buffer);
    bool writeAt(uint8_t cylinder, uint8_t head, uint8_t sector, uint64_t absolute, const uint8_t* buffer);
    // The same at a slot's start address.
    bool readAt(const format::ChsField& at, uint64_t absolute, uint8_t* buffer)
    {
        return readAt(at.cylinder, at.head, at.sector, absolute, buffer);
    }
    bool writeAt(const format::ChsField& at, uint64_t absolute, const uint8_t* buffer)
    {
        return writeAt(at.cylinder, at.head, at.sector, absolute, buffer);
    }
    // The sector n places after `base` (an item with the start address and
    // the geometry to convert with): ReadSectors / WriteSectors.
    bool read(const DiskItem& base, uint32_t n, uint64_t baseAbsolute, uint8_t* buffer);
    bool write(const DiskItem& base, uint32_t n, uint64_t baseAbsolute, const uint8_t* buffer);
    // A run of count sectors from n on, in one ReadSectors.
    bool readRun(const DiskItem& base, uint32_t n, uint32_t count, uint64_t baseAbsolute, uint8_t* buffer);
    uint16_t drive() const { return drive_; }

private:
    bool resolves(const DiskItem& item, uint64_t absolute) const;
    bool runResolves(const DiskItem& base, uint32_t n, uint32_t count, uint64_t baseAbsolute) const;
    Program& program_;
    uint16_t drive_;
};

// The item of the floppy records: drive, start 0/0/1 and the floppy's own
// geometry from its boot sector.
DiskItem FloppyItem(const BackupFloppy& f);

// The hard disks found by probing sector 1 of cylinder 0, head 0 of BIOS
// drives 0x80, 0x81, ... up to the first that cannot be read.
unsigned ProbeHardDisks(Program& program);

}  // namespace quarnel::backup
