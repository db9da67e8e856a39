// The drive options shared by both front ends, and the record stores.
#include <gtest/gtest.h>

#include "disk/drive_table.h"
#include "disk/record_store.h"

namespace quarnel {
namespace {

DriveOptions Parse(std::vector<std::string> args, std::string* error)
{
    DriveOptions o;
    EXPECT_TRUE(ParseDriveOptions(args, &o, error)) << *error;
    return o;
}

TEST(DriveOptions, DrivesInOrderWithTheirSettings)
{
    std::string error;
    DriveOptions o = Parse({"--floppy", "a.img", "--disk=b.img", "--disk", "c.img", "--backend", "bios",
                            "--geometry", "hd2=16/63", "--bad-sectors", "hd1=5,10-12", "--read-only",
                            "tree", "--depth", "3"},
                           &error);
    ASSERT_EQ(o.table.floppies.size(), 1u);
    ASSERT_EQ(o.table.disks.size(), 2u);
    EXPECT_EQ(o.table.floppies[0].path, "a.img");
    EXPECT_TRUE(o.table.floppies[0].floppy);
    EXPECT_EQ(o.table.disks[0].path, "b.img");
    EXPECT_EQ(o.table.disks[1].path, "c.img");
    EXPECT_EQ(o.table.backend, Backend::Bios);
    EXPECT_EQ(o.table.disks[1].heads, 16);
    EXPECT_EQ(o.table.disks[1].sectorsPerTrack, 63);
    EXPECT_EQ(o.table.disks[0].badSectors, (BadSectorSet{5, 10, 11, 12}));
    EXPECT_TRUE(o.readOnly);
    EXPECT_TRUE(o.table.floppies[0].readOnly && o.table.disks[0].readOnly && o.table.disks[1].readOnly);
    EXPECT_EQ(o.rest, (std::vector<std::string>{"tree", "--depth", "3"}));
    EXPECT_FALSE(o.demoDir);
}

TEST(DriveOptions, DemoWithAndWithoutAFolder)
{
    std::string error;
    EXPECT_EQ(Parse({"--demo"}, &error).demoDir, std::optional<std::string>(""));
    EXPECT_EQ(Parse({"--demo=/tmp/x"}, &error).demoDir, std::optional<std::string>("/tmp/x"));
}

TEST(DriveOptions, MalformedOptionsAreRefusedWithAReason)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--floppy"}, "--floppy wants a value"},
        {{"--backend", "nt"}, "--backend wants device or bios"},
        {{"--disk", "a", "--geometry", "hd1=0/63"}, "--geometry wants"},
        {{"--disk", "a", "--geometry", "hd1=255/64"}, "--geometry wants"},
        {{"--disk", "a", "--geometry", "hd1"}, "--geometry wants"},
        {{"--disk", "a", "--geometry", "hd2=255/63"}, "names no drive"},
        {{"--disk", "a", "--bad-sectors", "fd1=3"}, "--bad-sectors wants"},
        {{"--disk", "a", "--bad-sectors", "hd1=9-3"}, "is not a sector"},
        {{"--disk", "a", "--bad-sectors", "hd1=x"}, "is not a sector"},
    };
    for (const auto& c : cases) {
        DriveOptions o;
        std::string error;
        EXPECT_FALSE(ParseDriveOptions(c.args, &o, &error)) << c.args.back();
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(DriveOptions, ADriveThatCannotBeOpenedIsNamedWithTheSystemsReason)
{
    DriveTable t;
    DriveConfig c;
    c.path = "/nonexistent/floppy.img";
    c.floppy = true;
    t.floppies.push_back(c);
    std::string error;
    EXPECT_FALSE(CheckDrivesOpen(t, &error));
    EXPECT_EQ(error, "cannot open fd1 '/nonexistent/floppy.img': No such file or directory");
}

TEST(RecordStore, GrowsWithoutMovingRecordsAndResetStartsOver)
{
    RecordStore store(4 * sizeof(DiskItem));
    std::vector<DiskItem*> records;
    for (uint32_t i = 0; i < 50; ++i) {
        DiskItem item;
        item.startCluster = i;
        records.push_back(store.appendNamed(item, "NAME" + std::to_string(i)));
        ASSERT_NE(records.back(), nullptr);
    }
    EXPECT_GT(store.blockCount(), 1u);
    for (uint32_t i = 0; i < 50; ++i) {
        EXPECT_EQ(records[i]->startCluster, i);
        EXPECT_STREQ(records[i]->name, ("NAME" + std::to_string(i)).c_str());
    }
    // A name longer than a whole block still fits, in a block of its own.
    std::string longName(10 * sizeof(DiskItem), 'L');
    DiskItem* big = store.appendNamed(DiskItem{}, longName);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::string(big->name), longName);
    store.reset();
    EXPECT_EQ(store.bytesUsed(), 0u);
    DiskItem* again = store.append(DiskItem{});
    EXPECT_EQ(again->startCluster, 0u) << "records start zero-filled after a reset";
}

}  // namespace
}  // namespace quarnel
