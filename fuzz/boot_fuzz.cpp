// libFuzzer target: the boot record. Input: a flags byte, the boot sector
// (512 bytes, short input zero-filled), then the sectors that follow it.
//
// The fields and positions are read for each FAT kind and checked for what
// must hold whatever the bytes: a short sector reads as all 0, the FAT kind
// is 12 or 16 bits unless the item says 32, the last cluster stays below the
// bad-cluster value and within what the FAT holds. Then the boot record is
// expanded in the tree of a tiny drive built around it (a floppy, or a hard
// disk whose one partition starts at sector 1), its FAT copies and root
// directory selected and drawn.
//
// max_len: 32769 (the flags byte and 64 sectors)
#include "format/partitions.h"
#include "harness.h"
#include "tree/fat.h"
#include "volume/fat_layout.h"

using namespace quarnel;

namespace {

unsigned bitsOf(FatKind kind) { return kind == kFat12 ? 12 : kind == kFat16 ? 16 : 32; }
uint32_t badOf(FatKind kind) { return kind == kFat12 ? 0xFF7 : kind == kFat16 ? 0xFFF7 : 0x0FFFFFF7; }

void checkFields(format::Bytes sector)
{
    for (FatKind kind : {kFat12, kFat16, kFat32}) {
        BootRecordFields b = ReadBootRecordFields(sector, kind);
        if (sector.size() < 512) {
            FUZZ_CHECK(b.bytesPerSector == 0 && b.sectorsPerCluster == 0 && b.reservedSectors == 0 &&
                       b.numberOfFats == 0 && b.rootEntries == 0 && b.totalSectors == 0 &&
                       b.sectorsPerFat == 0 && b.sectorsPerTrack == 0 && b.heads == 0 && b.rootCluster == 0);
        }
        if (kind != kFat32) FUZZ_CHECK(b.rootCluster == 0);
        const FatLayout layout(b, kind);
        uint32_t last = layout.lastCluster;
        FUZZ_CHECK(last < badOf(kind));
        if (b.sectorsPerCluster == 0 || b.sectorsPerFat == 0) FUZZ_CHECK(last == 0);
        // Entries 0 .. last fit in one FAT copy.
        if (last > 0) FUZZ_CHECK((uint64_t(last) + 1) * bitsOf(kind) <= uint64_t(b.sectorsPerFat) * 512 * 8);
        // The areas follow each other.
        FUZZ_CHECK(layout.fatStart == b.reservedSectors);
        uint64_t rootStart = b.reservedSectors + uint64_t(b.numberOfFats) * b.sectorsPerFat;
        FUZZ_CHECK(layout.rootStart == static_cast<uint32_t>(rootStart));
        FUZZ_CHECK(layout.rootSectors == uint32_t(b.rootEntries) / 16);
        FUZZ_CHECK(layout.dataStart == layout.rootStart + (kind == kFat32 ? 0 : layout.rootSectors));
    }
    for (FatKind item : {kFatUnknown, kFat12, kFat16, kFat32}) {
        FatKind k = FatKindOf(sector, item);
        if (item == kFat32)
            FUZZ_CHECK(k == kFat32);
        else
            FUZZ_CHECK(k == kFat12 || k == kFat16);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    uint8_t flags = in.u8();
    std::span<const uint8_t> given = in.bytes(512);
    std::vector<uint8_t> sector(given.begin(), given.end());
    checkFields(sector);  // as given, perhaps short
    sector.resize(512, 0);
    checkFields(sector);
    std::span<const uint8_t> after = in.bytes(63 * 512);

    // A tiny drive: the sector, the input's further sectors after it.
    const bool floppy = !(flags & 1);
    const uint32_t at = floppy ? 0 : 1;
    auto image = std::make_shared<imaging::SectorImage>(at + 64 + (flags >> 4));
    if (!floppy) {
        const uint8_t types[] = {partition::kFat12Type,  partition::kFat16SmallType, partition::kFat16Type,
                                 partition::kFat32Type,  partition::kFat32LbaType,   partition::kFat16LbaType};
        uint8_t mbr[512] = {};
        uint8_t* slot = mbr + 0x1BE;
        slot[4] = types[(flags >> 1) % 6];
        slot[8] = 1;  // first LBA 1
        slot[12] = 64;
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        image->write(0, mbr, sizeof mbr);
    }
    image->write(at, sector.data(), sector.size());
    if (!after.empty()) image->write(at + 1, after.data(), after.size());

    fuzz::Session s(image, floppy);
    fuzz::WalkLimits limits;
    limits.items = 12;
    limits.rows = 16;
    limits.dumpRows = 2;
    limits.steps = 1;
    limits.allModes = (flags & 8) != 0;
    fuzz::Walk(s, limits);
    return 0;
}
