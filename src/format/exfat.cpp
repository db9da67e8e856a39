// exFAT decoders: boot region checks, the up-case table, checksums, name
// hash, timestamps and the entry sets of a directory.
#include "format/exfat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace quarnel::format {

using namespace exfat;

// The size test runs first, so a short or empty span answers false before the name is read.
// CheckExfatRegions relies on that when it passes an empty span for a region it does not have.
bool IsExfatBootSector(Bytes sector)
{
    return sector.size() >= kSectorSize && Text(sector, kFileSystemName) == kName;
}

// Copies the fields as stored and checks none of them, so a caller must test ranges before
// computing with them. The two shift fields stay exponents: a bytesPerSectorShift of 9 means 1 <<
// 9 = 512 bytes.
ExfatBoot ReadExfatBoot(Bytes s)
{
    ExfatBoot b;
    b.partitionOffset = Get(s, kPartitionOffset);
    b.volumeLength = Get(s, kVolumeLength);
    b.fatOffset = static_cast<uint32_t>(Get(s, kFatOffset));
    b.fatLength = static_cast<uint32_t>(Get(s, kFatLength));
    b.clusterHeapOffset = static_cast<uint32_t>(Get(s, kClusterHeapOffset));
    b.clusterCount = static_cast<uint32_t>(Get(s, kClusterCount));
    b.rootCluster = static_cast<uint32_t>(Get(s, kRootCluster));
    b.serialNumber = static_cast<uint32_t>(Get(s, kSerialNumber));
    b.revision = static_cast<uint16_t>(Get(s, kRevision));
    b.volumeFlags = static_cast<uint16_t>(Get(s, kVolumeFlags));
    b.bytesPerSectorShift = static_cast<uint8_t>(Get(s, kBytesPerSectorShift));
    b.sectorsPerClusterShift = static_cast<uint8_t>(Get(s, kSectorsPerClusterShift));
    b.numberOfFats = static_cast<uint8_t>(Get(s, kNumberOfFats));
    b.driveSelect = static_cast<uint8_t>(Get(s, kDriveSelect));
    b.percentInUse = static_cast<uint8_t>(Get(s, kPercentInUse));
    b.signature = static_cast<uint16_t>(Get(s, kBootSignature));
    return b;
}

// Rotates the 32-bit sum right by one bit, then adds the next byte, wrapping on overflow, so the
// order of the bytes counts. Bytes 01 02 give 1, then 0x80000000 + 0 + 2 = 0x80000002.
uint32_t ExfatBootChecksum(Bytes region, std::size_t bytesPerSector)
{
    const std::size_t length = bytesPerSector * kChecksummedSectors;
    if (bytesPerSector == 0 || region.size() < length) return 0;
    uint32_t checksum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Bytes 106, 107 and 112 are skipped outright, without even the rotation; feeding them in
        // as zeros would give a different sum.
        if (i == kVolumeFlags.offset || i == kVolumeFlags.offset + 1 || i == kPercentInUse.offset) continue;
        checksum = ((checksum & 1) ? 0x80000000u : 0) + (checksum >> 1) + region[i];
    }
    return checksum;
}

bool ExfatChecksumSectorMatches(Bytes region, std::size_t bytesPerSector)
{
    const std::size_t at = bytesPerSector * kChecksummedSectors;
    // This asks for all 12 sectors before the sum is taken. ExfatBootChecksum answers 0 for a
    // short span, and that 0 must not be compared as if it were a real checksum.
    if (bytesPerSector < 4 || region.size() < at + bytesPerSector) return false;
    const uint32_t checksum = ExfatBootChecksum(region, bytesPerSector);
    for (std::size_t i = 0; i < bytesPerSector; i += 4)
        if (Le32(region, at + i) != checksum) return false;
    return true;
}

ExfatRegionCheck CheckExfatRegions(Bytes sectors)
{
    ExfatRegionCheck c;
    const std::size_t regionBytes = std::size_t(kRegionSectors) * kSectorSize;
    // Each region is sized on its own, so a span of 12 to 23 sectors still has its main region
    // checked while the backup stays empty and fails its tests.
    Bytes main = sectors.size() >= regionBytes ? sectors.first(regionBytes) : Bytes{};
    Bytes backup = sectors.size() >= 2 * regionBytes ? sectors.subspan(regionBytes, regionBytes) : Bytes{};
    c.mainIsExfat = IsExfatBootSector(main);
    c.mainChecksumOk = c.mainIsExfat && ExfatChecksumSectorMatches(main, kSectorSize);
    c.backupIsExfat = IsExfatBootSector(backup);
    c.backupChecksumOk = c.backupIsExfat && ExfatChecksumSectorMatches(backup, kSectorSize);
    // VolumeFlags and PercentInUse change in the main region alone; the
    // checksum leaves them out, and so does the comparison.
    c.backupEqualsMain = !main.empty() && !backup.empty();
    // The loop condition tests the flag too, so the first differing byte ends the comparison and a
    // later equal byte cannot turn the flag true again.
    for (std::size_t i = 0; c.backupEqualsMain && i < main.size(); ++i) {
        if (i == kVolumeFlags.offset || i == kVolumeFlags.offset + 1 || i == kPercentInUse.offset) continue;
        c.backupEqualsMain = main[i] == backup[i];
    }
    // A sound main region always wins. When both regions fail this stays false, so false alone
    // does not mean that the main region is good.
    c.usedBackup = !(c.mainIsExfat && c.mainChecksumOk) && c.backupChecksumOk;
    return c;
}

// Here c is the code unit that the next table value belongs to, and map_ never grows past c. Units
// FFFF 0061 0041 move c to 0x61, fill map_ with 0 to 0x60 as themselves, then set map_[0x61] =
// 0x41. A run at the end adds nothing to map_, since upper() returns units past it unchanged.
ExfatUpcase ExfatUpcase::FromTable(Bytes table)
{
    // Every code unit as its own upper case, copied from where a run skips.
    static const std::vector<uint16_t> identity = [] {
        std::vector<uint16_t> all(65536);
        for (uint32_t c = 0; c < all.size(); ++c) all[c] = static_cast<uint16_t>(c);
        return all;
    }();
    ExfatUpcase u;
    const std::size_t units = table.size() / 2;
    uint32_t c = 0;
    for (std::size_t i = 0; i < units && c < 65536; ++i) {
        uint16_t unit = Le16(table, i * 2);
        // A 0xFFFF in the last place has no count after it, so it is taken as a plain mapping,
        // which is how a full table ends with U+FFFF mapped to itself.
        if (unit == 0xFFFF && i + 1 < units) {
            // A run of code units that are their own upper case.
            c += Le16(table, (i + 1) * 2);
            ++i;
            continue;
        }
        // The units a run skipped before this one are their own.
        if (u.map_.size() < c) u.map_.insert(u.map_.end(), identity.begin() + u.map_.size(), identity.begin() + c);
        u.map_.push_back(unit);
        ++c;
    }
    return u;
}

// The sum covers the table as stored, with its runs still compressed, so it takes the raw bytes
// and not an expanded map.
uint32_t ExfatUpcase::TableChecksum(Bytes table)
{
    uint32_t checksum = 0;
    for (uint8_t b : table) checksum = ((checksum & 1) ? 0x80000000u : 0) + (checksum >> 1) + b;
    return checksum;
}

// The 16-bit form of the rotate-and-add sum. Bytes 2 and 3 hold the stored result, so they are
// skipped; the span must therefore begin at the primary entry.
uint16_t ExfatSetChecksum(Bytes entries)
{
    uint16_t checksum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == kSetChecksum.offset || i == kSetChecksum.offset + 1) continue;
        checksum = static_cast<uint16_t>(((checksum & 1) ? 0x8000u : 0) + (checksum >> 1) + entries[i]);
    }
    return checksum;
}

// Each unit is up-cased first, so names that differ only in case hash alike under the same table.
// The low byte goes in before the high one: 0x0041 gives 0x41, then 0x8000 + 0x20 + 0 = 0x8020.
uint16_t ExfatNameHash(const std::vector<uint16_t>& name, const ExfatUpcase& upcase)
{
    uint16_t hash = 0;
    for (uint16_t unit : name) {
        const uint16_t u = upcase.upper(unit);
        for (uint8_t b : {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)})
            hash = static_cast<uint16_t>(((hash & 1) ? 0x8000u : 0) + (hash >> 1) + b);
    }
    return hash;
}

std::string ExfatTimeText(const ExfatTime& t)
{
    if (t.stamp == 0) return {};
    // The stamp counts seconds in twos, and tenMs (0 to 199) supplies the odd second and the
    // hundredths. A field of 4 with tenMs 137 gives 8 + 1 = 9 seconds and .37; larger tenMs values
    // are held at 199.
    const unsigned seconds = (t.stamp & 0x1F) * 2 + std::min<unsigned>(t.tenMs, 199) / 100;
    const unsigned hundredths = std::min<unsigned>(t.tenMs, 199) % 100;
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%02u", 1980 + (t.stamp >> 25),
                  (t.stamp >> 21) & 0x0F, (t.stamp >> 16) & 0x1F, (t.stamp >> 11) & 0x1F, (t.stamp >> 5) & 0x3F,
                  seconds, hundredths);
    std::string out = text;
    // Bit 7 marks the offset as valid; without it the text ends after the local time.
    if (t.utcOffset & 0x80) {
        // Seven bits, signed, in steps of 15 minutes.
        int quarters = t.utcOffset & 0x7F;
        // Sign-extends the seven bits: 0x84 holds 4 quarters, +01:00, while 0xEC holds 108 - 128 =
        // -20 quarters, -05:00.
        if (quarters >= 64) quarters -= 128;
        const int minutes = quarters * 15;
        // The sign is printed apart from the digits, because -30 / 60 is 0 and would lose it.
        const int a = minutes < 0 ? -minutes : minutes;
        std::snprintf(text, sizeof text, " UTC%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
        out += text;
    }
    return out;
}

namespace {

uint8_t entryType(Bytes dir, std::size_t index)
{
    return Le8(dir, index * kEntrySize);
}

// The index counts entries, not bytes: entry 3 starts at byte 96. An entry that does not fit in
// the span comes back empty.
Bytes entryAt(Bytes dir, std::size_t index)
{
    const std::size_t at = index * kEntrySize;
    return Holds(dir, at, kEntrySize) ? dir.subspan(at, kEntrySize) : Bytes{};
}

// A file entry and the secondaries that follow it with the same InUse bit.
ExfatEntrySet decodeFileSet(Bytes dir, std::size_t index, std::size_t count)
{
    ExfatEntrySet s;
    s.kind = ExfatEntrySet::Kind::File;
    s.index = static_cast<uint32_t>(index);
    Bytes primary = entryAt(dir, index);
    s.type = Le8(primary, 0);
    s.deleted = (s.type & kInUse) == 0;
    s.secondaryCount = static_cast<uint8_t>(Get(primary, kSecondaryCount));
    s.attributes = static_cast<uint16_t>(Get(primary, kFileAttributes));
    s.created = {static_cast<uint32_t>(Get(primary, kCreateTimestamp)),
                 static_cast<uint8_t>(Get(primary, kCreate10ms)),
                 static_cast<uint8_t>(Get(primary, kCreateUtcOffset))};
    s.modified = {static_cast<uint32_t>(Get(primary, kModifiedTimestamp)),
                  static_cast<uint8_t>(Get(primary, kModified10ms)),
                  static_cast<uint8_t>(Get(primary, kModifiedUtcOffset))};
    // The format keeps no 10-ms part for the access time, hence the 0.
    s.accessed = {static_cast<uint32_t>(Get(primary, kAccessedTimestamp)), 0,
                  static_cast<uint8_t>(Get(primary, kAccessedUtcOffset))};
    s.storedChecksum = static_cast<uint16_t>(Get(primary, kSetChecksum));

    const uint8_t inUse = s.deleted ? 0 : kInUse;
    // The count byte can claim up to 255, so the walk is capped at 18. A larger claim can then
    // never equal taken, which leaves the set incomplete and its checksum unchecked.
    const unsigned wanted = std::min<unsigned>(s.secondaryCount, kMaxSecondaries);
    unsigned taken = 0;
    unsigned nameEntries = 0;
    bool stream = false;
    for (unsigned k = 1; k <= wanted && index + k < count; ++k) {
        const uint8_t t = entryType(dir, index + k);
        // A secondary of the same InUse state belongs to this set; anything
        // else starts something of its own.
        if ((t & kSecondary) == 0 || (t & kInUse) != inUse) break;
        Bytes e = entryAt(dir, index + k);
        // Setting the InUse bit lets a deleted 0x40 or 0x41 match the same constants as a live
        // 0xC0 or 0xC1.
        const uint8_t code = t | kInUse;
        if (k == 1) {
            // The stream extension must come first, as it carries the name length that the name
            // entries are read against. Without it taken stays 0 and the set is the file entry
            // alone.
            if (code != kStreamEntry) break;
            stream = true;
            s.secondaryFlags = static_cast<uint8_t>(Get(e, kSecondaryFlags));
            s.nameLength = static_cast<uint8_t>(Get(e, kNameLength));
            s.nameHash = static_cast<uint16_t>(Get(e, kNameHash));
            s.validDataLength = Get(e, kValidDataLength);
            s.firstCluster = static_cast<uint32_t>(Get(e, kFirstClusterField));
            s.dataLength = Get(e, kDataLength);
        } else if (code == kNameEntry) {
            ++nameEntries;
            // Stops at nameLength, so the padding of the last name entry stays out: a length of 20
            // takes 15 units from the first entry and 5 from the second.
            for (unsigned c = 0; c < kNameCharsPerEntry && s.nameUnits.size() < s.nameLength; ++c)
                s.nameUnits.push_back(Le16(e, kFileName.offset + 2 * c));
        }
        // Secondaries of other types count as well; they belong to the set's length and checksum
        // though nothing is decoded from them.
        taken = k;
    }
    // The caller advances by this number, so the entry that broke the walk is looked at again as
    // the possible start of another set.
    s.entries = 1 + taken;
    s.nameCut = s.nameUnits.size() < s.nameLength;
    s.complete = stream && taken == s.secondaryCount && s.secondaryCount >= kMinSecondaries && !s.nameCut;
    s.name = Utf16ToUtf8(s.nameUnits);
    s.diskName = s.name;
    // Only a set with every claimed entry present can be summed; otherwise checksumOk keeps its
    // false. This is separate from complete: a file entry claiming no secondaries is summed yet
    // stays incomplete.
    if (taken == s.secondaryCount && index + taken < count) {
        // The checksum the set has when in use: a deleted set is checked as
        // undelete would bring it back.
        Bytes whole = dir.subspan(index * kEntrySize, (taken + 1) * kEntrySize);
        std::vector<uint8_t> copy(whole.begin(), whole.end());
        if (s.deleted)
            for (unsigned k = 0; k <= taken; ++k) copy[k * kEntrySize] |= kInUse;
        s.checksumOk = ExfatSetChecksum(copy) == s.storedChecksum;
    }
    return s;
}

}  // namespace

// Walks the directory entry by entry, handing file entries to decodeFileSet and decoding lone
// primaries here. Sets come out in directory order, and bytes after the last whole entry are
// ignored.
std::vector<ExfatEntrySet> DecodeExfatDirectory(Bytes directory)
{
    std::vector<ExfatEntrySet> sets;
    const std::size_t count = directory.size() / kEntrySize;
    for (std::size_t i = 0; i < count;) {
        const uint8_t t = entryType(directory, i);
        // Must precede the unused-entry test below, which 0x00 would also pass, so the walk would
        // run on past the end mark.
        if (t == kEndOfDirectory) break;
        // Catches deleted files (0x05) along with live ones (0x85), and so has to come before the
        // test that drops entries with a clear InUse bit.
        if ((t | kInUse) == kFileEntry) {
            ExfatEntrySet s = decodeFileSet(directory, i, count);
            // A set takes at least one entry, so the walk always moves forward. The count is read
            // before s is moved from.
            i += s.entries;
            sets.push_back(std::move(s));
            continue;
        }
        if ((t & kInUse) == 0 || (t & kSecondary) != 0) {
            ++i;  // an unused entry, or a secondary of no set
            continue;
        }
        Bytes e = entryAt(directory, i);
        ExfatEntrySet s;
        s.index = static_cast<uint32_t>(i);
        s.type = t;
        // A lone primary has no secondaries to miss, so both flags are set without computing a
        // checksum.
        s.complete = true;
        s.checksumOk = true;
        switch (t) {
        case kBitmapEntry:
            s.kind = ExfatEntrySet::Kind::Bitmap;
            s.name = "<Allocation Bitmap>";
            break;
        case kUpcaseEntry:
            s.kind = ExfatEntrySet::Kind::Upcase;
            s.name = "<Up-case Table>";
            break;
        case kLabelEntry: {
            s.kind = ExfatEntrySet::Kind::Label;
            // The label field is 22 bytes, 11 units; a larger length byte would read beyond it.
            const unsigned n = std::min<unsigned>(static_cast<unsigned>(Get(e, kLabelLength)), 11);
            for (unsigned c = 0; c < n; ++c) s.nameUnits.push_back(Le16(e, kLabel.offset + 2 * c));
            s.name = Utf16ToUtf8(s.nameUnits);
            s.diskName = s.name;
            break;
        }
        // The kind stays Other; a GUID entry, for one, is listed as "<Entry type 0xA0>".
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "<Entry type 0x%02X>", t);
            s.name = text;
            break;
        }
        }
        if (s.diskName.empty()) s.diskName = s.name;
        // Only these two kinds have their cluster and length read here. The entry gives a single
        // length, so the valid length is set equal to it.
        if (s.kind == ExfatEntrySet::Kind::Bitmap || s.kind == ExfatEntrySet::Kind::Upcase) {
            s.firstCluster = static_cast<uint32_t>(Get(e, kFirstClusterField));
            s.dataLength = Get(e, kDataLength);
            s.validDataLength = s.dataLength;
        }
        sets.push_back(std::move(s));
        ++i;
    }
    return sets;
}

}  // namespace quarnel::format
