// Disks whose bytes are garbage: every page of every item they lead to, in
// every mode, with steps, a jump and every cell drawn, stays inside its
// buffers and its drive (run under the sanitizers to see it).
#include <algorithm>
#include <iterator>
#include <random>
#include <set>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

// A floppy image of random bytes around a boot sector whose fields are
// random too, but for the few that make it a FAT volume at all. *layout
// gets the fields as written, and the kind and places they give.
imaging::Bytes GarbageFloppy(uint32_t seed, VolumeLayout* layout)
{
    std::mt19937 random(seed);
    imaging::Bytes bytes(2880 * 512);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    bytes[11] = 0x00;
    bytes[12] = 0x02;                                // 512 bytes per sector
    bytes[13] = static_cast<uint8_t>(1u << (random() % 8));
    bytes[14] = static_cast<uint8_t>(1 + random() % 4);
    bytes[15] = 0;
    bytes[16] = static_cast<uint8_t>(1 + random() % 2);
    // Root entries, sectors per FAT and total sectors from small to absurd.
    for (int at : {17, 22, 19}) {
        uint16_t v = random() % 3 == 0 ? static_cast<uint16_t>(random()) : static_cast<uint16_t>(random() % 300);
        bytes[static_cast<std::size_t>(at)] = static_cast<uint8_t>(v);
        bytes[static_cast<std::size_t>(at) + 1] = static_cast<uint8_t>(v >> 8);
    }
    VolumeLayout& l = *layout;
    l.sectorsPerCluster = bytes[13];
    l.reservedSectors = bytes[14];
    l.numberOfFats = bytes[16];
    l.rootSectors = format::Le16(bytes, 17) * 32u / 512u;
    l.sectorsPerFat = format::Le16(bytes, 22);
    l.totalSectors = format::Le16(bytes, 19);
    if (l.totalSectors == 0) l.totalSectors = format::Le32(bytes, 0x20);  // random, as it stands
    l.sectorsPerTrack = format::Le16(bytes, 0x18);
    l.heads = format::Le16(bytes, 0x1A);
    // A floppy is 12-bit below 4,096 clusters, else 16-bit.
    l.kind = l.totalSectors / l.sectorsPerCluster < 4096 ? kFat12 : kFat16;
    l.dataStart = l.reservedSectors + l.numberOfFats * l.sectorsPerFat + l.rootSectors;
    return bytes;
}

// Draws every cell of up to 4,000 rows, the first and the last ones.
std::size_t DrawAll(Rig& rig)
{
    std::size_t chars = 0;
    int rows = rig.rows();
    for (int r = 0; r < rows; ++r) {
        if (r == 2000 && rows > 4000) r = rows - 2000;
        for (const std::string& c : rig.row(r)) chars += c.size();
    }
    return chars;
}

// What any page, however damaged its disk, must hold to: a PageMode that
// some builder sets (or none), no dump row past the page buffer, and no
// directory row without its record.
void ExpectSoundPage(Rig& rig, const char* when, std::set<uint8_t>& seen)
{
    const uint8_t mode = rig.pages().PageMode;
    if (rig.rows() > 0) seen.insert(mode);
    static constexpr uint8_t kModes[] = {PageNone,    PageFat16,  PageFat12,     PageDirectory,
                                         PageCluster, PageSector, PageRawSector, PageFat32};
    EXPECT_NE(std::find(std::begin(kModes), std::end(kModes), mode), std::end(kModes))
        << when << ": PageMode " << int(mode);
    if (IsDumpMode(mode)) {
        EXPECT_LE(uint64_t(rig.rows()) * 16, rig.pages().PageBuffer.size()) << when;
    }
    if (mode == PageDirectory) {
        EXPECT_LE(std::size_t(rig.rows()), rig.pages().DirectoryRows.size()) << when;
    }
}

TEST(PagesDamage, GarbageVolumesNeverLeaveTheirBuffers)
{
    std::set<uint8_t> seen;  // the page kinds that showed rows
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        VolumeLayout layout;
        imaging::Bytes image = GarbageFloppy(seed, &layout);
        DriveTable t;
        t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(image), true, "fd.img"));
        Rig rig(std::move(t));
        VolumeItems items(layout, BootItem(0));
        std::vector<DiskItem> all{items.boot, items.root};
        all.insert(all.end(), items.fats.begin(), items.fats.end());
        // The entries the root directory lists, as files and as directories.
        rig.select(items.root);
        for (std::size_t i = 0; i < rig.pages().DirectoryRows.size() && i < 6; ++i) {
            DiskItem e = items.entry(rig.pages().DirectoryRows[i]);
            all.push_back(e);
            e.attributes ^= 0x10;
            all.push_back(e);
        }
        for (int mode = 0; mode < 3; ++mode) {
            rig.modes(mode == 1, mode == 2);
            for (const DiskItem& item : all) {
                rig.select(item);
                ExpectSoundPage(rig, "built", seen);
                DrawAll(rig);
                for (int i = 0; i < 3; ++i) NextPage(rig.p());
                PreviousPage(rig.p());
                ExpectSoundPage(rig, "stepped", seen);
                GotoSectorCommand(rig.p(), [](uint32_t first) { return std::optional<uint32_t>(first + 7); });
                ExpectSoundPage(rig, "gone to a sector", seen);
                DrawAll(rig);
                EditRowCommand(rig.p(), 1, [](std::array<uint8_t, 16>& b) {
                    b[0] ^= 1;
                    return true;
                });
                ExpectSoundPage(rig, "edited", seen);
            }
        }
    }
    // The walk reached every kind of page the checks are about.
    for (uint8_t mode : {PageDirectory, PageCluster, PageSector, PageRawSector, PageFat12})
        EXPECT_TRUE(seen.count(mode)) << "no page of mode " << int(mode) << " had rows";
}

}  // namespace
}  // namespace quarnel::pagetest
