// quarnel-cli drives: the root items of the tree, one a line.
#include <cstdio>
#include <iostream>
#include <sys/stat.h>

#include "cli/cli.h"
#include "disk/mounts.h"

namespace quarnel::cli {
namespace {

// Takes a count of 512-byte units and moves up a unit each time the value reaches 1024. 2880
// sectors are 1440 KiB, which becomes "2880 sectors (1.4 MiB)". GiB is the largest unit, so bigger
// disks simply show more GiB.
std::string sizeText(uint64_t sectors)
{
    char text[64];
    double bytes = double(sectors) * 512;
    const char* unit = "KiB";
    double value = bytes / 1024;
    if (value >= 1024) { value /= 1024; unit = "MiB"; }
    if (value >= 1024) { value /= 1024; unit = "GiB"; }
    std::snprintf(text, sizeof text, "%llu sectors (%.1f %s)", (unsigned long long)sectors, value, unit);
    return text;
}

// What udev told of a disk found on the machine, and its mounts.
std::string foundDetails(const DriveConfig& c, const BlockDevice* dev)
{
    std::vector<MountedPart> mounts;
    // An open device reports its own mounts. Without one, the path is looked up and the mounts are
    // found by device number, but only for a block device; a failed stat or an ordinary image
    // leaves the list empty, which prints as "not mounted".
    if (dev) {
        mounts = dev->mounts();
    } else {
        struct stat st {};
        if (::stat(c.path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) mounts = MountsOf(DiskAndPartitions(st.st_rdev));
    }
    // Starts with a tab because it is appended to a finished row. A missing model or a sector size
    // of 0 prints "-", so the columns keep their places.
    return "\t" + (c.model.empty() ? std::string("-") : c.model) + "\t" + (c.removable ? "removable" : "fixed") +
           "\t" + (c.logicalSectorSize ? std::to_string(c.logicalSectorSize) + "-byte sectors" : "-") + "\t" +
           (mounts.empty() ? std::string("not mounted") : "mounted: " + MountText(mounts));
}

// Starts disk access, which fills the tree, then prints a row for each root item that stands for a
// drive. An item with a record takes its drive number from there; one without is looked up among
// the unopened drives.
int runDrives(Context& ctx)
{
    if (!ctx.args.empty()) return UsageError("drives takes no arguments");
    ctx.startDiskAccess();
    DiskAccess& access = *ctx.access;
    if (!access.DiskReady) return 1;
    const char* backend = access.Win9xBackEnd ? "bios" : "device";
    int opened = 0, listed = 0;
    for (ui::TreeItem item : ctx.tree.children(ui::kNoTreeItem)) {
        const DiskItem* d = ctx.tree.itemData(item);
        uint16_t drive = 0;
        std::string label = ctx.tree.text(item);
        std::string reason = "cannot be opened";
        if (d) {
            drive = d->drive;
        } else {
            // The root item has no record, so only the unopened list can tell its drive number and
            // the reason. An item found in neither place is skipped and not counted as listed.
            bool known = false;
            for (const auto& u : access.unopened)
                if (u.item == item) {
                    drive = u.drive;
                    reason = u.reason;
                    known = true;
                }
            if (!known) continue;
            // Hard disk numbers start at 0x80, so 0x80 gives "Hard Disk 1" and 0x81 "Hard Disk 2".
            label = "Hard Disk " + std::to_string(drive - 0x7F);
        }
        // Numbers below 0x80 are floppies and index their list directly; the others have 0x80
        // taken off, so 0x81 is index 1 of the disks. An index past the end of the list leaves
        // config null and the path column empty.
        bool floppy = drive < 0x80;
        std::size_t index = floppy ? drive : drive - 0x80u;
        const auto& list = floppy ? access.drives.floppies : access.drives.disks;
        const DriveConfig* config = index < list.size() ? &list[index] : nullptr;
        std::string path = config ? config->path : "";
        // Null for an unopened drive, and then the row shows the reason instead of a size, with
        // "read-only" as its mode.
        BlockDevice* dev = d ? access.deviceOf(drive) : nullptr;
        ++listed;
        opened += dev != nullptr;
        std::string mode = !dev ? "read-only" : dev->readOnly() ? "read-only: " + dev->readOnlyReason() : "read-write";
        std::cout << label << "\t" << DriveName(floppy, index) << "\t" << path << "\t"
                  << (dev ? sizeText(dev->sectorCount()) : "not readable: " + reason) << "\t" << backend << "\t"
                  << mode << (config && config->found ? foundDetails(*config, dev) : "") << "\n";
    }
    // The advice is left out when message boxes were already shown. Flushing first puts the rows
    // ahead of the advice when both streams go to one terminal.
    if (opened == 0 && !ctx.messages.okBoxes) {
        std::cout.flush();
        std::cerr << "quarnel-cli: " << (listed == 0 ? "No drive was found on this machine.\n" : "")
                  << NoDriveAdvice() << "\n";
        return 1;
    }
    // The condition is the whole "or": status 1 when no drive was opened or when an OK box was
    // shown, even if other drives opened well.
    return opened == 0 || ctx.messages.okBoxes ? 1 : 0;
}

}  // namespace

QUARNEL_CLI_COMMAND("drives", "drives", "list the drives: label, name, path, size, back-end, read-only",
                    "Lists the root items of the tree, one a line, tab-separated: the label\n"
                    "(Floppy Disk 1, Hard Disk 1, ...), the drive name (fd1, hd1, ...), the image\n"
                    "or device path, its size, the back-end and whether it opened read-only, and\n"
                    "why. A disk found on the machine adds its model, removable or fixed, its\n"
                    "logical sector size and which of its file systems are mounted where; one that\n"
                    "cannot be opened is listed with the reason. Exits 1 when no drive could be\n"
                    "opened.\n",
                    runDrives);

}  // namespace quarnel::cli
