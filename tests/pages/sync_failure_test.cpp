// Write Changes over an image file whose writes never reach the disk: the
// system accepts the bytes but the sync after them fails. Each write path
// says its failure, never that the changes were written.
#include <map>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// A hard disk image file with a FAT16 partition at 63 holding one file of
// three 4 KiB clusters; its device's sync answers `syncResult`.
struct SyncRig {
    struct Made {
        Made()
        {
            volume.file("DATA.BIN", imaging::Bytes(3 * 4096, 0x11));
            DiskBuilder disk(50000);
            disk.primary(0x06, 63, 40000, volume);
            const std::optional<Failure> written = disk.image()->writeFile(dir.file("hd.img"));
            EXPECT_FALSE(written) << written->message;
        }
        FatVolume volume{FatFormat::Fat16(40000, 8)};
        TempDir dir;
    };

    static DriveTable Table(const std::string& path, int* syncCalls, int syncResult)
    {
        DriveConfig c = FileDrive(path, false);
        c.opener = [path, syncCalls, syncResult]() -> Result<std::unique_ptr<BlockDevice>> {
            Result<std::unique_ptr<FileDevice>> dev = FileDevice::open(path, false);
            if (dev)
                (*dev)->setSync([syncCalls, syncResult](int) {
                    ++*syncCalls;
                    return syncResult;
                });
            return dev;
        };
        DriveTable t;
        t.disks.push_back(c);
        return t;
    }

    SyncRig(Backend backend, int syncResult)
        : rig(Table(made.dir.file("hd.img"), &syncCalls, syncResult), backend), items(made.volume, BootItem(0x80, 63))
    {
    }

    Made made;
    int syncCalls = 0;
    Rig rig;
    VolumeItems items;
};

class SyncFailure : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, SyncFailure, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

TEST_P(SyncFailure, EachWritePathSaysItsFailureWhenTheSyncFails)
{
    struct Case {
        const char* what;
        int syncResult;
        const char* message;
    } cases[] = {{"critical", -1, "Critical Sector not accessible!"},
                 {"sector", -1, "Sector not accessible!"},
                 {"cluster", -1, "Cluster not accessible!"},
                 // The same writes with a sync that succeeds.
                 {"critical", 0, "Changes written successfully!"},
                 {"sector", 0, "Changes written successfully!"},
                 {"cluster", 0, "Changes written successfully!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.syncResult ? " failing" : " succeeding"));
        SyncRig s(GetParam(), c.syncResult);
        Rig& rig = s.rig;
        rig.modes(true, false);
        std::string what = c.what;
        rig.select(what == "critical" ? HardDiskItem()
                   : what == "sector" ? s.items.fats[1]
                                      : s.items.entry(s.made.volume, "DATA.BIN"));
        ASSERT_TRUE(rig.texts().empty()) << rig.texts().front();
        EditRowCommand(rig.p(), 1, [](std::array<uint8_t, 16>& bytes) {
            bytes[0] = 0x77;
            return true;
        });
        rig.messages.answers.push_back(ui::Answer::Yes);
        int before = s.syncCalls;
        WriteChanges(rig.p());
        EXPECT_GT(s.syncCalls, before);
        ASSERT_FALSE(rig.texts().empty());
        EXPECT_EQ(rig.texts().back(), c.message);
        EXPECT_EQ(rig.cell(1, 1), "77");  // the edit stays in the page
    }
}

}  // namespace
}  // namespace quarnel::pagetest
