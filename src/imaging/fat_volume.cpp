// FAT volumes built byte by byte, as a formatter and DOS would leave them.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "format/boot_sector.h"
#include "format/directory.h"
#include "format/fsinfo.h"
#include "imaging/imaging.h"

namespace quarnel::imaging {

namespace boot = format::boot;
namespace dir = format::dir;
namespace fsinfo = format::fsinfo;

namespace {

// Where a FAT32 volume keeps its FSInfo sector and its backup boot sector;
// the backup's FSInfo follows the backup.
constexpr uint32_t kFsInfoSector = 1;
// The backup's FSInfo lands in sector 7, which is why the constructor asks for at least 8 reserved
// sectors on FAT32.
constexpr uint32_t kBackupBootSector = 6;
// The characters one long-name slot holds.
constexpr std::size_t kCharactersPerSlot = dir::kNameCharacterOffsets.size();

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("imaging: " + text); }

// Changes ASCII letters only and leaves bytes from 0x80 up alone, whatever the locale. Upper-cased
// paths are the keys of dirs_ and entries_, so lookups ignore ASCII case.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Lower-case letters are refused, so callers convert a name with upper first.
bool isShortNameChar(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
    // separately.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// The path split into its segments; "" and "/" are the root.
std::vector<std::string> segments(const std::string& path)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    // Empty pieces are skipped, so "a//b/" gives a and b. The loop ends because at moves one past
    // the end after the last piece.
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// Joins the first count segments. A count of 0 gives the empty string, the key of the root
// directory.
std::string join(const std::vector<std::string>& parts, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// UTF-8 to UTF-16 code units (characters outside the basic plane become '_');
// bytes that are no valid UTF-8 are taken as ISO-8859-1.
std::vector<uint16_t> toUtf16(const std::string& s)
{
    std::vector<uint16_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // 0xC0, 0xC1 and values above 0xF4 can't start a UTF-8 sequence. The length test here
        // keeps the loop below inside the string.
        bool valid = c < 0x80 || (c >= 0xC2 && c <= 0xF4 && i + extra < s.size());
        for (int k = 1; valid && k <= extra; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        // An ASCII byte and a byte that fits no sequence both become one unit of the same value,
        // so a lone 0xE9 turns into U+00E9 and reading resumes at the next byte.
        if (!valid || extra == 0) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The shifted mask keeps the payload bits of the lead byte: for C3 A9, 0xC3 & 0x1F = 3,
        // then (3 << 6) | 0x29 = 0xE9.
        uint32_t cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp > 0xFFFF ? '_' : static_cast<uint16_t>(cp));
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// "README.TXT" or the raw 11 bytes "README  TXT" -> the 11 stored bytes.
std::string parseShortName(const std::string& given)
{
    // Eleven bytes without a dot pass through unchecked, which lets a caller store a name that the
    // usual rules refuse.
    if (given.size() == 11 && given.find('.') == std::string::npos) return given;
    std::size_t dot = given.rfind('.');
    std::string base = given.substr(0, dot), ext = dot == std::string::npos ? "" : given.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) fail("'" + given + "' is no 8.3 name");
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

// An upper-case 8.3 name that stores as itself.
bool isPlainShortName(const std::string& name)
{
    // A leading dot or a second dot rules a name out here, so addEntry makes up a short name with
    // a numeric tail for it.
    if (name.empty() || name[0] == '.') return false;
    std::size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    for (char c : base + ext)
        if (!isShortNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

// The short name a long name gets: upper case, spaces and leading dots
// dropped, other characters that no short name holds as '_', the basis cut
// to fit "~N", the extension from the last dot.
std::string basisName(const std::string& name, std::string* ext)
{
    // "Long File Name Example.txt" gives the base LONGFILE and the extension TXT; addEntry then
    // cuts the base to make room for the tail, as in LONGFI~1.
    std::string n = upper(name);
    std::size_t start = n.find_first_not_of('.');
    // A name made of dots alone leaves nothing here, and the caller puts "_" in place of the empty
    // base.
    n = start == std::string::npos ? "" : n.substr(start);
    std::size_t dot = n.rfind('.');
    std::string base = n.substr(0, dot);
    std::string e = dot == std::string::npos ? "" : n.substr(dot + 1);
    auto clean = [](const std::string& s, std::size_t max) {
        std::string out;
        for (char c : s) {
            if (c == ' ' || c == '.') continue;
            out += isShortNameChar(static_cast<unsigned char>(c)) ? c : '_';
            if (out.size() == max) break;
        }
        return out;
    };
    *ext = clean(e, 3);
    return clean(base, 8);
}

// The FAT32 mark has 28 bits, as the top four bits of an entry are reserved.
uint32_t endOfChain(unsigned bits) { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }

// The 32 bytes of the directory entry at offset in the image.
format::MutableBytes entryAt(Bytes& image, uint64_t offset)
{
    // The span points straight into the image buffer. It stays valid because the image gets its
    // size once, in the constructor.
    return format::MutableBytes(image).subspan(offset, dir::kEntrySize);
}

// Writes text into a field, cut or padded with spaces to the field's width.
void putText(format::MutableBytes bytes, format::Field field, std::string text)
{
    text.resize(field.width, ' ');
    format::MutableBytes to = format::Slice(bytes, field);
    std::copy_n(text.begin(), to.size(), to.begin());
}

}  // namespace

// Seven bits hold the year from 1980, so 1980 to 2107 fit. 15 April 2001 gives (21 << 9) | (4 <<
// 5) | 15 = 0x2A8F.
uint16_t Timestamp::dosDate() const
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored in steps of two, so an odd second is lost: 13:45:31 becomes 0x6DAF, which
// reads back as 13:45:30.
uint16_t Timestamp::dosTime() const
{
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The default member values describe this disk. The other formats start from them and change what
// differs, so a new default affects those too.
FatFormat FatFormat::Floppy1440() { return FatFormat{}; }

FatFormat FatFormat::Floppy720()
{
    FatFormat f;
    f.totalSectors = 1440;
    f.sectorsPerCluster = 2;
    f.rootEntries = 112;
    f.media = 0xF9;
    f.sectorsPerTrack = 9;
    return f;
}

namespace {

// Sets what the hard disk formats share. 512 root entries fill 32 sectors; a FAT32 root lives in
// clusters, so its count is 0.
FatFormat hardDiskFormat(unsigned bits, uint32_t total, uint8_t perCluster)
{
    FatFormat f;
    f.fatBits = bits;
    f.totalSectors = total;
    f.sectorsPerCluster = perCluster;
    f.reservedSectors = bits == 32 ? 32 : 1;
    f.rootEntries = bits == 32 ? 0 : 512;
    f.media = 0xF8;
    f.sectorsPerTrack = 63;
    f.heads = 255;
    f.driveNumber = 0x80;
    return f;
}

}  // namespace

// The total includes the boot sector and the FATs. Readers tell the FAT type by the number of
// clusters (below 4085 is FAT12, below 65525 is FAT16), so total and cluster size have to suit the
// type asked for.
FatFormat FatFormat::Fat12(uint32_t total, uint8_t perCluster) { return hardDiskFormat(12, total, perCluster); }
FatFormat FatFormat::Fat16(uint32_t total, uint8_t perCluster) { return hardDiskFormat(16, total, perCluster); }
FatFormat FatFormat::Fat32(uint32_t total, uint8_t perCluster) { return hardDiskFormat(32, total, perCluster); }

// Rotates the sum right by one bit, then adds the next byte, modulo 256: after 'A' (0x41), 'B'
// gives 0x80 + 0x20 + 0x42 = 0xE2. The pointer must lead to 11 bytes. Long-name slots store the
// result, which ties them to their short entry.
uint8_t ShortNameChecksum(const uint8_t* name11)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

// The order of the steps matters: the FAT size must be settled before a cluster can be counted or
// a FAT entry written, and FSInfo comes last because it reports the clusters still free.
FatVolume::FatVolume(const FatFormat& format) : format_(format)
{
    FatFormat& f = format_;
    if (f.fatBits != 12 && f.fatBits != 16 && f.fatBits != 32) fail("FAT bits must be 12, 16 or 32");
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4.
    if (f.sectorsPerCluster == 0 || (f.sectorsPerCluster & (f.sectorsPerCluster - 1)))
        fail("sectors per cluster must be a power of two");
    if (f.numberOfFats == 0 || f.reservedSectors == 0) fail("a volume needs a FAT and a boot sector");
    if (f.fatBits == 32) {
        f.rootEntries = 0;
        if (f.reservedSectors < 8) fail("a FAT32 volume needs at least 8 reserved sectors");
    }
    uint32_t rootSecs = (uint32_t(f.rootEntries) * 32 + 511) / 512;
    // A FAT size set by the caller is kept. clusterCount then limits the volume to the clusters
    // that FAT can number.
    if (f.sectorsPerFat == 0) {
        // Grow the FAT until it holds an entry for every cluster left beside it.
        uint32_t spf = 1;
        // The FAT size and the cluster count depend on each other. A larger FAT leaves fewer
        // clusters to describe, so the size needed can't keep running ahead and the loop ends.
        for (;;) {
            uint64_t used = uint64_t(f.reservedSectors) + uint64_t(f.numberOfFats) * spf + rootSecs;
            if (used >= f.totalSectors) fail("the volume is too small for its FATs");
            uint64_t clusters = (f.totalSectors - used) / f.sectorsPerCluster;
            // Adds the two reserved entries and a byte for a half-used FAT12 entry, then rounds up
            // to sectors. For 32067 sectors of FAT16 with two FATs and two sectors per cluster,
            // one sector leaves 16016 clusters and asks for 63; 63 leaves 15954, still asks for
            // 63, and is taken.
            uint64_t need = ((clusters + 2) * f.fatBits / 8 + 1 + 511) / 512;
            if (need <= spf) break;
            spf = static_cast<uint32_t>(need);
        }
        f.sectorsPerFat = spf;
    }
    // Needed for a FAT size given by the caller, which skips the loop above. It also keeps the
    // subtraction in clusterCount from wrapping.
    if (dataStart() >= f.totalSectors) fail("the volume has no room for data");
    // Zero means a free cluster in the FAT and an unused entry in a directory, so the blank image
    // is already an empty volume apart from the fields set below.
    image_.assign(uint64_t(f.totalSectors) * 512, 0);

    freeClusters_ = clusterCount();
    // Entry 0 repeats the media byte below bits that are all ones: media 0xF8 gives 0xFFF8 on
    // FAT16.
    putFat(0, (f.fatBits == 32 ? 0x0FFFFF00u : f.fatBits == 16 ? 0xFF00u : 0xF00u) | f.media);
    putFat(1, endOfChain(f.fatBits));
    Directory root;
    if (f.fatBits == 32) {
        if (f.rootCluster < 2 || f.rootCluster > lastCluster()) fail("the root cluster lies outside the volume");
        // A FAT32 root is an ordinary cluster chain that can grow, so its first cluster is taken
        // here and allocation starts after it.
        putFat(f.rootCluster, endOfChain(32));
        freeClusters_ -= 1;
        root.firstCluster = f.rootCluster;
        root.chain = {f.rootCluster};
        cursor_ = f.rootCluster + 1;
    } else {
        root.fixedRoot = true;
    }
    dirs_[""] = root;
    writeBootSector();
    if (!f.label.empty()) {
        // The map holds its own copy of root, so the entry counter has to be advanced in that copy
        // for files to land after the label.
        Directory& rootDir = dirs_[""];
        format::MutableBytes e = entryAt(image_, entryByteOffset(rootDir, rootDir.nextEntry++));
        putText(e, dir::kShortName, upper(f.label));
        format::Put(e, dir::kAttributes, dir::kVolumeId);
        format::Put(e, dir::kWriteTime, time_.dosTime());
        format::Put(e, dir::kWriteDate, time_.dosDate());
    }
    writeFsInfo();
}

void FatVolume::writeBootSector()
{
    const FatFormat& f = format_;
    format::MutableBytes s(image_.data(), kSectorSize);
    bool fat32 = f.fatBits == 32;
    putText(s, boot::kOemName, f.oemName);
    format::Put(s, boot::kBytesPerSector, kSectorSize);
    format::Put(s, boot::kSectorsPerCluster, f.sectorsPerCluster);
    format::Put(s, boot::kReservedSectors, f.reservedSectors);
    format::Put(s, boot::kNumberOfFats, f.numberOfFats);
    format::Put(s, boot::kRootEntries, f.rootEntries);
    // The 16-bit field reaches 65535 sectors. A larger volume, and any FAT32 volume, stores 0
    // there and its size in the 32-bit field.
    bool small = !fat32 && f.totalSectors < 0x10000;
    format::Put(s, boot::kTotalSectors16, small ? f.totalSectors : 0);
    format::Put(s, boot::kMedia, f.media);
    format::Put(s, boot::kSectorsPerFat16, fat32 ? 0 : f.sectorsPerFat);
    format::Put(s, boot::kSectorsPerTrack, f.sectorsPerTrack);
    format::Put(s, boot::kHeads, f.heads);
    format::Put(s, boot::kHiddenSectors, f.hiddenSectors);
    format::Put(s, boot::kTotalSectors32, small ? 0 : f.totalSectors);
    if (fat32) {
        format::Put(s, boot::kSectorsPerFat32, f.sectorsPerFat);
        format::Put(s, boot::kExtendedFlags32, 0);  // FATs mirrored
        format::Put(s, boot::kVersion32, 0);        // version 0.0
        format::Put(s, boot::kRootCluster32, f.rootCluster);
        format::Put(s, boot::kFsInfoSector32, kFsInfoSector);
        format::Put(s, boot::kBackupBootSector32, kBackupBootSector);
    }
    // The extended fields: after the FAT32 fields, or right after the common
    // ones on 12- and 16-bit volumes.
    struct Extension {
        format::Field driveNumber, bootSignature, volumeId, volumeLabel, fileSystemType;
    };
    const Extension x = fat32 ? Extension{boot::kDriveNumber32, boot::kBootSignature32, boot::kVolumeId32,
                                          boot::kVolumeLabel32, boot::kFileSystemType32}
                              : Extension{boot::kDriveNumber16, boot::kBootSignature16, boot::kVolumeId16,
                                          boot::kVolumeLabel16, boot::kFileSystemType16};
    format::Put(s, x.driveNumber, f.driveNumber);
    format::Put(s, x.bootSignature, boot::kExtendedBootSignature);
    format::Put(s, x.volumeId, f.volumeId);
    // The label is also the first root directory entry, written by the constructor; both come from
    // the same format field.
    putText(s, x.volumeLabel, f.label.empty() ? "NO NAME" : upper(f.label));
    putText(s, x.fileSystemType, fat32 ? "FAT32" : f.fatBits == 16 ? "FAT16" : "FAT12");
    // Boot code right after the parameter block: a message and a halt, where
    // a system would load.
    std::size_t code = x.fileSystemType.end();
    static const uint8_t kHalt[] = {0xFA, 0xF4, 0xEB, 0xFD};  // cli; hlt; jmp back
    std::copy(std::begin(kHalt), std::end(kHalt), s.begin() + code);
    static const char kText[] = "This is not a bootable disk.";
    // The text starts 8 bytes in, clear of the four halt bytes, and is copied without its
    // terminating zero.
    std::copy(kText, kText + sizeof kText - 1, s.begin() + code + 8);
    // jmp short to the code; nop.
    format::MutableBytes jump = format::Slice(s, boot::kJump);
    jump[0] = 0xEB;
    // The distance counts from the end of the two-byte jump: code at byte 62 on FAT12 and FAT16
    // gives 0x3C, at byte 90 on FAT32 gives 0x58.
    jump[1] = static_cast<uint8_t>(code - 2);
    jump[2] = 0x90;
    format::Put(s, boot::kSignature, boot::kSignatureValue);
    // Copied last so that the backup has all fields and the signature. setBootField changes sector
    // 0 alone, so the two differ after it.
    if (fat32) std::copy(s.begin(), s.end(), image_.begin() + kBackupBootSector * kSectorSize);
}

// Has to run after each change that takes or frees clusters; addEntry, remove and fillDirectory
// end with it. setFatEntry and the chain-breaking calls don't, so the stored count then keeps its
// old value.
void FatVolume::writeFsInfo()
{
    if (format_.fatBits != 32) return;
    for (uint32_t sector : {kFsInfoSector, kBackupBootSector + kFsInfoSector}) {
        format::MutableBytes p(image_.data() + sector * kSectorSize, kSectorSize);
        std::fill(p.begin(), p.end(), uint8_t{0});
        format::Put(p, fsinfo::kLeadSignature, fsinfo::kLeadSignatureValue);
        format::Put(p, fsinfo::kStructSignature, fsinfo::kStructSignatureValue);
        format::Put(p, fsinfo::kFreeCount, freeClusters_);
        uint32_t next = fsinfo::kUnknown;
        // The search runs from the allocation cursor to the last cluster without wrapping. If
        // nothing is free there, the hint stays at the unknown value even when lower clusters are
        // free.
        for (uint32_t c = cursor_; c <= lastCluster(); ++c)
            if (fatEntry(c) == 0) {
                next = c;
                break;
            }
        format::Put(p, fsinfo::kNextFree, next);
        format::Put(p, fsinfo::kTrailSignature, fsinfo::kTrailSignatureValue);
    }
}

quarnel::FatKind FatVolume::fatKind() const { return format_.fatBits == 12 ? kFat12 : format_.fatBits == 16 ? kFat16 : kFat32; }

// The volume is laid out as reserved sectors, FAT copies, fixed root and data, and each start
// builds on the one before. One reserved sector, two FATs of 63 sectors and 512 root entries put
// the FATs at 1 and 64, the root at 127 and the data at 159.
uint32_t FatVolume::fatStart(unsigned copy) const { return format_.reservedSectors + copy * format_.sectorsPerFat; }

// The copy after the last one would start where the FATs end.
uint32_t FatVolume::rootStart() const { return fatStart(format_.numberOfFats); }

// Zero on FAT32, as the constructor clears the root entry count, so the data follows the FATs
// directly.
uint32_t FatVolume::rootSectors() const { return (uint32_t(format_.rootEntries) * 32 + 511) / 512; }

uint32_t FatVolume::dataStart() const { return rootStart() + rootSectors(); }

// Cluster numbers start at 2. A smaller number would wrap in the unsigned subtraction, so callers
// pass numbers from a chain.
uint32_t FatVolume::clusterSector(uint32_t cluster) const
{
    return dataStart() + (cluster - 2) * format_.sectorsPerCluster;
}

uint32_t FatVolume::clusterCount() const
{
    uint32_t count = (format_.totalSectors - dataStart()) / format_.sectorsPerCluster;
    // No more clusters than the FAT has entries for.
    uint64_t entries = uint64_t(format_.sectorsPerFat) * 512 * 8 / format_.fatBits;
    // Two FAT entries belong to no cluster: 63 sectors of FAT16 hold 16128 entries and number at
    // most 16126 clusters.
    return static_cast<uint32_t>(std::min<uint64_t>(count, entries - 2));
}

// Numbering starts at 2, so 15954 clusters end with number 15955.
uint32_t FatVolume::lastCluster() const { return clusterCount() + 1; }

// A cluster beyond the FAT reads as 0, the same as a free one, so callers that need the difference
// must compare with lastCluster.
uint32_t FatVolume::fatEntry(uint32_t cluster, unsigned copy) const
{
    uint64_t fatBytes = uint64_t(format_.sectorsPerFat) * 512;
    format::Bytes fat(image_.data() + uint64_t(fatStart(copy)) * 512, fatBytes);
    switch (format_.fatBits) {
    case 12: {
        // Two FAT12 entries share three bytes. Cluster 4 is the low 12 bits of the word at byte 6,
        // cluster 5 the high 12 bits of the word at byte 7.
        uint64_t at = uint64_t(cluster) * 3 / 2;
        if (at + 2 > fatBytes) return 0;
        uint16_t word = format::Le16(fat, at);
        return (cluster & 1) ? word >> 4 : word & 0xFFF;
    }
    case 16:
        return uint64_t(cluster) * 2 + 2 > fatBytes ? 0 : format::Le16(fat, uint64_t(cluster) * 2);
    default:
        return uint64_t(cluster) * 4 + 4 > fatBytes ? 0 : format::Le32(fat, uint64_t(cluster) * 4) & 0x0FFFFFFF;
    }
}

// Changes a single copy, so the FATs can be made to disagree; putFat is the one that keeps them
// equal.
void FatVolume::putFatCopy(unsigned copy, uint32_t cluster, uint32_t value)
{
    if (copy >= format_.numberOfFats) fail("no FAT copy " + std::to_string(copy));
    uint64_t fatBytes = uint64_t(format_.sectorsPerFat) * 512;
    format::MutableBytes fat(image_.data() + uint64_t(fatStart(copy)) * 512, fatBytes);
    switch (format_.fatBits) {
    case 12: {
        uint64_t at = uint64_t(cluster) * 3 / 2;
        if (at + 2 > fatBytes) fail("cluster " + std::to_string(cluster) + " has no FAT entry");
        uint16_t word = format::Le16(fat, at);
        // The word also holds four bits of the neighbouring entry, which must survive. For an odd
        // cluster, 0xABC is stored as 0xABC0 plus the old low nibble.
        word = (cluster & 1) ? static_cast<uint16_t>((value << 4) | (word & 0x000F))
                             : static_cast<uint16_t>((word & 0xF000) | (value & 0x0FFF));
        format::PutLe(fat, at, 2, word);
        return;
    }
    case 16:
        if (uint64_t(cluster) * 2 + 2 > fatBytes) fail("cluster " + std::to_string(cluster) + " has no FAT entry");
        format::PutLe(fat, uint64_t(cluster) * 2, 2, value);
        return;
    default: {
        uint64_t at = uint64_t(cluster) * 4;
        if (at + 4 > fatBytes) fail("cluster " + std::to_string(cluster) + " has no FAT entry");
        // The top nibble is reserved: kept as it was (0 after formatting).
        format::PutLe(fat, at, 4, (value & 0x0FFFFFFF) | (format::Le32(fat, at) & 0xF0000000));
        return;
    }
    }
}

// Doesn't adjust freeClusters_; a caller that takes or frees a cluster does so itself.
void FatVolume::putFat(uint32_t cluster, uint32_t value)
{
    for (unsigned i = 0; i < format_.numberOfFats; ++i) putFatCopy(i, cluster, value);
}

// Returns clusters that are already linked in the FAT, ended and zeroed. The FAT is left alone
// until the whole chain is found, so a failed search changes nothing.
std::vector<uint32_t> FatVolume::allocate(uint64_t count, uint32_t from, uint32_t stride)
{
    std::vector<uint32_t> chain;
    if (count == 0) return chain;
    if (count > freeClusters_) fail("the volume is full");
    uint32_t last = lastCluster();
    // A start below 2 names no data cluster and means to go on from the cursor.
    uint32_t c = from >= 2 ? from : cursor_;
    if (stride == 0) stride = 1;
    bool wrapped = false;
    // The stride applies after a hit, while a taken cluster moves the search by one: from 10 with
    // stride 2 and 12 in use, the chain is 10, 13, 15.
    while (chain.size() < count) {
        // The search may start over at cluster 2 once. Passing the end a second time means the
        // request can't be met.
        if (c > last) {
            if (wrapped) fail("the volume has no room for " + std::to_string(count) + " clusters in that order");
            wrapped = true;
            c = 2;
        }
        if (fatEntry(c) == 0) {
            chain.push_back(c);
            c += stride;
        } else {
            ++c;
        }
    }
    for (std::size_t i = 0; i < chain.size(); ++i)
        putFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : endOfChain(format_.fatBits));
    // A freed cluster still holds old data. Zeroing leaves clean slack after a short file and
    // makes a directory's new cluster read as unused entries.
    for (uint32_t k : chain) std::memset(&image_[uint64_t(clusterSector(k)) * 512], 0, clusterBytes());
    freeClusters_ -= static_cast<uint32_t>(count);
    // The cursor moves on past the chain and remove doesn't set it back, so the data of deleted
    // files tends to last until the search wraps.
    cursor_ = chain.back() + 1 > last ? 2 : chain.back() + 1;
    return chain;
}

// This is more than a lookup: an index past the end of a clustered directory makes the directory
// grow. The caller has to refresh FSInfo afterwards.
uint64_t FatVolume::entryByteOffset(Directory& dir, uint32_t index)
{
    if (dir.fixedRoot) {
        if (index >= format_.rootEntries) fail("the root directory is full");
        return uint64_t(rootStart()) * 512 + uint64_t(index) * 32;
    }
    uint32_t perCluster = clusterBytes() / 32;
    // With 512-byte clusters 16 entries fit, so index 16 needs a second cluster.
    while (index / perCluster >= dir.chain.size()) {
        uint32_t next = allocate(1, 0, 1)[0];
        // allocate has marked the new cluster as the end of a chain; linking the old last cluster
        // to it completes the extension.
        putFat(dir.chain.back(), next);
        dir.chain.push_back(next);
    }
    return uint64_t(clusterSector(dir.chain[index / perCluster])) * 512 + uint64_t(index % perCluster) * 32;
}

FatVolume::Directory& FatVolume::directoryFor(const std::string& key)
{
    auto it = dirs_.find(key);
    if (it == dirs_.end()) fail("no directory '" + key + "'");
    return it->second;
}

// For "Docs/Pictures/a.bmp" this makes DOCS, then DOCS/PICTURES, and returns the latter. A path
// with a single segment returns the empty key of the root.
std::string FatVolume::ensureParents(const std::string& path)
{
    std::vector<std::string> parts = segments(path);
    if (parts.empty()) fail("an entry needs a name");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string key = upper(join(parts, i));
        if (!dirs_.count(key)) {
            if (entries_.count(key) && !entries_.at(key).directory) fail("'" + join(parts, i) + "' is a file");
            // mkdir comes back into this method with the shorter path. Its parents exist by then,
            // as the loop works from the root down.
            mkdir(join(parts, i));
        }
    }
    return upper(join(parts, parts.size() - 1));
}

FatVolume& FatVolume::mkdir(const std::string& path, const EntryOptions& options)
{
    return addEntry(path, nullptr, 0, true, options);
}

FatVolume& FatVolume::file(const std::string& path, const std::string& contents, const EntryOptions& options)
{
    return addEntry(path, reinterpret_cast<const uint8_t*>(contents.data()), contents.size(), false, options);
}

FatVolume& FatVolume::file(const std::string& path, const Bytes& contents, const EntryOptions& options)
{
    return addEntry(path, contents.data(), contents.size(), false, options);
}

// The filled buffer is needed for this call alone, because addEntry copies the bytes into the
// image.
FatVolume& FatVolume::fileOfSize(const std::string& path, uint64_t size, uint8_t fill, const EntryOptions& options)
{
    Bytes contents(size, fill);
    return addEntry(path, contents.data(), size, false, options);
}

// Files and directories both come through here: parents first, then the short name, the data
// clusters, the long-name slots with the short entry behind them, a directory's two dot entries,
// and last the records that remove and the lookups use.
FatVolume& FatVolume::addEntry(const std::string& path, const uint8_t* data, uint64_t size, bool directory,
                               const EntryOptions& options)
{
    std::string parentKey = ensureParents(path);
    std::vector<std::string> parts = segments(path);
    const std::string name = parts.back();
    const std::string key = upper(join(parts, parts.size()));
    if (entries_.count(key) && dirs_.count(entries_.at(key).parent)) {
        const Entry& old = entries_.at(key);
        // remove keeps its record and marks the stored entry, so a deleted name may be added again
        // and its record is then replaced.
        if (image_[old.shortOffset] != dir::kDeleted) fail("'" + path + "' exists already");
    }
    if (name == "." || name == "..") fail("'" + name + "' is no entry name");
    // The size field of an entry has 32 bits.
    if (size > 0xFFFFFFFFull) fail("a file holds at most 4 GiB - 1");
    Directory& parent = directoryFor(parentKey);

    // The short name, and whether long-name slots go with it.
    std::string shortName;
    // Tested in upper case, so "readme.txt" gets the short name README.TXT without a tail; its own
    // spelling is kept in a long-name slot.
    bool plain = isPlainShortName(upper(name));
    if (!options.shortName.empty()) {
        shortName = parseShortName(options.shortName);
    } else if (plain) {
        shortName = parseShortName(upper(name));
    }
    // Reached when the name doesn't fit 8.3 or when its short form is taken in this directory. A
    // short name the caller asked for isn't replaced by another one.
    if (shortName.empty() || parent.shortNames.count(shortName)) {
        if (!options.shortName.empty()) fail("the short name '" + options.shortName + "' is taken");
        std::string ext, base = basisName(name, &ext);
        if (base.empty()) base = "_";
        std::string e = ext;
        e.resize(3, ' ');
        // Remembers the next number for each base and extension, so a directory with many similar
        // names isn't searched from ~1 each time.
        int& next = parent.nextTail[base + "." + e];
        // The largest tail, ~9999999, takes all eight characters of the base.
        for (int n = std::max(next, 1); n < 10000000; ++n) {
            std::string tail = "~" + std::to_string(n);
            // The base gives way to the tail: LONGFILE becomes LONGFI~1 and, from ten on,
            // LONGF~10.
            std::string candidate = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail;
            candidate.resize(8, ' ');
            if (!parent.shortNames.count(candidate + e)) {
                shortName = candidate + e;
                next = n + 1;
                break;
            }
        }
        if (shortName.empty()) fail("no short name left for '" + name + "'");
    }
    bool longName = options.longName == EntryOptions::LongName::Always ||
                    (options.longName == EntryOptions::LongName::Auto && !(plain && upper(name) == name));
    std::vector<uint16_t> chars = toUtf16(name);
    if (longName && chars.size() > 255) fail("a long name holds at most 255 characters");
    // Rounds up to slots of 13 characters: a name of 26 needs (26 + 12) / 13 = 2, one of 27 needs
    // 3.
    uint32_t slots =
        longName ? static_cast<uint32_t>((chars.size() + kCharactersPerSlot - 1) / kCharactersPerSlot) : 0;

    // The data's clusters, then the entries (a directory's growth may take a
    // cluster after the data's).
    uint64_t clusterCountNeeded = directory ? 1 : (size + clusterBytes() - 1) / clusterBytes();
    // An empty file asks for no cluster and gets an empty chain, which is stored as start cluster
    // 0. A directory begins with one.
    std::vector<uint32_t> chain = allocate(clusterCountNeeded, options.firstCluster, options.clusterStride);
    for (std::size_t i = 0; i < chain.size() && data; ++i) {
        uint64_t at = uint64_t(i) * clusterBytes();
        // The last cluster takes what is left: 1800 bytes in 512-byte clusters fill three and put
        // 264 in the fourth.
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(clusterBytes(), size - at));
        std::memcpy(&image_[uint64_t(clusterSector(chain[i])) * 512], data + at, n);
    }

    Timestamp t = options.hasTime ? options.time : time_;
    const uint8_t checksum = ShortNameChecksum(reinterpret_cast<const uint8_t*>(shortName.data()));
    uint32_t first = parent.nextEntry;
    // A fixed root can't grow, so room for the whole run is checked before the first slot is
    // written. Other directories are extended by entryByteOffset as needed.
    if (parent.fixedRoot && first + slots + 1 > format_.rootEntries) fail("the root directory is full");
    for (uint32_t k = 0; k < slots; ++k) {
        uint32_t ordinal = slots - k;  // the last part is stored first
        format::MutableBytes e = entryAt(image_, entryByteOffset(parent, first + k));
        std::fill(e.begin(), e.end(), uint8_t{0});
        // The flag marks the highest part, which comes first on disk: two slots are stored as
        // 0x42, then 0x01.
        format::Put(e, dir::kOrder, ordinal | (ordinal == slots ? dir::kLastLongNamePart : 0));
        format::Put(e, dir::kAttributes, dir::kLongName);
        format::Put(e, dir::kChecksum, checksum);
        for (std::size_t j = 0; j < kCharactersPerSlot; ++j) {
            std::size_t at = (ordinal - 1) * kCharactersPerSlot + j;
            // One zero ends the name and 0xFFFF fills the rest. A name that fills its last slot
            // exactly, such as one of 26 characters, gets neither.
            uint16_t ch = at < chars.size() ? chars[at] : at == chars.size() ? 0x0000 : 0xFFFF;
            format::PutLe(e, dir::kNameCharacterOffsets[j], 2, ch);
        }
    }
    // The short entry must follow its slots directly, as readers connect them by position and
    // checksum.
    uint64_t shortOffset = entryByteOffset(parent, first + slots);
    format::MutableBytes e = entryAt(image_, shortOffset);
    std::fill(e.begin(), e.end(), uint8_t{0});
    putText(e, dir::kShortName, shortName);
    format::MutableBytes stored = format::Slice(e, dir::kName);
    if (stored[0] == dir::kDeleted) stored[0] = dir::kDeletedAlias;  // a name starting with 0xE5 is stored as 0x05
    // 0xFF in the options means that no attributes were given.
    format::Put(e, dir::kAttributes,
                options.attributes != 0xFF ? options.attributes : directory ? dir::kDirectory : dir::kArchive);
    format::Put(e, dir::kCreateTime, t.dosTime());
    format::Put(e, dir::kCreateDate, t.dosDate());
    format::Put(e, dir::kAccessDate, t.dosDate());
    uint32_t start = chain.empty() ? 0 : chain.front();
    // The upper half of the start cluster exists on FAT32 only; FAT12 and FAT16 numbers fit in the
    // low field.
    format::Put(e, dir::kClusterHigh, format_.fatBits == 32 ? start >> 16 : 0);
    format::Put(e, dir::kWriteTime, t.dosTime());
    format::Put(e, dir::kWriteDate, t.dosDate());
    format::Put(e, dir::kClusterLow, start);
    // A directory stores size 0, and its extent follows from its chain.
    format::Put(e, dir::kFileSize, directory ? 0 : size);
    // The counter moves forward only, so the slots of deleted entries aren't handed out again and
    // stay readable.
    parent.nextEntry = first + slots + 1;
    parent.shortNames.insert(shortName);

    if (directory) {
        Directory sub;
        sub.firstCluster = start;
        sub.chain = chain;
        // Entries 0 and 1 are the dot entries written below.
        sub.nextEntry = 2;
        // A ".." entry that leads to the root holds 0, even on FAT32 where the root has a real
        // cluster number.
        uint32_t parentCluster = parentKey.empty() ? 0 : parent.firstCluster;
        uint64_t dot = uint64_t(clusterSector(start)) * 512;
        for (int i = 0; i < 2; ++i) {
            format::MutableBytes d = entryAt(image_, dot + dir::kEntrySize * i);
            putText(d, dir::kShortName, i == 0 ? "." : "..");
            format::Put(d, dir::kAttributes, dir::kDirectory);
            uint32_t c = i == 0 ? start : parentCluster;
            format::Put(d, dir::kCreateTime, t.dosTime());
            format::Put(d, dir::kCreateDate, t.dosDate());
            format::Put(d, dir::kAccessDate, t.dosDate());
            format::Put(d, dir::kClusterHigh, format_.fatBits == 32 ? c >> 16 : 0);
            format::Put(d, dir::kWriteTime, t.dosTime());
            format::Put(d, dir::kWriteDate, t.dosDate());
            format::Put(d, dir::kClusterLow, c);
        }
        dirs_[key] = sub;
    }
    Entry entry;
    entry.parent = parentKey;
    entry.firstIndex = first;
    entry.slots = slots;
    entry.shortOffset = shortOffset;
    entry.shortName = shortName;
    entry.chain = chain;
    entry.directory = directory;
    entries_[key] = entry;
    writeFsInfo();
    return *this;
}

// Deletes the way DOS does, leaving the data in place. The record stays in entries_, so clusters,
// entryOffset and shortName still answer for the deleted path.
FatVolume& FatVolume::remove(const std::string& path)
{
    const std::string key = upper(join(segments(path), segments(path).size()));
    auto it = entries_.find(key);
    if (it == entries_.end() || image_[it->second.shortOffset] == dir::kDeleted)
        fail("no entry '" + path + "' to delete");
    if (it->second.directory) {
        // The directory's contents go first, deepest first.
        std::vector<std::string> inside;
        // The slash in the prefix keeps DOCS2 out when DOCS is deleted.
        for (const auto& [k, e] : entries_)
            if (k.rfind(key + "/", 0) == 0 && image_[e.shortOffset] != dir::kDeleted) inside.push_back(k);
        // More slashes mean deeper. An entry has to go while its parent is still in dirs_, because
        // marking its slots looks the parent up there.
        std::sort(inside.begin(), inside.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
        });
        for (const auto& k : inside) remove(k);
    }
    Entry& e = entries_.at(key);
    // The recorded chain dates from the directory's creation and lacks later growth; without this
    // the added clusters would stay allocated.
    if (e.directory) e.chain = dirs_.at(key).chain;  // with the clusters it grew by
    Directory& parent = directoryFor(e.parent);
    // The range includes the short entry after the slots. Only the first byte of each changes, so
    // start cluster, size and the rest of the name remain for an undelete.
    for (uint32_t k = 0; k <= e.slots; ++k) image_[entryByteOffset(parent, e.firstIndex + k)] = dir::kDeleted;
    for (uint32_t c : e.chain) putFat(c, 0);
    freeClusters_ += static_cast<uint32_t>(e.chain.size());
    parent.shortNames.erase(e.shortName);
    if (e.directory) dirs_.erase(key);
    writeFsInfo();
    return *this;
}

// Brings the next entry to a chosen index and does nothing if the directory is already that far.
// With 16 entries per cluster, index 15 makes a name with one long slot straddle two clusters.
FatVolume& FatVolume::fillDirectory(const std::string& dirPath, uint32_t nextEntryIndex)
{
    Directory& directory = directoryFor(upper(join(segments(dirPath), segments(dirPath).size())));
    while (directory.nextEntry < nextEntryIndex) {
        format::MutableBytes e = entryAt(image_, entryByteOffset(directory, directory.nextEntry));
        putText(e, dir::kShortName, "\xE5" "ILLER  TMP");  // FILLER.TMP, deleted
        format::Put(e, dir::kAttributes, dir::kArchive);
        format::Put(e, dir::kWriteTime, time_.dosTime());
        format::Put(e, dir::kWriteDate, time_.dosDate());
        ++directory.nextEntry;
    }
    writeFsInfo();
    return *this;
}

// Writes the value to all FAT copies as given, with no change to the free count or the recorded
// chains.
FatVolume& FatVolume::setFatEntry(uint32_t cluster, uint32_t value)
{
    putFat(cluster, value);
    return *this;
}

FatVolume& FatVolume::loopChain(const std::string& path)
{
    const Entry e = entry(path);
    if (e.chain.empty()) fail("'" + path + "' has no clusters");
    // The last cluster leads back to the first; a file of one cluster then points to itself.
    putFat(e.chain.back(), e.chain.front());
    return *this;
}

FatVolume& FatVolume::chainPastEnd(const std::string& path, uint32_t value)
{
    const Entry e = entry(path);
    if (e.chain.empty()) fail("'" + path + "' has no clusters");
    // Zero picks the first number beyond the volume's last cluster. Another value is written
    // unchecked.
    putFat(e.chain.back(), value ? value : lastCluster() + 1);
    return *this;
}

FatVolume& FatVolume::setBootField(BootField field, uint32_t value)
{
    // In the order of BootField.
    static constexpr format::Field kFields[] = {
        boot::kBytesPerSector, boot::kSectorsPerCluster, boot::kReservedSectors, boot::kNumberOfFats,
        boot::kRootEntries,    boot::kTotalSectors16,    boot::kSectorsPerFat16, boot::kSectorsPerTrack,
        boot::kHeads,          boot::kHiddenSectors,     boot::kTotalSectors32,  boot::kSectorsPerFat32,
        boot::kRootCluster32,
    };
    // The boot sector starts the image, so its field offsets apply directly. format_ keeps the
    // real geometry, and later calls go on working with it.
    format::Put(image_, kFields[static_cast<int>(field)], value);
    return *this;
}

FatVolume& FatVolume::poke(uint64_t byteOffset, const Bytes& bytes)
{
    // Subtracting from the image size avoids the overflow that byteOffset plus the length could
    // run into.
    if (byteOffset > image_.size() || bytes.size() > image_.size() - byteOffset) fail("poke past the volume");
    std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<long>(byteOffset));
    return *this;
}

// Returns a copy, and finds a path in any ASCII case. The root has no entry of its own, so asking
// for it fails.
FatVolume::Entry FatVolume::entry(const std::string& path) const
{
    std::string key = upper(join(segments(path), segments(path).size()));
    auto it = entries_.find(key);
    if (it == entries_.end()) fail("no entry '" + path + "'");
    Entry e = it->second;
    // A directory's chain is the one it has now, with the clusters it grew by.
    auto dir = dirs_.find(key);
    // A removed directory is no longer in dirs_; it keeps the chain that remove stored in its
    // record.
    if (e.directory && dir != dirs_.end()) e.chain = dir->second.chain;
    return e;
}

// An empty file gives 0, the value its directory entry holds.
uint32_t FatVolume::firstCluster(const std::string& path) const
{
    const Entry e = entry(path);
    return e.chain.empty() ? 0 : e.chain.front();
}

std::vector<uint32_t> FatVolume::clusters(const std::string& path) const { return entry(path).chain; }

// Counts bytes from the start of the volume and leads to the short entry, not to the long-name
// slots before it.
uint64_t FatVolume::entryOffset(const std::string& path) const { return entry(path).shortOffset; }

// Gives the 11 padded bytes without a dot, such as "README  TXT".
std::string FatVolume::shortName(const std::string& path) const { return entry(path).shortName; }

}  // namespace quarnel::imaging
