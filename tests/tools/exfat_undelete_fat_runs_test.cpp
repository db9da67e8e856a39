// exFAT Undelete on a card whose FAT is many runs long (mkfs.exfat, 512-byte
// clusters) reads only the runs of the FAT it needs, never the whole FAT,
// and writes only the FAT sectors that hold the chain it gives back. A
// device over the image logs every transfer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "../tree/tree_test_util.h"
#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/exfat_card.h"
#include "support/image_drives.h"
#include "tools/undelete.h"
#include "support/logging_device.h"

namespace quarnel {
namespace {

using test::ExfatCard;
using test::LoggingDevice;
using test::Transfer;

constexpr uint32_t kRunSectors = 128;          // the FAT is read in runs of 64 KiB
constexpr uint32_t kEntriesPerRun = 128 * 128;  // 4-byte entries in a run

TEST(ExfatUndeleteFatRuns, ReadsTheRunsItNeedsAndWritesTheSectorsItChanges)
{
    // 100 MiB of 512-byte clusters: a FAT of some 1600 sectors, 13 runs.
    ExfatCard x = ExfatCard::Format(204800, "-c 512");
    if (x.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
    const uint32_t far = 150000;  // in the FAT's tenth run
    const uint64_t gone = x.add(x.root(), "gone.bin", 40000, false, false, far);
    const uint32_t first = x.firstCluster(gone), last = first + 40000 / 512;  // 79 clusters
    ASSERT_EQ(first, far);
    x.remove(gone);
    for (uint32_t c = first; c <= last; ++c) ExfatCard::Put(x.b, x.fat(c), 4, 0);
    const ExfatCard::Bytes before = x.b;

    auto image = imaging::SectorImage::fromBytes(x.b);
    auto log = std::make_shared<std::vector<Transfer>>();
    DriveTable table;
    table.disks.push_back(testkit::ImageDrive(image, false));
    table.disks.back().opener = [image, log]() -> std::unique_ptr<BlockDevice> {
        return std::make_unique<LoggingDevice>(testkit::OpenImage(image), log);
    };
    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);
    ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
    ExpandTreeItem(program, hd);
    ui::TreeItem volume = ChildNamed(port.tree, hd, "exFAT Disk");
    ExpandTreeItem(program, volume);
    ui::TreeItem root = ChildNamed(port.tree, volume, "Root Directory");
    ExpandTreeItem(program, root);
    DiskItem shown = *port.tree.itemData(root);
    SelectionChanged(program, &shown);
    ASSERT_EQ(program.pages.PageMode, PageExfatDirectory);
    int row = -1;
    for (std::size_t r = 0; r < program.pages.ExfatRows.size(); ++r)
        if (program.pages.ExfatRows[r].diskName == "gone.bin" && program.pages.ExfatRows[r].deleted) row = int(r);
    ASSERT_GE(row, 0);
    port.list.selected = {row};
    port.messages.answers.assign(4, ui::Answer::Yes);
    port.messages.shown.clear();
    log->clear();
    EXPECT_TRUE(Undelete(program));
    CloseDiskAccess(program.disk);

    const uint64_t fatAt = x.fatOffset(), fatSectors = ExfatCard::Get(x.b, 84, 4);  // FatLength
    ASSERT_GT(fatSectors, 10u * kRunSectors);
    std::set<uint64_t> runsRead;
    std::map<uint64_t, int> written;
    for (const Transfer& t : *log) {
        if (t.lba + t.count <= fatAt || t.lba >= fatAt + fatSectors) continue;
        for (uint64_t s = std::max(t.lba, fatAt); s < std::min<uint64_t>(t.lba + t.count, fatAt + fatSectors); ++s) {
            if (t.write)
                ++written[s - fatAt];
            else
                runsRead.insert((s - fatAt) / kRunSectors);
        }
    }
    // The first run (the root's, the bitmap's and the up-case table's
    // chains) and the run of the chain given back; nothing else.
    EXPECT_EQ(runsRead, (std::set<uint64_t>{0, far / kEntriesPerRun}));
    std::map<uint64_t, int> changed;
    for (uint64_t s = uint64_t(first) * 4 / 512; s <= uint64_t(last) * 4 / 512; ++s) changed[s] = 1;
    EXPECT_EQ(written, changed);

    // The chain is on the disk, and the FAT is as before but for it.
    const ExfatCard::Bytes after = image->bytes();
    for (uint32_t c = first; c <= last; ++c)
        EXPECT_EQ(ExfatCard::Get(after, x.fat(c), 4), c < last ? c + 1 : 0xFFFFFFFFu) << c;
    EXPECT_TRUE(std::equal(after.begin() + long(fatAt * 512), after.begin() + long(x.fat(first)),
                           before.begin() + long(fatAt * 512)));
    EXPECT_TRUE(std::equal(after.begin() + long(x.fat(last) + 4), after.begin() + long((fatAt + fatSectors) * 512),
                           before.begin() + long(x.fat(last) + 4)));
}

}  // namespace
}  // namespace quarnel
