// Byte editing on dump pages and Write Changes, on both back-ends.
#include <algorithm>
#include <map>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// A hard disk with a FAT16 partition at 63 whose clusters are 8 sectors.
// A device that takes reads but whose every write fails, while it opened
// for writing: a medium that gives out.
class WritesFail : public BlockDevice {
public:
    explicit WritesFail(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    // Reporting itself writable keeps the device clear of the read-only refusal, so Write Changes
    // gets as far as calling write.
    bool readOnly() const override { return false; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override { return inner_->read(lba, count, buffer); }
    // The result is the number of sectors written; zero means that not even part of the request
    // succeeded.
    uint64_t write(uint64_t, uint32_t, const uint8_t*) override { return 0; }

private:
    std::unique_ptr<BlockDevice> inner_;
};

// Test rig around one partitioned disk image in memory. The drive under test and the image member
// share the same SectorImage, so a test can edit through the page code and then look straight at
// the disk contents.
struct EditRig : Rig {
    struct Image {
        // The file fills exactly three clusters: 8 sectors of 512 bytes are 4096 bytes. Byte i
        // holds the low 8 bits of i * 7, so a test can work out the expected value at any offset
        // without keeping a copy.
        Image()
        {
            imaging::Bytes data(3 * 4096);
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
            volume.file("DATA.BIN", data);
            DiskBuilder disk(50000);
            disk.primary(0x06, 63, 40000, volume);
            image = disk.image();
        }
        // The default initialiser runs before the constructor body, so the volume is already
        // formatted when the body adds the file to it.
        FatVolume volume{FatFormat::Fat16(40000, 8)};
        std::shared_ptr<imaging::SectorImage> image;
    };
    // The default argument builds a fresh image for each rig, so what one test writes does not
    // reach the next. Copies of Image share the SectorImage through its pointer. BootItem gets 63
    // because the partition starts at that sector.
    explicit EditRig(Backend backend = Backend::Device, bool readOnly = false, Image made = Image(),
                     bool writesFail = false)
        : Rig(Table(made, readOnly, writesFail), backend), volume(made.volume), image(made.image),
          items(made.volume, BootItem(0x80, 63)) {}
    // Static because its result is an argument of the base class constructor, which runs before
    // the members volume, image and items exist; it may use nothing but its parameters.
    static DriveTable Table(const Image& made, bool readOnly, bool writesFail)
    {
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(made.image, false, "hd.img", readOnly));
        // Replaces the way the drive is opened: each opening wraps a new device on the same image.
        // The lambda captures the shared pointer by value, so the image outlives this function.
        if (writesFail)
            t.disks.back().opener = [image = made.image]() -> std::unique_ptr<BlockDevice> {
                return std::make_unique<WritesFail>(testkit::OpenImage(image));
            };
        return t;
    }
    // Reads the image itself, bypassing the page buffer and the drive; lba counts from the start
    // of the disk, not of the partition.
    imaging::Bytes sector(uint64_t lba) const { return image->readBytes(lba, 1); }
    // The dialog: sets the given boxes and presses OK (or Cancel).
    void edit(int row, std::map<int, std::string> boxes, bool ok = true)
    {
        // Box ids run from 1000 to 1015, one for each byte of the row, and a key outside that
        // range would index past the texts. Box 1000 + k edits byte row * 16 + k of the page,
        // which the list shows in column k + 1.
        EditRowCommand(*program, row, [&](std::array<uint8_t, 16>& bytes) {
            std::array<std::string, 16> texts;
            // Every box starts with the text of its current byte, so boxes a test does not name
            // hand back the same value.
            for (std::size_t k = 0; k < 16; ++k) texts[k] = HexByteText(bytes[k]);
            for (auto& [box, text] : boxes) texts[static_cast<std::size_t>(box - 1000)] = text;
            // Cancel leaves before the texts are applied, so the row's bytes stay as they were
            // handed in.
            if (!ok) return false;
            ApplyEditTexts(texts, bytes);
            return true;
        });
    }
    // Queues the answer, so it has to be called before WriteChanges. An answer to a question that
    // is never asked stays in the queue.
    void answerWrite(bool yes) { messages.answers.push_back(yes ? ui::Answer::Yes : ui::Answer::No); }

    FatVolume volume;
    std::shared_ptr<imaging::SectorImage> image;
    VolumeItems items;
};

class PagesEdit : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesEdit, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

// Row 31 starts at byte 31 * 16 = 496, so boxes 1014 and 1015 are bytes 510 and 511, shown in
// columns 15 and 16.
TEST_P(PagesEdit, Row31EditChangesTheBufferUntilWriteChangesWritesSectorZero)
{
    EditRig rig(GetParam());
    rig.modes(true, false);
    rig.select(HardDiskItem());
    imaging::Bytes before = rig.sector(0);
    rig.edit(31, {{1014, "00"}, {1015, "00"}});
    EXPECT_EQ(rig.cell(31, 15), "00");
    EXPECT_EQ(rig.cell(31, 16), "00");
    EXPECT_EQ(rig.pages().PageBuffer[510], 0);
    EXPECT_EQ(rig.pages().PageBuffer[511], 0);
    EXPECT_EQ(rig.pages().PageBuffer[509], before[509]);
    EXPECT_EQ(rig.list.refreshed.back(), (std::pair<int, int>{31, 31}));
    EXPECT_EQ(rig.list.selectedRows(), std::vector<int>{31});
    EXPECT_EQ(rig.sector(0), before);  // nothing on the disk yet

    rig.answerWrite(true);
    WriteChanges(rig.p());
    // At least the question and the closing result must have been shown; the lines below index the
    // first and take the last.
    ASSERT_GE(rig.messages.shown.size(), 2u);
    EXPECT_EQ(rig.messages.shown[0].text, "Are you sure to write to disk?");
    EXPECT_EQ(rig.messages.shown[0].buttons, ui::Buttons::YesNo);
    EXPECT_EQ(rig.messages.shown[0].icon, ui::Icon::Question);
    EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
    imaging::Bytes after = rig.sector(0);
    for (std::size_t i = 0; i < 512; ++i)
        EXPECT_EQ(after[i], i >= 510 ? 0 : before[i]) << i;
}

TEST_P(PagesEdit, ClusterPageRow40IsByte640AndWriteChangesWritesTheWholeCluster)
{
    EditRig rig(GetParam());
    rig.modes(true, false);
    DiskItem file = rig.items.entry(rig.volume, "DATA.BIN");
    rig.select(file);
    // One page holds a cluster: 4096 bytes at 16 to a row give 256 rows.
    ASSERT_EQ(rig.rows(), 256);
    NextPage(rig.p());
    uint32_t cluster = rig.volume.clusters("DATA.BIN")[1];
    // clusterSector counts from the start of the partition, so 63 is added to get the sector on
    // the disk.
    uint64_t first = 63 + rig.volume.clusterSector(cluster);
    // Row 40 starts at byte 640 of the second cluster, which is byte 4736 of the file: 4736 * 7 =
    // 33152 = 0x8180, so the cell shows 80.
    EXPECT_EQ(rig.cell(40, 1), HexByteText(static_cast<uint8_t>((4096 + 640) * 7)));
    rig.edit(40, {{1000, "ab"}});
    EXPECT_EQ(rig.cell(40, 1), "AB");
    EXPECT_EQ(rig.pages().PageBuffer[640], 0xAB);

    rig.answerWrite(true);
    WriteChanges(rig.p());
    EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
    imaging::Bytes written = rig.image->readBytes(first, 8);
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], i == 640 ? 0xAB : static_cast<uint8_t>((4096 + i) * 7)) << i;
    // The cluster before it is untouched.
    imaging::Bytes previous = rig.image->readBytes(63 + rig.volume.clusterSector(rig.volume.clusters("DATA.BIN")[0]), 8);
    EXPECT_EQ(previous[640], static_cast<uint8_t>(640 * 7));
}

TEST_P(PagesEdit, RawSectorPageWritesTheSectorShown)
{
    EditRig rig(GetParam());
    rig.modes(false, true);
    rig.select(rig.items.root);
    NextPage(rig.p());
    NextPage(rig.p());
    // Each NextPage moves on by a single sector in raw mode, hence root start plus 2.
    uint64_t lba = 63 + rig.items.root.relativeSector + 2;
    rig.edit(0, {{1003, "5a"}});
    rig.answerWrite(true);
    WriteChanges(rig.p());
    EXPECT_EQ(rig.pages().PageMode, PageRawSector);
    EXPECT_EQ(rig.sector(lba)[3], 0x5A);
    EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
}

TEST(PagesEditing, CancelAndEmptyBoxesKeepTheBytesAndLowerCaseIsAccepted)
{
    EditRig rig;
    rig.modes(true, false);
    rig.select(rig.items.boot);
    std::string row0 = rig.hexRow(0);
    rig.edit(0, {{1000, "00"}, {1001, "11"}}, false);
    EXPECT_EQ(rig.hexRow(0), row0);
    rig.edit(0, {{1000, ""}, {1001, "ff"}, {1002, "zz"}});
    EXPECT_EQ(rig.cell(0, 1), row0.substr(0, 2));  // empty: kept
    EXPECT_EQ(rig.cell(0, 2), "FF");
    // In the row text byte k starts at character 3 * k, so the third byte is at 6, while its list
    // column is 3.
    EXPECT_EQ(rig.cell(0, 3), row0.substr(6, 2));  // no hexadecimal digit: kept
}

TEST(PagesEditing, HexBoxTextsAreReadLikeTheDialogDoes)
{
    // Reading stops at the first character that is no hexadecimal digit, so "1g" gives 1 while
    // "g1" gives no value. Of longer input the low 8 bits remain: "123" is 0x123 and becomes 0x23.
    struct Case {
        const char* text;
        std::optional<uint8_t> value;
    } cases[] = {{"00", 0x00}, {"ff", 0xFF}, {"Ab", 0xAB}, {"7", 0x07}, {" c", 0x0C},
                 {"", std::nullopt}, {"g1", std::nullopt}, {"1g", 0x01}, {"123", 0x23}};
    for (const Case& c : cases) EXPECT_EQ(ParseHexByte(c.text), c.value) << c.text;
    std::array<uint8_t, 16> bytes;
    bytes.fill(0x42);
    // The other fifteen texts are empty and must leave their bytes at 0x42.
    std::array<std::string, 16> texts;
    texts[3] = "9";
    ApplyEditTexts(texts, bytes);
    EXPECT_EQ(bytes[3], 0x09);
    EXPECT_EQ(bytes[4], 0x42);
    EXPECT_EQ(HexByteText(0x0A), "0A");
}

TEST(PagesEditing, EditingOutsideTheDumpModesIsRefused)
{
    EditRig rig;
    rig.select(rig.items.root);
    bool opened = false;
    // The callback stands for the dialog; it sets the flag when called, so opened tells whether
    // the command got as far as showing it.
    EditRowCommand(rig.p(), 0, [&](std::array<uint8_t, 16>&) { return opened = true; });
    EXPECT_FALSE(opened);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{
                               "Editing is possible only in Sector/Cluster dumping modes\n"
                               "Select 'Action->Sector/Cluster Dumping or Raw Sector Dumping' from main menu"});
    // With a mode on but a page that is no dump, or no focused row: nothing.
    rig.messages.shown.clear();
    rig.modes(true, false);
    rig.select(rig.items.entry(rig.volume, "DATA.BIN"));
    EditRowCommand(rig.p(), -1, [&](std::array<uint8_t, 16>&) { return opened = true; });
    // The cluster page has 256 rows, so row 300 lies past its end.
    EditRowCommand(rig.p(), 300, [&](std::array<uint8_t, 16>&) { return opened = true; });
    EXPECT_FALSE(opened);
    EXPECT_TRUE(rig.texts().empty());
}

TEST(PagesEditing, EditIsLostAfterNextThenPrevious)
{
    EditRig rig;
    rig.modes(true, false);
    rig.select(rig.items.fats[0]);
    std::string row0 = rig.hexRow(0);
    rig.edit(0, {{1000, "12"}});
    // Without a visible change here, the final comparison would pass even if the edit had never
    // taken effect.
    ASSERT_NE(rig.hexRow(0), row0);
    NextPage(rig.p());
    PreviousPage(rig.p());
    // Going back reads the sector from the disk again, where the edit was never written.
    EXPECT_EQ(rig.hexRow(0), row0);
}

TEST(PagesEditing, WriteChangesOnPagesThatAreNoDumpAsksAndWritesNothing)
{
    EditRig rig;
    struct Case {
        const char* what;
        DiskItem item;
    } cases[] = {{"FAT page", rig.items.fats[0]}, {"partition table", HardDiskItem()},
                 {"directory", rig.items.root}};
    // Every sector these pages were read from lies in the part compared.
    const uint32_t compared = 63 + rig.items.dataStart + 8;
    for (const Case& c : cases) {
        rig.select(c.item);
        rig.messages.shown.clear();
        rig.answerWrite(true);
        // The page buffer differs from the disk, so a write would show.
        ASSERT_FALSE(rig.pages().PageBuffer.empty()) << c.what;
        std::fill_n(rig.pages().PageBuffer.data(), rig.pages().PageBuffer.size(), uint8_t(0xA5));
        imaging::Bytes before = rig.image->readBytes(0, compared);
        WriteChanges(rig.p());
        // The question is the sole message: even after Yes, neither success nor an error is
        // reported.
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"Are you sure to write to disk?"}) << c.what;
        EXPECT_EQ(rig.image->readBytes(0, compared), before) << c.what;
    }
}

TEST(PagesEditing, AnsweringNoWritesNothing)
{
    EditRig rig;
    rig.modes(true, false);
    rig.select(HardDiskItem());
    rig.edit(0, {{1000, "99"}});
    rig.answerWrite(false);
    imaging::Bytes before = rig.sector(0);
    WriteChanges(rig.p());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Are you sure to write to disk?"});
    EXPECT_EQ(rig.sector(0), before);
}

// A drive that opened for writing but fails every write; each path says so
// in its words and the edits stay in the page buffer. A read-only drive is
// refused before the question, in one message that names it and why.
TEST_P(PagesEdit, FailedWritesReportEachPathsMessage)
{
    struct Case {
        const char* what;
        const char* message;
    } cases[] = {{"critical", "Critical Sector not accessible!"},
                 {"sector", "Sector not accessible!"},
                 {"cluster", "Cluster not accessible!"}};
    for (const Case& c : cases) {
        EditRig rig(GetParam(), /*readOnly=*/false, EditRig::Image(), /*writesFail=*/true);
        rig.modes(true, false);
        std::string what = c.what;
        // The selected item decides the wording: the partition table page reports the critical
        // sector, a FAT page a sector, and a file's page a cluster.
        rig.select(what == "critical" ? HardDiskItem()
                   : what == "sector" ? rig.items.fats[1]
                                      : rig.items.entry(rig.volume, "DATA.BIN"));
        rig.edit(1, {{1000, "77"}});
        rig.answerWrite(true);
        WriteChanges(rig.p());
        EXPECT_EQ(rig.texts().back(), c.message) << c.what;
        EXPECT_EQ(rig.cell(1, 1), "77") << c.what;

        EditRig readOnly(GetParam(), /*readOnly=*/true);
        readOnly.modes(true, false);
        readOnly.select(what == "critical" ? HardDiskItem()
                        : what == "sector" ? readOnly.items.fats[1]
                                           : readOnly.items.entry(readOnly.volume, "DATA.BIN"));
        // 50000 sectors are the whole disk, so a stray write anywhere on it would show.
        imaging::Bytes before = readOnly.image->readBytes(0, 50000);
        readOnly.edit(1, {{1000, "77"}});
        readOnly.answerWrite(true);  // never asked
        WriteChanges(readOnly.p());
        EXPECT_EQ(readOnly.texts(),
                  std::vector<std::string>{"Nothing was written: Hard Disk 1 (hd.img) is read-only because the "
                                           "device takes no writes."})
            << c.what;
        // The queued Yes is still there, which proves that the refusal came before the question.
        EXPECT_EQ(readOnly.messages.answers.size(), 1u) << "the question is not asked";
        EXPECT_EQ(readOnly.cell(1, 1), "77") << c.what;
        EXPECT_TRUE(readOnly.image->readBytes(0, 50000) == before) << c.what;
    }
}

}  // namespace
}  // namespace quarnel::pagetest
