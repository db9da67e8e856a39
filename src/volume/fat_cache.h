// The FAT of an opened volume, held as a bounded cache of runs of FAT
// sectors read on demand.
#pragma once
