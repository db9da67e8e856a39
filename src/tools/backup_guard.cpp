#include "tools/backup_guard.h"

#include <algorithm>

#include "format/boot_sector.h"
#include "tools/tool_common.h"
#include "tree/fat.h"

namespace quarnel::backup {

bool FatShowsFiles(const BackupFloppy& f)
{
    const FatLayout& l = f.layout;
    if (l.fields.sectorsPerCluster == 0 || l.fields.totalSectors <= l.dataStart) return false;
    const uint64_t clusters = (uint64_t(l.fields.totalSectors) - l.dataStart) / l.fields.sectorsPerCluster;
    // Entries past the FAT image read as free, so the walk is bounded by the
    // image as well as by the floppy's cluster count.
    const FatBytes fat(f.fatImage.data(), f.fatImage.size());
    const uint64_t entries = l.kind == kFat12   ? fat.size() * 2 / 3
                             : l.kind == kFat32 ? fat.size() / 4
                                                : fat.size() / 2;
    const uint64_t last = std::min<uint64_t>(clusters + 1, entries ? entries - 1 : 0);
    for (uint64_t c = 2; c <= last; ++c) {
        const int32_t e = GetFatEntry(static_cast<uint32_t>(c), l.kind, fat);
        if (e != 0 && e != -9) return true;
    }
    return false;
}

bool IsBackupFirstRecord(const Sector& sector)
{
    if (!format::BootSector(sector).hasSignature()) return false;
    return FirstFatEntry(sector).has_value() || FirstLinkEntry(sector).has_value();
}

std::string HoldsFilesQuestion(const std::string& floppyName)
{
    return floppyName + " holds files. Backing up to it destroys them. Go on?";
}

bool ConfirmBackupFloppy(Program& program, const BackupFloppy& f, const DiskItem& floppyItem)
{
    if (!FatShowsFiles(f)) return true;
    // A floppy an earlier backup wrote: its records start at cluster 2 with
    // a partition table. What lies past them was the backup's to overwrite.
    Sector first{};
    const uint64_t at = f.layout.sectorOfCluster(2);
    ChsDisk floppy(program, f.drive);
    if (at < f.layout.fields.totalSectors && floppy.read(floppyItem, static_cast<uint32_t>(at), 0, first.data()) &&
        IsBackupFirstRecord(first))
        return true;
    return ui::AskYesNo(*program.port.messages, HoldsFilesQuestion("Floppy Disk " + std::to_string(f.drive + 1)));
}

}  // namespace quarnel::backup
