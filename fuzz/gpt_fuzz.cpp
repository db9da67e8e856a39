// libFuzzer target: the GUID partition table. Input: a flags byte, a 32-bit
// disk size, then up to 40 sectors that are the disk's first sectors (the
// protective master table, the primary header, its array). With flag bit 0
// the header and array are also written where a backup lies: the header at
// the disk's last sector, the array in the 32 sectors before it. The disk
// holds 34 to 65569 sectors, or 2^32 more with flag bit 1 (a sparse image),
// so that headers and entries beyond 32-bit sector numbers are met.
//
// partition::WalkGpt over it reads only sectors of the disk, each at most
// twice (the two arrays may overlap on a damaged disk), and no more than the
// two headers and two arrays of the size limit; a table it uses passed
// every check, and every entry it calls sound lies inside the disk. Then
// the disk is walked in the tree and the pages as a user would.
//
// max_len: 20485 (the header and 40 sectors)
#include <algorithm>
#include <map>

#include "format/gpt_table.h"
#include "harness.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    // Up to 32 MiB: the FAT volumes a walk meets are bounded by the drive's
    // size, and a larger drive lets a damaged FAT size ask for more memory
    // than a fuzzer's process has. Past 2^32 sectors the walk stops at the
    // GPT's children.
    uint64_t sectors = 34 + (in.u32() & 0xFFFF);
    const bool wide = (flags & 2) != 0;
    if (wide) sectors += uint64_t(1) << 32;
    std::span<const uint8_t> bytes = in.bytes(40 * 512);
    sectors = std::max<uint64_t>(sectors, (bytes.size() + 511) / 512);  // the input's sectors fit
    auto image = std::make_shared<imaging::SectorImage>(sectors);
    image->write(0, bytes.data(), bytes.size());
    if ((flags & 1) && bytes.size() > 512) {
        std::span<const uint8_t> header = bytes.subspan(512, std::min<std::size_t>(512, bytes.size() - 512));
        image->write(sectors - 1, header.data(), header.size());
        if (bytes.size() > 1024) {
            std::span<const uint8_t> array = bytes.subspan(1024, std::min<std::size_t>(32 * 512, bytes.size() - 1024));
            image->write(sectors - 33, array.data(), array.size());
        }
    }

    std::map<uint64_t, unsigned> reads;
    partition::GptLayout gpt = partition::WalkGpt(
        [&](uint64_t lba, format::MutableBytes out) {
            FUZZ_CHECK(lba < sectors);
            FUZZ_CHECK(out.size() == 512);
            ++reads[lba];
            image->read(lba, out.data(), 1);
            return true;
        },
        sectors);
    for (const auto& [lba, n] : reads) FUZZ_CHECK(n <= 2);
    FUZZ_CHECK(reads.size() <= 2 + 2 * partition::kMaxGptArrayBytes / 512);
    if (gpt.source == partition::GptSource::Primary) FUZZ_CHECK(gpt.primaryFault == partition::GptFault::None);
    if (gpt.source == partition::GptSource::Backup) FUZZ_CHECK(gpt.backupFault == partition::GptFault::None);
    if (gpt.source == partition::GptSource::None) FUZZ_CHECK(gpt.partitions.empty());
    const partition::GptHeaderRead& used = gpt.used();
    FUZZ_CHECK(gpt.partitions.size() <= used.entryCount);
    for (const partition::GptPartition& p : gpt.partitions) {
        FUZZ_CHECK(p.index < used.entryCount);
        if (!p.sound) continue;
        FUZZ_CHECK(p.firstLba <= p.lastLba && p.lastLba < sectors);
        FUZZ_CHECK(p.sectors() == p.lastLba - p.firstLba + 1);
    }

    fuzz::Session s(image, false);
    if (wide) {
        // The disk, its GPT item and the GPT's children, each page in each
        // mode: items of one sector, whose pages ask for no size a disk
        // gives (a FAT's or a directory's would, bounded by a 2 TiB drive).
        std::vector<ui::TreeItem> items{s.driveItem()};
        for (std::size_t i = 0; i < items.size() && items.size() < 40; ++i) {
            const DiskItem* d = s.port.tree.itemData(items[i]);
            if (!d || (d->kind != HardDisk && d->kind != GptTable)) continue;
            ExpandTreeItem(*s.program, items[i]);
            for (ui::TreeItem c : s.port.tree.children(items[i])) items.push_back(c);
        }
        for (ui::TreeItem item : items) {
            const DiskItem* d = s.port.tree.itemData(item);
            if (!d || d->sectorCount > 1) continue;
            for (int mode : {0, int(kCmdSectorClusterDumping), int(kCmdRawSectorDumping)}) {
                s.select(item, mode);
                s.drawCells(4);
                NextPage(*s.program);
            }
        }
        return 0;
    }
    fuzz::WalkLimits limits;
    limits.items = 40;
    limits.dumpRows = 2;
    limits.fatPages = false;
    limits.steps = 1;
    limits.allModes = (flags & 4) != 0;
    fuzz::Walk(s, limits);
    return 0;
}
