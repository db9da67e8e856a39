// Whether a backup would destroy files on its floppy. The backup writes its
// records from data cluster 2 on and leaves the floppy's FATs and
// directories as they are, so a floppy that holds files keeps listing them
// while their contents are gone. Before the first record is written the
// user is asked, naming the floppy, unless the floppy holds nothing a
// backup could destroy: a blank floppy (its FAT shows no cluster in use) or
// one an earlier backup wrote (its cluster 2 holds a backup's first record).
#pragma once

#include <string>

#include "tools/backup_layout.h"

namespace quarnel::backup {

// True when some cluster of the floppy's FAT image, from 2 to its last
// data cluster, is in use: neither free nor marked bad.
bool FatShowsFiles(const BackupFloppy& f);

// True when the sector holds what a backup puts first: a partition table
// (the 0x55AA signature) with at least one FAT partition or link entry.
bool IsBackupFirstRecord(const Sector& sector);

// The question asked before a backup writes over the files of the floppy
// named (e.g. "Floppy Disk 1").
std::string HoldsFilesQuestion(const std::string& floppyName);

// Asks the question when the floppy holds files that the backup would
// destroy; true when the backup may go on (no question, or Yes).
bool ConfirmBackupFloppy(Program& program, const BackupFloppy& f, const DiskItem& floppyItem);

}  // namespace quarnel::backup
