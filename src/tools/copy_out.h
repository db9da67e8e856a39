// Copy (32800): files and directory trees of a FAT volume copied out to a
// folder of the host, and the sectors of a raw item saved to a file (both
// as jobs: tools/copy_job.h). Only reads the disk.
//
// What is written stays inside the chosen folder: every file and folder is
// made relative to the descriptor of its parent folder (openat, mkdirat),
// never following a symbolic link, and every name taken from the disk is
// made safe first (HostSafeName), so neither a name such as ".." nor one
// holding '/' nor a link planted in the folder can lead a write elsewhere.
// A file that exists is replaced only after the user said Yes, and then by
// a new file, never written through: each file is written to a temporary
// beside its name, flushed to the disk (fsync) and renamed over the name
// when whole, so a failed write leaves no part of a file behind and an old
// file stays as it was. What is no file (a device, a named pipe, a socket,
// a folder) is never replaced, only named in the message.
//
// Names are fitted to the folder they go to: a name longer than it takes
// is cut at a character, its extension kept, and two entries whose names
// the folder takes for one (the same after HostSafeName, or the same to a
// folder that does not tell upper from lower case) get numbers, so that
// neither replaces the other; each such entry is listed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/copy_job.h"
#include "tools/fat_walk.h"
#include "tools/program.h"

namespace quarnel {

// The entries chosen on the directory page: its selected rows (deleted ones
// included). Empty when the page is no directory page or nothing is chosen.
std::vector<CopyChoice> PageCopyChoices(Program& program);

// What a tree item stands for: a volume's root gives its entries (copied
// into the folder itself), a file or directory its own entry (found in its
// parent's directory). False after the message when it cannot be copied.
bool TreeCopyChoices(Program& program, ui::TreeItem item, std::vector<CopyChoice>* choices);

// The choice named `name` among the deleted entries of the directory item
// dir (the name Search Files shows, compared without regard to case). False
// after the message when none or more than one has it.
bool DeletedCopyChoice(Program& program, const DiskItem& dir, const std::string& name, CopyChoice* choice);

// Copies the choices into the folder destination: a file to a file of its
// name, a directory to a folder with the whole tree below it, each with its
// modification time. A deleted file is read from the run of free clusters
// Undelete would chain; a deleted directory from the free clusters after its
// first that still hold entries (VolumeReader::readDirectory), and
// every entry found in it is copied as a deleted one. Bytes that cannot be read are written as zeros and
// listed; where no cluster holds the bytes its size claims, the file ends
// with its last cluster, and that is listed. An entry that cannot be put
// in its folder (what is no file has its name, the folder refuses it) is
// listed and the copy goes on; a failed write, or a destination that is
// full or read only, ends it. True when everything was copied whole (under
// new names too: CopyOutcome::renamed); else false after one message that
// lists what was not.
bool CopyOut(Program& program, const std::vector<CopyChoice>& choices, const std::string& destination,
             CopyControl control, CopyOutcome* outcome);

// The job's request for CopyOut: the destination folder and the choices'
// volume opened here, on the program's thread. nullopt after the message
// when either cannot be opened. No choices: a request that copies nothing.
std::optional<CopyJobRequest> PrepareCopy(Program& program, const std::vector<CopyChoice>& choices,
                                          const std::string& destination);

// Tells the result's failure (a copy's or a save's), once (the owner's
// thread).
void TellCopyFailure(Program& program, const CopyJobResult& result);

// The name a host folder gets for name when it takes names of at most
// limit bytes: name itself when it fits; else cut at a UTF-8 character,
// with "~" and eight hex digits of the name's CRC-32 (so that long names
// that begin alike stay apart) and its extension kept.
std::string FitHostName(const std::string& name, std::size_t limit);

// The n-th name (n >= 2) for an entry whose name is taken: "README (2).TXT",
// the number before the extension, the rest cut at a character to fit limit.
std::string NumberedHostName(const std::string& name, unsigned n, std::size_t limit);

// True for an item whose Copy saves its sectors (a raw item: not below a
// volume's root, a FAT copy included).
bool IsRawItem(const DiskItem& item);

// The sectors Save takes without a count: a FAT copy's own, a drive's all,
// a boot record's or an extended table's up to its volume's end.
uint64_t DefaultSaveCount(Program& program, const DiskItem& item);

// The job's request for Save Sectors (RunSaveSectors in tools/copy_job.h):
// count sectors of item from its first sector on (its relativeSector) to
// the file path, which is made new. The folder path names is opened here,
// on the program's thread, and what stands under its name looked at: an
// existing file is replaced only after a Yes, and what is no file (a
// device, a named pipe) never. nullopt after the message when the folder
// cannot be opened, the name is no file's or the user keeps the file.
std::optional<SaveJobRequest> PrepareSave(Program& program, const DiskItem& item, uint64_t count,
                                          const std::string& path);

}  // namespace quarnel
