#include "tools/fat_write_plan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "format/bytes.h"
#include "format/exfat.h"
#include "tools/undelete.h"
#include "tree/fat.h"

namespace quarnel {

namespace {

// The bytes eight entries take: every width's entries begin on a byte at
// each multiple of eight clusters, so a group of eight is a FAT of its own
// for the arithmetic of tree/fat.h.
uint64_t groupBytes(FatKind kind) { return FatTable::EntryBits(kind); }

// Writes the entries of run that lie in bytes, the FAT's bytes from byte
// `at` on. Each entry is set in a copy of its group of eight, so an entry
// of 12 bits that a boundary of bytes cuts gets each of its bytes right on
// its side (each byte of it depends on its own old byte alone).
void chainInto(FatKind kind, const ChainedRun& run, uint64_t at, format::MutableBytes bytes)
{
    const uint64_t group = groupBytes(kind);
    if (group == 0 || run.count == 0 || bytes.empty()) return;
    const uint64_t end = at + bytes.size();
    const uint64_t last = uint64_t(run.first) + run.count - 1;
    const uint64_t from = std::max<uint64_t>(run.first, at / group * 8);
    const uint64_t to = std::min<uint64_t>(last, (end - 1) / group * 8 + 7);
    for (uint64_t c = from; c <= to; ++c) {
        const uint64_t groupAt = c / 8 * group;
        const uint64_t lo = std::max(groupAt, at), hi = std::min(groupAt + group, end);
        if (lo >= hi) continue;
        uint8_t scratch[32] = {};
        const format::MutableBytes eight(scratch, static_cast<std::size_t>(group));
        std::memcpy(scratch + (lo - groupAt), bytes.data() + (lo - at), static_cast<std::size_t>(hi - lo));
        const uint32_t index = static_cast<uint32_t>(c % 8);
        if (kind == FatKind::Exfat)
            // exFAT keeps all 32 bits of an entry: the number itself.
            format::PutLe(eight, std::size_t(index) * 4, 4, c < last ? c + 1 : format::exfat::kEndOfChain);
        else
            SetFatEntry(c < last ? static_cast<int32_t>(c + 1) : -1, index, kind, eight);
        std::memcpy(bytes.data() + (lo - at), scratch + (lo - groupAt), static_cast<std::size_t>(hi - lo));
    }
}

}  // namespace

std::shared_ptr<const FatCache> FreshFatCache(DiskAccess& disk, const DiskItem& place,
                                              const std::vector<uint32_t>& copyStarts, uint32_t sectors)
{
    DiskAccess* access = &disk;
    DiskItem at = place;
    at.name = nullptr;  // a record's name points into the tree's store
    return std::make_shared<const FatCache>(sectors, [access, at, copyStarts](uint32_t first, uint32_t count, uint8_t* out) {
        DiskItem run = at;
        run.sectorCount = count;
        for (uint32_t start : copyStarts) {
            const uint64_t sector = uint64_t(start) + first;
            if (sector > UINT32_MAX) continue;
            run.relativeSector = static_cast<uint32_t>(sector);
            if (ReadSectors(*access, run, out)) return true;
        }
        return false;
    });
}

bool EveryFatRunReadable(const FatCache& fat)
{
    const uint64_t runs = (fat.bytes() + FatCache::kRunBytes - 1) / FatCache::kRunBytes;
    for (uint64_t r = 0; r < runs; ++r)
        if (!fat.run(r)->readable) return false;
    return true;
}

FatWritePlan::FatWritePlan(std::shared_ptr<const FatCache> fat, FatKind kind, ChainedRun run)
    : fat_(std::move(fat)), kind_(kind), run_(run)
{
}

SectorRun FatWritePlan::changedSectors() const
{
    const uint64_t group = groupBytes(kind_);
    if (group == 0 || run_.count == 0) return {};
    const uint64_t last = uint64_t(run_.first) + run_.count - 1;
    const uint64_t firstSector = run_.first / 8 * group / kSectorSize;
    const uint64_t lastSector = (last / 8 * group + group - 1) / kSectorSize;
    return {firstSector, lastSector - firstSector + 1};
}

bool FatWritePlan::holds(uint64_t first, uint64_t count) const
{
    return fat_ && (first + count) * kSectorSize <= fat_->bytes();
}

bool FatWritePlan::readable(uint32_t first, uint32_t count) const
{
    const uint64_t at = uint64_t(first) * kSectorSize, n = uint64_t(count) * kSectorSize;
    if (!fat_ || at + n > fat_->bytes()) return false;
    if (n == 0) return true;
    for (uint64_t r = at / FatCache::kRunBytes; r <= (at + n - 1) / FatCache::kRunBytes; ++r)
        if (!fat_->run(r)->readable) return false;
    return true;
}

bool FatWritePlan::sectors(uint32_t first, uint32_t count, uint8_t* out) const
{
    const uint64_t at = uint64_t(first) * kSectorSize, n = uint64_t(count) * kSectorSize;
    if (!fat_ || at + n > fat_->bytes()) return false;
    for (uint64_t done = 0; done < n;) {
        const uint64_t byte = at + done;
        const std::shared_ptr<const FatCache::Run> run = fat_->run(byte / FatCache::kRunBytes);
        const uint64_t offset = byte % FatCache::kRunBytes;
        if (!run->readable || offset >= run->bytes.size()) return false;
        const uint64_t k = std::min<uint64_t>(n - done, run->bytes.size() - offset);
        std::memcpy(out + done, run->bytes.data() + offset, static_cast<std::size_t>(k));
        done += k;
    }
    chainInto(kind_, run_, at, format::MutableBytes(out, static_cast<std::size_t>(n)));
    return true;
}

std::vector<uint64_t> FatWritePlan::write(DiskAccess& disk, const DiskItem& place, uint32_t copyStart, uint32_t first,
                                          uint32_t count) const
{
    std::vector<uint64_t> failed;
    DiskItem item = place;
    const uint64_t end = uint64_t(first) + count;
    auto notWritten = [&](uint64_t from, uint64_t n) {
        for (uint64_t k = 0; k < n; ++k) failed.push_back(uint64_t(place.baseLba) + copyStart + from + k);
    };
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(std::size_t(std::min<uint64_t>(count, FatCache::kRunSectors)) * kSectorSize);
    } catch (const std::bad_alloc&) {
        notWritten(first, count);
        return failed;
    }
    // One run of the cache at a time: each is read once for the write.
    for (uint64_t s = first; s < end;) {
        const uint64_t runEnd = (s / FatCache::kRunSectors + 1) * FatCache::kRunSectors;
        const uint32_t n = static_cast<uint32_t>(std::min(runEnd, end) - s);
        const uint64_t sector = uint64_t(copyStart) + s;
        if (sector + n > UINT32_MAX || !sectors(static_cast<uint32_t>(s), n, buffer.data())) {
            notWritten(s, n);
        } else {
            item.relativeSector = static_cast<uint32_t>(sector);
            item.sectorCount = n;
            const std::vector<uint64_t> some = WriteSectorsTellingFailures(disk, item, buffer.data());
            failed.insert(failed.end(), some.begin(), some.end());
        }
        s += n;
    }
    return failed;
}

}  // namespace quarnel
