// libFuzzer target: the exFAT decoders. Input: a start cluster and a run
// length (32 bits each, little-endian), then bytes that are read as a
// directory, as a FAT, as an up-case table and as the 24 sectors of both
// boot regions (zero-padded).
//
// Checked:
// - DecodeExfatDirectory's sets lie in the entries given, in order, none
//   overlapping another; a name holds at most its length's characters and
//   255 at most; a set marked complete has its stream and every name entry;
// - ExfatClusters gives distinct clusters from 2 to the last cluster, no
//   more than asked, starting at start; a run is consecutive;
// - the up-case table, the checksums, the time texts and the UTF-8 of each
//   name are made without reading outside the input (the sanitizers judge).
//
// max_len: 12296 (the header and both boot regions)
#include <set>
#include <vector>

#include "format/exfat.h"
#include "harness.h"
#include "tree/exfat.h"
#include "volume/exfat_clusters.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzz::InputReader in(data, size);
    const uint32_t start = in.u32();
    const uint32_t run = in.u32() & 0xFFFF;
    const std::size_t header = std::min<std::size_t>(size, 8);
    const format::Bytes bytes(data + header, size - header);

    const std::vector<format::ExfatEntrySet> sets = format::DecodeExfatDirectory(bytes);
    const std::size_t entries = bytes.size() / format::exfat::kEntrySize;
    uint64_t next = 0;
    for (const format::ExfatEntrySet& s : sets) {
        FUZZ_CHECK(s.index >= next);
        FUZZ_CHECK(s.entries >= 1 && s.index + uint64_t(s.entries) <= entries);
        next = s.index + uint64_t(s.entries);
        FUZZ_CHECK(s.nameUnits.size() <= format::exfat::kMaxNameLength);
        if (s.kind == format::ExfatEntrySet::Kind::File) {
            FUZZ_CHECK(s.nameUnits.size() <= s.nameLength);
            if (s.complete) FUZZ_CHECK(s.entries == 1u + s.secondaryCount && !s.nameCut);
            (void)format::ExfatTimeText(s.created);
            (void)format::ExfatTimeText(s.modified);
            (void)format::ExfatTimeText(s.accessed);
            (void)format::ExfatSetChecksum(bytes.subspan(std::size_t(s.index) * format::exfat::kEntrySize,
                                                         std::size_t(s.entries) * format::exfat::kEntrySize));
        }
        (void)format::Utf16ToUtf8(s.nameUnits);
    }

    const format::ExfatUpcase upcase = format::ExfatUpcase::FromTable(bytes);
    for (const format::ExfatEntrySet& s : sets) (void)format::ExfatNameHash(s.nameUnits, upcase);
    (void)format::ExfatUpcase::TableChecksum(bytes);

    std::vector<uint8_t> region(24 * 512, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), region.size()), region.begin());
    const format::ExfatRegionCheck check = format::CheckExfatRegions(region);
    (void)ExfatRegionFindings(check);
    (void)format::ReadExfatBoot(region);

    const uint32_t last = static_cast<uint32_t>(std::min<std::size_t>(bytes.size() / 4, 5000)) + 1;
    for (uint32_t r : {0u, run}) {
        const uint64_t most = 1 + run % 300;
        const std::vector<uint32_t> clusters = ExfatClusters(FatTable(FatKind::Exfat, bytes), start % (last + 3), r, last, most);
        FUZZ_CHECK(clusters.size() <= most);
        std::set<uint32_t> seen;
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            FUZZ_CHECK(clusters[i] >= 2 && clusters[i] <= last);
            FUZZ_CHECK(seen.insert(clusters[i]).second);
            if (r != 0 && i > 0) FUZZ_CHECK(clusters[i] == clusters[i - 1] + 1);
        }
        if (!clusters.empty()) FUZZ_CHECK(clusters[0] == start % (last + 3));
    }
    return 0;
}
