// Edits kept until written or discarded: the question on leaving a page with
// unwritten changes, Undo and Redo, Discard Changes, the marks of changed
// bytes and the place the write question names.
#include <algorithm>
#include <map>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// A hard disk with a FAT16 partition at sector 63 whose clusters are 8
// sectors; DATA.BIN fills three clusters with byte i = i * 7.
struct KeptRig : Rig {
    struct Image {
        Image()
        {
            imaging::Bytes data(3 * 4096);
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
            volume.file("DATA.BIN", data);
            DiskBuilder disk(50000);
            disk.primary(0x06, 63, 40000, volume);
            image = disk.image();
        }
        FatVolume volume{FatFormat::Fat16(40000, 8)};
        std::shared_ptr<imaging::SectorImage> image;
    };
    explicit KeptRig(Image made = Image())
        : Rig(Table(made)), volume(made.volume), image(made.image), items(made.volume, BootItem(0x80, 63))
    {
        file = items.entry(volume, "DATA.BIN");
    }
    static DriveTable Table(const Image& made)
    {
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(made.image, false, "hd.img"));
        return t;
    }
    // The byte dialog: sets the given boxes and presses OK.
    void edit(int row, std::map<int, std::string> boxes)
    {
        EditRowCommand(*program, row, [&](std::array<uint8_t, 16>& bytes) {
            std::array<std::string, 16> texts;
            for (std::size_t k = 0; k < 16; ++k) texts[k] = HexByteText(bytes[k]);
            for (auto& [box, text] : boxes) texts[static_cast<std::size_t>(box - 1000)] = text;
            ApplyEditTexts(texts, bytes);
            return true;
        });
    }
    void answer(ui::Answer a) { messages.answers.push_back(a); }
    // The disk sector of cluster index k of DATA.BIN.
    uint64_t clusterLba(std::size_t k) const { return 63 + volume.clusterSector(volume.clusters("DATA.BIN").at(k)); }
    // Byte i of DATA.BIN as the fixture wrote it.
    static std::string fileByte(std::size_t i) { return HexByteText(static_cast<uint8_t>(i * 7)); }
    std::size_t questions(ui::Buttons buttons) const
    {
        return static_cast<std::size_t>(std::count_if(messages.shown.begin(), messages.shown.end(),
                                                      [&](const auto& s) { return s.buttons == buttons; }));
    }

    FatVolume volume;
    std::shared_ptr<imaging::SectorImage> image;
    VolumeItems items;
    DiskItem file;
};

// On the second cluster of DATA.BIN (bytes 4096 on), byte 0 of row 0 is
// changed to 12; then Next is answered, then Previous.
TEST(KeptEdits, NextThenPreviousKeepsDropsOrWritesTheEditByTheAnswer)
{
    struct Case {
        const char* what;
        ui::Answer answer;
        uint64_t indexAfterNext;    // the cluster shown after Next
        std::string row0AfterBoth;  // byte 0 shown after Next and Previous
        uint8_t onDisk;             // byte 0 of the cluster on the disk
        std::size_t leaveQuestions;
    };
    const std::string edited = "12";
    const Case cases[] = {
        // Cancel stays on the page with the edit, and so does Previous: both ask.
        {"Cancel", ui::Answer::Cancel, 1, edited, static_cast<uint8_t>(4096 * 7), 2},
        // Discard steps on; back on the page the disk's byte is shown again.
        {"Discard", ui::Answer::No, 2, KeptRig::fileByte(4096), static_cast<uint8_t>(4096 * 7), 1},
        // Write writes the cluster, then steps on; Previous reads it back.
        {"Write", ui::Answer::Yes, 2, edited, 0x12, 1},
    };
    for (const Case& c : cases) {
        KeptRig rig;
        rig.modes(true, false);
        rig.select(rig.file);
        NextPage(rig.p());
        ASSERT_EQ(rig.pages().PageIndex, 1u) << c.what;
        ASSERT_EQ(rig.cell(0, 1), KeptRig::fileByte(4096)) << c.what;
        rig.edit(0, {{1000, "12"}});
        rig.messages.shown.clear();
        rig.answer(c.answer);
        rig.answer(c.answer);
        NextPage(rig.p());
        EXPECT_EQ(rig.pages().PageIndex, c.indexAfterNext) << c.what;
        PreviousPage(rig.p());
        EXPECT_EQ(rig.pages().PageIndex, 1u) << c.what;
        EXPECT_EQ(rig.cell(0, 1), c.row0AfterBoth) << c.what;
        EXPECT_EQ(rig.image->readBytes(rig.clusterLba(1), 1)[0], c.onDisk) << c.what;
        EXPECT_EQ(rig.questions(ui::Buttons::WriteDiscardCancel), c.leaveQuestions) << c.what;
        // The question names the place and the count under its own words.
        ASSERT_FALSE(rig.messages.shown.empty()) << c.what;
        const auto& asked = rig.messages.shown[0];
        EXPECT_EQ(asked.text, "Write the changes made to this page to the disk?") << c.what;
        EXPECT_EQ(asked.icon, ui::Icon::Question) << c.what;
        uint64_t first = rig.volume.clusterSector(rig.volume.clusters("DATA.BIN")[1]);
        char place[200];
        std::snprintf(place, sizeof place,
                      "Hard Disk 1, sectors %llu to %llu (cluster 0x%08X), disk sectors %llu to %llu: 1 byte changed.",
                      (unsigned long long)first, (unsigned long long)first + 7,
                      rig.volume.clusters("DATA.BIN")[1], (unsigned long long)first + 63,
                      (unsigned long long)first + 70);
        EXPECT_EQ(asked.detail.substr(0, asked.detail.find('\n')), place) << c.what;
    }
}

// Every way of leaving the page asks; Cancel keeps the page, its edit and
// its modes, Discard lets the step happen.
TEST(KeptEdits, EveryWayOfLeavingThePageAsksFirst)
{
    struct Case {
        const char* what;
        std::function<void(KeptRig&)> leave;
    };
    const Case cases[] = {
        {"another selection", [](KeptRig& rig) { rig.select(rig.items.fats[0]); }},
        {"Sector/Cluster Dumping off", [](KeptRig& rig) { ToggleDisplayMode(rig.p(), kCmdSectorClusterDumping); }},
        {"Raw Sector Dumping on", [](KeptRig& rig) { ToggleDisplayMode(rig.p(), kCmdRawSectorDumping); }},
        {"Refresh", [](KeptRig& rig) { RefreshTree(rig.p()); }},
        {"Next", [](KeptRig& rig) { NextPage(rig.p()); }},
    };
    for (const Case& c : cases) {
        for (ui::Answer a : {ui::Answer::Cancel, ui::Answer::No}) {
            KeptRig rig;
            rig.modes(true, false);
            rig.select(rig.file);
            rig.edit(2, {{1005, "ee"}});
            const int treeItemsBefore = static_cast<int>(rig.tree.children(ui::kNoTreeItem).size());
            rig.messages.shown.clear();
            rig.answer(a);
            c.leave(rig);
            EXPECT_EQ(rig.questions(ui::Buttons::WriteDiscardCancel), 1u) << c.what;
            if (a == ui::Answer::Cancel) {
                EXPECT_EQ(rig.pages().PageMode, uint8_t(PageCluster)) << c.what;
                EXPECT_EQ(rig.pages().PageIndex, 0u) << c.what;
                EXPECT_EQ(rig.cell(2, 6), "EE") << c.what;
                EXPECT_EQ(ChangedByteCount(rig.p()), 1u) << c.what;
                EXPECT_TRUE(rig.p().SectorClusterDumping()) << c.what;
                EXPECT_FALSE(rig.p().RawSectorDumping()) << c.what;
                EXPECT_EQ(static_cast<int>(rig.tree.children(ui::kNoTreeItem).size()), treeItemsBefore) << c.what;
            } else {
                EXPECT_FALSE(PageHasChanges(rig.p())) << c.what;
            }
            EXPECT_EQ(rig.image->readBytes(rig.clusterLba(0), 1)[37], static_cast<uint8_t>(37 * 7)) << c.what;
        }
    }
}

TEST(KeptEdits, GoToAsksOnTheRawSectorPage)
{
    KeptRig rig;
    rig.modes(false, true);
    rig.select(rig.items.root);
    rig.edit(0, {{1000, "00"}, {1001, "01"}});
    rig.answer(ui::Answer::Cancel);
    uint32_t target = rig.items.root.relativeSector + 5;
    GotoSectorCommand(rig.p(), [&](uint32_t) { return std::optional<uint32_t>(target); });
    EXPECT_EQ(rig.pages().PageIndex, 0u);
    EXPECT_EQ(ChangedByteCount(rig.p()), 2u);
    rig.answer(ui::Answer::No);
    GotoSectorCommand(rig.p(), [&](uint32_t) { return std::optional<uint32_t>(target); });
    EXPECT_EQ(rig.pages().PageIndex, 5u);
    EXPECT_FALSE(PageHasChanges(rig.p()));
    EXPECT_EQ(rig.questions(ui::Buttons::WriteDiscardCancel), 2u);
}

TEST(KeptEdits, NoQuestionWithoutAChangedByte)
{
    KeptRig rig;
    rig.modes(true, false);
    rig.select(rig.file);
    // An OK that keeps every byte, and an edit undone, leave nothing to write.
    rig.edit(0, {});
    NextPage(rig.p());
    rig.edit(0, {{1000, "AB"}});
    UndoEdit(rig.p());
    NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, 2u);
    EXPECT_TRUE(rig.messages.shown.empty());
}

TEST(KeptEdits, UndoAndRedoStepThroughThreeEdits)
{
    KeptRig rig;
    rig.modes(true, false);
    rig.select(rig.file);
    // Row 0 byte 0 twice, row 5 byte 15 once: the second edit of row 0
    // must undo to the first one's byte, not to the disk's.
    rig.edit(0, {{1000, "A1"}});
    rig.edit(5, {{1015, "B2"}});
    rig.edit(0, {{1000, "C3"}, {1001, "D4"}});
    const std::string r0b0 = KeptRig::fileByte(0), r0b1 = KeptRig::fileByte(1), r5 = KeptRig::fileByte(95);
    struct State {
        const char* after;
        std::string row0byte0, row0byte1, row5byte15;
        std::size_t changed;
        bool undo, redo;
    };
    auto check = [&](const State& s) {
        EXPECT_EQ(rig.cell(0, 1), s.row0byte0) << s.after;
        EXPECT_EQ(rig.cell(0, 2), s.row0byte1) << s.after;
        EXPECT_EQ(rig.cell(5, 16), s.row5byte15) << s.after;
        EXPECT_EQ(ChangedByteCount(rig.p()), s.changed) << s.after;
        EXPECT_EQ(CanUndoEdit(rig.p()), s.undo) << s.after;
        EXPECT_EQ(CanRedoEdit(rig.p()), s.redo) << s.after;
    };
    check({"three edits", "C3", "D4", "B2", 3, true, false});
    UndoEdit(rig.p());
    check({"one undo", "A1", r0b1, "B2", 2, true, true});
    EXPECT_EQ(rig.list.selected, std::vector<int>{0});
    UndoEdit(rig.p());
    check({"two undos", "A1", r0b1, r5, 1, true, true});
    EXPECT_EQ(rig.list.selected, std::vector<int>{5});
    UndoEdit(rig.p());
    check({"three undos", r0b0, r0b1, r5, 0, false, true});
    UndoEdit(rig.p());  // nothing left to undo
    check({"a fourth undo", r0b0, r0b1, r5, 0, false, true});
    RedoEdit(rig.p());
    RedoEdit(rig.p());
    check({"two redos", "A1", r0b1, "B2", 2, true, true});
    RedoEdit(rig.p());
    check({"three redos", "C3", "D4", "B2", 3, true, false});
    // A new edit after an undo drops the step undone.
    UndoEdit(rig.p());
    rig.edit(1, {{1000, "EE"}});
    EXPECT_FALSE(CanRedoEdit(rig.p()));
    EXPECT_EQ(ChangedByteCount(rig.p()), 3u);
    // Nothing of it reached the disk.
    EXPECT_EQ(rig.image->readBytes(rig.clusterLba(0), 1)[0], 0);
    EXPECT_TRUE(rig.messages.shown.empty());
}

TEST(KeptEdits, DiscardChangesReadsThePageAgainAndIsThereOnlyWithChanges)
{
    KeptRig rig;
    rig.modes(true, false);
    rig.select(rig.file);
    EXPECT_FALSE(PageHasChanges(rig.p()));
    rig.edit(3, {{1000, "99"}});
    EXPECT_TRUE(PageHasChanges(rig.p()));
    UndoEdit(rig.p());
    EXPECT_FALSE(PageHasChanges(rig.p()));
    RedoEdit(rig.p());
    EXPECT_TRUE(PageHasChanges(rig.p()));
    // Another program changes byte 100 of the cluster meanwhile: a reload
    // shows it, a copy of the page as first read would not.
    imaging::Bytes sector = rig.image->readBytes(rig.clusterLba(0), 1);
    sector[100] = 0x5C;
    rig.image->write(rig.clusterLba(0), sector);
    DiscardChanges(rig.p());
    EXPECT_FALSE(PageHasChanges(rig.p()));
    EXPECT_FALSE(CanUndoEdit(rig.p()));
    EXPECT_EQ(rig.cell(3, 1), KeptRig::fileByte(48));
    EXPECT_EQ(rig.cell(6, 5), "5C");
    EXPECT_TRUE(rig.messages.shown.empty());
    // The leave question is not asked any more.
    NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, 1u);
    EXPECT_TRUE(rig.messages.shown.empty());
}

TEST(KeptEdits, ChangedBytesAreMarkedUntilWritten)
{
    KeptRig rig;
    rig.modes(true, false);
    rig.select(rig.file);
    rig.edit(1, {{1004, "77"}});
    for (int column = 0; column < 34; ++column)
        EXPECT_EQ(DumpCellChanged(rig.p(), 1, column), column == 5 || column == 22) << column;
    EXPECT_FALSE(DumpCellChanged(rig.p(), 0, 5));
    EXPECT_FALSE(DumpCellChanged(rig.p(), 2, 5));
    rig.answer(ui::Answer::Yes);
    WriteChanges(rig.p());
    ASSERT_GE(rig.messages.shown.size(), 2u);
    EXPECT_EQ(rig.messages.shown[0].text, "Are you sure to write to disk?");
    uint64_t first = rig.volume.clusterSector(rig.volume.clusters("DATA.BIN")[0]);
    char place[200];
    std::snprintf(place, sizeof place,
                  "Hard Disk 1, sectors %llu to %llu (cluster 0x%08X), disk sectors %llu to %llu: 1 byte changed",
                  (unsigned long long)first, (unsigned long long)first + 7, rig.volume.clusters("DATA.BIN")[0],
                  (unsigned long long)first + 63, (unsigned long long)first + 70);
    EXPECT_EQ(rig.messages.shown[0].detail, place);
    EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
    EXPECT_EQ(rig.image->readBytes(rig.clusterLba(0), 1)[20], 0x77);
    EXPECT_FALSE(DumpCellChanged(rig.p(), 1, 5));
    EXPECT_FALSE(PageHasChanges(rig.p()));
}

TEST(KeptEdits, WriteQuestionNamesTheSectorOfASectorPage)
{
    KeptRig rig;
    rig.modes(true, false);
    rig.select(rig.items.fats[1]);
    const uint32_t fat2 = rig.items.fats[1].relativeSector;
    // Entry 1 of a FAT16 FAT is FFFF: bytes 2 and 3 change, byte 0 (the
    // media byte) is typed as it is.
    ASSERT_EQ(rig.image->readBytes(63 + fat2, 1)[2], 0xFF);
    ASSERT_EQ(rig.image->readBytes(63 + fat2, 1)[3], 0xFF);
    rig.edit(0, {{1000, "F8"}, {1002, "00"}, {1003, "00"}});
    rig.answer(ui::Answer::No);
    WriteChanges(rig.p());
    ASSERT_EQ(rig.messages.shown.size(), 1u);
    EXPECT_EQ(rig.messages.shown[0].text, "Are you sure to write to disk?");
    EXPECT_EQ(rig.messages.shown[0].detail, "Hard Disk 1, sector " + std::to_string(fat2) + ", disk sector " +
                                                std::to_string(63 + fat2) + ": 2 bytes changed");
    // On a page that is no dump the question has no detail.
    rig.modes(false, false);
    rig.answer(ui::Answer::No);  // the leave question: Discard
    rig.select(rig.items.fats[1]);
    EXPECT_EQ(rig.pages().PageMode, uint8_t(PageFat16));
    rig.messages.shown.clear();
    WriteChanges(rig.p());
    ASSERT_EQ(rig.messages.shown.size(), 1u);
    EXPECT_EQ(rig.messages.shown[0].detail, "");
}

TEST(KeptEdits, TheDialogIsToldTheRowsOffsetAndSector)
{
    KeptRig rig;
    rig.modes(true, false);
    rig.select(rig.file);
    NextPage(rig.p());
    EditRowPlace seen;
    EditPageRow(rig.p(), 33, [&](const EditRowPlace& place, std::array<uint8_t, 16>&) {
        seen = place;
        return false;
    });
    // Row 33 of the second cluster: file offset 4096 + 528, in the
    // cluster's second sector.
    EXPECT_EQ(seen.offset, 4096u + 33 * 16);
    EXPECT_EQ(seen.sector, rig.volume.clusterSector(rig.volume.clusters("DATA.BIN")[1]) + 1);
    EXPECT_EQ(EditRowCaption(seen), "Offset 00001210, sector " + std::to_string(seen.sector));
}

TEST(KeptEdits, PastedHexStringsFillTheBoxesInOrder)
{
    struct Case {
        const char* pasted;
        int from;
        int filled;
        std::vector<std::string> boxes;  // the boxes from `from` on
    };
    const Case cases[] = {
        {"DEADBEEF", 0, 4, {"DE", "AD", "BE", "EF", "00"}},
        {"de ad be ef", 3, 4, {"DE", "AD", "BE", "EF", "00"}},
        {"0xDE, 0xAD", 0, 2, {"DE", "AD", "00"}},
        {"de:ad:b:ef", 0, 4, {"DE", "AD", "0B", "EF"}},
        {"00112233445566778899AABBCCDDEEFF", 0, 16, {"00", "11", "22", "33"}},
        {"DEADBEEF", 14, 2, {"DE", "AD"}},  // the boxes end: the rest is dropped
        {"ABC", 0, 0, {"00"}},              // odd digits: no byte is sure
        {"hello", 0, 1, {"0E", "00"}},      // a lone digit is a byte of its own
        {"", 0, 0, {"00"}},
        {"  \t,", 0, 0, {"00"}},
    };
    for (const Case& c : cases) {
        std::array<std::string, 16> boxes;
        boxes.fill("00");
        int filled = PasteHexTexts(boxes, c.from, c.pasted);
        EXPECT_EQ(filled, c.filled) << c.pasted;
        for (std::size_t k = 0; k < c.boxes.size(); ++k)
            EXPECT_EQ(boxes[static_cast<std::size_t>(c.from) + k], c.boxes[k]) << c.pasted << " box " << k;
    }
}

}  // namespace
}  // namespace quarnel::pagetest
