#include "tools/search.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <new>

#include "pages/pages.h"
#include "tools/find_pattern.h"
#include "tools/tool_common.h"

namespace quarnel {

using namespace search_ids;

namespace {

// One chunk of 100 sectors.
constexpr std::size_t kChunkBytes = std::size_t(kChunkSectors) * kSectorSize;

// The sectors of the volume from its first one that lie on the drive: the
// boot record's total, cut at the drive's end, so that a damaged total
// never has the search read (and "find" the fill of) sectors that are not
// there.
uint64_t volumeEndOnDrive(Program& program, const DiskItem& item)
{
    uint64_t end = item.totalSectors;
    if (BlockDevice* dev = program.disk.deviceOf(item.drive)) {
        uint64_t size = dev->sectorCount();
        end = std::min<uint64_t>(end, size > item.baseLba ? size - item.baseLba : 0);
    }
    return end;
}

void enableInputs(ui::ToolDialog& dialog, bool on, bool hexadecimal)
{
    for (int id : kByteFields) dialog.setEnabled(id, on && hexadecimal);
    dialog.setEnabled(kStringBox, on && !hexadecimal);
    dialog.setEnabled(kHexadecimal, on);
    dialog.setEnabled(kString, on);
    dialog.setEnabled(kStartBox, on);
}

std::string formatTwo(const char* fmt, unsigned long a, unsigned long b)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

class SearchRun {
public:
    explicit SearchRun(Program& program)
        : program_(program), s_(program.tools.search), dialog_(*s_.dialog), item_(s_.item),
          end_(s_.volumeEnd), pattern_(s_.SearchPattern.data()), k_(s_.SearchPattern.size()),
          buffer_(s_.SearchBuffer.data()), range_(end_ - s_.startingSector)
    {
    }
    void run();

private:
    bool read(uint64_t pos, uint32_t n)
    {
        DiskItem copy = item_;
        copy.relativeSector = static_cast<uint32_t>(pos);
        copy.sectorCount = n;
        return ReadSectors(program_.disk, copy, buffer_) != 0;
    }
    // A run of n sectors from pos read in one go, for speed, without going
    // over it sector by sector when it fails: that is left to the reads of
    // its chunks, which notice a stop between them. The number of sectors
    // from the run's start known to have been read (n: all of them).
    uint32_t readRun(uint64_t pos, uint32_t n)
    {
        if (program_.disk.Win9xBackEnd) {
            // The BIOS transfer goes track by track and gives up at the first
            // track it cannot read, after trying that track's sectors alone;
            // how far it came is not told.
            return read(pos, n) ? n : 0;
        }
        program_.disk.port.status->setMessage("Wait....");
        BlockDevice* dev = program_.disk.deviceOf(item_.drive);
        if (!dev) return 0;
        return static_cast<uint32_t>(dev->read(uint64_t(item_.baseLba) + pos, n, buffer_) / kSectorSize);
    }
    void noteUnreadable(uint64_t pos)
    {
        if (s_.unreadableChunks.size() < SearchState::kMaxUnreadable)
            s_.unreadableChunks.push_back(static_cast<uint32_t>(pos));
        ++s_.unreadableCount;
    }
    // One chunk as the search defines it: the buffer cleared, n sectors
    // read from pos, the first `searched` of them scanned.
    std::ptrdiff_t chunk(uint64_t pos, uint32_t n, uint32_t searched)
    {
        std::memset(buffer_, 0, kChunkBytes);
        if (!read(pos, n)) noteUnreadable(pos);
        return FindPattern(buffer_, std::size_t(searched) * kSectorSize, pattern_, k_);
    }
    // `chunks` chunks without an occurrence, the last of them at lastPos.
    void progress(uint64_t lastPos, uint64_t chunks)
    {
        chunksDone_ += chunks;
        dialog_.setPosition(kProgress, static_cast<int64_t>(std::min(chunksDone_ * kChunkStep, range_)));
        dialog_.setText(kProgressText, SearchProgressText(lastPos, end_ - 1));
    }
    void hit(uint64_t chunkPos, std::ptrdiff_t p)
    {
        found_ = true;
        uint64_t sectorInBuffer = uint64_t(p) / kSectorSize;
        sector_ = chunkPos + sectorInBuffer;
        byte_ = static_cast<uint32_t>(uint64_t(p) % kSectorSize);
        std::memcpy(data_.data(), buffer_ + sectorInBuffer * kSectorSize, kSectorSize);
    }
    void showHit();

    Program& program_;
    SearchState& s_;
    ui::ToolDialog& dialog_;
    const DiskItem item_;
    const uint64_t end_;
    const uint8_t* pattern_;
    const std::size_t k_;
    uint8_t* buffer_;
    const uint64_t range_;
    uint64_t chunksDone_ = 0;
    bool found_ = false;
    uint64_t sector_ = 0;
    uint32_t byte_ = 0;
    std::array<uint8_t, kSectorSize> data_{};
};

void SearchRun::run()
{
    uint64_t pos = s_.startingSector;
    for (;;) {
        if (s_.StopRequested) break;
        const uint64_t remaining = end_ - pos;
        if (remaining < kChunkSectors) {
            // The last chunk: every sector read is searched, and a pattern
            // running past the volume's end meets the zeros after it.
            std::ptrdiff_t p = chunk(pos, static_cast<uint32_t>(remaining), static_cast<uint32_t>(remaining));
            if (p >= 0) hit(pos, p);
            else progress(pos, 1);
            break;
        }
        // Full chunks of 100 sectors overlap by one, so w of them lie in one
        // run of 99 w + 1 sectors and are read at once; each occurrence a
        // chunk would find is found at the same place in the run.
        const uint64_t full = (remaining - kChunkSectors) / kChunkStep + 1;
        const uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(std::max(1u, s_.chunksPerRead), full));
        const uint32_t got = w > 1 ? readRun(pos, kChunkStep * w + 1) : 0;
        // The chunks that lie wholly in what the run read are searched there.
        const uint32_t whole = got >= kChunkSectors ? std::min(w, (got - 1) / kChunkStep) : 0;
        if (whole) {
            std::ptrdiff_t p = FindPattern(buffer_, std::size_t(kChunkStep) * whole * kSectorSize, pattern_, k_);
            if (p >= 0) {
                uint64_t j = uint64_t(p) / (std::size_t(kChunkStep) * kSectorSize);
                if (j) progress(pos + kChunkStep * (j - 1), j);
                hit(pos, p);
                break;
            }
            progress(pos + uint64_t(kChunkStep) * (whole - 1), whole);
            pos += uint64_t(kChunkStep) * whole;
            if (whole == w) continue;
        }
        // The rest chunk by chunk, each searched as its own read left it, and
        // none of them read once a stop has been asked for.
        bool ended = false;
        for (uint32_t j = whole; j < w; ++j) {
            if (s_.StopRequested) {
                ended = true;
                break;
            }
            std::ptrdiff_t p = chunk(pos, kChunkSectors, kChunkStep);
            if (p >= 0) {
                hit(pos, p);
                ended = true;
                break;
            }
            progress(pos, 1);
            pos += kChunkStep;
        }
        if (ended) break;
    }

    if (s_.StopRequested) {
        Tell(program_, "Search Interrupted by user!");
    } else if (!found_) {
        Tell(program_, "Search String not found!");
    } else {
        showHit();
        Tell(program_, "Search String Found!");
    }

    dialog_.setPosition(kProgress, 0);
    dialog_.setEnabled(kHexadecimal, true);
    if (s_.hexadecimal) {
        for (int id : kByteFields) dialog_.setEnabled(id, true);
    } else {
        dialog_.setEnabled(kStringBox, true);
    }
    dialog_.setEnabled(kString, true);
    dialog_.setEnabled(kStartBox, true);
    dialog_.setEnabled(kSearch, true);
    dialog_.setEnabled(kStop, false);
    dialog_.setEnabled(kClose, true);
    // The disk work is over: the first status pane is cleared, or names the
    // first chunk that could not be read.
    program_.port.status->setMessage(
        s_.unreadableChunks.empty() ? std::string()
                                    : "Sector " + std::to_string(s_.unreadableChunks.front()) + " not accessible!");
    std::vector<uint8_t>().swap(s_.SearchBuffer);
    s_.SearchRunning = false;
}

void SearchRun::showHit()
{
    s_.found = true;
    s_.foundSector = static_cast<uint32_t>(sector_);
    s_.foundByte = byte_;
    // The page state and the panes belong to the user-interface thread.
    dialog_.runOnUiThread([this] {
        PageState& pages = program_.pages;
        const uint32_t first = pages.PageItem.relativeSector;
        pages.PageIndex = static_cast<uint32_t>(sector_ - first);
        if (pages.PageBuffer.size() < kSectorSize) pages.PageBuffer.allocate(kSectorSize);
        if (pages.PageBuffer.size() >= kSectorSize) std::memcpy(pages.PageBuffer.data(), data_.data(), kSectorSize);
        RefreshPageRows(program_);
        int row = static_cast<int>(byte_ / 16);
        if (row < program_.port.list->rowCount()) program_.port.list->selectRow(row);
        program_.port.status->setInfo("Current Sector Number: " + std::to_string(sector_));
        pages.PreviousAllowed = pages.PageIndex != 0;
        pages.NextAllowed = pages.PageIndex < pages.PageItem.sectorCount - 1u;
    });
}

}  // namespace

std::string HexFieldNotANumber(int field)
{
    return "Hexa byte " + std::to_string(field) + " is not a hexadecimal number!";
}

std::optional<uint8_t> ParseHexField(std::string_view text, bool* empty)
{
    text = text.substr(0, 9);
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    *empty = i == text.size();
    if (*empty) return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit(text[i + 2]) >= 0)
        i += 2;
    if (i >= text.size() || digit(text[i]) < 0) return std::nullopt;
    uint32_t value = 0;  // "%X" reads an unsigned int: bits above 32 are lost
    while (i < text.size() && digit(text[i]) >= 0) value = value * 16 + static_cast<uint32_t>(digit(text[i++]));
    if (negative) value = 0u - value;
    return static_cast<uint8_t>(value & 0xFF);
}

std::optional<uint64_t> ParseStartSector(std::string_view text)
{
    return ReadDecimalNumber(text.substr(0, 89));
}

std::string SearchProgressText(uint64_t pos, uint64_t last)
{
    unsigned percent = last == 0 ? 100u : static_cast<unsigned>(pos * 100 / last);
    char text[96];
    std::snprintf(text, sizeof text, "%llu of %llu, %u%% Completed", static_cast<unsigned long long>(pos),
                  static_cast<unsigned long long>(last), percent);
    return text;
}

void SearchDialogOpen(Program& program, ui::ToolDialog& dialog)
{
    if (!program.RawSectorDumping()) {
        Tell(program, "You can only search in Raw Sector Dumping Mode!  Select it from Action menu!");
        dialog.close();
        return;
    }
    const PageState& pages = program.pages;
    if (pages.PageItem.relativeSector == 0) {
        Tell(program, "You cannot search from this level!!  Try a child level!");
        dialog.close();
        return;
    }
    dialog.setText(kStartBox, std::to_string(uint64_t(pages.PageItem.relativeSector) + pages.PageIndex));
    dialog.setChecked(kHexadecimal, true);
    dialog.setChecked(kString, false);
    dialog.setEnabled(kStringBox, false);
    dialog.setEnabled(kStop, false);
}

void SearchHexadecimalClicked(Program&, ui::ToolDialog& dialog)
{
    dialog.setChecked(kHexadecimal, true);
    dialog.setChecked(kString, false);
    dialog.setEnabled(kStringBox, false);
    for (int id : kByteFields) dialog.setEnabled(id, true);
}

void SearchStringClicked(Program&, ui::ToolDialog& dialog)
{
    dialog.setChecked(kHexadecimal, false);
    dialog.setChecked(kString, true);
    for (int id : kByteFields) dialog.setEnabled(id, false);
    dialog.setEnabled(kStringBox, true);
}

void SearchClicked(Program& program, ui::ToolDialog& dialog)
{
    SearchState& s = program.tools.search;
    if (s.SearchRunning) return;
    if (s.worker.joinable()) s.worker.join();
    const DiskItem& item = program.pages.PageItem;

    std::optional<uint64_t> start = ParseStartSector(dialog.text(kStartBox));
    if (!start) {
        Tell(program, kStartNotANumber);
        return;
    }
    const uint64_t first = item.relativeSector;
    const uint64_t end = volumeEndOnDrive(program, item);
    if (end == 0 || *start < first || *start > end - 1) {
        Tell(program, formatTwo("Sector number cannot be greater than %lu or less than %lu",
                             static_cast<unsigned long>(end ? end - 1 : 0), static_cast<unsigned long>(first)));
        return;
    }

    const bool hexadecimal = dialog.checked(kHexadecimal);
    std::vector<uint8_t> pattern;
    if (hexadecimal) {
        for (int f = 0; f < 16; ++f) {
            bool empty = false;
            std::optional<uint8_t> byte = ParseHexField(dialog.text(kByteFields[f]), &empty);
            if (empty) {
                if (f == 0) {
                    Tell(program, "Enter some Hexa bytes!");
                    return;
                }
                break;  // the first empty field ends the pattern
            }
            if (!byte) {
                Tell(program, HexFieldNotANumber(f + 1));
                return;
            }
            pattern.push_back(*byte);
        }
    } else {
        std::string text = dialog.text(kStringBox).substr(0, kMaxStringPattern);
        if (text.empty()) {
            Tell(program, "Enter some search string!");
            return;
        }
        pattern.assign(text.begin(), text.end());
    }

    // The buffer holds one run of chunks read at once (at least one chunk),
    // with a sector of zeros after it.
    const uint32_t chunks = std::max(1u, s.chunksPerRead);
    const std::size_t bytes =
        std::max(kChunkBytes, (std::size_t(kChunkStep) * chunks + 1) * kSectorSize) + kSectorSize;
    try {
        s.SearchBuffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        Tell(program, "Unable to allocate buffer");
        return;
    }
    s.SearchPattern = std::move(pattern);
    s.startingSector = static_cast<uint32_t>(*start);
    s.item = item;
    s.volumeEnd = end;
    s.hexadecimal = hexadecimal;
    s.dialog = &dialog;
    s.found = false;
    s.unreadableChunks.clear();
    s.unreadableCount = 0;

    enableInputs(dialog, false, hexadecimal);
    dialog.setRange(kProgress, 0, static_cast<int64_t>(end - *start));
    dialog.setPosition(kProgress, 0);
    dialog.setEnabled(kSearch, false);
    dialog.setEnabled(kClose, false);
    dialog.setEnabled(kStop, true);
    s.StopRequested = false;
    s.SearchRunning = true;
    s.worker = std::thread([&program] { SearchRun(program).run(); });
}

void SearchStopClicked(Program& program) { program.tools.search.StopRequested = true; }

bool SearchCloseRequested(Program& program)
{
    SearchState& s = program.tools.search;
    if (s.SearchRunning) {
        Tell(program, "Search in progress!  Press X again after it ends now!!");
        s.StopRequested = true;
        return false;
    }
    if (s.worker.joinable()) s.worker.join();
    return true;
}

void SearchWait(Program& program)
{
    SearchState& s = program.tools.search;
    if (s.worker.joinable()) s.worker.join();
}

}  // namespace quarnel
