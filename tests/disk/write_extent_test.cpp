// The one decision every writer takes before its first transfer: inside the
// volume, inside the structure, sector 0 only as the structure itself.
#include <gtest/gtest.h>

#include "disk/write_extent.h"

namespace quarnel {
namespace {

// Each case differs from an accepted run in its start, count or extent, so the expected WriteFit
// shows which bound refuses it.
TEST(WriteExtentCheck, RunsAgainstAVolumeOf1000SectorsWithItsFatAreaAt1To20)
{
    // A run is first sector and count, so {1, 20} ends at sector 20 and {20, 2} reaches 21.
    const WriteExtent fatArea{1000, {1, 20}, false};
    const WriteExtent bootRecord{1000, {0, 1}, true};
    struct Case {
        const char* name;
        WriteExtent extent;
        SectorRun run;
        WriteFit fit;
    };
    // Some runs break several rules, which fixes the precedence: {0, 2} also leaves the area yet
    // reports OverSectorZero, and {18001, 9000} reports PastVolume. In 64 bits 5 + (UINT64_MAX -
    // 2) wraps to 2, so a plain end sum would look inside the volume.
    const Case cases[] = {
        {"the whole area", fatArea, {1, 20}, WriteFit::Inside},
        {"its last sector", fatArea, {20, 1}, WriteFit::Inside},
        {"one past the area", fatArea, {20, 2}, WriteFit::OutsideStructure},
        {"over sector 0", fatArea, {0, 2}, WriteFit::OverSectorZero},
        {"the boot record itself", bootRecord, {0, 1}, WriteFit::Inside},
        {"the volume's last sector", WriteExtent{1000, {0, 1000}, false}, {999, 1}, WriteFit::Inside},
        {"one past the volume", WriteExtent{1000, {0, 2000}, false}, {999, 2}, WriteFit::PastVolume},
        {"far past it", fatArea, {18001, 9000}, WriteFit::PastVolume},
        {"a count that would wrap", fatArea, {5, UINT64_MAX - 2}, WriteFit::PastVolume},
        {"nothing to write", fatArea, {5, 0}, WriteFit::Empty},
        {"a volume of no sectors", WriteExtent{0, {0, 0}, true}, {0, 1}, WriteFit::PastVolume},
    };
    for (const Case& k : cases) EXPECT_EQ(CheckWrite(k.extent, k.run), k.fit) << k.name;
}

}  // namespace
}  // namespace quarnel
