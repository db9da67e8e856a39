// Disk access: the back-end chosen for the run, the drive handles, the BIOS
// disk-service library, the record stores, and the transfer primitives that
// every other part of the program moves sectors with.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bios/dodo32.h"
#include "disk/device.h"
#include "item/disk_item.h"
#include "disk/drive_table.h"
#include "disk/record_store.h"
#include "ui/port.h"

namespace quarnel {

// The loaded BIOS disk-service library and its entry points.
struct BiosLibrary {
    void* handle = nullptr;
    ReadDodo32Fn ReadDodo32 = nullptr;
    WriteDodo32Fn WriteDodo32 = nullptr;
    CheckInt13Extension32Fn CheckInt13Extension32 = nullptr;
    DodoAttachDrivesFn attachDrives = nullptr;
    DodoFloppyCountFn floppyCount = nullptr;
};

// Program-wide disk state: one per program, so that a test can make a fresh one.
struct DiskAccess {
    explicit DiskAccess(ui::Port port, DriveTable drives);
    ~DiskAccess();
    DiskAccess(const DiskAccess&) = delete;
    DiskAccess& operator=(const DiskAccess&) = delete;

    ui::Port port;
    DriveTable drives;

    int Win9xBackEnd = 0;  // 1: the BIOS back-end; 0: the device back-end
    // Device back-end: the open drives by BIOS drive number.
    std::array<std::unique_ptr<BlockDevice>, 256> DriveHandleTable;
    uint32_t FloppyCount = 0;
    uint32_t HardDiskCount = 0;
    int DiskReady = 0;
    ui::TreeItem LastHardDiskItem = ui::kNoTreeItem;
    // The drives found on the machine that could not be opened: their root
    // items carry no record, and their text says why.
    struct UnopenedDrive {
        uint16_t drive;
        std::string reason;
        ui::TreeItem item;
    };
    std::vector<UnopenedDrive> unopened;

    std::unique_ptr<RecordStore> driveStore;  // the drives' records
    std::unique_ptr<RecordStore> itemStore;   // every other record and the entry names

    BiosLibrary library;
    // BIOS back-end: the devices behind the library's drive table.
    std::vector<std::unique_ptr<BlockDevice>> biosDevices;
    std::vector<DodoDrive> biosDrives;

    // Releases the page buffer and cluster chain of the page state at close.
    std::function<void()> releasePageState;

    // The device behind a BIOS drive number, on either back-end; a floppy
    // without a handle yet is opened. Null when there is none.
    BlockDevice* deviceOf(uint16_t drive);

    // Number of device handles open now (device back-end).
    std::size_t openHandleCount() const;
};

// The sectors of a drive, 0 when it cannot be reached.
uint64_t DriveSectors(DiskAccess& access, uint16_t drive);
// Whether `bytes` read from the drive could all come from it: a size taken
// from the disk is checked with this before a buffer of that size is
// allocated, so no value on a disk asks for more memory than the drive holds.
// A single sector always fits.
bool FitsDrive(DiskAccess& access, uint64_t bytes, uint16_t drive);

// Size of the two stores when first allocated.
constexpr std::size_t kDriveStoreBytes = 10 * sizeof(DiskItem);
constexpr std::size_t kItemStoreBytes = 2 * 1024 * 1024;

// The library's file name beside the program.
constexpr const char* kBiosLibraryFile = "libdodo32.so";

// Start-up: allocates the stores, chooses the back-end, loads and checks the
// BIOS library, counts the floppy drives, sets DiskReady and enumerates.
void InitialiseDiskAccess(DiskAccess& access);
// Rebuilds the drive records and inserts one root item per drive.
void EnumerateDrives(DiskAccess& access);
// BIOS back-end: hands the library the drives of the table again (after a
// drive was added or closed) and counts its floppies anew.
void ReattachBiosDrives(DiskAccess& access);
// Releases everything disk access holds, closing exactly the open handles.
void CloseDiskAccess(DiskAccess& access);

// Device back-end: gives a floppy drive a fresh handle; false when its
// device cannot be opened (the slot is left empty then).
bool ReopenLetteredDrive(DiskAccess& access, uint16_t drive);

// LbaToChs: 0 when the address fits in 1024 cylinders, 1 when its cylinder
// exceeds 1023, -1 when the item has no geometry to convert with (0 heads,
// 0 sectors per track, sector number 0) or the address passes 32 bits.
int LbaToChs(const DiskItem& item, ChsAddress* out);

// The item's sectorCount sectors from relativeSector on; 1 when the bulk
// transfer moved them all, 0 otherwise (after the single-sector fall-back).
// On the BIOS back-end a cylinder/head/sector address that names another
// sector in the drive's geometry than the item's absolute one fails.
int ReadSectors(DiskAccess& access, const DiskItem& item, uint8_t* buffer);
// The same read without the status bar's "Wait....": for reads a reader
// makes as it goes (a volume's FAT runs), on whichever thread it runs.
int ReadSectorsSilently(DiskAccess& access, const DiskItem& item, uint8_t* buffer);
int WriteSectors(DiskAccess& access, const DiskItem& item, const uint8_t* buffer);
// The item's own sectors at its stored address; nonzero on success.
int ReadItemDirect(DiskAccess& access, const DiskItem& item, uint8_t* buffer);
int WriteItemDirect(DiskAccess& access, const DiskItem& item, const uint8_t* buffer);

}  // namespace quarnel
