// The partition table in the last 66 bytes of a master boot record or an
// extended boot record: four 16-byte slots, then the 0x55AA signature.
#pragma once

#include "format/bytes.h"

namespace quarnel::format {

namespace mbr {
constexpr std::size_t kSlotsOffset = 0x1BE;
constexpr std::size_t kSlotSize = 16;
constexpr unsigned kSlotCount = 4;
// The four slots and the signature: what a table's contents are.
constexpr Field kTable{kSlotsOffset, kSlotCount * kSlotSize + 2};
// The 32-bit disk signature a master boot record carries before its table.
constexpr Field kDiskSignature{0x1B8, 4};

// The fields of one slot, from the slot's first byte.
constexpr Field kStatus{0, 1};        // 0x80 bootable
constexpr Field kStartHead{1, 1};
constexpr Field kStartSector{2, 1};   // bits 0-5 sector, 6-7 cylinder bits 8-9
constexpr Field kStartCylinder{3, 1}; // low 8 bits
constexpr Field kType{4, 1};
constexpr Field kEndHead{5, 1};
constexpr Field kEndSector{6, 1};
constexpr Field kEndCylinder{7, 1};
constexpr Field kFirstLba{8, 4};
constexpr Field kSectorCount{12, 4};

constexpr uint8_t kBootable = 0x80;
constexpr uint8_t kTypeGptProtective = 0xEE;

constexpr Field SlotField(unsigned slot) { return {kSlotsOffset + slot * kSlotSize, kSlotSize}; }
}  // namespace mbr

// One cylinder/head/sector address as a slot stores it.
struct ChsField {
    uint8_t head = 0;
    uint8_t sector = 0;    // bits 0-5 sector, bits 6-7 cylinder bits 8-9
    uint8_t cylinder = 0;  // low 8 bits
    unsigned fullCylinder() const { return cylinder | ((sector & 0xC0u) << 2); }
    unsigned sectorNumber() const { return sector & 0x3Fu; }
};

// A read-only view of one 16-byte partition slot.
class PartitionSlot : public View<mbr::kSlotSize> {
public:
    using View::View;
    // Slot `slot` (0-3) of a table sector; not valid when the sector is short.
    static PartitionSlot Of(Bytes tableSector, unsigned slot)
    {
        return PartitionSlot(slot < mbr::kSlotCount ? Slice(tableSector, mbr::SlotField(slot)) : Bytes{});
    }
    uint8_t status() const { return static_cast<uint8_t>(get(mbr::kStatus)); }
    bool bootable() const { return status() == mbr::kBootable; }
    uint8_t type() const { return static_cast<uint8_t>(get(mbr::kType)); }
    ChsField start() const
    {
        return {static_cast<uint8_t>(get(mbr::kStartHead)), static_cast<uint8_t>(get(mbr::kStartSector)),
                static_cast<uint8_t>(get(mbr::kStartCylinder))};
    }
    ChsField end() const
    {
        return {static_cast<uint8_t>(get(mbr::kEndHead)), static_cast<uint8_t>(get(mbr::kEndSector)),
                static_cast<uint8_t>(get(mbr::kEndCylinder))};
    }
    uint32_t firstLba() const { return static_cast<uint32_t>(get(mbr::kFirstLba)); }
    uint32_t sectorCount() const { return static_cast<uint32_t>(get(mbr::kSectorCount)); }
};

}  // namespace quarnel::format
