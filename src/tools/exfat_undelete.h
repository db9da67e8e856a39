// Undelete of a deleted entry set on an exFAT directory page.
#pragma once

#include <cstddef>

#include "tools/program.h"

namespace quarnel {

// Row rowIndex of the exFAT directory page shown: when its clusters, from
// its first cluster on as many as its size needs, are free in the
// allocation bitmap (a run stops at the first one in use), asks a question
// naming the file, then marks them in use in the bitmap, chains them in the
// FAT (unless the file is a NoFatChain run), sets the InUse bits of its
// entries and writes a new set checksum. A file that gets fewer clusters
// than its size needs is cut to them, and the question says so. False
// after a failure or refusal message; true otherwise.
bool UndeleteExfat(Program& program, std::size_t rowIndex);

}  // namespace quarnel
