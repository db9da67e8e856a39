#include "tools/backup.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disk/write_guard.h"
#include "format/boot_sector.h"
#include "tools/backup_guard.h"
#include "tools/backup_layout.h"
#include "tools/tool_common.h"
#include "tree/boot_layout.h"

namespace quarnel {

using namespace backup;

namespace {

constexpr const char* kTableFailed = "Hard disk Partition Table not accessible!";
constexpr const char* kBootReadFailed = "Hard disk boot record not accessible!";

// Initialisation shared by both dialogs; false when the dialog was closed.
bool openDriveLists(Program& program, ui::ToolDialog& dialog, const char* wrongBackEnd,
                    const char* noFloppy, const char* noDisk, int floppyList, int diskList)
{
    if (!program.disk.Win9xBackEnd) {
        if (program.tools.backEndAdvice)
            program.port.messages->showDetailed(wrongBackEnd, kBackEndAdvice, ui::Buttons::Ok,
                                                ui::DefaultIcon(wrongBackEnd, ui::Buttons::Ok));
        else
            Tell(program, wrongBackEnd);
        dialog.close();
        return false;
    }
    if (program.disk.FloppyCount == 0) {
        Tell(program, noFloppy);
        dialog.close();
        return false;
    }
    for (uint32_t i = 0; i < program.disk.FloppyCount; ++i)
        dialog.addItem(floppyList, "Floppy Disk " + std::to_string(i + 1));
    unsigned disks = ProbeHardDisks(program);
    if (disks == 0) {
        Tell(program, noDisk);
        dialog.close();
        return false;
    }
    for (unsigned i = 0; i < disks; ++i) dialog.addItem(diskList, "Hard Disk " + std::to_string(i + 1));
    dialog.selectItem(floppyList, 0);
    dialog.selectItem(diskList, 0);
    return true;
}

// The guard of a walk from the master boot record, which it has passed
// already. A chain whose link leads back to a table already walked would
// run round for ever: the run ends there as at a table that cannot be read.
partition::ChainGuard masterGuard()
{
    partition::ChainGuard guard;
    guard.enter(0);
    return guard;
}

// The areas the walk saves and restores, as a boot record lays them out:
// a 12- or 16-bit FAT volume's, its FATs of the 16-bit sectors per FAT.
FatLayout areasOf(const Sector& boot)
{
    const FatKind kind = FatKindOf(boot, kFatUnknown);
    return FatLayout(ReadBootRecordFields(boot, kind), kind);
}

void setHardDiskStart(DiskItem& hd, const partition::Slot& e)
{
    hd.cylinder = e.start.cylinder;
    hd.head = e.start.head;
    hd.sector = e.start.sector;
}

DiskItem hardDiskItem(uint16_t drive, const format::BootSector& firstBoot)
{
    DiskItem hd;
    hd.drive = drive;
    hd.cylinder = 0;
    hd.head = 0;
    hd.sector = 1;
    hd.sectorsPerTrack = firstBoot.sectorsPerTrack();
    hd.heads = firstBoot.heads();
    hd.sectorCount = 1;
    hd.baseLba = 0;
    hd.int13Ext = 0;
    return hd;
}

// Whether two sectors hold the same bytes in a field.
bool sameBytes(const Sector& a, const Sector& b, format::Field f)
{
    return std::ranges::equal(format::Slice(format::Bytes(a), f), format::Slice(format::Bytes(b), f));
}

// What a backup or restore run starts from: the floppy's boot sector and
// FAT, and the hard-disk item at the master boot record with the geometry of
// the boot record of the master boot record's first FAT partition.
struct RunStart {
    BackupFloppy floppy;
    DiskItem floppyItem{};
    DiskItem hd{};
};

// The opening steps both runs share, for the drives chosen in the dialog's
// two lists; false, after telling the message of the step that failed,
// when one fails.
bool startRun(Program& program, ui::ToolDialog& dialog, int floppyList, int diskList, const char* noFat,
              RunStart* out)
{
    auto fail = [&](const char* text) {
        Tell(program, text);
        return false;
    };
    const int floppyChoice = dialog.selectedItem(floppyList);
    const int diskChoice = dialog.selectedItem(diskList);
    if (!LoadBackupFloppy(program, floppyChoice, &out->floppy)) return false;
    out->floppyItem = FloppyItem(out->floppy);
    if (diskChoice < 0 || diskChoice >= 0x80) return fail(kTableFailed);
    ChsDisk disk(program, static_cast<uint16_t>(0x80 + diskChoice));
    Sector table{}, boot{};
    if (!disk.readAt(0, 0, 1, 0, table.data())) return fail(kTableFailed);
    auto first = FirstFatEntry(table);
    if (!first) return fail(noFat);
    if (!disk.readAt(first->start, first->firstLba, boot.data())) return fail(kBootReadFailed);
    out->hd = hardDiskItem(disk.drive(), format::BootSector(boot));
    return true;
}

void endWithSuccess(Program& program, ui::ToolDialog& dialog, int statusLine, const char* text)
{
    Tell(program, text);
    program.port.status->setMessage("");
    dialog.setText(statusLine, "");
}

}  // namespace

void BackupDialogOpen(Program& program, ui::ToolDialog& dialog)
{
    openDriveLists(program, dialog, "Sorry Backup not possible in Windows NT, only possible in Windows 95/98!",
                   "No Floppy drives to backup to!", "No Hard drives to backup from!", backup_ids::kFloppy,
                   backup_ids::kDisk);
}

bool BackupClicked(Program& program, ui::ToolDialog& dialog)
{
    using namespace backup_ids;
    constexpr const char* kFloppyWrite = "Backup failed on the floppy!";
    constexpr const char* kNoFat = "No known FAT partitions present, cannot backup";
    auto fail = [&](const char* text) {
        Tell(program, text);
        return false;
    };
    const bool verify = dialog.checked(kVerify);
    RunStart start;
    if (!startRun(program, dialog, kFloppy, kDisk, kNoFat, &start)) return false;
    if (!MayWriteDrive(program.disk, start.floppy.drive)) return false;
    const BackupFloppy& f = start.floppy;
    const DiskItem& floppyItem = start.floppyItem;
    ChsDisk floppy(program, f.drive), disk(program, start.hd.drive);

    // The records go to the floppy's data area, which its own boot record
    // lays out: that layout must fit the disk in the drive before anything
    // is written to it.
    const uint64_t floppySectors = VolumeSectorsOf(program.disk, floppyItem);
    if (!CheckBootLayout(program, f.layout, floppySectors, f.drive, 0)) return false;
    const WriteExtent records{floppySectors, f.layout.dataArea()};

    // The chain is walked twice. The first walk writes nothing: it reads
    // every table, boot record, FAT and root directory sector the backup
    // saves and places each record on the floppy, so that a chain that
    // loops or cannot be read, a sector that cannot be read or a floppy
    // too small for the records is told before the first record is written
    // and leaves the floppy (and the backup on it) as it was. The second
    // walk writes.
    auto walk = [&](bool writing) {
        DiskItem hd = start.hd;
        auto status = [&](const char* text) {
            if (writing) dialog.setText(kStatus, text);
        };
        Sector table{}, boot{};
        uint32_t cursor = 2;
        if (!disk.readAt(0, 0, 1, 0, table.data())) return fail(kTableFailed);
        partition::ChainTable at = partition::ChainTable::Master();
        partition::ChainGuard guard = masterGuard();

        // Writes one record into the cluster at the cursor, then reads it
        // back and compares when verifying; false, after telling why, when
        // it fails. The first walk only checks that the record has its place.
        auto writeRecord = [&](const uint8_t* data) {
            uint64_t sector = f.layout.sectorOfCluster(cursor);
            if (CheckWrite(records, {sector, 1}) != WriteFit::Inside) return fail(kFloppyWrite);
            if (!writing) return true;
            uint32_t n = static_cast<uint32_t>(sector);
            if (!floppy.write(floppyItem, n, 0, data)) return fail(kFloppyWrite);
            if (verify) {
                Sector back{};
                floppy.read(floppyItem, n, 0, back.data());
                if (std::memcmp(back.data(), data, back.size()) != 0) return fail("Data Error on the floppy!");
            }
            return true;
        };

        for (;;) {
            status("Partition Table....");
            if (!writeRecord(table.data())) return false;

            status("Boot Record....");
            auto p = FirstFatEntry(table);
            if (!p) return fail(kNoFat);
            const uint64_t bootAbsolute = at.partitionStart(*p);
            if (!disk.readAt(p->start, bootAbsolute, boot.data())) return fail(kBootReadFailed);
            const FatLayout areas = areasOf(boot);
            NextBackupCluster(f, &cursor);
            setHardDiskStart(hd, *p);
            if (!writeRecord(boot.data())) return false;

            status("File Allocation Table....");
            Sector data{};
            for (uint32_t k = 0; k < areas.fields.sectorsPerFat; ++k) {
                if (!disk.read(hd, areas.fatStart + k, bootAbsolute, data.data()))
                    return fail("Backup failed on the Hard disk FAT reading!");
                NextBackupCluster(f, &cursor);
                if (!writeRecord(data.data())) return false;
            }

            status("Root Directory....");
            for (uint32_t k = 0; k < areas.rootSectors; ++k) {
                if (!disk.read(hd, areas.rootStart + k, bootAbsolute, data.data()))
                    return fail("Backup failed on the Hard disk Root directory reading!");
                NextBackupCluster(f, &cursor);
                if (!writeRecord(data.data())) return false;
            }

            auto link = FirstLinkEntry(table);
            if (link) setHardDiskStart(hd, *link);
            NextBackupCluster(f, &cursor);
            if (!link) break;
            at = at.linkTarget(*link);
            if (!guard.enter(at.lba) || !disk.readAt(link->start, at.lba, table.data())) return fail(kTableFailed);
        }
        return true;
    };
    if (!walk(false)) return false;
    // Files on the floppy would lose their contents: a No writes nothing.
    if (!ConfirmBackupFloppy(program, f, floppyItem)) return false;
    if (!walk(true)) return false;
    endWithSuccess(program, dialog, kStatus, "Backup completed successfully!");
    return true;
}

void RestoreDialogOpen(Program& program, ui::ToolDialog& dialog)
{
    using namespace restore_ids;
    if (!openDriveLists(program, dialog, "Sorry Restore not possible in Windows NT, only possible in Windows 95/98!",
                        "No Floppy drives to restore from!", "No Hard drives to be restored!", kFloppy, kDisk))
        return;
    for (int box : {kPartitionTable, kBootRecords, kFats, kRootDirectory}) dialog.setChecked(box, true);
}

bool RestoreClicked(Program& program, ui::ToolDialog& dialog)
{
    using namespace restore_ids;
    constexpr const char* kFloppyRead = "Restore failed in the floppy!";
    constexpr const char* kNoFat = "No FAT partitions present, cannot Restore";
    const bool restoreFats = dialog.checked(kFats);
    const bool restoreTables = dialog.checked(kPartitionTable);
    const bool restoreRoots = dialog.checked(kRootDirectory);
    const bool restoreBoots = dialog.checked(kBootRecords);
    RunStart start;
    if (!startRun(program, dialog, kFloppy, kDisk, kNoFat, &start)) return false;
    if (!MayWriteDrive(program.disk, start.hd.drive)) return false;
    const BackupFloppy& f = start.floppy;
    const DiskItem& floppyItem = start.floppyItem;
    ForgetVolumeFats(program, start.hd.drive);

    // The chain is walked twice. The first walk writes nothing: it checks
    // that every boot record's areas fit the partition its slot describes,
    // so that a layout that does not is refused before the first write. It
    // stops quietly at any other failure, which the second walk, the one
    // that writes, meets and tells where it always has.
    enum class Walk { Completed, Stopped, Refused };
    auto walk = [&](bool writing) {
        DiskItem hd = start.hd;
        ChsDisk floppy(program, f.drive), disk(program, hd.drive);
        auto fail = [&](const char* text) {
            if (!writing) return Walk::Stopped;
            Tell(program, text);
            return Walk::Refused;
        };
        auto status = [&](const char* text) {
            if (writing) dialog.setText(kStatus, text);
        };
        Sector saved{}, current{}, currentBoot{};

        // Reads the record at the cursor.
        uint32_t cursor = 2;
        auto readRecord = [&](uint8_t* into) {
            uint64_t sector = f.layout.sectorOfCluster(cursor);
            return sector < f.layout.fields.totalSectors &&
                   floppy.read(floppyItem, static_cast<uint32_t>(sector), 0, into);
        };

        partition::ChainTable at = partition::ChainTable::Master();
        partition::ChainGuard guard = masterGuard();
        status("Partition Table....");
        if (!readRecord(saved.data())) return fail(kFloppyRead);
        for (;;) {
            // hd holds the start address of the table, at its place.
            const uint8_t tc = static_cast<uint8_t>(hd.cylinder), th = static_cast<uint8_t>(hd.head),
                          ts = static_cast<uint8_t>(hd.sector);
            if (!disk.readAt(tc, th, ts, at.lba, current.data())) return fail(kTableFailed);
            if (!sameBytes(saved, current, format::mbr::kTable))
                return fail("FATAL ERROR: Partition table does not compare equal, ABORTING RESTORE!");
            if (writing && restoreTables && !disk.writeAt(tc, th, ts, at.lba, saved.data()))
                return fail(kTableFailed);

            status("Boot Record....");
            auto p = FirstFatEntry(saved);
            if (!p) return fail(kNoFat);
            const uint64_t bootAbsolute = at.partitionStart(*p);
            if (!disk.readAt(p->start, bootAbsolute, currentBoot.data())) return fail(kBootReadFailed);
            const FatLayout areas = areasOf(currentBoot);
            // The areas written lie where the disk's boot record puts them,
            // inside the partition of the slot.
            DiskItem volume = hd;
            volume.baseLba = static_cast<uint32_t>(bootAbsolute);
            volume.volumeSectors = std::max<uint32_t>(p->sectorCount, 1);
            const uint64_t volumeSectors = bootAbsolute < (uint64_t(1) << 32) ? VolumeSectorsOf(program.disk, volume) : 0;
            if (!CheckBootLayout(program, areas, volumeSectors, hd.drive, bootAbsolute)) return Walk::Refused;
            auto inside = [&](SectorRun area, uint64_t n, bool bootRecord = false) {
                return CheckWrite(WriteExtent{volumeSectors, area, bootRecord}, {n, 1}) == WriteFit::Inside;
            };

            NextBackupCluster(f, &cursor);
            Sector savedBoot{};
            if (!readRecord(savedBoot.data())) return fail(kFloppyRead);
            if (!sameBytes(savedBoot, currentBoot, format::boot::kOemNameToVolumeLabel16))
                return fail("FATAL ERROR: Boot Record does not compare equal! ABORTING RESTORE!");
            setHardDiskStart(hd, *p);
            if (writing && restoreBoots &&
                (!inside({0, 1}, 0, true) || !disk.writeAt(p->start, bootAbsolute, savedBoot.data())))
                return fail("Hard disk Boot Record not accessible!");

            status("File Allocation Table....");
            Sector record{};
            for (uint32_t k = 0; k < areas.fields.sectorsPerFat; ++k) {
                NextBackupCluster(f, &cursor);
                if (!writing || !restoreFats) continue;
                if (!readRecord(record.data())) return fail(kFloppyRead);
                const uint32_t first = areas.fatStart + k;
                const uint32_t second = static_cast<uint32_t>(areas.fatCopy(1).first) + k;
                if (!inside(areas.fatCopy(0), first) || !disk.write(hd, first, bootAbsolute, record.data()) ||
                    (areas.fields.numberOfFats >= 2 &&
                     (!inside(areas.fatCopy(1), second) || !disk.write(hd, second, bootAbsolute, record.data()))))
                    return fail("Restore failed on the Hard disk FAT!");
            }

            status("Root Directory....");
            for (uint32_t k = 0; k < areas.rootSectors; ++k) {
                NextBackupCluster(f, &cursor);
                if (!writing || !restoreRoots) continue;
                if (!readRecord(record.data())) return fail(kFloppyRead);
                if (!inside(areas.rootArea(), areas.rootStart + k) ||
                    !disk.write(hd, areas.rootStart + k, bootAbsolute, record.data()))
                    return fail("Restore failed on the Hard disk Root directory!");
            }

            auto link = FirstLinkEntry(saved);
            if (link) setHardDiskStart(hd, *link);
            NextBackupCluster(f, &cursor);
            if (!link) break;
            at = at.linkTarget(*link);
            if (!guard.enter(at.lba)) return fail(kTableFailed);
            status("Partition Table....");
            if (!readRecord(saved.data())) return fail(kFloppyRead);
        }
        return Walk::Completed;
    };
    if (walk(false) == Walk::Refused) return false;
    if (walk(true) != Walk::Completed) return false;
    endWithSuccess(program, dialog, kStatus, "Restore completed successfully!");
    return true;
}

}  // namespace quarnel
