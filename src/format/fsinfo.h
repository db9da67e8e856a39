// The FSInfo sector of a FAT32 volume: its three signatures and the free
// cluster count and next-free hint.
#pragma once

#include "format/bytes.h"

namespace quarnel::format {

namespace fsinfo {
constexpr Field kLeadSignature{0, 4};
constexpr Field kStructSignature{484, 4};
constexpr Field kFreeCount{488, 4};
constexpr Field kNextFree{492, 4};
constexpr Field kTrailSignature{508, 4};
constexpr uint32_t kLeadSignatureValue = 0x41615252;    // "RRaA"
constexpr uint32_t kStructSignatureValue = 0x61417272;  // "rrAa"
constexpr uint32_t kTrailSignatureValue = 0xAA550000;
constexpr uint32_t kUnknown = 0xFFFFFFFF;  // a count or hint not kept
}  // namespace fsinfo

class FsInfo : public View<kSectorSize> {
public:
    using View::View;
    bool hasSignatures() const
    {
        return get(fsinfo::kLeadSignature) == fsinfo::kLeadSignatureValue &&
               get(fsinfo::kStructSignature) == fsinfo::kStructSignatureValue &&
               get(fsinfo::kTrailSignature) == fsinfo::kTrailSignatureValue;
    }
    uint32_t freeCount() const { return static_cast<uint32_t>(get(fsinfo::kFreeCount)); }
    uint32_t nextFree() const { return static_cast<uint32_t>(get(fsinfo::kNextFree)); }
};

}  // namespace quarnel::format
