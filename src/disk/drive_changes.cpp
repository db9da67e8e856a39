/*
 * Edits the two drive lists while the program runs and describes a single drive in a line of text.
 * A drive's number is its place in its list, counted from 0 for floppies and from 0x80 for hard
 * disks, so adding or erasing an entry decides which number means which drive. Both edits
 * therefore end in tableChanged, which drops the old handles and has the back-end take up the new
 * list. Drive numbers kept elsewhere, in tree records for instance, may be out of date after a
 * removal until the drives are enumerated again.
 */
#include "disk/drive_changes.h"

#include <cstdio>
#include <sys/stat.h>

#include "disk/write_guard.h"

namespace quarnel {

namespace {

// The standard floppy formats, in sectors of 512 bytes.
constexpr uint64_t kFloppySectors[] = {320, 360, 640, 720, 1440, 2400, 2880, 3360, 5760};

std::vector<DriveConfig>& listOf(DriveTable& table, uint16_t drive)
{
    return drive < 0x80 ? table.floppies : table.disks;
}

std::string sizeText(uint64_t sectors)
{
    char text[64];
    // Each step divides by 1024 only while the value is still 1024 or more: 2097152 sectors are
    // 1048576 KiB, then 1024 MiB, then 1.0 GiB.
    double value = double(sectors) * kSectorSize / 1024;
    const char* unit = "KiB";
    if (value >= 1024) { value /= 1024; unit = "MiB"; }
    if (value >= 1024) { value /= 1024; unit = "GiB"; }
    if (value >= 1024) { value /= 1024; unit = "TiB"; }
    std::snprintf(text, sizeof text, "%llu sectors (%.1f %s)", static_cast<unsigned long long>(sectors), value,
                  unit);
    return text;
}

// After the table changed: every handle is given up (the numbers moved), the
// floppies are counted again, and the BIOS library is given the new list.
void tableChanged(DiskAccess& access)
{
    for (auto& handle : access.DriveHandleTable) handle.reset();
    if (access.Win9xBackEnd) {
        ReattachBiosDrives(access);
    } else {
        // Numbers from 0x80 up belong to hard disks, so at most 0x80 floppies can be counted.
        access.FloppyCount = static_cast<uint32_t>(std::min<std::size_t>(access.drives.floppies.size(), 0x80));
    }
}

}  // namespace

bool FloppyImageSize(uint64_t bytes)
{
    // Without this test the division below would round down, and 1474561 bytes would pass as 2880
    // sectors.
    if (bytes % kSectorSize != 0) return false;
    for (uint64_t sectors : kFloppySectors)
        if (bytes / kSectorSize == sectors) return true;
    return false;
}

std::optional<uint16_t> AddImageDrive(DiskAccess& access, const std::string& path, ImageKind kind)
{
    DriveConfig config;
    config.path = path;
    // --read-only holds for every drive of the run, this one too.
    config.readOnly = access.drives.readOnly;

    Result<std::unique_ptr<BlockDevice>> opened = config.open();
    if (!opened) {
        ui::Tell(*access.port.messages, "Cannot open " + path + ": " + opened.failure().message);
        return std::nullopt;
    }
    std::unique_ptr<BlockDevice> device = std::move(*opened);
    config.floppy = kind == ImageKind::Floppy ||
                    (kind == ImageKind::BySize && FloppyImageSize(device->sectorCount() * uint64_t(kSectorSize)));
    // The trial handle served to prove that the drive opens and to read its size; it is closed
    // before the table changes.
    device.reset();

    std::vector<DriveConfig>& list = config.floppy ? access.drives.floppies : access.drives.disks;
    // Each kind has 0x80 numbers, 0 to 0x7F and 0x80 to 0xFF, which together fill the 256 slots of
    // DriveHandleTable.
    if (list.size() >= 0x80) {
        ui::Tell(*access.port.messages, "Cannot open " + path + ": no " +
                                            (config.floppy ? "floppy" : "hard disk") + " drive number is left");
        return std::nullopt;
    }
    // Taken before the push, while the list's size is still the new entry's index: with two hard
    // disks present the new one becomes 0x82.
    const uint16_t drive = static_cast<uint16_t>(config.floppy ? list.size() : 0x80 + list.size());
    list.push_back(std::move(config));
    tableChanged(access);
    return drive;
}

bool RemoveDrive(DiskAccess& access, uint16_t drive)
{
    if (drive > 0xFF) return false;
    std::vector<DriveConfig>& list = listOf(access.drives, drive);
    const std::size_t index = drive < 0x80 ? drive : drive - 0x80u;
    if (index >= list.size()) return false;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    tableChanged(access);
    return true;
}

std::optional<uint16_t> DriveOfRootItem(DiskAccess& access, ui::TreeItem item)
{
    // Items below a root carry a drive number in their records too, so the parent is tested before
    // the record is looked at.
    if (item == ui::kNoTreeItem || access.port.tree->parentOf(item) != ui::kNoTreeItem) return std::nullopt;
    if (const DiskItem* record = access.port.tree->itemData(item)) return record->drive;
    for (const auto& u : access.unopened)
        if (u.item == item) return u.drive;
    return std::nullopt;
}

std::string DriveSummary(DiskAccess& access, uint16_t drive)
{
    const std::size_t index = drive < 0x80 ? drive : drive - 0x80u;
    std::string text = (drive < 0x80 ? "Floppy Disk " : "Hard Disk ") + std::to_string(index + 1) + ": ";
    const std::vector<DriveConfig>& list = listOf(access.drives, drive);
    const DriveConfig* config = index < list.size() ? &list[index] : nullptr;
    text += config && !config->path.empty() ? config->path : std::string("BIOS drive");
    // Looked up before deviceOf, which would try to open a floppy that has no handle yet; the
    // stored reason is used instead.
    for (const auto& u : access.unopened)
        if (u.drive == drive) return text + ", cannot be opened: " + u.reason;
    BlockDevice* device = access.deviceOf(drive);
    if (!device) return text + ", cannot be opened";
    text += ", " + sizeText(device->sectorCount());
    uint32_t sectorSize = device->logicalSectorSize();
    // A sector size set in the drive's configuration takes precedence over the one the device
    // reports; 0 means none was set.
    if (config && config->logicalSectorSize) sectorSize = config->logicalSectorSize;
    text += ", " + std::to_string(sectorSize) + "-byte sectors";
    if (config && !config->model.empty()) text += ", " + config->model;
    if (config && config->removable) text += ", removable";
    text += device->readOnly() ? ", read-only: " + device->readOnlyReason() : std::string(", read-write");
    return text;
}

}  // namespace quarnel
