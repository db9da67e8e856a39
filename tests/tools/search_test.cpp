// The raw disk search: its inputs, the chunk walk and its edges, the fast
// scan against the plain one, Stop, the close guard and the page a hit shows.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "pages/pages.h"
#include "imaging/imaging.h"
#include "tools/find_pattern.h"
#include "tools/search_dialog.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using namespace search_ids;
using test::Disk;
using test::Slot;
using imaging::FatFormat;
using imaging::FatVolume;
using Change = ui::MemoryToolDialog::Change;

// Sectors of the volume run from 0 to kV - 1 = 2879, and 2879 is the number the progress texts and
// the refusal message carry. A floppy has no partition in front of its volume, so a sector number
// here is also its place on the disk.
constexpr uint64_t kV = 2880;  // the floppy's total sectors; the FAT item starts at 1

// ---- the inputs --------------------------------------------------------------

TEST(SearchInputs, HexFields)
{
    // Expected results follow the low byte of the number read: 1FF gives FF and 100 gives 00.
    // Reading ends at the first character that is no hex digit, so 4G gives 4, and 12345678AB is
    // cut to 12345678A, whose low byte is 8A. The byte is kept as an int so that -1 for "no
    // number" stays apart from 0xFF, which the text "-1" gives.
    struct Case {
        const char* text;
        bool empty;
        int byte;  // -1: no number
    } cases[] = {
        {"41", false, 0x41},  {"1FF", false, 0xFF}, {"100", false, 0x00}, {"  7", false, 0x07},
        {"ff", false, 0xFF},  {"0x1A", false, 0x1A}, {"+2", false, 0x02}, {"-1", false, 0xFF},
        {"12345678AB", false, 0x8A},  // only the first 9 characters count
        {"4G", false, 0x04},  {"ZZ", false, -1},     {"", true, -1},       {"   ", true, -1},
    };
    for (const auto& c : cases) {
        // Starts false, so the blank texts pass only if the parse itself sets it.
        bool empty = false;
        auto b = ParseHexField(c.text, &empty);
        EXPECT_EQ(empty, c.empty) << c.text;
        EXPECT_EQ(b ? int(*b) : -1, c.byte) << c.text;
    }
}

TEST(SearchInputs, StartingSector)
{
    // Leading blanks, a plus sign and text after the digits are tolerated; nullopt is kept for
    // input with no digits at its start.
    EXPECT_EQ(ParseStartSector("42"), std::optional<uint64_t>(42));
    EXPECT_EQ(ParseStartSector(" 7 and more"), std::optional<uint64_t>(7));
    EXPECT_EQ(ParseStartSector("+19"), std::optional<uint64_t>(19));
    EXPECT_EQ(ParseStartSector("abc"), std::nullopt);
    EXPECT_EQ(ParseStartSector(""), std::nullopt);
    // A minus sign and an overflowing number still count as numbers, but must come out above the
    // 32-bit maximum. That puts them beyond the last sector of the volume, where a range check
    // refuses them instead of a small wrapped value being searched from.
    EXPECT_GT(*ParseStartSector("-1"), uint64_t(0xFFFFFFFF));
    EXPECT_GT(*ParseStartSector("99999999999999999999999"), uint64_t(0xFFFFFFFF));
}

TEST(SearchInputs, ProgressText)
{
    EXPECT_EQ(SearchProgressText(1, 2879), "1 of 2879, 0% Completed");
    // The percentage is rounded down: 2780 * 100 / 2879 is 96.56, shown as 96.
    EXPECT_EQ(SearchProgressText(2780, 2879), "2780 of 2879, 96% Completed");
    // A volume of one sector has nothing to divide by.
    EXPECT_EQ(SearchProgressText(0, 0), "0 of 0, 100% Completed");
    // Past 42,949,672 sectors the product needs more than 32 bits.
    EXPECT_EQ(SearchProgressText(4000000000ull, 4294967294ull), "4000000000 of 4294967294, 93% Completed");
    // At the end of the range the text has to reach exactly 100, also where the product is too
    // large for 32 bits.
    EXPECT_EQ(SearchProgressText(4294967294ull, 4294967294ull), "4294967294 of 4294967294, 100% Completed");
}

// The fast scan finds what the plain first-byte scan finds, everywhere.
TEST(SearchScan, FastScanAgreesWithThePlainScan)
{
    // A fixed seed makes each run draw the same rounds, so a failure at a given round can be
    // repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::size_t scan = 1 + rng() % 700;
        // 1 to 89 bytes, up to the longest pattern a search string can give.
        std::size_t k = 1 + rng() % 89;
        // Buffers of few distinct bytes, so partial matches abound.
        int alphabet = 1 + static_cast<int>(rng() % 4);
        // A match may start as late as scan - 1 and then needs k - 1 bytes past the scanned part,
        // so the buffer has to be longer than scan. The 64 bytes beyond that are slack.
        std::vector<uint8_t> buf(scan + k + 64);
        // Values lie in 0 to alphabet - 1, with zeros the more likely: for an alphabet of 4 a zero
        // comes up 7 times in 16. With an alphabet of 1 the buffer is all zeros.
        for (auto& b : buf) b = static_cast<uint8_t>(rng() % alphabet == 0 ? 0 : rng() % alphabet);
        std::vector<uint8_t> pat(k);
        // About half the rounds copy the pattern out of the buffer, so a match at or before this
        // place is certain. Without them long patterns would hardly ever be found, and the two
        // scans would mostly agree on -1.
        if (rng() % 2 && scan > 0) {
            std::size_t at = rng() % scan;
            for (std::size_t i = 0; i < k; ++i) pat[i] = buf[at + i];
        } else {
            // Drawn from one value more than the buffer holds, so some patterns contain a byte
            // that occurs nowhere in it and cannot match.
            for (auto& b : pat) b = static_cast<uint8_t>(rng() % (alphabet + 1));
        }
        // The plain scan is the reference, and the positions are compared, not just whether
        // something was found: an occurrence later than the first one fails too.
        ASSERT_EQ(FindPattern(buf.data(), scan, pat.data(), k), FindPatternPlain(buf.data(), scan, pat.data(), k))
            << "round " << round << " scan " << scan << " k " << k;
    }
}

TEST(SearchScan, MatchesMayRunPastTheScannedPart)
{
    std::vector<uint8_t> buf(200, 0);
    buf[99] = 0xAB;
    buf[100] = 0xCD;
    const uint8_t pat[] = {0xAB, 0xCD};
    // The length passed limits where a match may start, not where it ends: start 99 is inside a
    // scan of 100 although its second byte is at 100. A scan of 99 leaves that start out. The
    // chunk walk relies on this to find patterns that cross from one chunk into the next.
    EXPECT_EQ(FindPattern(buf.data(), 100, pat, 2), 99);
    EXPECT_EQ(FindPattern(buf.data(), 99, pat, 2), -1);
}

// ---- the dialog and the worker -----------------------------------------------

// A floppy (1.44 MB FAT12) in a slot, its FAT 1 item shown as a raw sector
// page: S = 1, V = 2,880.
struct SearchRig {
    // By default the run length is the shipped one. Tests that stop a search part-way pass 1, so
    // that no chunk is read ahead of the one being scanned.
    explicit SearchRig(Backend backend, uint32_t chunksPerRead = SearchState{}.chunksPerRead)
    {
        disk = std::make_shared<Disk>(0);
        disk->bytes = FatVolume(FatFormat::Floppy1440()).bytes();
        // The rig and the slot share one Disk, so bytes and read failures set through the rig
        // later on are what the program meets at its next read.
        slot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true));
        prog = std::make_unique<test::ToolProgram>(std::move(table), backend);
        program().tools.search.chunksPerRead = chunksPerRead;
        // The floppy is read in runs of that many chunks, as a hard disk is.
        program().tools.search.slowChunksPerRead = chunksPerRead;
    }
    Program& program() { return *prog->program; }
    ui::MemoryToolDialog& dialog() { return prog->dialog; }
    std::vector<std::string> texts() { return prog->texts(); }
    // Changes the image directly, which leaves no entry in the disk's log: put(700, 10, ...)
    // writes from offset 358,410. There is no bounds check, so the caller must keep the bytes
    // within the image.
    void put(uint64_t sector, std::size_t byte, const std::vector<uint8_t>& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), disk->bytes.begin() + static_cast<long>(sector * 512 + byte));
    }
    void showRaw(const std::vector<std::string>& path = {"Floppy Disk 1", "FAT 1"})
    {
        // Set before the selection, so that the item comes up as a raw sector page.
        program().checks.setChecked(kCmdRawSectorDumping, true);
        // The item is copied into a member, so the address handed to SelectionChanged stays good
        // as long as the rig does.
        item = *prog->port.tree.itemData(test::FindTreeItem(program(), prog->port.tree, path));
        SelectionChanged(program(), &item);
        // Drops what came up while the page was being shown; a test then sees only the messages of
        // its own steps.
        prog->port.messages.shown.clear();
    }
    void open()
    {
        showRaw();
        SearchDialogOpen(program(), dialog());
    }
    void hex(const std::vector<std::string>& fields)
    {
        // All 16 fields are written, the unused ones with empty text. Otherwise the tail of a
        // longer pattern entered before would become part of this one.
        for (std::size_t i = 0; i < 16; ++i) dialog().setText(kByteFields[i], i < fields.size() ? fields[i] : "");
    }
    void string(const std::string& text)
    {
        // Switches the input first, since the string box is disabled while the dialog takes
        // hexadecimal bytes.
        SearchStringClicked(program(), dialog());
        dialog().setText(kStringBox, text);
    }
    void search(std::optional<uint64_t> from = std::nullopt)
    {
        // Without a starting sector the box keeps what it holds, which after opening is the sector
        // the page shows.
        if (from) dialog().setText(kStartBox, std::to_string(*from));
        // Messages and log are emptied right before the click, so texts() and reads() tell of this
        // search alone.
        prog->port.messages.shown.clear();
        disk->log.clear();
        SearchClicked(program(), dialog());
        // The search goes on after the click returns; its outcome may be checked only once this
        // wait is over.
        SearchWait(program());
    }
    // The first sector and the count of each read, in the order of the log; writes are left out.
    std::vector<std::pair<uint64_t, uint32_t>> reads() const
    {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (const auto& t : disk->log)
            if (!t.write) out.emplace_back(t.lba, t.count);
        return out;
    }
    // Checks a hit everywhere it has to show: the message, the search state, the page and the
    // status pane. Page 0 is sector 1, so the page index is one less than the sector. The selected
    // row holds 16 bytes, so a hit at byte 95 selects row 5.
    void expectFound(uint64_t sector, uint32_t byte)
    {
        EXPECT_EQ(texts(), std::vector<std::string>{"Search String Found!"});
        const SearchState& s = program().tools.search;
        EXPECT_TRUE(s.found);
        EXPECT_EQ(s.foundSector, sector);
        EXPECT_EQ(s.foundByte, byte);
        const PageState& pages = program().pages;
        EXPECT_EQ(pages.PageIndex, sector - 1);
        EXPECT_TRUE(std::equal(pages.PageBuffer.data(), pages.PageBuffer.data() + 512,
                               disk->bytes.begin() + static_cast<long>(sector * 512)));
        EXPECT_EQ(prog->port.list.selected, std::vector<int>{static_cast<int>(byte / 16)});
        EXPECT_EQ(prog->port.status.info(), "Current Sector Number: " + std::to_string(sector));
    }
    // The argument tells which input was chosen before the search, because only that one may be
    // enabled again after it. Stop has to be off and the bar back at 0 however the search ended.
    void expectIdle(bool hexadecimal = true)
    {
        EXPECT_FALSE(SearchRunning(program()));
        for (int id : kByteFields) EXPECT_EQ(dialog().enabled(id), hexadecimal) << id;
        EXPECT_EQ(dialog().enabled(kStringBox), !hexadecimal);
        for (int id : {kHexadecimal, kString, kStartBox, kSearch, kClose}) EXPECT_TRUE(dialog().enabled(id)) << id;
        EXPECT_FALSE(dialog().enabled(kStop));
        EXPECT_EQ(dialog().control(kProgress).position, 0);
        EXPECT_EQ(PageAlignedBuffer::bytesMapped(), 0u);  // the search let its buffers go
    }

    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
    std::shared_ptr<Disk> disk;
    // Declared after the slot and the disk and so destroyed before them: the program is gone
    // before the rig lets go of the drive it reads from.
    std::unique_ptr<test::ToolProgram> prog;
    DiskItem item;
};

// Each test runs once per back-end. The expected outcome is the same on both; only checks on
// single transfers tell them apart.
class Search : public ::testing::TestWithParam<Backend> {};

TEST_P(Search, OpensOnlyInRawModeBelowABootRecord)
{
    {
        SearchRig rig(GetParam());
        rig.showRaw();
        // Taken back after the page is shown, so the refusal has to come from the setting at the
        // time the dialog opens.
        rig.program().checks.setChecked(kCmdRawSectorDumping, false);
        SearchDialogOpen(rig.program(), rig.dialog());
        EXPECT_TRUE(rig.dialog().closed());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{
                                   "You can only search in Raw Sector Dumping Mode!  Select it from Action menu!"});
    }
    {
        SearchRig rig(GetParam());
        rig.showRaw({"Floppy Disk 1"});  // the floppy's boot record: relativeSector 0
        SearchDialogOpen(rig.program(), rig.dialog());
        EXPECT_TRUE(rig.dialog().closed());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"You cannot search from this level!!  Try a child level!"});
    }
    {
        SearchRig rig(GetParam());
        rig.showRaw();
        // Two pages on from sector 1 is sector 3, which tells the sector shown apart from the
        // item's first one.
        NextPage(rig.program());
        NextPage(rig.program());
        SearchDialogOpen(rig.program(), rig.dialog());
        EXPECT_FALSE(rig.dialog().closed());
        EXPECT_EQ(rig.dialog().text(kStartBox), "3");  // the sector shown
        EXPECT_TRUE(rig.dialog().checked(kHexadecimal));
        EXPECT_FALSE(rig.dialog().enabled(kStringBox));
        EXPECT_TRUE(rig.dialog().enabled(kByteFields[0]));
        EXPECT_FALSE(rig.dialog().enabled(kStop));
    }
}

TEST_P(Search, RadioButtonsSwitchTheInputs)
{
    SearchRig rig(GetParam());
    rig.open();
    SearchStringClicked(rig.program(), rig.dialog());
    for (int id : kByteFields) EXPECT_FALSE(rig.dialog().enabled(id));
    EXPECT_TRUE(rig.dialog().enabled(kStringBox));
    SearchHexadecimalClicked(rig.program(), rig.dialog());
    for (int id : kByteFields) EXPECT_TRUE(rig.dialog().enabled(id));
    EXPECT_FALSE(rig.dialog().enabled(kStringBox));
}

TEST_P(Search, RefusedInputsLeaveTheDialogIdle)
{
    // A case with a text uses the string input, any other the hex fields.
    struct Case {
        const char* name;
        std::string start;
        std::vector<std::string> hex;
        std::optional<std::string> text;
        std::string message;
    };
    // Sectors 0 and 2880 are the nearest values outside the accepted range of 1 to 2879. A field
    // after an empty first one does not count, and the message for a bad field numbers the fields
    // from 1.
    const Case cases[] = {
        {"below the item", "0", {"41"}, {}, "Sector number cannot be greater than 2879 or less than 1"},
        {"past the volume", "2880", {"41"}, {}, "Sector number cannot be greater than 2879 or less than 1"},
        {"no number", "x1", {"41"}, {}, kStartNotANumber},
        {"empty first field", "1", {"", "42"}, {}, "Enter some Hexa bytes!"},
        {"not hexadecimal", "1", {"41", "G1"}, {}, HexFieldNotANumber(2)},
        {"empty string", "1", {}, std::string(), "Enter some search string!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig rig(GetParam());
        rig.open();
        if (c.text) rig.string(*c.text);
        else rig.hex(c.hex);
        rig.dialog().setText(kStartBox, c.start);
        // There is no wait after this click: a refusal has to be complete when the click returns,
        // with no search begun.
        SearchClicked(rig.program(), rig.dialog());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(SearchRunning(rig.program()));
        EXPECT_TRUE(rig.dialog().enabled(kSearch));
        EXPECT_FALSE(rig.dialog().enabled(kStop));
    }
}

TEST_P(Search, PatternFromTheFieldsEndsAtTheFirstEmptyOne)
{
    SearchRig rig(GetParam());
    // An empty field taken as zero would match here as well, at the same place. The hit alone
    // would not show the difference, so the pattern is checked too.
    rig.put(700, 10, {0x41, 0x00, 0x42});
    rig.open();
    rig.hex({"41", "", "42"});
    rig.search();
    EXPECT_EQ(rig.program().tools.search.SearchPattern, std::vector<uint8_t>{0x41});
    rig.expectFound(700, 10);
    rig.hex({"1FF", "100"});
    rig.search(1);
    // Only the pattern matters for this second search: too large a number in a field keeps its low
    // byte.
    EXPECT_EQ(rig.program().tools.search.SearchPattern, (std::vector<uint8_t>{0xFF, 0x00}));
}

TEST_P(Search, AStringOfMoreThan89CharactersIsSearchedByItsFirst89)
{
    SearchRig rig(GetParam());
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 26);
    std::vector<uint8_t> first89(text.begin(), text.begin() + 89);
    // Were the 90th character compared as well, this place would not match and the search would
    // end without a hit.
    rig.put(1234, 300, first89);  // the 90th character is not on the disk
    rig.open();
    rig.string(text);
    rig.search();
    EXPECT_EQ(rig.program().tools.search.SearchPattern.size(), 89u);
    rig.expectFound(1234, 300);
    rig.expectIdle(false);
}

TEST_P(Search, ChunkEdges)
{
    // The search starts at from, the pattern is put at sector and byte, and reads lists the
    // transfers expected up to the hit.
    struct Case {
        const char* name;
        uint64_t from;
        uint64_t sector;
        std::size_t byte;
        std::vector<uint8_t> pattern;
        std::vector<std::pair<uint64_t, uint32_t>> reads;
        uint64_t foundSector;
        uint32_t foundByte;
    };
    // A chunk reads up to 100 sectors, but matches may start only in the first 99; the next chunk
    // begins 99 further on and reads the shared sector again. From 2780 the first chunk reads 2780
    // to 2879, and the second is sector 2879 alone. A pattern from the end of 2878 into 2879 thus
    // belongs to the first chunk, one starting in 2879 to the second.
    const uint64_t a = 2780;  // exactly 100 sectors remain
    const Case cases[] = {
        {"starting at the last sector", kV - 1, kV - 1, 7, {0x5A, 0x5B}, {{kV - 1, 1}}, kV - 1, 7},
        {"100 remaining, found in the last chunk", a, a + 99, 0, {0x5A, 0x5B}, {{a, 100}, {a + 99, 1}}, a + 99, 0},
        {"straddling a + 98 and a + 99, found in the first chunk", a, a + 98, 511, {0x5A, 0x5B, 0x5C},
         {{a, 100}}, a + 98, 511},
        {"the 16th byte of a row", kV - 1, kV - 1, 16 * 5 + 15, {0x5A, 0x5B}, {{kV - 1, 1}}, kV - 1, 95},
        {"compared with zeros past the volume's end", kV - 5, kV - 1, 511, {0x5A, 0x00, 0x00}, {{kV - 5, 5}},
         kV - 1, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig rig(GetParam());
        // What lies past the volume's end is not put there: the search
        // compares it with zeros.
        std::size_t room = std::size_t(kV - c.sector) * 512 - c.byte;
        // In the last case room is 512 - 511 = 1, so only 0x5A is written. Writing all three bytes
        // would run past the end of the image.
        rig.put(c.sector, c.byte,
                std::vector<uint8_t>(c.pattern.begin(), c.pattern.begin() + std::min(room, c.pattern.size())));
        rig.open();
        std::vector<std::string> fields;
        // Two digits and the terminating zero fit, as each value is one byte.
        char hex[4];
        for (uint8_t b : c.pattern) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            fields.push_back(hex);
        }
        rig.hex(fields);
        rig.search(c.from);
        rig.expectFound(c.foundSector, c.foundByte);
        // Exact transfers are compared on the Device back-end only. The straddling case has a
        // single read, so showing the page of a hit takes no further read there.
        if (GetParam() == Backend::Device) {
            EXPECT_EQ(rig.reads(), c.reads);
        }
        rig.expectIdle();
    }
}

TEST_P(Search, ExactlyOneHundredSectorsShowProgressPerChunk)
{
    SearchRig rig(GetParam());
    rig.open();
    rig.hex({"5A", "A5", "5A"});
    // From 2780 to the last sector the bar covers 100 sectors. The first chunk moves it by 99 to
    // 99; another 99 would make 198, so it stops at 100 before going back to 0.
    rig.search(2780);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String not found!"});
    auto c = rig.dialog().control(kProgress);
    EXPECT_EQ(c.low, 0);
    EXPECT_EQ(c.high, 100);
    // 99 after the first chunk; the second step is held at the bar's end.
    EXPECT_EQ(rig.dialog().positions(kProgress), (std::vector<int64_t>{0, 99, 100, 0}));
    EXPECT_EQ(rig.dialog().texts(kProgressText),
              (std::vector<std::string>{"2780 of 2879, 96% Completed", "2879 of 2879, 100% Completed"}));
    rig.expectIdle();
}

TEST_P(Search, NotFoundLeavesThePageAlone)
{
    SearchRig rig(GetParam());
    rig.open();
    // Moves off the first page, so that a search starting at sector 1 would be noticed if it
    // touched the page it found open.
    NextPage(rig.program());
    auto before = std::vector<uint8_t>(rig.program().pages.PageBuffer.data(),
                                       rig.program().pages.PageBuffer.data() + 512);
    rig.hex({"5A", "A5", "5A"});
    rig.search(1);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String not found!"});
    EXPECT_EQ(rig.program().pages.PageIndex, 1u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.program().pages.PageBuffer.data()));
    EXPECT_EQ(rig.prog->port.status.message(), "");
}

TEST_P(Search, AHitInTheFirstSectorLeavesPreviousDisabledAndSearchingAgainFindsIt)
{
    SearchRig rig(GetParam());
    // The FAT's first bytes: F0 FF FF on a 1.44 MB floppy, in sector 1.
    rig.open();
    rig.hex({"F0", "FF", "FF"});
    rig.search();
    rig.expectFound(1, 0);
    EXPECT_FALSE(rig.program().pages.PreviousAllowed);
    EXPECT_TRUE(rig.program().pages.NextAllowed);
    EXPECT_EQ(rig.dialog().text(kStartBox), "1");
    // The start box still names the sector of the hit, and the starting sector itself is searched,
    // so the same place is found again instead of the next occurrence.
    rig.search();
    rig.expectFound(1, 0);

    // The last sector is the other end of the paging: here Next has to be disabled and Previous
    // enabled.
    rig.put(2879, 0, {0x77, 0x66});
    rig.hex({"77", "66"});
    rig.search();
    rig.expectFound(2879, 0);
    EXPECT_TRUE(rig.program().pages.PreviousAllowed);
    EXPECT_FALSE(rig.program().pages.NextAllowed);
}

TEST_P(Search, StopEndsAtTheNextChunkAndTheDialogReturnsToIdle)
{
    SearchRig rig(GetParam(), 1);
    // Without the stop this would be found, so the message and the missing hit show that the
    // search really ended early.
    rig.put(2500, 0, {0x5A, 0x5B});
    rig.open();
    rig.hex({"5A", "5B"});
    // The bar reaches 99 when the first chunk is done, so Stop is pressed from within that update,
    // before the second chunk is read.
    rig.dialog().onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change == Change::Position && e.id == kProgress && e.value == 99) SearchStopClicked(rig.program());
    };
    auto pageBefore = rig.program().pages.PageIndex;
    rig.search(1);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search Interrupted by user!"});
    uint64_t sectorsRead = 0;
    // Sectors are added up instead of reads counted, so the check holds however a back-end divides
    // a chunk into transfers.
    for (const auto& r : rig.reads()) sectorsRead += r.second;
    EXPECT_EQ(sectorsRead, 100u);  // the next chunk was not read
    EXPECT_EQ(rig.program().pages.PageIndex, pageBefore);
    EXPECT_FALSE(rig.program().tools.search.found);
    rig.expectIdle();
}

TEST_P(Search, TheCloseGuardWarnsStopsAndLetsTheDialogCloseOnceEnded)
{
    SearchRig rig(GetParam(), 1);
    rig.open();
    rig.hex({"5A", "A5", "5A"});
    // Starts false and is set only by a refusal during the search, so the check below also fails
    // if the bar never came to 198, the end of the second chunk.
    bool refused = false;
    rig.dialog().onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change == Change::Position && e.id == kProgress && e.value == 198)
            refused = !SearchCloseRequested(rig.program());
    };
    rig.search(1);
    EXPECT_TRUE(refused);
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Search in progress!  Press X again after it ends now!!",
                                                     "Search Interrupted by user!"}));
    // With the search over, the same request is granted and gives no warning.
    EXPECT_TRUE(SearchCloseRequested(rig.program()));
}

TEST_P(Search, RunningStateHasOnlyStopEnabled)
{
    SearchRig rig(GetParam(), 1);
    rig.open();
    rig.hex({"5A", "A5", "5A"});
    std::vector<bool> seen;
    // The states are taken while the search runs, as they are back to idle once search() returns.
    // If the callback never ran, the list would stay empty and the comparison would fail.
    rig.dialog().onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change == Change::Position && e.id == kProgress && e.value == 99)
            for (int id : {kSearch, kClose, kStartBox, kHexadecimal, kString, kByteFields[0], kStringBox, kStop})
                seen.push_back(rig.dialog().enabled(id));
    };
    rig.search(1);
    EXPECT_EQ(seen, (std::vector<bool>{false, false, false, false, false, false, false, true}));
}

TEST_P(Search, AnUnreadableChunkDoesNotStopTheSearch)
{
    SearchRig rig(GetParam());
    // Chunks from sector 1 start at 1 + 99 j. Sector 1000 lies in the one from 991 to 1090, and
    // the pattern at 1500 in the one starting at 1486, so the hit shows that the search went on
    // past the failure.
    rig.disk->failRead.insert(1000);
    rig.put(1500, 3, {0x5A, 0x5B});
    rig.open();
    rig.hex({"5A", "5B"});
    rig.search(1);
    rig.expectFound(1500, 3);
    const SearchState& s = rig.program().tools.search;
    // Has to end the test if it fails, since front() of an empty list is undefined.
    ASSERT_FALSE(s.unreadableChunks.empty());
    // The chunks holding sector 1000 are told in the first status pane.
    EXPECT_EQ(rig.prog->port.status.message(),
              "Sector " + std::to_string(s.unreadableChunks.front()) + " not accessible!");
    // The chunk named must hold the bad sector: it starts at or before 1000 and its 100 sectors
    // reach past it.
    EXPECT_LE(s.unreadableChunks.front(), 1000u);
    EXPECT_GT(s.unreadableChunks.front() + 100u, 1000u);
}

// A stop asked for while a long run of unreadable sectors is being read ends
// the search before another chunk is read, with the usual number of chunks
// read at once.
TEST_P(Search, StopOnADamagedDiskEndsBeforeTheNextChunk)
{
    SearchRig rig(GetParam());
    ASSERT_EQ(rig.program().tools.search.chunksPerRead, SearchState{}.chunksPerRead);
    // Sector 0 stays readable; every sector the search can reach fails.
    for (uint64_t s = 1; s < kV; ++s) rig.disk->failRead.insert(s);
    rig.open();
    rig.hex({"5A", "5B"});
    // Set after open(), so that reads made for showing the page do not call it. From the first
    // transfer of the search on, each one asks for the stop again while the read is still under
    // way.
    rig.disk->onTransfer = [&](const MemoryDevice::Transfer&) { SearchStopClicked(rig.program()); };
    rig.search(1);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search Interrupted by user!"});
    // The run read at once, and at most the sectors of one track one by one
    // (the BIOS transfer tries the track it fails on that way).
    EXPECT_GE(rig.reads().size(), 1u);
    // A track of this floppy has 18 sectors.
    EXPECT_LE(rig.reads().size(), 1u + 18u);
    rig.expectIdle();
}

// Reading a run that fails does not go over its sectors one by one: that is
// done once, by the reads of its chunks (on the BIOS back-end the run's own
// transfer has tried the one track it failed on sector by sector as well).
// What a run read before it gave out is not read again.
TEST_P(Search, ARunThatFailsIsReadChunkByChunkOnce)
{
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "the disk gives out part-way" : "the disk gives nothing");
        SearchRig rig(GetParam());
        rig.disk->failRead.insert(1000);  // not a sector two chunks share
        rig.disk->partialReads = partial;
        rig.put(1500, 3, {0x5A, 0x5B});
        rig.open();
        rig.hex({"5A", "5B"});
        rig.search(1);
        rig.expectFound(1500, 3);
        // Counts reads of one sector by their place. Longer reads do not matter here, because
        // going over a failed run sector by sector shows up as single reads.
        std::map<uint64_t, int> single;
        for (const auto& [lba, count] : rig.reads())
            if (count == 1) ++single[lba];
        // (The unreadable sector itself is tried again by the transfer, as
        // a floppy whose disk may have been changed.)
        EXPECT_GE(single[1000], 1);
        // The bad sector may be tried repeatedly, so the limits below are for its neighbours only.
        single.erase(1000);
        const bool bios = GetParam() == Backend::Bios;
        std::size_t twice = 0;
        for (const auto& [lba, times] : single) {
            // One single read per sector comes from reading the failed chunk; the BIOS transfer
            // may add a second one on the track where it failed.
            EXPECT_LE(times, bios ? 2 : 1) << lba;
            twice += times == 2;
        }
        EXPECT_LE(twice, 18u);  // one track
        if (partial && GetParam() == Backend::Device) {
            // The ten chunks before the one holding sector 1000 lay in what
            // the run gave; they were not read again.
            for (const auto& [lba, count] : rig.reads()) EXPECT_FALSE(lba > 1 && lba < 991) << lba << " " << count;
        }
    }
}

TEST_P(Search, ATotalBeyondTheDriveIsCutAtTheDrivesEnd)
{
    SearchRig rig(GetParam());
    // The boot record claims 65,535 sectors on a floppy of 2,880.
    test::Put16(rig.disk->bytes, 19, 65535);
    rig.open();
    rig.hex({"5A", "A5", "5A"});
    // 3000 is within the 65,535 sectors claimed but not on the drive, so the limit in the message
    // has to come from the drive's size.
    rig.search(3000);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Sector number cannot be greater than 2879 or less than 1"});
    rig.search(1);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String not found!"});
    // The end of each read is checked, not its start, since a last chunk that was not shortened
    // would begin on the disk and run over its end.
    for (const auto& r : rig.reads()) EXPECT_LE(r.first + r.second, kV);
}

// Wherever the pattern lies and whatever the run length, the first
// occurrence from the starting sector is the one reported.
TEST_P(Search, FindsTheFirstOccurrenceForAnyRunLength)
{
    std::mt19937 rng(11);
    // From one chunk a read, where each chunk border is also a border between reads, to 64, where
    // most borders fall inside a read.
    for (uint32_t chunks : {1u, 2u, 3u, 64u}) {
        SearchRig rig(GetParam(), chunks);
        rig.open();
        rig.hex({"C3", "3C", "C3"});
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("chunks " + std::to_string(chunks) + " round " + std::to_string(round));
            uint64_t from = 1 + rng() % 2000;
            // Lies between the starting sector and 2879, both included, so a hit is certain in
            // every round.
            uint64_t sector = from + rng() % (kV - from);
            std::size_t byte = rng() % 512;
            // In the last sector the three bytes have to start at 509 or earlier to fit the image.
            // In any other sector the pattern may run on into the next one.
            if (sector == kV - 1) byte = std::min<std::size_t>(byte, 509);
            rig.put(sector, byte, {0xC3, 0x3C, 0xC3});
            rig.search(from);
            rig.expectFound(sector, static_cast<uint32_t>(byte));
            // Wiped before the next round; a pattern left behind could lie ahead of the new one
            // and be reported in its place.
            rig.put(sector, byte, {0, 0, 0});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Search, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

}  // namespace
}  // namespace quarnel
