// Undelete: gives the deleted file of the selected directory-page row its
// clusters back, as the consecutive run of free clusters its first cluster
// and size describe (FreeRunLength). One flow for FAT and exFAT volumes;
// what differs lives in their format sides (tools/undelete_format.h): on a
// FAT volume the chain in every FAT copy, the entry left as it is; on an
// exFAT volume the allocation bitmap, the chain unless the file is a
// NoFatChain run, and the entry set's InUse bits and checksum. The FAT is
// read in runs (tools/fat_write_plan.h), never held whole.
#pragma once

#include <string>
#include <vector>

#include "tools/program.h"
#include "tree/fat.h"

namespace quarnel {

// Writes item's sectors from buffer in one transfer; when it fails, each
// sector again alone, so that all those that can be written are. The
// sectors that could not be (as drive sectors, baseLba + relativeSector);
// empty when every one was written.
std::vector<uint64_t> WriteSectorsTellingFailures(DiskAccess& access, const DiskItem& item, const uint8_t* buffer);

// What a writer adds to the failure message of a run of `sectors` sectors
// when only some of them failed: "  Of its 9 sectors written, sector 3 of
// Floppy Disk 1 could not be written; the others were." (up to eight
// sectors named); empty when every sector of it failed.
std::string PartlyWrittenText(const std::vector<uint64_t>& failed, uint64_t sectors, uint16_t drive);

// The Undelete command (32793) on the list pane's selection, on a FAT or
// an exFAT directory page. Returns false when it ended on a failure
// message (refusals included), true otherwise (also when it silently did
// nothing or the question was answered No).
bool Undelete(Program& program);

}  // namespace quarnel
