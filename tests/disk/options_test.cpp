// The drive options shared by both front ends, and the record stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "disk/drive_table.h"
#include "disk/record_store.h"
#include "imaging/demo.h"

namespace quarnel {
namespace {

// A failed parse is recorded as a test failure with its message, and default options come back in
// place of a value. The caller then carries on without dereferencing a Result that holds no
// options, and its own checks fail in turn.
DriveOptions Parse(std::vector<std::string> args)
{
    Result<DriveOptions> o = ParseDriveOptions(args);
    // The streamed part is evaluated only when the check fails, so failure() is read only when
    // there is one.
    EXPECT_TRUE(o) << o.failure().message;
    return o ? std::move(*o) : DriveOptions{};
}

TEST(DriveOptions, DrivesInOrderWithTheirSettings)
{
    // Both spellings are mixed on purpose: a value in the next argument and a value after an
    // equals sign. Drive numbers count from 1 for each kind, so hd2 is the second disk given,
    // c.img, at disks[1].
    DriveOptions o = Parse({"--floppy", "a.img", "--disk=b.img", "--disk", "c.img", "--backend", "bios",
                            "--geometry", "hd2=16/63", "--bad-sectors", "hd1=5,10-12", "--read-only", "tree",
                            "--depth", "3"});
    ASSERT_EQ(o.table.floppies.size(), 1u);
    ASSERT_EQ(o.table.disks.size(), 2u);
    EXPECT_EQ(o.table.floppies[0].path, "a.img");
    EXPECT_TRUE(o.table.floppies[0].floppy);
    EXPECT_EQ(o.table.disks[0].path, "b.img");
    EXPECT_EQ(o.table.disks[1].path, "c.img");
    EXPECT_EQ(o.table.backend, Backend::Bios);
    EXPECT_EQ(o.table.disks[1].heads, 16);
    EXPECT_EQ(o.table.disks[1].sectorsPerTrack, 63);
    // In 5,10-12 the range includes both ends, so the set holds four sectors.
    EXPECT_EQ(o.table.disks[0].badSectors, (BadSectorSet{5, 10, 11, 12}));
    EXPECT_TRUE(o.readOnly);
    // One switch given after the drives still reaches each of them, floppy and hard disks alike.
    EXPECT_TRUE(o.table.floppies[0].readOnly && o.table.disks[0].readOnly && o.table.disks[1].readOnly);
    // From tree onwards the words are handed back untouched and in order. The unknown option
    // --depth is therefore not refused here; it belongs to whoever reads rest.
    EXPECT_EQ(o.rest, (std::vector<std::string>{"tree", "--depth", "3"}));
    EXPECT_FALSE(o.demoDir);
}

TEST(DriveOptions, DemoWithAndWithoutAFolder)
{
    // Comparing against a filled optional matters: a demo without a folder must still differ from
    // no demo at all, which leaves demoDir unset as in the test above.
    EXPECT_EQ(Parse({"--demo"}).demoDir, std::optional<std::string>(""));
    EXPECT_EQ(Parse({"--demo=/tmp/x"}).demoDir, std::optional<std::string>("/tmp/x"));
}

TEST(DriveOptions, MalformedOptionsAreRefusedWithAReason)
{
    struct Case {
        std::vector<std::string> args;
        // Only a part of the message, searched for as a substring, so the wording around it is
        // free to change.
        const char* says;
    } cases[] = {
        {{"--floppy"}, "--floppy wants a value"},
        {{"--backend", "nt"}, "--backend wants device or bios"},
        {{"--disk", "a", "--geometry", "hd1=0/63"}, "--geometry wants"},
        {{"--disk", "a", "--geometry", "hd1=255/64"}, "--geometry wants"},
        {{"--disk", "a", "--geometry", "hd1"}, "--geometry wants"},
        {{"--disk", "a", "--geometry", "hd2=255/63"}, "there is no hard disk hd2"},
        {{"--disk", "a", "--bad-sectors", "fd1=3"}, "--bad-sectors wants"},
        {{"--disk", "a", "--bad-sectors", "hd1=9-3"}, "is not a sector"},
        {{"--disk", "a", "--bad-sectors", "hd1=x"}, "is not a sector"},
    };
    for (const auto& c : cases) {
        const Result<DriveOptions> o = ParseDriveOptions(c.args);
        // The check must stop the test here, because the next line reads failure(), which needs a
        // failed result.
        ASSERT_FALSE(o) << c.args.back();
        EXPECT_NE(o.failure().message.find(c.says), std::string::npos) << o.failure().message;
    }
}

// A geometry is for a hard disk that is given: hd1 to hdN, the --disk
// drives in order and then, with --demo, the demo set's disk. The options
// are taken as a front end takes them: parsed, the demo set attached, the
// settings applied.
TEST(DriveOptions, GeometryAppliesOnlyToAHardDiskThatIsGiven)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's demo
    // folder.
    const fs::path demo = fs::temp_directory_path() / ("quarnel-options-demo-" + std::to_string(::getpid()));
    const std::string demoOption = "--demo=" + demo.string();
    struct Case {
        std::vector<std::string> args;
        const char* refusal = nullptr;  // the whole message; null when accepted
        std::size_t disk = 0;           // accepted: the disk that takes the geometry
        uint16_t heads = 0, sectors = 0;
    } cases[] = {
        {{"--disk", "a", "--geometry", "hd1=16/63"}, nullptr, 0, 16, 63},
        {{"--geometry", "hd2=64/32", "--disk", "a", "--disk", "b"}, nullptr, 1, 64, 32},
        {{"--floppy", "f", "--geometry", "fd1=2/9"},
         "--geometry fd1=2/9: a geometry applies only to a hard disk (hd1, hd2, ...)"},
        {{"--floppy", "f", "--disk", "a", "--geometry=fd1=2/18"},
         "--geometry fd1=2/18: a geometry applies only to a hard disk (hd1, hd2, ...)"},
        {{"--geometry", "hd1=255/63"},
         "--geometry hd1=255/63: there is no hard disk hd1 (no hard disk is given: --disk PATH or --demo)"},
        {{"--floppy", "f", "--disk", "a", "--geometry", "hd2=255/63"},
         "--geometry hd2=255/63: there is no hard disk hd2 (the only hard disk given is hd1)"},
        {{"--disk", "a", "--disk", "b", "--geometry", "hd3=255/63"},
         "--geometry hd3=255/63: there is no hard disk hd3 (the hard disks given are hd1 to hd2)"},
        {{"--disk", "a", "--geometry", "hd0=255/63"},
         "--geometry hd0=255/63: 'hd0' names no drive; a geometry applies to a hard disk (hd1, hd2, ...)"},
        {{"--disk", "a", "--geometry", "sda=255/63"},
         "--geometry sda=255/63: 'sda' names no drive; a geometry applies to a hard disk (hd1, hd2, ...)"},
        // The demo set adds fd1, fd2 and one hard disk after the drives given.
        {{demoOption, "--geometry", "hd1=16/63"}, nullptr, 0, 16, 63},
        {{"--disk", "a", demoOption, "--geometry", "hd2=16/63"}, nullptr, 1, 16, 63},
        {{demoOption, "--geometry", "hd2=16/63"},
         "--geometry hd2=16/63: there is no hard disk hd2 (the only hard disk given is hd1)"},
        {{demoOption, "--geometry", "fd2=2/18"},
         "--geometry fd2=2/18: a geometry applies only to a hard disk (hd1, hd2, ...)"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Result<DriveOptions> parsed = ParseDriveOptions(c.args);
        // A refusal can come from the parse or from ApplyDriveSettings; both end up here, so one
        // comparison below serves either.
        std::optional<Failure> failure;
        if (!parsed) failure = parsed.failure();
        DriveOptions o = parsed ? std::move(*parsed) : DriveOptions{};
        // Without --demo the parse alone has to settle every setting, since nothing else is
        // called. With it, hd1 may not exist yet at parse time, so the parse has to let the
        // geometry through and leave the check until the set is attached.
        if (!failure && o.demoDir) {
            // Attaching comes before applying because the demo disk takes the next free number:
            // after one --disk it is hd2, at disks[1]. A failure to attach is a broken setup and
            // not a refusal under test, hence the assertion.
            const std::optional<Failure> attached = imaging::AttachDemoSet(*o.demoDir, &o.table);
            ASSERT_FALSE(attached) << attached->message;
            failure = ApplyDriveSettings(&o);
        }
        if (c.refusal) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message, c.refusal);
            continue;
        }
        ASSERT_FALSE(failure) << failure->message;
        // Guards the indexing below, so a missing disk fails the test instead of reading past the
        // vector.
        ASSERT_LT(c.disk, o.table.disks.size());
        EXPECT_EQ(o.table.disks[c.disk].heads, c.heads);
        EXPECT_EQ(o.table.disks[c.disk].sectorsPerTrack, c.sectors);
        // The other disks given by path keep no geometry of their own.
        for (std::size_t d = 0; d < o.table.disks.size(); ++d)
            if (d != c.disk && o.table.disks[d].path.rfind(demo.string(), 0) != 0) {
                // Disks whose path starts with the demo folder are passed over. In the second case
                // hd2 takes 64/32 and hd1 must still have 0 heads.
                EXPECT_EQ(o.table.disks[d].heads, 0) << "hd" << d + 1;
            }
    }
    // The demo set's drives take --bad-sectors too.
    DriveOptions o = Parse({demoOption, "--bad-sectors", "fd2=3-4"});
    ASSERT_TRUE(o.demoDir);
    const std::optional<Failure> attached = imaging::AttachDemoSet(*o.demoDir, &o.table);
    ASSERT_FALSE(attached) << attached->message;
    // No --floppy is given here, so fd2 exists only after the set is attached; applied earlier,
    // the setting would have no drive to land on.
    const std::optional<Failure> settings = ApplyDriveSettings(&o);
    ASSERT_FALSE(settings) << settings->message;
    ASSERT_EQ(o.table.floppies.size(), 2u);
    EXPECT_EQ(o.table.floppies[1].badSectors, (BadSectorSet{3, 4}));
    // The cases and the check above share this folder, so it is removed only after its last use.
    fs::remove_all(demo);
}

TEST(DriveOptions, ADriveThatCannotBeOpenedIsNamedWithTheSystemsReason)
{
    DriveTable t;
    DriveConfig c;
    // A path below a folder that does not exist fails in the same way for root as for an ordinary
    // user.
    c.path = "/nonexistent/floppy.img";
    c.floppy = true;
    t.floppies.push_back(c);
    const std::optional<Failure> failure = CheckDrivesOpen(t);
    ASSERT_TRUE(failure);
    // The drive is named by its kind and its place counted from 1: floppies[0] is fd1.
    EXPECT_EQ(failure->message, "cannot open fd1 '/nonexistent/floppy.img': No such file or directory");
}

TEST(RecordStore, GrowsWithoutMovingRecordsAndResetStartsOver)
{
    // Blocks of four bare records are small enough that fifty records must spill into further
    // blocks.
    RecordStore store(4 * sizeof(DiskItem));
    std::vector<DiskItem*> records;
    for (uint32_t i = 0; i < 50; ++i) {
        // The item and its name are temporaries of this turn of the loop, so the store has to copy
        // both for the later checks to hold.
        DiskItem item;
        item.startCluster = i;
        records.push_back(store.appendNamed(item, "NAME" + std::to_string(i)));
        ASSERT_NE(records.back(), nullptr);
    }
    // Without a second block the checks below would prove nothing about growth.
    EXPECT_GT(store.blockCount(), 1u);
    // The pointers are read only after the last append, when any move of an earlier record would
    // show.
    for (uint32_t i = 0; i < 50; ++i) {
        EXPECT_EQ(records[i]->startCluster, i);
        EXPECT_STREQ(records[i]->name, ("NAME" + std::to_string(i)).c_str());
    }
    // A name longer than a whole block still fits, in a block of its own.
    std::string longName(10 * sizeof(DiskItem), 'L');
    // The name is as long as ten records, two and a half times the block size.
    DiskItem* big = store.appendNamed(DiskItem{}, longName);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::string(big->name), longName);
    // Pointers handed out earlier, those in records and big, must not be used after this.
    store.reset();
    EXPECT_EQ(store.bytesUsed(), 0u);
    DiskItem* again = store.append(DiskItem{});
    EXPECT_EQ(again->startCluster, 0u) << "records start zero-filled after a reset";
}

}  // namespace
}  // namespace quarnel
