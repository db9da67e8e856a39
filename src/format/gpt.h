// The GUID partition table: its header (in the disk's second sector, and a
// copy in its last) and its 128-byte entries.
#pragma once

#include <array>

#include "format/bytes.h"

namespace quarnel::format {

namespace gpt {
constexpr Field kSignature{0, 8};  // "EFI PART"
constexpr std::string_view kSignatureText{"EFI PART", 8};
constexpr Field kRevision{8, 4};
constexpr Field kHeaderSize{12, 4};
constexpr Field kHeaderCrc{16, 4};
constexpr Field kMyLba{24, 8};
constexpr Field kAlternateLba{32, 8};
constexpr Field kFirstUsableLba{40, 8};
constexpr Field kLastUsableLba{48, 8};
constexpr Field kDiskGuid{56, 16};
constexpr Field kEntriesLba{72, 8};
constexpr Field kEntryCount{80, 4};
constexpr Field kEntrySize{84, 4};
constexpr Field kEntriesCrc{88, 4};
// The last field above ends at 88 + 4 = 92. A header that declares fewer bytes could not hold them
// all, and headerFault refuses it.
constexpr std::size_t kMinHeaderSize = 92;

// From here on offsets count from the first byte of one entry, not of the header.
constexpr Field kTypeGuid{0, 16};
constexpr Field kUniqueGuid{16, 16};
constexpr Field kFirstLba{32, 8};
constexpr Field kLastLba{40, 8};
constexpr Field kAttributes{48, 8};
constexpr Field kName{56, 72};  // UTF-16LE, up to 36 characters
// The name ends the entry's fixed fields: 56 + 72 = 128. Larger entries are allowed, so a walk
// must step by the header's entry size and not by this constant.
constexpr std::size_t kMinEntrySize = 128;
}  // namespace gpt

using Guid = std::array<uint8_t, 16>;

// Keeps the bytes in stored order, so two Guids are equal exactly when their bytes on disk are;
// GuidText does the reordering for display. The loop stops at the shorter of the two, and bytes
// not copied stay 0.
inline Guid GuidAt(Bytes bytes, Field f)
{
    Guid g{};
    Bytes s = Slice(bytes, f);
    for (std::size_t i = 0; i < s.size() && i < g.size(); ++i) g[i] = s[i];
    return g;
}

class GptHeader : public View<gpt::kMinHeaderSize> {
public:
    using View::View;
    bool hasSignature() const { return valid() && Text(bytes(), gpt::kSignature) == gpt::kSignatureText; }
    uint32_t headerSize() const { return static_cast<uint32_t>(get(gpt::kHeaderSize)); }
    uint32_t headerCrc() const { return static_cast<uint32_t>(get(gpt::kHeaderCrc)); }
    uint64_t myLba() const { return get(gpt::kMyLba); }
    uint64_t alternateLba() const { return get(gpt::kAlternateLba); }
    uint64_t firstUsableLba() const { return get(gpt::kFirstUsableLba); }
    uint64_t lastUsableLba() const { return get(gpt::kLastUsableLba); }
    Guid diskGuid() const { return GuidAt(bytes(), gpt::kDiskGuid); }
    uint64_t entriesLba() const { return get(gpt::kEntriesLba); }
    uint32_t entryCount() const { return static_cast<uint32_t>(get(gpt::kEntryCount)); }
    uint32_t entrySize() const { return static_cast<uint32_t>(get(gpt::kEntrySize)); }
    uint32_t entriesCrc() const { return static_cast<uint32_t>(get(gpt::kEntriesCrc)); }
};

class GptEntry : public View<gpt::kMinEntrySize> {
public:
    using View::View;
    Guid typeGuid() const { return GuidAt(bytes(), gpt::kTypeGuid); }
    Guid uniqueGuid() const { return GuidAt(bytes(), gpt::kUniqueGuid); }
    // The type GUID alone decides, so leftover sector numbers or a name do not make an entry used.
    bool isUnused() const { return typeGuid() == Guid{}; }
    uint64_t firstLba() const { return get(gpt::kFirstLba); }
    // Inclusive: an entry from 2048 to 4095 takes 4095 - 2048 + 1 = 2048 sectors.
    uint64_t lastLba() const { return get(gpt::kLastLba); }
    uint64_t attributes() const { return get(gpt::kAttributes); }
    // UTF-16LE code unit k (0-35) of the name.
    uint16_t nameUnit(std::size_t k) const { return k < 36 ? Le16(bytes(), gpt::kName.offset + 2 * k) : 0; }
};

}  // namespace quarnel::format
