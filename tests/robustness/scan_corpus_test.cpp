// Scan Disks and Disk Information over every image of the damaged-image
// corpus: for a floppy its volume, for a hard disk the volume at every
// partition the partition model finds and at sector 0. Each must end (no
// crash, no sanitizer report, within a time limit), change no byte, and
// give findings that point inside the volume.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "corpus_images.h"
#include "disk/disk_access.h"
#include "format/gpt_table.h"
#include "format/partitions.h"
#include "support/image_drives.h"
#include "tools/disk_info.h"
#include "tools/program.h"
#include "tools/scan_volume.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

// Each test instance takes one family of images and puts each image it visits through the same
// round in memory. The image becomes the sole drive of a fresh program, its possible volume starts
// are gathered, and each start is turned into an item, placed and scanned. The drive as a whole is
// then described, and its sectors are compared with a copy taken before any of this. The sector
// object is shared with the drive, so that comparison sees whatever the program wrote.
class ScanCorpus : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Images, ScanCorpus, ::testing::ValuesIn(corpus::Families()),
                         [](const auto& info) { return info.param; });

std::shared_ptr<imaging::SectorImage> SectorsOf(const corpus::Image& image)
{
    if (image.sectors) return image.sectors;
    return imaging::SectorImage::fromBytes(image.bytes);
}

TEST_P(ScanCorpus, EveryVolumeIsScannedAndDescribedWithoutHarm)
{
    const char* strideText = std::getenv("QUARNEL_CORPUS_STRIDE");
    // A stride of 10 visits images 0, 10, 20 and so on. Text that is no number, zero or a negative
    // value becomes 1, since a step of 0 would never end the loop.
    const std::size_t stride = strideText ? std::max(1, std::atoi(strideText)) : 1;
    const std::vector<corpus::Image> images = corpus::FamilyImages(GetParam());
    for (std::size_t k = 0; k < images.size(); k += stride) {
        const corpus::Image& image = images[k];
        SCOPED_TRACE(image.name);
        std::shared_ptr<imaging::SectorImage> sectors = SectorsOf(image);
        // An image of more than 200,000 sectors is not copied. Its empty copy makes the comparison
        // at the end of the round skip it.
        const imaging::Bytes before = sectors->sectorCount() <= 200000 ? sectors->bytes() : imaging::Bytes{};

        ui::MemoryPort port;
        DriveTable table;
        table.backend = Backend::Device;
        (image.floppy ? table.floppies : table.disks).push_back(testkit::ImageDrive(sectors, image.floppy));
        Program program(port.port(), std::move(table));
        InitialiseDiskAccess(program.disk);
        const uint16_t drive = image.floppy ? 0 : 0x80;

        // The volumes: sector 0, and each partition the model finds.
        std::vector<uint64_t> starts{0};
        if (!image.floppy) {
            // Damaged tables can link past the end of the image, so the reader refuses such a
            // sector instead of passing the number on to the image.
            const partition::SectorReader read = [&](uint64_t lba, format::MutableBytes s) {
                if (lba >= sectors->sectorCount()) return false;
                sectors->read(lba, s.data(), 1);
                return true;
            };
            partition::Layout layout = partition::WalkPartitions(read);
            // The start must fit 32 bits because it is narrowed to the item's baseLba below.
            for (const auto& p : layout.partitions)
                if (!p.extended && p.firstLba < sectors->sectorCount() && p.firstLba <= UINT32_MAX)
                    starts.push_back(p.firstLba);
            // And each GPT partition's, on a disk whose master table is protective.
            const partition::DiskLayout disk = partition::WalkDisk(read, sectors->sectorCount());
            // Sector 0 is left out here because the list already begins with it.
            for (const partition::GptPartition& p : disk.guid.partitions)
                if (p.firstLba > 0 && p.firstLba < sectors->sectorCount() && p.firstLba <= UINT32_MAX)
                    starts.push_back(p.firstLba);
        }
        for (uint64_t start : starts) {
            DiskItem item{};
            item.drive = drive;
            item.kind = BootRecord;
            item.baseLba = static_cast<uint32_t>(start);
            std::optional<VolumePlace> place = VolumeOfItem(program, item);
            ASSERT_TRUE(place);
            const auto began = std::chrono::steady_clock::now();
            Result<ScanReport> report =
                ScanFatVolume(VolumeSectorReader(program, *place), place->sectors, ScanControl{});
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
            // Refusing a damaged volume is an accepted result, provided the failure carries a
            // message.
            if (!report) {
                EXPECT_FALSE(report.failure().message.empty());
                continue;
            }
            for (const ScanFinding& f : report->findings) {
                EXPECT_FALSE(f.kind.empty());
                // The place decides what the number means: a cluster must be one the scanned
                // layout has, while other places count sectors from the volume's start, so 2,879
                // is the last allowed in a volume of 2,880.
                if (f.place == ScanFinding::Place::Cluster)
                    EXPECT_TRUE(report->layout.isCluster(static_cast<uint32_t>(f.at))) << FindingLine(f);
                else
                    EXPECT_LT(f.at, place->sectors) << FindingLine(f);
            }
        }
        DiskItem whole{};
        whole.drive = drive;
        whole.kind = image.floppy ? BootRecord : HardDisk;
        std::optional<DiskInfo> info = GatherDiskInfo(program, whole);
        if (info) {
            EXPECT_FALSE(DiskInfoRows(*info).empty());
        }
        if (!before.empty()) {
            // Comparing inside EXPECT_TRUE keeps a failure from printing both images' bytes.
            EXPECT_TRUE(sectors->bytes() == before) << "the image changed";
        }
        CloseDiskAccess(program.disk);
    }
}

}  // namespace
}  // namespace quarnel
