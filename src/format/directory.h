// The 32-byte entries of a FAT directory: the short (8.3) entry and the
// long-name slot, with their attribute bits and first-byte markers.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "format/bytes.h"

namespace quarnel::format {

namespace dir {
constexpr std::size_t kEntrySize = 32;

constexpr Field kName{0, 8};
constexpr Field kExtension{8, 3};
constexpr Field kShortName{0, 11};  // name and extension together
constexpr Field kAttributes{11, 1};
constexpr Field kNtReserved{12, 1};
constexpr Field kCreateTimeTenths{13, 1};
constexpr Field kCreateTime{14, 2};
constexpr Field kCreateDate{16, 2};
constexpr Field kAccessDate{18, 2};
constexpr Field kClusterHigh{20, 2};  // FAT32: the start cluster's high word
constexpr Field kWriteTime{22, 2};
constexpr Field kWriteDate{24, 2};
constexpr Field kClusterLow{26, 2};
constexpr Field kFileSize{28, 4};

// Attribute bits.
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolumeId = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
// A long-name slot has all four low bits set.
constexpr uint8_t kLongNameMask = 0x0F;
constexpr uint8_t kLongName = 0x0F;

// Markers in an entry's first byte.
constexpr uint8_t kEndOfDirectory = 0x00;  // no entry here or after
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kDeletedAlias = 0x05;    // stands for a name starting with 0xE5
constexpr uint8_t kDot = '.';

// Long-name slots.
constexpr Field kOrder{0, 1};
constexpr uint8_t kLastLongNamePart = 0x40;
constexpr Field kChecksum{13, 1};
constexpr uint8_t kLowerCaseName = 0x08;       // byte 12, the name in lower case
constexpr uint8_t kLowerCaseExtension = 0x10;  // byte 12, the extension in lower case
// The byte offsets of a slot's 13 UTF-16 characters, in name order.
constexpr std::array<std::size_t, 13> kNameCharacterOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}  // namespace dir

// A read-only view of one 32-byte directory entry.
class DirectoryEntry : public View<dir::kEntrySize> {
public:
    using View::View;
    // Entry `index` of a directory buffer; not valid past its end.
    static DirectoryEntry At(Bytes directory, std::size_t index)
    {
        std::size_t at = index * dir::kEntrySize;
        return DirectoryEntry(at < directory.size() ? directory.subspan(at) : Bytes{});
    }
    uint8_t firstByte() const { return bytes().empty() ? 0 : bytes()[0]; }
    bool isEnd() const { return firstByte() == dir::kEndOfDirectory; }
    bool isDeleted() const { return firstByte() == dir::kDeleted; }
    uint8_t attributes() const { return static_cast<uint8_t>(get(dir::kAttributes)); }
    bool isLongNamePart() const { return (attributes() & dir::kLongNameMask) == dir::kLongName; }
    bool isDirectory() const { return (attributes() & dir::kDirectory) != 0; }
    bool isVolumeLabel() const { return (attributes() & dir::kVolumeId) != 0; }
    bool isDotEntry() const { return firstByte() == dir::kDot; }
    Bytes shortName() const { return Slice(bytes(), dir::kShortName); }
    Bytes name() const { return Slice(bytes(), dir::kName); }
    Bytes extension() const { return Slice(bytes(), dir::kExtension); }
    uint16_t clusterHigh() const { return static_cast<uint16_t>(get(dir::kClusterHigh)); }
    uint16_t clusterLow() const { return static_cast<uint16_t>(get(dir::kClusterLow)); }
    // The start cluster: both words; on FAT12 and FAT16 the high word is 0
    // or, on a damaged entry, what a caller must decide to ignore.
    uint32_t startCluster() const { return (uint32_t(clusterHigh()) << 16) | clusterLow(); }
    uint32_t fileSize() const { return static_cast<uint32_t>(get(dir::kFileSize)); }
    uint16_t createTime() const { return static_cast<uint16_t>(get(dir::kCreateTime)); }
    uint16_t createDate() const { return static_cast<uint16_t>(get(dir::kCreateDate)); }
    uint16_t accessDate() const { return static_cast<uint16_t>(get(dir::kAccessDate)); }
    uint16_t writeTime() const { return static_cast<uint16_t>(get(dir::kWriteTime)); }
    uint16_t writeDate() const { return static_cast<uint16_t>(get(dir::kWriteDate)); }
    // Long-name slot fields.
    uint8_t order() const { return static_cast<uint8_t>(get(dir::kOrder)); }
    bool isLastLongNamePart() const { return (order() & dir::kLastLongNamePart) != 0; }
    // The checksum of the short name a long-name slot belongs to.
    uint8_t checksum() const { return static_cast<uint8_t>(get(dir::kChecksum)); }
    // Byte 12 of a short entry: bit 3 says the name, bit 4 the extension is
    // shown in lower case (the case flags other systems write).
    uint8_t caseFlags() const { return static_cast<uint8_t>(get(dir::kNtReserved)); }
    // The 16-bit character k (0-12) of a long-name slot.
    uint16_t nameCharacter(std::size_t k) const
    {
        return k < dir::kNameCharacterOffsets.size() ? Le16(bytes(), dir::kNameCharacterOffsets[k]) : 0;
    }
    // The low byte of character k (0-12) of a long-name slot.
    uint8_t nameCharacterLow(std::size_t k) const
    {
        return k < dir::kNameCharacterOffsets.size() ? Le8(bytes(), dir::kNameCharacterOffsets[k]) : 0;
    }
};

// The checksum a long-name slot carries of its short entry's 11 name bytes
// (as stored, a leading 0x05 included): each byte added to the sum rotated
// right by one.
inline uint8_t ShortNameChecksum(Bytes name11)
{
    uint8_t sum = 0;
    for (std::size_t i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + (i < name11.size() ? name11[i] : 0));
    return sum;
}

// What makes the 11 bytes of a short name invalid, or nullptr: a leading
// space, a control character (but a first byte 0x05, which stands for
// 0xE5), or one of the characters no short name may hold.
inline const char* ShortNameFault(Bytes name11)
{
    if (name11.size() < 11) return "is cut short";
    if (name11[0] == ' ') return "begins with a space";
    static const char kBad[] = "\"*+,./:;<=>?[\\]|";
    for (std::size_t i = 0; i < 11; ++i) {
        const uint8_t c = name11[i];
        if ((c < 0x20 && !(i == 0 && c == dir::kDeletedAlias)) || c == 0x7F) return "holds a control character";
        if (std::memchr(kBad, c, sizeof kBad - 1)) return "holds a character no short name may hold";
    }
    return nullptr;
}

// True when 32 bytes could be an entry a system wrote after a directory's
// dot entries: the end mark, a long-name slot (its cluster field 0), or a
// short entry, live or deleted, with no reserved attribute bit and a valid
// name. Data of a file seldom passes for a whole cluster of them.
inline bool PlausibleEntry(const DirectoryEntry& e)
{
    if (!e.valid()) return false;
    if (e.isEnd()) return true;
    if (e.isLongNamePart()) return e.attributes() == dir::kLongName && e.clusterLow() == 0;
    if ((e.attributes() & 0xC0) != 0) return false;
    std::array<uint8_t, 11> name{};
    std::memcpy(name.data(), e.shortName().data(), std::min<std::size_t>(11, e.shortName().size()));
    if (name[0] == dir::kDeleted) name[0] = '_';  // the lost first character
    return ShortNameFault(name) == nullptr;
}

}  // namespace quarnel::format
