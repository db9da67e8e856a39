// quarnel-cli drives: the root items of the tree, one a line.
#include <cstdio>
#include <iostream>

#include "cli/cli.h"

namespace quarnel::cli {
namespace {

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

int runDrives(Context& ctx)
{
    if (!ctx.args.empty()) return UsageError("drives takes no arguments");
    ctx.startDiskAccess();
    DiskAccess& access = *ctx.access;
    if (!access.DiskReady) return 1;
    const char* backend = access.Win9xBackEnd ? "bios" : "device";
    for (ui::TreeItem item : ctx.tree.children(ui::kNoTreeItem)) {
        const DiskItem* d = ctx.tree.itemData(item);
        bool floppy = d->drive < 0x80;
        std::size_t index = floppy ? d->drive : d->drive - 0x80u;
        const auto& list = floppy ? access.drives.floppies : access.drives.disks;
        std::string path = index < list.size() ? list[index].path : "";
        std::string reason = "cannot be opened";
        BlockDevice* dev = access.deviceOf(d->drive);
        std::cout << ctx.tree.text(item) << "\t" << DriveName(floppy, index) << "\t" << path << "\t"
                  << (dev ? sizeText(dev->sectorCount()) : "not readable: " + reason) << "\t" << backend
                  << "\t" << (!dev || dev->readOnly() ? "read-only" : "read-write") << "\n";
    }
    return ctx.messages.okBoxes ? 1 : 0;
}

}  // namespace

QUARNEL_CLI_COMMAND("drives", "drives", "list the drives: label, name, path, size, back-end, read-only",
                    "Lists the root items of the tree, one a line, tab-separated: the label\n"
                    "(Floppy Disk 1, Hard Disk 1, ...), the drive name (fd1, hd1, ...), the image\n"
                    "or device path, its size, the back-end and whether it opened read-only.\n",
                    runDrives);

}  // namespace quarnel::cli
