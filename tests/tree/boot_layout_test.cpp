// Whether a boot record's areas fit the partition it stands at, and the
// reason given when they do not.
#include <gtest/gtest.h>

#include "tree/boot_layout.h"

namespace quarnel {
namespace {

// Each row must yield the first area that breaks, so the order of the checks is itself under test.
// In the 9,000-sector row the FATs end at 1 + 2 * 9000 = 18001 and the total of 100000 also passes
// the 16002 sectors, yet the FATs are the ones named.
TEST(BootLayoutFit, TheFirstFaultInTheOrderTheAreasLie)
{
    struct Case {
        const char* name;
        uint16_t reserved;
        uint8_t fats;
        uint32_t sectorsPerFat;
        uint16_t rootSectors;
        uint32_t total;
        uint64_t volume;
        // The same overrun of the total is worded with "disk" for drive 0 and "partition" for
        // 0x80.
        uint16_t drive;
        const char* fault;  // nullptr: fits
    };
    // The last row needs 64-bit sums: in 32 bits 65535 + 255 * 0xFFFFFFFF would wrap to 65280 and
    // seem to fit.
    const Case cases[] = {
        {"a FAT16 volume that fills its partition", 1, 2, 32, 32, 16002, 16002, 0x80, nullptr},
        {"a 1.44 MB floppy", 1, 2, 9, 14, 2880, 2880, 0, nullptr},
        {"0 reserved sectors", 0, 2, 32, 32, 16002, 16002, 0x80, "its reserved sectors are 0!"},
        {"9,000 sectors per FAT", 1, 2, 9000, 32, 100000, 16002, 0x80,
         "its FATs end past the partition's last sector!"},
        {"FATs ending on the last sector", 1, 2, 8000, 32, 16001, 16001, 0x80,
         "its root directory ends past the partition's last sector!"},
        {"a total below the root's end", 1, 2, 9, 14, 30, 2880, 0,
         "its FATs and root directory end past its total sectors!"},
        {"a total past the partition", 1, 2, 32, 32, 20000, 16002, 0x80,
         "its total sectors end past the partition's last sector!"},
        {"a floppy's total past its disk", 1, 2, 9, 14, 2880, 2000, 0,
         "its total sectors end past the disk's last sector!"},
        {"sums past 32 bits", 65535, 255, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x80,
         "its FATs end past the partition's last sector!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BootRecordFields b;
        b.reservedSectors = k.reserved;
        b.numberOfFats = k.fats;
        b.sectorsPerFat = k.sectorsPerFat;
        // A 512-byte sector holds 16 directory entries of 32 bytes, so 14 root sectors become 224
        // entries.
        b.rootEntries = static_cast<uint16_t>(k.rootSectors * 16);
        b.totalSectors = k.total;
        std::optional<std::string> fault = LayoutFault(FatLayout(b, kFat16), k.volume, k.drive);
        if (!k.fault)
            EXPECT_FALSE(fault) << *fault;
        else
            EXPECT_EQ(fault.value_or("fits"), k.fault);
    }
}

}  // namespace
}  // namespace quarnel
