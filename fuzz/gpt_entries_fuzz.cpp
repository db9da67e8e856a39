// libFuzzer target: the GPT entry checks. Input: a flags byte, the disk's
// size (67 to 16450 sectors), the header's first and last usable sector,
// an entry count (up to 128), then per entry its first and last sector (32
// bits each) and a byte that, when not 0, makes it used. The header, its
// array and both CRCs are made from them, so the walk gets past the checks
// a random header fails; with flag bit 0 the usable range is taken as given
// (else it is put inside the disk, past the tables), with bit 1 the entries'
// sectors are as given (else below the disk's size plus 8), with bit 2 each
// last sector is shifted 24 bits up (past any disk), with bit 3 the same
// table is also written as the backup.
//
// Whatever the entries say: each entry's writable runs lie inside the
// usable range and inside the entry, in order, and meet no other entry's,
// no table sector and no overlapped one; the table's and the overlapped
// sectors are sorted and merged; the overlapped sectors are those two or
// more entries name, and every sector exactly one entry names inside the
// usable range, outside the table's, is writable. CheckWrite over that
// fence agrees, run by run, with a count of the sectors: a partition's item
// reaches no table sector and no overlapped one, the table's item nothing
// but the table's sectors.
// max_len: 1206 (14 header bytes, 128 entries of 9, 40 more)
#include <algorithm>
#include <vector>

#include "disk/write_extent.h"
#include "format/crc32.h"
#include "format/gpt.h"
#include "format/gpt_table.h"
#include "harness.h"

using namespace quarnel;
namespace gpt = format::gpt;

namespace {

FUZZ_DRIVER void checkSortedAndMerged(const std::vector<partition::LbaRun>& runs, uint64_t sectors)
{
    for (std::size_t k = 0; k < runs.size(); ++k) {
        FUZZ_CHECK(runs[k].count > 0 && runs[k].end() <= sectors);
        if (k) FUZZ_CHECK(runs[k - 1].end() < runs[k].first);
    }
}

// One mark per sector for every run given.
FUZZ_DRIVER void mark(std::vector<int>& marks, const std::vector<partition::LbaRun>& runs, int value = 1)
{
    int* m = marks.data();  // no traced operator[] in the loop
    for (const partition::LbaRun& r : runs)
        for (uint64_t s = r.first, end = r.end(); s < end; ++s) m[s] += value;
}

// What the walk found, sector by sector, and CheckWrite's answers over it.
FUZZ_DRIVER void checkFence(const partition::GptLayout& layout, uint64_t sectors, fuzz::InputReader& in)
{
    checkSortedAndMerged(layout.tableSectors, sectors);
    checkSortedAndMerged(layout.overlapped, sectors);
    // Sector 0 and both headers are always the table's.
    FUZZ_CHECK(partition::RunsMeet(layout.tableSectors, 0, 2) && partition::RunsMeet(layout.tableSectors, sectors - 1, 1));

    std::vector<int> namedMarks(sectors, 0), tableMarks(sectors, 0), overlapMarks(sectors, 0), writableMarks(sectors, 0);
    // Plain pointers: the loops below call no traced operator[].
    int* named = namedMarks.data();
    int* table = tableMarks.data();
    int* overlapped = overlapMarks.data();
    int* writable = writableMarks.data();
    mark(tableMarks, layout.tableSectors);
    mark(overlapMarks, layout.overlapped);
    for (const partition::GptPartition& p : layout.partitions) {
        if (p.named.count == 0) continue;
        FUZZ_CHECK(p.named.first == p.firstLba && p.named.end() <= sectors);
        mark(namedMarks, {p.named});
    }
    const bool usable = layout.source != partition::GptSource::None;
    const partition::GptHeaderRead& h = layout.used();
    for (const partition::GptPartition& p : layout.partitions) {
        uint64_t previous = 0;
        for (const partition::LbaRun& r : p.writable) {
            FUZZ_CHECK(usable && r.count > 0);
            FUZZ_CHECK(r.first >= h.firstUsableLba && r.last() <= h.lastUsableLba);
            FUZZ_CHECK(r.first >= p.named.first && r.end() <= p.named.end());
            FUZZ_CHECK(r.first >= previous);
            previous = r.end();
        }
        mark(writableMarks, p.writable);
    }
    for (uint64_t s = 0; s < sectors; ++s) {
        FUZZ_CHECK((overlapped[s] == 1) == (named[s] >= 2));
        FUZZ_CHECK(table[s] <= 1 && overlapped[s] <= 1 && writable[s] <= 1);
        const bool free = usable && s >= h.firstUsableLba && s <= h.lastUsableLba && !table[s] && named[s] == 1;
        // An entry whose last sector lies before its first has no writable sectors.
        if (writable[s]) FUZZ_CHECK(free);
        if (free && !writable[s]) {
            const bool backwards = std::any_of(layout.partitions.begin(), layout.partitions.end(), [&](const auto& p) {
                return p.lastLba < p.firstLba && p.named.first == s;
            });
            FUZZ_CHECK(backwards);
        }
    }

    // CheckWrite over the fence, for a few runs the input's tail gives,
    // through a partition's item and through the table's own.
    WriteExtent extent{sectors, {0, sectors}, true};
    extent.gpt = {layout.tableSectors, layout.overlapped};
    WriteExtent tableItem = extent;
    tableItem.isGptTable = true;
    for (int k = 0; k < 8; ++k) {
        const uint64_t first = in.u32() % sectors, n = 1 + in.u8() % 64;
        const WriteFit fit = CheckWrite(extent, {first, n});
        if (first + n > sectors) {
            FUZZ_CHECK(fit == WriteFit::PastVolume);
            continue;
        }
        bool inTable = false, inOverlap = false, allTable = true;
        for (uint64_t s = first; s < first + n; ++s) {
            inTable |= s != 0 && table[s];
            allTable &= s == 0 || table[s];
            inOverlap |= overlapped[s] != 0;
        }
        FUZZ_CHECK(fit == (inTable ? WriteFit::InGptTable : inOverlap ? WriteFit::InGptOverlap : WriteFit::Inside));
        FUZZ_CHECK(CheckWrite(tableItem, {first, n}) == (allTable ? WriteFit::Inside : WriteFit::OutsideStructure));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    const uint64_t sectors = 67 + (in.u32() & 0x3FFF);
    uint64_t firstUsable = in.u32(), lastUsable = in.u32();
    if (!(flags & 1)) {
        firstUsable = 34 + firstUsable % 8;
        lastUsable = sectors - 34 - lastUsable % 8;
    }
    const unsigned count = in.u8() % 129;
    // Only the table's sectors hold anything: the first 34 and the last 33
    // (a disk of at least 67 sectors keeps them apart); every other sector
    // reads as zeros. No buffer of the disk's size is made for each input.
    std::vector<uint8_t> head(34 * 512, 0), tail(33 * 512, 0);
    static const std::vector<uint8_t> zeros(512, 0);
    auto place = [&](uint64_t lba) -> uint8_t* {
        if (lba < 34) return head.data() + lba * 512;
        if (lba >= sectors - 33) return tail.data() + (lba - (sectors - 33)) * 512;
        return nullptr;
    };
    auto sector = [&](uint64_t lba) { return format::MutableBytes(place(lba), 512); };
    // The protective master table.
    format::PutLe(sector(0), 446 + 4, 1, partition::kGptProtectiveType);
    format::PutLe(sector(0), 446 + 12, 4, sectors - 1);
    format::PutLe(sector(0), 510, 2, 0xAA55);
    for (unsigned k = 0; k < count; ++k) {
        const format::MutableBytes e(head.data() + 2 * 512 + k * 128, 128);
        uint64_t first = in.u32(), last = in.u32();
        const uint8_t used = in.u8();
        if (!(flags & 2)) {
            first %= sectors + 8;
            last %= sectors + 8;
        }
        if (flags & 4) last <<= 24;
        format::PutLe(e, gpt::kTypeGuid.offset, 1, used);
        format::PutLe(e, gpt::kFirstLba.offset, 8, first);
        format::PutLe(e, gpt::kLastLba.offset, 8, last);
    }
    auto writeHeader = [&](uint64_t at, uint64_t other, uint64_t entries) {
        format::MutableBytes h = sector(at);
        std::copy_n(gpt::kSignatureText.data(), 8, h.begin());
        format::Put(h, gpt::kRevision, 0x00010000);
        format::Put(h, gpt::kHeaderSize, 92);
        format::Put(h, gpt::kMyLba, at);
        format::Put(h, gpt::kAlternateLba, other);
        format::Put(h, gpt::kFirstUsableLba, firstUsable);
        format::Put(h, gpt::kLastUsableLba, lastUsable);
        format::Put(h, gpt::kEntriesLba, entries);
        format::Put(h, gpt::kEntryCount, 128);
        format::Put(h, gpt::kEntrySize, 128);
        format::Put(h, gpt::kEntriesCrc, format::Crc32(format::Bytes(place(entries), 128 * 128)));
        format::Put(h, gpt::kHeaderCrc, 0);
        format::Put(h, gpt::kHeaderCrc, format::Crc32(h.first(92)));
    };
    if (flags & 8) {
        std::copy_n(head.begin() + 2 * 512, 32 * 512, tail.begin());
        writeHeader(sectors - 1, 1, sectors - 33);
    }
    writeHeader(1, sectors - 1, 2);

    const partition::GptLayout layout = partition::WalkGpt(
        [&](uint64_t lba, format::MutableBytes out) {
            FUZZ_CHECK(lba < sectors);
            const uint8_t* from = place(lba);
            std::copy_n(from ? from : zeros.data(), 512, out.begin());
            return true;
        },
        sectors);
    checkFence(layout, sectors, in);
    return 0;
}
