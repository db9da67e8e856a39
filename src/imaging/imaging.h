// imaging: byte-exact builders of disk images for the demo set, the tests
// and the benchmarks.
//
//   FatVolume   a FAT12, FAT16 or FAT32 volume in memory: boot sector with the
//               real BPB fields and 0x55AA, the FAT copies, the root directory
//               (fixed, or a cluster chain on FAT32), FSInfo and the backup boot
//               sector on FAT32; files with contents, sub-directories, long
//               names over as many slots as they need (checksums and sequence
//               numbers as mtools and fsck.fat expect), deleted entries as a
//               real delete leaves them, and damage made on purpose.
//   DiskBuilder a whole hard disk: the master partition table with 4 slots,
//               an extended partition with its chain of extended tables (EBRs),
//               CHS fields for the disk's geometry (255/63 by default), the
//               volumes put at their partitions, and damaged tables. Sectors
//               are held sparsely, so a disk of many gigabytes costs only the
//               sectors written.
//   SectorImage the sparse sector store behind DiskBuilder and a sparse file
//               writer (tests open devices over it: tests/support/image_drives.h).
//
// Examples:
//
//   using namespace quarnel::imaging;
//   FatVolume fd(FatFormat::Floppy1440());
//   fd.file("README.TXT", "hello\r\n").file("Docs/A long file name.txt", "text");
//   fd.file("GONE.TXT", "bye").remove("GONE.TXT");        // deleted, chain freed
//   DriveTable table;
//   table.floppies.push_back(testkit::MemoryDrive(fd.bytes(), /*floppy=*/true));
//
//   DiskBuilder disk(9 * DiskBuilder::kCylinder255x63);
//   FatVolume c(FatFormat::Fat16(disk.cylinders(2) - 63));
//   disk.primary(0x06, 63, c.format().totalSectors, c);
//   disk.extended(disk.cylinders(2), disk.cylinders(7))
//       .logical(0x06, FatVolume(FatFormat::Fat16(disk.cylinders(2) - 63)))
//       .logical(0x0C, FatVolume(FatFormat::Fat32(disk.cylinders(5) - 63)));
//   table.disks.push_back(testkit::ImageDrive(disk.image(), /*floppy=*/false));
//
// Misuse (a name that does not fit, a full fixed root directory, a volume too
// small for its files, a partition outside the disk) throws std::runtime_error
// with a message that says what was wrong; nothing here is meant to fail on
// valid input.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/device.h"
#include "item/disk_item.h"
#include "item/failure.h"
#include "disk/drive_table.h"

namespace quarnel::imaging {

using Bytes = std::vector<uint8_t>;

// ---- images and drives -----------------------------------------------------

// Sectors held sparsely: a sector never written reads as zeros and takes no
// memory. Shared between a builder and the devices opened on it, so writes
// through a device are seen by the test and survive a reopen.
class SectorImage {
public:
    explicit SectorImage(uint64_t sectorCount);
    static std::shared_ptr<SectorImage> fromBytes(const Bytes& bytes);

    uint64_t sectorCount() const { return sectorCount_; }
    // Writes bytes (any length; a partial last sector is zero-filled) at lba.
    // All-zero sectors are stored as holes.
    void write(uint64_t lba, const uint8_t* data, std::size_t bytes);
    void write(uint64_t lba, const Bytes& bytes) { write(lba, bytes.data(), bytes.size()); }
    void read(uint64_t lba, uint8_t* out, uint64_t count) const;
    Bytes readBytes(uint64_t lba, uint64_t count) const;
    // The whole image as one flat buffer (for small images).
    Bytes bytes() const;
    // Damage: cut the image to fewer sectors (a truncated image).
    void truncate(uint64_t sectorCount);
    // Writes the image as a sparse file: into a temporary file beside path,
    // then renamed over it. The system's reason when it cannot.
    std::optional<Failure> writeFile(const std::string& path) const;

private:
    uint64_t sectorCount_;
    std::map<uint64_t, std::array<uint8_t, 512>> sectors_;
};

// Writes bytes to path atomically (temporary file, then rename). The
// system's reason when it cannot.
std::optional<Failure> WriteFileAtomically(const std::string& path, const Bytes& bytes);

// ---- FAT volumes -----------------------------------------------------------

// A moment stored in directory entries (local time, two-second steps).
struct Timestamp {
    int year = 2001, month = 4, day = 15, hour = 13, minute = 26, second = 36;
    uint16_t dosDate() const;
    uint16_t dosTime() const;
};

// The layout of a new volume. The presets give real formats; any field may be
// changed before the volume is made. sectorsPerFat 0 computes it.
struct FatFormat {
    unsigned fatBits = 12;  // 12, 16 or 32
    uint32_t totalSectors = 2880;
    uint8_t sectorsPerCluster = 1;
    uint16_t reservedSectors = 1;
    uint8_t numberOfFats = 2;
    uint16_t rootEntries = 224;  // 0 on FAT32
    uint32_t sectorsPerFat = 0;
    uint8_t media = 0xF0;
    uint16_t sectorsPerTrack = 18;
    uint16_t heads = 2;
    uint32_t hiddenSectors = 0;  // the partition's start on a hard disk
    uint8_t driveNumber = 0x00;  // 0x80 on a hard disk
    uint32_t volumeId = 0x1D2C3B4A;
    std::string oemName = "MSWIN4.1";
    // The volume label: in the boot sector and, when not empty, as the
    // first entry of the root directory.
    std::string label;
    uint32_t rootCluster = 2;  // FAT32

    static FatFormat Floppy1440();  // 2,880 sectors, 2/18, 224 root entries, 9 sectors per FAT
    static FatFormat Floppy720();   // 1,440 sectors, 2/9, 112 root entries
    // Hard-disk volumes with 255/63 geometry, media 0xF8, drive 0x80.
    static FatFormat Fat12(uint32_t totalSectors, uint8_t sectorsPerCluster = 4);
    static FatFormat Fat16(uint32_t totalSectors, uint8_t sectorsPerCluster = 2);
    static FatFormat Fat32(uint32_t totalSectors, uint8_t sectorsPerCluster = 1);
};

// What a file or directory entry gets beyond its name and contents.
struct EntryOptions {
    // The 8.3 name to store, as "README.TXT" or as the 11 raw bytes
    // "README  TXT"; empty: derived from the name (upper case, ~N tail when
    // the name is no valid 8.3 name).
    std::string shortName;
    // Whether long-name slots are written: by default when the name is no
    // upper-case 8.3 name.
    enum class LongName { Auto, Always, Never } longName = LongName::Auto;
    // The attribute byte; 0xFF: 0x20 for files, 0x10 for directories.
    uint8_t attributes = 0xFF;
    // Clusters are taken from the first free cluster at or after this one;
    // 0: from the volume's allocation cursor, which moves on past each
    // allocation as DOS's next-free hint does (so the clusters a delete freed
    // are not reused until the volume wraps around, and stay undeletable).
    uint32_t firstCluster = 0;
    // Take every stride-th free cluster (2 leaves a gap after each: a
    // fragmented file).
    uint32_t clusterStride = 1;
    // The time stamp; unset: the volume's default.
    bool hasTime = false;
    Timestamp time;
};

class FatVolume {
public:
    explicit FatVolume(const FatFormat& format);

    // Contents. Paths are '/'-separated from the root ("" or "/" is the
    // root); missing parent directories are made. Names are matched without
    // regard to case. Each returns *this.
    FatVolume& mkdir(const std::string& path, const EntryOptions& options = {});
    FatVolume& file(const std::string& path, const std::string& contents, const EntryOptions& options = {});
    FatVolume& file(const std::string& path, const Bytes& contents, const EntryOptions& options = {});
    // A file of `size` bytes whose every byte is `fill`.
    FatVolume& fileOfSize(const std::string& path, uint64_t size, uint8_t fill = 'x',
                          const EntryOptions& options = {});
    // Deletes as DOS does: 0xE5 over the first byte of the short entry and of
    // each of its long-name slots, the chain freed in every FAT copy; start
    // cluster, size and the data stay. A directory's contents are deleted
    // first, the same way.
    FatVolume& remove(const std::string& path);
    // Pads the directory with deleted entries until its next entry has the
    // index given, so that the next entry made lands there (for example the
    // first entry of a directory's second cluster).
    FatVolume& fillDirectory(const std::string& dirPath, uint32_t nextEntryIndex);

    // Damage made on purpose. FAT changes go into every copy.
    FatVolume& setFatEntry(uint32_t cluster, uint32_t value);
    // The last cluster of the chain of path points back at its first one.
    FatVolume& loopChain(const std::string& path);
    // The last cluster of the chain of path points past the volume's last
    // cluster (value 0: lastCluster() + 1).
    FatVolume& chainPastEnd(const std::string& path, uint32_t value = 0);
    // Boot-sector fields by offset and width, e.g. zero geometry.
    enum class BootField {
        BytesPerSector, SectorsPerCluster, ReservedSectors, NumberOfFats, RootEntries, TotalSectors16,
        SectorsPerFat16, SectorsPerTrack, Heads, HiddenSectors, TotalSectors32, SectorsPerFat32, RootCluster,
    };
    FatVolume& setBootField(BootField field, uint32_t value);
    // Raw bytes anywhere in the volume.
    FatVolume& poke(uint64_t byteOffset, const Bytes& bytes);

    // Queries.
    const FatFormat& format() const { return format_; }
    FatKind fatKind() const;
    uint32_t sectorsPerFat() const { return format_.sectorsPerFat; }
    uint32_t fatStart(unsigned copy = 0) const;
    uint32_t rootStart() const;      // FAT12/16: the fixed root's first sector
    uint32_t rootSectors() const;    // FAT12/16
    uint32_t dataStart() const;      // the first sector of cluster 2
    uint32_t clusterSector(uint32_t cluster) const;  // volume-relative
    uint32_t clusterBytes() const { return format_.sectorsPerCluster * 512u; }
    uint32_t clusterCount() const;   // data clusters
    uint32_t lastCluster() const;    // clusterCount() + 1
    uint32_t fatEntry(uint32_t cluster, unsigned copy = 0) const;
    // The first cluster and the cluster chain of a file or directory as made
    // (still known after remove), and the byte offset of its short entry.
    uint32_t firstCluster(const std::string& path) const;
    std::vector<uint32_t> clusters(const std::string& path) const;
    uint64_t entryOffset(const std::string& path) const;
    // The 11 bytes of the short name stored for path.
    std::string shortName(const std::string& path) const;

    const Bytes& bytes() const { return image_; }

private:
    struct Directory {
        bool fixedRoot = false;
        uint32_t firstCluster = 0;
        std::vector<uint32_t> chain;
        uint32_t nextEntry = 0;
        std::set<std::string> shortNames;
        std::map<std::string, int> nextTail;  // the next ~N to try for a basis
    };
    struct Entry {
        std::string parent;  // key of the parent directory
        uint32_t firstIndex = 0;
        uint32_t slots = 0;  // long-name slots before the short entry
        uint64_t shortOffset = 0;
        std::string shortName;
        std::vector<uint32_t> chain;
        bool directory = false;
    };

    FatVolume& addEntry(const std::string& path, const uint8_t* data, uint64_t size, bool directory,
                        const EntryOptions& options);
    Directory& directoryFor(const std::string& key);
    std::string ensureParents(const std::string& path);
    uint64_t entryByteOffset(Directory& dir, uint32_t index);
    std::vector<uint32_t> allocate(uint64_t count, uint32_t from, uint32_t stride);
    void putFat(uint32_t cluster, uint32_t value);
    void putFatCopy(unsigned copy, uint32_t cluster, uint32_t value);
    void writeBootSector();
    void writeFsInfo();
    Entry entry(const std::string& path) const;

    FatFormat format_;
    Bytes image_;
    Timestamp time_;
    uint32_t freeClusters_ = 0;
    uint32_t cursor_ = 2;  // the next cluster to try when allocating
    std::map<std::string, Directory> dirs_;  // by upper-case path, "" the root
    std::map<std::string, Entry> entries_;   // by upper-case path
};

// The checksum of an 11-byte short name stored in its long-name slots.
uint8_t ShortNameChecksum(const uint8_t* name11);

// ---- hard disks --------------------------------------------------------------

// One slot of a partition table as stored: CHS fields are computed from the
// LBA fields and the disk's geometry unless given.
struct PartitionSlot {
    uint8_t status = 0;     // 0x80 active
    uint8_t type = 0;
    uint32_t lba = 0;       // as stored in the slot (relative for EBR slots)
    uint32_t sectors = 0;
};

class DiskBuilder {
public:
    static constexpr uint32_t kCylinder255x63 = 255 * 63;

    explicit DiskBuilder(uint64_t totalSectors, uint16_t heads = 255, uint16_t sectorsPerTrack = 63);

    uint16_t heads() const { return heads_; }
    uint16_t sectorsPerTrack() const { return sectorsPerTrack_; }
    // Sectors in n cylinders of the disk's geometry.
    uint32_t cylinders(uint32_t n) const { return n * heads_ * sectorsPerTrack_; }

    // The master table's next slot: a primary partition at start, its volume
    // put there (when given). Slots fill 0, 1, 2, 3 in call order.
    DiskBuilder& primary(uint8_t type, uint32_t start, uint32_t sectors, const FatVolume& volume,
                         bool active = false);
    DiskBuilder& primary(uint8_t type, uint32_t start, uint32_t sectors, bool active = false);
    // Leaves the next slot of the master table empty.
    DiskBuilder& emptySlot();
    // The extended partition (type 0x05 or 0x0F) in the next master slot.
    DiskBuilder& extended(uint32_t start, uint32_t sectors, uint8_t type = 0x05);
    // The next logical drive of the extended chain: its EBR at ebrLba (0: at
    // the extended start for the first, right after the previous logical
    // drive's end otherwise), the partition `offset` sectors after its EBR.
    // The previous EBR's link slot is pointed at this one (type 0x05).
    // sectors 0: the volume's size.
    DiskBuilder& logical(uint8_t type, const FatVolume& volume, uint32_t ebrLba = 0, uint32_t offset = 63);
    DiskBuilder& logical(uint8_t type, uint32_t sectors, uint32_t ebrLba = 0, uint32_t offset = 63);

    // Raw tables, for crafted chains and damage: writes slot k (0-3) of the
    // partition table in the sector at tableLba (and the 0x55AA signature);
    // CHS fields are derived from absoluteStart (the slot's real first sector).
    DiskBuilder& setSlot(uint64_t tableLba, unsigned slot, const PartitionSlot& s, uint64_t absoluteStart);
    // Damage: the link slot of logical drive k's EBR (0-based) points at the
    // EBR of logical drive `target` (k itself: an extended table that points
    // back at itself).
    DiskBuilder& linkBack(unsigned logicalIndex, unsigned target);
    DiskBuilder& put(uint64_t lba, const Bytes& bytes);

    struct Partition {
        uint8_t type;
        uint32_t start;     // absolute first sector (the boot record)
        uint32_t sectors;
        uint32_t tableLba;  // the MBR (0) or the EBR that lists it
    };
    // Primary and logical partitions in the order they were added.
    const std::vector<Partition>& partitions() const { return partitions_; }
    const std::vector<uint32_t>& ebrs() const { return ebrs_; }

    std::shared_ptr<SectorImage> image() const { return image_; }
    Bytes bytes() const { return image_->bytes(); }

    // The CHS bytes (head, sector|cylinder bits, cylinder) of an LBA;
    // 1023/heads-1/sectors past cylinder 1023.
    void chs(uint64_t lba, uint8_t out[3]) const;

private:
    void writeSlot(uint64_t tableLba, unsigned slot, const PartitionSlot& s, uint64_t absoluteStart);
    std::shared_ptr<SectorImage> image_;
    uint16_t heads_, sectorsPerTrack_;
    unsigned nextMasterSlot_ = 0;
    uint32_t extendedStart_ = 0, extendedSectors_ = 0;
    std::vector<uint32_t> ebrs_;
    std::vector<uint32_t> logicalEnds_;
    std::vector<Partition> partitions_;
};

}  // namespace quarnel::imaging
