// Hard disks: the master partition table, the extended chain and the volumes.
#include <algorithm>
#include <stdexcept>

#include "format/boot_sector.h"
#include "format/partition_table.h"
#include "imaging/imaging.h"

namespace quarnel::imaging {

namespace {

// Bad arguments end in an exception, which lets the builder methods return the builder itself for
// chained calls.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("imaging: " + text); }

}  // namespace

DiskBuilder::DiskBuilder(uint64_t totalSectors, uint16_t heads, uint16_t sectorsPerTrack)
    : image_(std::make_shared<SectorImage>(totalSectors)), heads_(heads), sectorsPerTrack_(sectorsPerTrack)
{
    if (totalSectors == 0 || heads == 0 || heads > 255 || sectorsPerTrack == 0 || sectorsPerTrack > 63)
        fail("a disk needs sectors and a geometry of 1-255 heads and 1-63 sectors");
    // An empty partition table with a valid signature. writeSlot later reads this sector back and
    // changes one entry in it, so the disk signature survives.
    Bytes mbr(512, 0);
    format::Put(mbr, format::mbr::kDiskSignature, 0x51A2B3C4);
    format::Put(mbr, format::boot::kSignature, format::boot::kSignatureValue);
    image_->write(0, mbr);
}

// Gives the three bytes in the order head, sector, cylinder. Sectors count from 1: with 255 heads
// and 63 sectors, LBA 63 is cylinder 0, head 1, sector 1.
void DiskBuilder::chs(uint64_t lba, uint8_t out[3]) const
{
    uint64_t perCylinder = uint64_t(heads_) * sectorsPerTrack_;
    uint64_t cylinder = lba / perCylinder;
    uint64_t head = (lba / sectorsPerTrack_) % heads_;
    uint64_t sector = lba % sectorsPerTrack_ + 1;
    // The cylinder has ten bits. Anything beyond 1023 is stored as the highest address, which for
    // 255 heads and 63 sectors gives the bytes FE FF FF.
    if (cylinder > 1023) {
        cylinder = 1023;
        head = heads_ - 1u;
        sector = sectorsPerTrack_;
    }
    out[0] = static_cast<uint8_t>(head);
    // Cylinder bits 8 and 9 go into the top two bits of the sector byte: cylinder 300 (0x12C) adds
    // 0x40 here and leaves 0x2C for the next byte.
    out[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    out[2] = static_cast<uint8_t>(cylinder);
}

// s.lba is stored as given, whether the table counts from sector 0, from itself or from the
// extended partition. absoluteStart serves only to work out the CHS fields.
void DiskBuilder::writeSlot(uint64_t tableLba, unsigned slot, const PartitionSlot& s, uint64_t absoluteStart)
{
    if (slot > 3) fail("a partition table has slots 0 to 3");
    if (tableLba >= image_->sectorCount()) fail("a partition table outside the disk");
    namespace mbr = format::mbr;
    // The sector is read, changed and written back so that the other slots and the boot code keep
    // their contents.
    Bytes sector = image_->readBytes(tableLba, 1);
    format::MutableBytes e = format::Slice(format::MutableBytes(sector), mbr::SlotField(slot));
    std::fill(e.begin(), e.end(), uint8_t{0});
    // An unused slot must stay all zero. Going through chs would leave sector number 1 in it.
    if (s.type != 0 || s.lba != 0 || s.sectors != 0) {
        uint8_t start[3], end[3];
        chs(absoluteStart, start);
        // The end address is that of the last sector, not the one after it. A length of 0 uses the
        // start, since 0 - 1 would wrap around.
        chs(absoluteStart + (s.sectors ? s.sectors - 1 : 0), end);
        format::Put(e, mbr::kStatus, s.status);
        format::Put(e, mbr::kStartHead, start[0]);
        format::Put(e, mbr::kStartSector, start[1]);
        format::Put(e, mbr::kStartCylinder, start[2]);
        format::Put(e, mbr::kType, s.type);
        format::Put(e, mbr::kEndHead, end[0]);
        format::Put(e, mbr::kEndSector, end[1]);
        format::Put(e, mbr::kEndCylinder, end[2]);
        format::Put(e, mbr::kFirstLba, s.lba);
        format::Put(e, mbr::kSectorCount, s.sectors);
    }
    format::Put(sector, format::boot::kSignature, format::boot::kSignatureValue);
    image_->write(tableLba, sector);
}

// Writes a slot without recording it: the next free master slot and the partition list stay as
// they are, and the extent isn't checked against the disk.
DiskBuilder& DiskBuilder::setSlot(uint64_t tableLba, unsigned slot, const PartitionSlot& s, uint64_t absoluteStart)
{
    writeSlot(tableLba, slot, s, absoluteStart);
    return *this;
}

DiskBuilder& DiskBuilder::primary(uint8_t type, uint32_t start, uint32_t sectors, bool active)
{
    if (nextMasterSlot_ > 3) fail("the master table has four slots");
    // Sector 0 holds the master table, so no partition starts there. The sum is done in 64 bits
    // because two 32-bit values could wrap.
    if (start == 0 || uint64_t(start) + sectors > image_->sectorCount()) fail("a partition outside the disk");
    writeSlot(0, nextMasterSlot_++,
              PartitionSlot{static_cast<uint8_t>(active ? format::mbr::kBootable : 0), type, start, sectors}, start);
    // The last value is the sector of a drive's own extended table. A primary partition has none
    // and records 0.
    partitions_.push_back({type, start, sectors, 0});
    return *this;
}

DiskBuilder& DiskBuilder::primary(uint8_t type, uint32_t start, uint32_t sectors, const FatVolume& volume,
                                  bool active)
{
    // Checked before the table is touched. A smaller volume is allowed and leaves the rest of the
    // partition as it was.
    if (volume.bytes().size() > uint64_t(sectors) * 512) fail("the volume is larger than its partition");
    primary(type, start, sectors, active);
    image_->write(start, volume.bytes());
    return *this;
}

// Skips a master slot, so the next partition lands one further on and the table has a gap.
DiskBuilder& DiskBuilder::emptySlot()
{
    if (nextMasterSlot_ > 3) fail("the master table has four slots");
    ++nextMasterSlot_;
    return *this;
}

DiskBuilder& DiskBuilder::extended(uint32_t start, uint32_t sectors, uint8_t type)
{
    // A length of 0 doubles as the mark for no extended partition yet.
    if (extendedSectors_) fail("one extended partition per disk");
    if (nextMasterSlot_ > 3) fail("the master table has four slots");
    if (start == 0 || uint64_t(start) + sectors > image_->sectorCount()) fail("a partition outside the disk");
    writeSlot(0, nextMasterSlot_++, PartitionSlot{0, type, start, sectors}, start);
    extendedStart_ = start;
    extendedSectors_ = sectors;
    // An empty first extended table until a logical drive is added.
    writeSlot(start, 0, PartitionSlot{}, start);
    return *this;
}

DiskBuilder& DiskBuilder::logical(uint8_t type, uint32_t sectors, uint32_t ebrLba, uint32_t offset)
{
    if (!extendedSectors_) fail("a logical drive needs an extended partition");
    // Zero asks for automatic placement: the first table goes to the start of the extended
    // partition, a later one to the sector right after the previous drive.
    if (ebrLba == 0) ebrLba = ebrs_.empty() ? extendedStart_ : logicalEnds_.back();
    uint64_t end = uint64_t(ebrLba) + offset + sectors;
    if (ebrLba < extendedStart_ || end > uint64_t(extendedStart_) + extendedSectors_ || offset == 0)
        fail("a logical drive outside its extended partition");
    // The start in slot 0 counts from this table's own sector, unlike the link in slot 1, which
    // counts from the extended partition.
    writeSlot(ebrLba, 0, PartitionSlot{0, type, offset, sectors}, uint64_t(ebrLba) + offset);
    // A clear link slot ends the chain here until another drive is added.
    writeSlot(ebrLba, 1, PartitionSlot{}, ebrLba);
    if (!ebrs_.empty()) {
        // The previous table's link slot: relative to the extended start, the
        // extent of the next table and its drive.
        writeSlot(ebrs_.back(), 1, PartitionSlot{0, 0x05, ebrLba - extendedStart_, offset + sectors}, ebrLba);
    }
    ebrs_.push_back(ebrLba);
    logicalEnds_.push_back(static_cast<uint32_t>(end));
    partitions_.push_back({type, ebrLba + offset, sectors, ebrLba});
    return *this;
}

DiskBuilder& DiskBuilder::logical(uint8_t type, const FatVolume& volume, uint32_t ebrLba, uint32_t offset)
{
    uint32_t sectors = volume.format().totalSectors;
    logical(type, sectors, ebrLba, offset);
    // The table call above has just appended this drive, so the last partition holds the absolute
    // start sector for the data.
    image_->write(partitions_.back().start, volume.bytes());
    return *this;
}

// Points one drive's link at any table of the chain. A target at or before the drive itself makes
// the chain loop, and drives after it are no longer reached through it.
DiskBuilder& DiskBuilder::linkBack(unsigned logicalIndex, unsigned target)
{
    if (logicalIndex >= ebrs_.size() || target >= ebrs_.size()) fail("no such logical drive");
    uint32_t to = ebrs_[target];
    writeSlot(ebrs_[logicalIndex], 1, PartitionSlot{0, 0x05, to - extendedStart_, 1}, to);
    return *this;
}

DiskBuilder& DiskBuilder::put(uint64_t lba, const Bytes& bytes)
{
    image_->write(lba, bytes);
    return *this;
}

}  // namespace quarnel::imaging
