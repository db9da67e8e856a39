// A corpus of damaged images made with the image builders: boot-record
// fields, FAT chains, directory entries, long names, nesting and loops,
// partition tables and chains, truncation and FAT32 fields. Every image is
// made anew on each run (nothing is checked in); floppies are 1.44 MB or
// 720 KB, hard disks a few MB over a 16-head, 63-sector geometry (one FAT32
// disk of 34 MB, held sparsely).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/imaging.h"

namespace quarnel::corpus {

struct Image {
    std::string name;  // unique in the corpus, usable as a file name
    bool floppy = false;
    std::shared_ptr<imaging::SectorImage> sectors;  // null when `bytes` holds the image
    imaging::Bytes bytes;                           // an image of any byte length (truncation)
    // A hard disk that is one FAT volume from sector 0 (no partition
    // table): its volume is the whole disk.
    bool wholeDiskVolume = false;
};

// The families, in a fixed order.
std::vector<std::string> Families();
// The images of one family (names begin with the family's name).
std::vector<Image> FamilyImages(const std::string& family);

// The families of corpus_gpt_exfat_images.cpp: GUID-partitioned disks,
// superfloppies, exFAT volumes (empty when mkfs.exfat is missing).
std::vector<Image> GptFamily();
std::vector<Image> SuperfloppyFamily();
std::vector<Image> ExfatFamily();

// Undamaged images the tools pair with the damaged ones: a blank formatted
// 1.44 MB floppy (a backup's target) and the hard disk the disk families
// damage.
imaging::Bytes BlankFloppy();
std::shared_ptr<imaging::SectorImage> GoodDisk();

// The BIOS geometry of the corpus's hard disks.
inline constexpr unsigned kDiskHeads = 16, kDiskSectorsPerTrack = 63;

}  // namespace quarnel::corpus
