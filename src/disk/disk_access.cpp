/*
 * Opens the drives of a drive table and lists them in the tree, through one of two back-ends. The
 * direct one keeps its devices in DriveHandleTable; the BIOS one loads a library and hands it
 * callbacks onto devices that biosDevices owns. InitialiseDiskAccess comes first: it creates the
 * record stores, picks the back-end, sets DiskReady and calls EnumerateDrives, which stores a
 * record per listed drive and gives the tree a pointer to it. Later access by drive number goes
 * through deviceOf. CloseDiskAccess, which the destructor also calls, releases it all.
 */
#include "disk/disk_access.h"
#include "disk/program_files.h"

#include <dlfcn.h>
#include <new>
#include <string>
#include <unistd.h>

#include "disk/geometry.h"

namespace quarnel {

DiskAccess::DiskAccess(ui::Port p, DriveTable d) : port(p), drives(std::move(d)) {}

DiskAccess::~DiskAccess() { CloseDiskAccess(*this); }

std::size_t DiskAccess::openHandleCount() const
{
    // Only the direct back-end's handles are counted; devices opened for the library live in
    // biosDevices.
    std::size_t n = 0;
    for (const auto& h : DriveHandleTable) n += h != nullptr;
    return n;
}

// The device behind a BIOS drive number, or null. The access keeps ownership, and the pointer dies
// when the drive is reopened, reattached or closed.
BlockDevice* DiskAccess::deviceOf(uint16_t drive)
{
    if (Win9xBackEnd) {
        // biosDrives and biosDevices are filled in step, so an index found in one is valid in the
        // other.
        for (std::size_t i = 0; i < biosDrives.size(); ++i)
            if (biosDrives[i].drive == drive) return biosDevices[i].get();
        return nullptr;
    }
    if (drive > 0xFF) return nullptr;
    // A floppy with an empty slot is tried again on each call, so one that failed to open before
    // can still appear. An empty hard disk slot stays empty until the next enumeration.
    if (!DriveHandleTable[drive] && drive < 0x80) ReopenLetteredDrive(*this, drive);
    return DriveHandleTable[drive].get();
}

uint64_t DriveSectors(DiskAccess& access, uint16_t drive)
{
    BlockDevice* device = access.deviceOf(drive);
    return device ? device->sectorCount() : 0;
}

bool FitsDrive(DiskAccess& access, uint64_t bytes, uint16_t drive)
{
    // Rounds up without first adding 511, which could overflow near the 64-bit limit: 1,025 bytes
    // give 2 + 1 = 3 sectors. Up to 512 bytes pass without looking at the drive, even if it has no
    // device.
    return bytes <= kSectorSize || bytes / kSectorSize + (bytes % kSectorSize != 0) <= DriveSectors(access, drive);
}

namespace {

void tell(DiskAccess& access, const char* text)
{
    ui::Tell(*access.port.messages, text);
}

void setMessage(DiskAccess& access, const char* text)
{
    access.port.status->setMessage(text);
}

// The library is loaded by absolute path only, never from the current
// directory or a search path.
std::string biosLibraryPath(const DiskAccess& access)
{
    if (!access.drives.biosLibraryPath.empty()) return access.drives.biosLibraryPath;
    return ProgramLibraryPath(kBiosLibraryFile);
}

template <typename Fn>
Fn lookUp(void* handle, const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

// Called by the library with the context set in attachBiosDrives. A partial transfer counts as
// failure: 1,536 bytes moved of 4 sectors (2,048) returns 0.
int deviceRead(void* context, uint64_t lba, uint32_t count, void* buffer)
{
    auto* dev = static_cast<BlockDevice*>(context);
    return dev->read(lba, count, static_cast<uint8_t*>(buffer)) == uint64_t(count) * kSectorSize;
}

int deviceWrite(void* context, uint64_t lba, uint32_t count, const void* buffer)
{
    auto* dev = static_cast<BlockDevice*>(context);
    return dev->write(lba, count, static_cast<const uint8_t*>(buffer)) == uint64_t(count) * kSectorSize;
}

// Opens the drives of the table and hands them to the library with their
// BIOS numbers and geometry. A drive that cannot be opened ends its list,
// as it would end the enumeration.
void attachBiosDrives(DiskAccess& access)
{
    // Contexts handed to the library earlier point to devices destroyed here, so no library
    // transfer may run before the attach call at the end.
    access.biosDevices.clear();
    access.biosDrives.clear();
    for (int floppy = 1; floppy >= 0; --floppy) {
        const auto& list = floppy ? access.drives.floppies : access.drives.disks;
        // The limit keeps the ranges apart: a floppy with index 0x80 would take the number of the
        // first hard disk.
        for (std::size_t i = 0; i < list.size() && i < 0x80; ++i) {
            std::unique_ptr<BlockDevice> dev = list[i].open().value().value_or(nullptr);
            if (!dev) break;
            DriveGeometry g = GuessGeometry(list[i], *dev);
            DodoDrive d{};
            d.drive = static_cast<uint16_t>(floppy ? i : 0x80 + i);
            d.heads = g.heads;
            d.sectorsPerTrack = g.sectorsPerTrack;
            d.hasExtensions = floppy ? 0 : 1;
            d.sectorCount = dev->sectorCount();
            // Stays valid after the move into biosDevices, since only the owning pointer moves,
            // not the device.
            d.context = dev.get();
            d.read = deviceRead;
            d.write = deviceWrite;
            access.biosDrives.push_back(d);
            access.biosDevices.push_back(std::move(dev));
        }
    }
    access.library.attachDrives(access.biosDrives.data(),
                                static_cast<uint32_t>(access.biosDrives.size()));
}

// Loads and checks the library; false after the message of the step that failed.
bool loadBiosLibrary(DiskAccess& access)
{
    BiosLibrary& lib = access.library;
    std::string path = biosLibraryPath(access);
    // An empty or relative path never reaches dlopen, so its search rules don't apply; the handle
    // stays null and is reported below.
    if (!path.empty() && path[0] == '/') lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle) lib.attachDrives = lookUp<DodoAttachDrivesFn>(lib.handle, "DodoAttachDrives");
    if (!lib.handle || !lib.attachDrives) {
        // Not ours without the attach call: treated as not found.
        if (lib.handle) ::dlclose(lib.handle);
        // Forgets the closed handle, so that CloseDiskAccess does not close it again.
        lib = BiosLibrary{};
        tell(access, "Dodo32.DLL not found");
        return false;
    }
    lib.ReadDodo32 = lookUp<ReadDodo32Fn>(lib.handle, "ReadDodo32");
    // From here on a failure leaves the library loaded; CloseDiskAccess unloads it.
    if (!lib.ReadDodo32) {
        tell(access, "ReadDodo32 Function not accessible!");
        return false;
    }
    lib.WriteDodo32 = lookUp<WriteDodo32Fn>(lib.handle, "WriteDodo32");
    if (!lib.WriteDodo32) {
        tell(access, "WriteDodo32 Function not accessible!");
        return false;
    }
    lib.CheckInt13Extension32 = lookUp<CheckInt13Extension32Fn>(lib.handle, "CheckInt13Extension32");
    if (!lib.CheckInt13Extension32) {
        tell(access, "DllCheckInt13Extension Function not accessible!");
        return false;
    }
    // Optional: a null pointer here is handled by the callers and fails nothing.
    lib.floppyCount = lookUp<DodoFloppyCountFn>(lib.handle, "DodoFloppyCount");
    return true;
}

}  // namespace

void InitialiseDiskAccess(DiskAccess& access)
{
    try {
        access.driveStore = std::make_unique<RecordStore>(kDriveStoreBytes);
    } catch (const std::bad_alloc&) {
        tell(access, "Drive Packet memory not enough");
        return;
    }
    try {
        access.itemStore = std::make_unique<RecordStore>(kItemStoreBytes);
    } catch (const std::bad_alloc&) {
        tell(access, "Packets memory not enough");
        // Both stores exist or neither does; EnumerateDrives does nothing unless it has both.
        access.driveStore.reset();
        return;
    }
    access.Win9xBackEnd = access.drives.backend == Backend::Bios ? 1 : 0;
    if (!access.Win9xBackEnd) {
        access.FloppyCount = static_cast<uint32_t>(std::min<std::size_t>(access.drives.floppies.size(), 0x80));
        access.DiskReady = 1;
        EnumerateDrives(access);
        return;
    }
    if (!loadBiosLibrary(access)) return;
    attachBiosDrives(access);
    uint32_t count = 0;
    // Not fatal: without a floppy count the hard disks are still enumerated.
    if (!access.library.floppyCount || !access.library.floppyCount(&count)) {
        tell(access, "Unable to open DISK.VXD");
        access.FloppyCount = 0;
    } else {
        access.FloppyCount = std::min<uint32_t>(count, 0x80);
    }
    access.DiskReady = 1;
    EnumerateDrives(access);
}

// Rebuilds the records and adds top-level items. Earlier items are not removed here, and their
// record pointers must not be used once the stores are reset.
void EnumerateDrives(DiskAccess& access)
{
    if (!access.driveStore || !access.itemStore) return;
    access.driveStore->reset();
    access.itemStore->reset();
    access.HardDiskCount = 0;
    access.LastHardDiskItem = ui::kNoTreeItem;
    access.unopened.clear();
    setMessage(access, "Wait....");
    ui::TreePane* tree = access.port.tree;
    for (uint32_t n = 0; n < access.FloppyCount; ++n) {
        DiskItem record;
        record.drive = static_cast<uint16_t>(n);
        record.sector = 1;
        record.sectorCount = 1;
        record.kind = BootRecord;
        DiskItem* stored = access.driveStore->append(record);
        std::string label = "Floppy Disk " + std::to_string(n + 1);
        if (stored) tree->insertItem(ui::kNoTreeItem, label, false, stored, true);
    }
    // The counter is wider than a byte so that it can pass 0xFF and end the loop.
    for (unsigned d = 0x80; d <= 0xFF; ++d) {
        DiskItem record;
        if (access.Win9xBackEnd) {
            uint8_t scratch[kSectorSize];
            // The read only probes whether the drive answers; the first number that fails ends the
            // list.
            if (!access.library.ReadDodo32(static_cast<uint16_t>(d), 0, 0, 1, 1, scratch, 0, 0)) break;
            record.int13Ext = access.library.CheckInt13Extension32(static_cast<uint16_t>(d)) ? 1 : 0;
        } else {
            // Closed before opening again: a block device is opened exclusively, and the old
            // handle would make it busy.
            access.DriveHandleTable[d].reset();
            std::size_t index = d - 0x80;
            if (index >= access.drives.disks.size()) break;
            const DriveConfig& config = access.drives.disks[index];
            Result<std::unique_ptr<BlockDevice>> opened = config.open();
            if (!opened && config.found) {
                // A disk of the machine that cannot be opened is still
                // listed, with why, and the disks after it keep their numbers.
                // The label keeps the system's reason; the whole of it, what
                // UDisks2 answered included, stays with the record.
                const std::string& reason = opened.failure().message;
                // Cuts at the first "; ": "permission denied; UDisks2: ..." shows as "permission
                // denied". Without one, find gives npos and the whole reason stays. Drive 0x80 is
                // labelled 1.
                std::string label = "Hard Disk " + std::to_string(d - 0x7F) + " (" + config.path + ": " +
                                    reason.substr(0, reason.find("; ")) + ")";
                ui::TreeItem item = tree->insertItem(ui::kNoTreeItem, label, false, nullptr, false);
                access.unopened.push_back({static_cast<uint16_t>(d), reason, item});
                continue;
            }
            if (!opened) break;
            access.DriveHandleTable[d] = std::move(*opened);
        }
        record.drive = static_cast<uint16_t>(d);
        record.sector = 1;
        record.sectorCount = 1;
        record.kind = HardDisk;
        DiskItem* stored = access.driveStore->append(record);
        if (!stored) break;
        std::string label = "Hard Disk " + std::to_string(d - 0x7F);
        ui::TreeItem item = tree->insertItem(ui::kNoTreeItem, label, false, stored, true);
        // Refused disks are not counted, which the advice check at the end relies on.
        access.HardDiskCount += 1;
        access.LastHardDiskItem = item;
    }
    setMessage(access, "");
    // The machine's disks are all refused: the user is told the ways in.
    if (!access.unopened.empty() && access.HardDiskCount == 0 && access.FloppyCount == 0)
        tell(access, NoDriveAdvice());
}

// Opens the table's drives afresh for a loaded library. If the count fails, the previous
// FloppyCount stays; the tree is not rebuilt.
void ReattachBiosDrives(DiskAccess& access)
{
    if (!access.library.attachDrives) return;
    attachBiosDrives(access);
    uint32_t count = 0;
    if (access.library.floppyCount && access.library.floppyCount(&count))
        access.FloppyCount = std::min<uint32_t>(count, 0x80);
}

void CloseDiskAccess(DiskAccess& access)
{
    // Runs first, while the stores and devices still exist.
    if (access.releasePageState) access.releasePageState();
    access.driveStore.reset();
    access.itemStore.reset();
    if (access.library.handle) {
        // The library lets go of its drives before it is unloaded and before the devices behind
        // their contexts are destroyed below.
        if (access.library.attachDrives) access.library.attachDrives(nullptr, 0);
        ::dlclose(access.library.handle);
        access.library = BiosLibrary{};
    }
    access.biosDrives.clear();
    access.biosDevices.clear();
    for (auto& handle : access.DriveHandleTable) handle.reset();
}

// Closes and opens a floppy again, for the direct back-end. The old handle goes first, so after a
// failure the slot is empty; hard disk numbers are refused untouched.
bool ReopenLetteredDrive(DiskAccess& access, uint16_t drive)
{
    if (drive >= 0x80) return false;
    access.DriveHandleTable[drive].reset();
    if (drive >= access.drives.floppies.size()) return false;
    access.DriveHandleTable[drive] = access.drives.floppies[drive].open().value().value_or(nullptr);
    return access.DriveHandleTable[drive] != nullptr;
}

}  // namespace quarnel
