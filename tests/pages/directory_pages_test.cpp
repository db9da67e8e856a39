// The directory pages: the fixed root directory and directories stored in
// clusters, their records, attributes, dates and long names.
#include <cstring>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::EntryOptions;
using imaging::FatFormat;
using imaging::FatVolume;

// Puts the volume's bytes in as the first floppy, which is why the tests address it as
// BootItem(0). `bad` holds sector numbers counted from the start of the image; reads of those are
// meant to fail, and an empty set leaves the whole disk readable.
DriveTable FloppyTable(const FatVolume& v, BadSectorSet bad = {})
{
    DriveTable t;
    t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true, "fd.img"));
    t.floppies[0].badSectors = std::move(bad);
    return t;
}

// Lets a file or directory be built with its attribute byte in place, as in 0x31 = 0x01 + 0x10 +
// 0x20: read-only, directory and archive.
EntryOptions Attributes(uint8_t a)
{
    EntryOptions o;
    o.attributes = a;
    return o;
}

// The row whose short name is `name` (12 characters as shown).
int RowNamed(Rig& rig, const std::string& name)
{
    // The comparison covers the padding too: eight characters of name, a dot, three of extension,
    // so README.TXT has to be asked for as "README  .TXT". The first match wins.
    for (int r = 0; r < rig.rows(); ++r)
        if (rig.cell(r, 0) == name) return r;
    // No row can have this index, so callers can assert on it before they read cells.
    return -1;
}

// Tests on this fixture run once per back-end, and both have to show the same page. The
// PagesDirectoryClusters tests below take no parameter and use the rig's default.
class PagesDirectory : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesDirectory, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

TEST_P(PagesDirectory, RootDirectoryListsNamesAttributesSizesAndDates)
{
    FatFormat f = FatFormat::Floppy1440();
    f.label = "QUARNEL";
    FatVolume v(f);
    v.file("README.TXT", "hello\r\n")
        .file("NAME8CHR", "eight")
        .mkdir("RAD", Attributes(0x31))
        .mkdir("ARCHDIR", Attributes(0x30))
        .file("GONE.TXT", "bye", Attributes(0x20))
        .file("A long file name.txt", "text")
        .file("Deleted long name here.txt", "gone")
        .file("ZERODATE.TXT", "z")
        .file("MONTH13.TXT", "m");
    // Removed entries stay in the directory with 0xE5 as their first byte, so they still count as
    // rows.
    v.remove("GONE.TXT").remove("Deleted long name here.txt");
    // A zero write date with a write time that is not zero; a month of 13.
    v.poke(v.entryOffset("ZERODATE.TXT") + 24, {0, 0});
    // A FAT date packs the years since 1980 from bit 9, the month from bit 5 and the day below:
    // 21, 13 and 15 give 0x2BAF, the 15th of month 13 in 2001.
    uint16_t month13 = static_cast<uint16_t>((21 << 9) | (13 << 5) | 15);
    // Low byte first, as on the disk: 0xAF, then 0x2B. Offset 24 is the write date and offset 16,
    // poked next, the creation date; the times keep the builder's values.
    v.poke(v.entryOffset("MONTH13.TXT") + 24, {uint8_t(month13), uint8_t(month13 >> 8)});
    v.poke(v.entryOffset("MONTH13.TXT") + 16, {uint8_t(month13), uint8_t(month13 >> 8)});

    Rig rig(FloppyTable(v), GetParam());
    VolumeItems items(v, BootItem(0));
    rig.select(items.root);
    EXPECT_TRUE(rig.texts().empty());
    EXPECT_EQ(rig.pages().PageMode, PageDirectory);
    EXPECT_EQ(rig.headers(), (std::vector<std::string>{"MS-DOS Name", "Long File Name", "Starting Cluster",
                                                        "Attributes", "Size", "Modified Date", "Created Date",
                                                        "Accessed Date"}));
    EXPECT_EQ(rig.widths(), (std::vector<int>{100, 200, 100, 75, 75, 125, 125, 125}));
    // The root directory follows one boot sector and two FATs of nine sectors each: 1 + 2 * 9 =
    // 19.
    EXPECT_EQ(rig.status.info(), "Current Sector Number: 19");
    // The label and the nine entries made above, two of them deleted. Long-name slots get no rows
    // of their own.
    ASSERT_EQ(rig.rows(), 10);

    // The volume label is the first entry: V.
    EXPECT_EQ(rig.cell(0, 0), "QUARNEL .   ");
    EXPECT_EQ(rig.cell(0, 0).size(), 12u);
    EXPECT_EQ(rig.cell(0, 3), "V");

    int readme = RowNamed(rig, "README  .TXT");
    ASSERT_GE(readme, 0);
    EXPECT_EQ(rig.row(readme),
              (std::vector<std::string>{"README  .TXT", "", "00000002", "A", "7", "15 Apr 2001 13:26:36",
                                        "15 Apr 2001", "15 Apr 2001"}));
    // A name without an extension keeps its dot and three blanks, so the text is 12 characters
    // long here as well.
    int eight = RowNamed(rig, "NAME8CHR.   ");
    ASSERT_GE(eight, 0);
    EXPECT_EQ(rig.cell(eight, 4), "5");
    EXPECT_EQ(rig.cell(RowNamed(rig, "RAD     .   "), 3), "RAD");
    EXPECT_EQ(rig.cell(RowNamed(rig, "ARCHDIR .   "), 3), "AD");
    // The deletion mark has replaced the G. The escape ends before the O, which is no hex digit; a
    // letter from A to F there would be taken into it.
    EXPECT_EQ(rig.cell(RowNamed(rig, "\xE5ONE    .TXT"), 3), "A-Deleted");

    // Long names: a name over two slots whole; a deleted one only the first
    // 13 characters (the slot next to the entry now carries 0xE5, which ends
    // the walk).
    int longRow = -1, deletedRow = -1;
    // These two rows are looked up by long name, since their short names are made by the builder.
    // "Deleted long " with its final blank is exactly the 13 characters one slot holds.
    for (int r = 0; r < rig.rows(); ++r) {
        if (rig.cell(r, 1) == "A long file name.txt") longRow = r;
        if (rig.cell(r, 1) == "Deleted long ") deletedRow = r;
    }
    EXPECT_GE(longRow, 0);
    ASSERT_GE(deletedRow, 0);
    EXPECT_EQ(rig.cell(deletedRow, 3), "A-Deleted");
    EXPECT_EQ(static_cast<uint8_t>(rig.cell(deletedRow, 0)[0]), 0xE5);

    int zero = RowNamed(rig, "ZERODATE.TXT");
    // A zero date empties the whole cell, even though the time field is still set. The creation
    // date is a field of its own and stays.
    EXPECT_EQ(rig.cell(zero, 5), "");
    EXPECT_EQ(rig.cell(zero, 6), "15 Apr 2001");
    int month = RowNamed(rig, "MONTH13 .TXT");
    // No month name exists for 13, so the number itself is shown, and the rest of the date and the
    // time are formatted as usual.
    EXPECT_EQ(rig.cell(month, 5), "15 13 2001 13:26:36");
    EXPECT_EQ(rig.cell(month, 6), "15 13 2001");
}

// The two dot entries on the disk must not become rows, so row 0 is already the first file. The
// status line has to name both the first cluster and the sector it lies in.
TEST_P(PagesDirectory, SubDirectoryListsWithoutDotEntriesAndNamesItsFirstCluster)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("FIRST.TXT", "1").file("DOCS/A.TXT", "a").file("DOCS/Second long name.txt", "b");
    Rig rig(FloppyTable(v), GetParam());
    VolumeItems items(v, BootItem(0));
    rig.select(items.entry(v, "DOCS", 0x10));
    EXPECT_EQ(rig.pages().PageMode, PageDirectory);
    ASSERT_EQ(rig.rows(), 2);
    EXPECT_EQ(rig.cell(0, 0), "A       .TXT");
    EXPECT_EQ(rig.cell(1, 1), "Second long name.txt");
    uint32_t first = v.firstCluster("DOCS");
    char expected[96];
    // Data starts at sector 33, after 19 sectors of boot record and FATs and 14 of root directory.
    // Clusters are numbered from 2 and are one sector long, so cluster 3 would be sector 34.
    std::snprintf(expected, sizeof expected, "Current Cluster Number: 0x%08X, Current Sector Number: %u", first,
                  33 + first - 2);
    EXPECT_EQ(rig.status.info(), expected);
    EXPECT_EQ(rig.status.message(), "");
    // Undelete reads the record behind the selected row.
    const DirectoryRow* row = rig.pages().DirectoryRowAt(1);
    // Must stop the test here, because the next lines dereference the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->startCluster, v.firstCluster("DOCS/Second long name.txt"));
    EXPECT_EQ(row->size, 1u);
    // With two rows the valid indexes are 0 and 1; the first index past the end gives null rather
    // than a stale record.
    EXPECT_EQ(rig.pages().DirectoryRowAt(2), nullptr);
}

// One-sector clusters, the third unreadable: the message, then the entries
// of the first two clusters only (14 after the dot entries, then 16).
TEST_P(PagesDirectory, UnreadableClusterEndsTheListingAfterTheClustersBefore)
{
    FatVolume v(FatFormat::Floppy1440());
    for (int i = 0; i < 40; ++i) v.file("DIR/F" + std::to_string(100 + i) + ".TXT", "x");
    // 40 files and two dot entries make 42 records; at 16 to a 512-byte cluster they fill two
    // clusters and part of a third.
    std::vector<uint32_t> chain = v.clusters("DIR");
    ASSERT_GE(chain.size(), 3u);
    Rig rig(FloppyTable(v, {v.clusterSector(chain[2])}), GetParam());
    VolumeItems items(v, BootItem(0));
    rig.select(items.entry(v, "DIR", 0x10));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Not able to fully load the sub-directory"});
    EXPECT_EQ(rig.rows(), 30);
    EXPECT_EQ(rig.cell(29, 0), "F129    .TXT");
}

// Unlike a sub-directory, the fixed root goes on after a bad sector: the entries behind it are
// still listed, and all 40 rows remain.
TEST_P(PagesDirectory, UnreadableRootSectorIsListedFromWhatWasRead)
{
    FatVolume v(FatFormat::Floppy1440());
    for (int i = 0; i < 40; ++i) v.file("F" + std::to_string(100 + i) + ".TXT", "x");
    // The root starts at sector 19, so the bad one is its second, holding records 16 to 31, which
    // are F116 to F131.
    Rig rig(FloppyTable(v, {19 + 1}), GetParam());
    VolumeItems items(v, BootItem(0));
    rig.select(items.root);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Root Directory not fully accessible!"});
    // The unreadable sector holds 0xE5 bytes: sixteen deleted entries.
    ASSERT_EQ(rig.rows(), 40);
    EXPECT_EQ(rig.cell(15, 0), "F115    .TXT");
    EXPECT_EQ(static_cast<uint8_t>(rig.cell(16, 0)[0]), 0xE5);
    // Only the ending is checked, because the letters before it come from the filler: 0xE5 as an
    // attribute byte also has bits set.
    EXPECT_NE(rig.cell(16, 3).find("-Deleted"), std::string::npos);
    EXPECT_EQ(rig.cell(32, 0), "F132    .TXT");
}

// Each attribute bit gives its own letter, in the order R H S A V D.
TEST(PagesDirectoryClusters, AttributeLettersComeEachFromItsOwnBit)
{
    // `shown` is the full cell text. 0x3E sets every bit but read-only and gives HSAVD; 0xC0 sets
    // two bits that have no letter and gives nothing. A deleted entry gets its suffix even when no
    // letter comes before it.
    struct Case {
        uint8_t attributes;
        bool deleted;
        const char* shown;
    } cases[] = {
        {0x00, false, ""},     {0x01, false, "R"},    {0x02, false, "H"},      {0x04, false, "S"},
        {0x08, false, "V"},    {0x10, false, "D"},    {0x20, false, "A"},      {0x06, false, "HS"},
        {0x21, false, "RA"},   {0x0C, false, "SV"},   {0x18, false, "VD"},     {0x27, false, "RHSA"},
        {0x3E, false, "HSAVD"}, {0xC0, false, ""},    {0x02, true, "H-Deleted"}, {0x00, true, "-Deleted"},
    };
    FatVolume v(FatFormat::Floppy1440());
    const std::size_t n = sizeof cases / sizeof cases[0];
    for (std::size_t i = 0; i < n; ++i) {
        std::string name = "AT" + std::to_string(i) + ".BIN";
        v.file(name, "x");
        // Offset 11 is the attribute byte. Poking it sets the exact value under test, whatever the
        // builder wrote for an ordinary file.
        v.poke(v.entryOffset(name) + 11, {cases[i].attributes});
        if (cases[i].deleted) v.poke(v.entryOffset(name), {0xE5});
    }
    Rig rig(FloppyTable(v));
    VolumeItems items(v, BootItem(0));
    rig.select(items.root);
    ASSERT_EQ(rig.rows(), static_cast<int>(n));
    // Rows are matched by index, as the volume has no label and entries stay in the order they
    // were made. A search by name would miss the deleted ones, whose first byte has changed.
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(rig.cell(static_cast<int>(i), 3), cases[i].shown)
            << "attributes 0x" << std::hex << int(cases[i].attributes) << (cases[i].deleted ? ", deleted" : "");
}

TEST(PagesDirectoryClusters, HighClusterWordCountsOnFat32Only)
{
    struct Case {
        const char* what;
        unsigned bits;
        const char* shown;
    } cases[] = {{"FAT32", 32, "00010002"}, {"FAT16", 16, "00000002"}};
    for (const Case& c : cases) {
        FatVolume v(c.bits == 32 ? FatFormat::Fat32(70000, 1) : FatFormat::Fat16(20000, 1));
        v.file("HIGH.TXT", "h");
        uint64_t at = v.entryOffset("HIGH.TXT");
        // Offset 20 is the high word of the start cluster and offset 26 the low word, both low
        // byte first. The values 1 and 2 make 0x00010002 when joined; on FAT16 the high word must
        // be ignored, which leaves 2.
        v.poke(at + 20, {0x01, 0x00}).poke(at + 26, {0x02, 0x00});
        DiskBuilder disk(80000);
        disk.primary(c.bits == 32 ? 0x0C : 0x06, 63, v.format().totalSectors, v);
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
        Rig rig(std::move(t));
        // The start sector 63 must match the partition made above, as the items are placed from
        // it. 0x80 is the first hard disk. The FAT16 volume is passed with its kind left unknown.
        VolumeItems items(v, BootItem(0x80, 63, c.bits == 32 ? kFat32 : kFatUnknown));
        rig.select(items.root);
        int row = RowNamed(rig, "HIGH    .TXT");
        ASSERT_GE(row, 0) << c.what;
        EXPECT_EQ(rig.cell(row, 2), c.shown) << c.what;
    }
}

// The first entry of a buffer has no long name, even when the bytes before
// the buffer on the disk look like a long-name slot.
TEST(PagesDirectoryClusters, FirstEntryOfTheBufferNeverHasALongName)
{
    FatVolume v(FatFormat::Floppy1440());
    // The lambda is called on the spot to pass options that forbid a long name, so the entry is
    // the very first record of the root with no slot before it.
    v.file("FIRST.TXT", "1", [] {
        EntryOptions o;
        o.longName = EntryOptions::LongName::Never;
        return o;
    }());
    imaging::Bytes slot(32, 0);
    // 0x41 marks part 1 and, through 0x40, the last part as well: a complete one-slot name. With
    // the five letters and the 0x0F attribute below, a walk that stepped back too far would show
    // "QQQQQ".
    slot[0] = 0x41;
    for (int off : {1, 3, 5, 7, 9}) slot[static_cast<std::size_t>(off)] = 'Q';
    slot[11] = 0x0F;
    // The last 32 bytes before the root directory, which are the tail of the last FAT: with the
    // root at sector 19, byte 19 * 512 - 32 = 9696.
    v.poke(uint64_t(v.rootStart()) * 512 - 32, slot);
    Rig rig(FloppyTable(v));
    VolumeItems items(v, BootItem(0));
    rig.select(items.root);
    ASSERT_EQ(rig.rows(), 1);
    EXPECT_EQ(rig.cell(0, 0), "FIRST   .TXT");
    EXPECT_EQ(rig.cell(0, 1), "");
}

// Damaged long names: the name ends at the first 0 of its slots, and one
// whose first character is 0 shows empty.
TEST(PagesDirectoryClusters, LongNameEndsAtItsFirstZero)
{
    const std::string zeroFirst = "Zero at the very start.txt";      // 2 slots
    const std::string cutMiddle = "Cut in the middle of a name.txt";  // 3 slots
    FatVolume v(FatFormat::Floppy1440());
    v.file("BEFORE.TXT", "b").file(zeroFirst, "z").file(cutMiddle, "c").file("AFTER.TXT", "a");
    // Slots lie in reverse order before their entry, so 32 bytes back is part 1, and offset 1 in
    // it is the name's first character.
    v.poke(v.entryOffset(zeroFirst) - 32 + 1, {0, 0});
    // 64 bytes back is part 2, and offset 5 is its third character. That leaves 13 + 2 = 15
    // characters: "Cut in the midd".
    v.poke(v.entryOffset(cutMiddle) - 64 + 5, {0, 0});
    Rig rig(FloppyTable(v));
    VolumeItems items(v, BootItem(0));
    rig.select(items.root);
    ASSERT_EQ(rig.rows(), 4);
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"BEFORE  .TXT", ""}, {"ZEROAT~1.TXT", ""}, {"CUTINT~1.TXT", "Cut in the midd"}, {"AFTER   .TXT", ""}};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(rig.cell(r, 0), shown[r].first);
        EXPECT_EQ(rig.cell(r, 1), shown[r].second);
    }
}

// A damaged chain of long-name slots longer than the text buffer: the name
// is cut to 259 characters.
TEST(PagesDirectoryClusters, OverlongLongNameIsCutToTheTextBuffer)
{
    FatVolume v(FatFormat::Floppy1440());
    imaging::Bytes root;
    // Counts down because the highest part comes first on the disk and part 1 lies next to the
    // entry. 25 parts of 13 characters make 325, well past the buffer.
    for (int part = 25; part >= 1; --part) {
        imaging::Bytes slot(32, 0);
        slot[0] = static_cast<uint8_t>(part == 25 ? 0x40 | 25 : part);
        // The 13 offsets are the low bytes of a slot's characters. Each part repeats one letter of
        // its own, 'b' for part 1 up to 'z' for part 25, so the shown text tells which slots it
        // came from.
        for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
            slot[static_cast<std::size_t>(off)] = static_cast<uint8_t>('a' + part % 26);
        slot[11] = 0x0F;
        root.insert(root.end(), slot.begin(), slot.end());
    }
    imaging::Bytes entry(32, ' ');
    std::memcpy(entry.data(), "LONGNAMETXT", 11);
    entry[11] = 0x20;
    // Clears everything after the attribute byte, so that the blanks used to fill the record are
    // not read as dates, a cluster or a size.
    std::fill(entry.begin() + 12, entry.end(), 0);
    root.insert(root.end(), entry.begin(), entry.end());
    v.poke(uint64_t(v.rootStart()) * 512, root);
    Rig rig(FloppyTable(v));
    VolumeItems items(v, BootItem(0));
    rig.select(items.root);
    ASSERT_EQ(rig.rows(), 1);
    std::string name = rig.cell(0, 1);
    // One place is kept for the closing zero. The 259 characters are parts 1 to 19 whole (247) and
    // 12 characters of part 20.
    EXPECT_EQ(name.size(), kItemTextSize - 1);
    EXPECT_EQ(name.substr(0, 13), std::string(13, 'b'));  // part 1, next to the entry, comes first
}

TEST(PagesDirectoryClusters, Fat32RootIsListedFromItsClusterChain)
{
    FatFormat f = FatFormat::Fat32(70000, 1);
    f.label = "BIGVOL";
    FatVolume v(f);
    for (int i = 0; i < 20; ++i) v.file("R" + std::to_string(i) + ".TXT", "x");
    DiskBuilder disk(80000);
    disk.primary(0x0C, 63, f.totalSectors, v);
    DriveTable t;
    t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
    Rig rig(std::move(t));
    VolumeItems items(v, BootItem(0x80, 63, kFat32));
    rig.select(items.root);
    EXPECT_EQ(rig.pages().PageMode, PageDirectory);
    // The label and 20 files. A 512-byte sector holds 16 entries, so a listing that stopped after
    // the first sector would show too few.
    ASSERT_EQ(rig.rows(), 21);
    EXPECT_EQ(rig.cell(0, 3), "V");
    // The label takes row 0, so file number i stands in row i + 1, and the last one, R19, in row
    // 20.
    EXPECT_EQ(rig.cell(20, 0), "R19     .TXT");
}

}  // namespace
}  // namespace quarnel::pagetest
