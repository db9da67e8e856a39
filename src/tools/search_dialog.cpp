#include "tools/search_dialog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pages/pages.h"
#include "tools/tool_common.h"

namespace quarnel {

using namespace search_ids;

namespace {

void enableInputs(ui::ToolDialog& dialog, bool on, bool hexadecimal)
{
    for (int id : kByteFields) dialog.setEnabled(id, on && hexadecimal);
    dialog.setEnabled(kStringBox, on && !hexadecimal);
    dialog.setEnabled(kIgnoreCase, on && !hexadecimal);
    dialog.setEnabled(kHexadecimal, on);
    dialog.setEnabled(kString, on);
    dialog.setEnabled(kStartBox, on);
    dialog.setEnabled(kBackward, on);
}

std::string formatTwo(const char* fmt, unsigned long a, unsigned long b)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// The hit on the raw sector page, its row selected and its bytes marked.
void showHit(Program& program, const SearchResult& r)
{
    SearchState& s = program.tools.search;
    s.found = true;
    s.foundSector = static_cast<uint32_t>(r.sector);
    s.foundByte = r.byte;
    s.foundLength = static_cast<uint32_t>(s.SearchPattern.size());
    PageState& pages = program.pages;
    const uint32_t first = pages.PageItem.relativeSector;
    pages.PageIndex = static_cast<uint32_t>(r.sector - first);
    if (pages.PageBuffer.size() < kSectorSize) pages.PageBuffer.allocate(kSectorSize);
    if (pages.PageBuffer.size() >= kSectorSize) std::memcpy(pages.PageBuffer.data(), r.data.data(), kSectorSize);
    RefreshPageRows(program);
    int row = static_cast<int>(r.byte / 16);
    if (row < program.port.list->rowCount()) program.port.list->selectRow(row);
    program.port.list->markBytes(static_cast<int>(r.byte), static_cast<int>(s.foundLength));
    program.port.status->setInfo("Current Sector Number: " + std::to_string(r.sector));
    pages.PreviousAllowed = pages.PageIndex != 0;
    pages.NextAllowed = pages.PageIndex < pages.PageItem.sectorCount - 1u;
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

void SearchDialogOpen(Program& program, ui::ToolDialog& dialog)
{
    if (!program.RawSectorDumping()) {
        Tell(program, "You can only search in Raw Sector Dumping Mode!  Select it from Action menu!");
        dialog.close();
        return;
    }
    const PageState& pages = program.pages;
    if (!HasSectorLevel(pages.PageItem)) {
        Tell(program, "You cannot search from this level!!  Try a child level!");
        dialog.close();
        return;
    }
    dialog.setText(kStartBox, std::to_string(uint64_t(pages.PageItem.relativeSector) + pages.PageIndex));
    dialog.setChecked(kHexadecimal, true);
    dialog.setChecked(kString, false);
    dialog.setEnabled(kStringBox, false);
    dialog.setEnabled(kIgnoreCase, false);
    dialog.setEnabled(kStop, false);
}

void SearchHexadecimalClicked(Program&, ui::ToolDialog& dialog)
{
    dialog.setChecked(kHexadecimal, true);
    dialog.setChecked(kString, false);
    dialog.setEnabled(kStringBox, false);
    dialog.setEnabled(kIgnoreCase, false);
    for (int id : kByteFields) dialog.setEnabled(id, true);
}

void SearchStringClicked(Program&, ui::ToolDialog& dialog)
{
    dialog.setChecked(kHexadecimal, false);
    dialog.setChecked(kString, true);
    for (int id : kByteFields) dialog.setEnabled(id, false);
    dialog.setEnabled(kStringBox, true);
    dialog.setEnabled(kIgnoreCase, true);
}

namespace {

// The pattern of the byte fields or the string box; false (told) when they
// hold none.
bool readPattern(Program& program, ui::ToolDialog& dialog, bool hexadecimal, std::vector<uint8_t>* pattern)
{
    if (hexadecimal) {
        for (int f = 0; f < 16; ++f) {
            bool empty = false;
            std::optional<uint8_t> byte = ParseHexField(dialog.text(kByteFields[f]), &empty);
            if (empty) {
                if (f == 0) {
                    Tell(program, "Enter some Hexa bytes!");
                    return false;
                }
                break;  // the first empty field ends the pattern
            }
            if (!byte) {
                Tell(program, HexFieldNotANumber(f + 1));
                return false;
            }
            pattern->push_back(*byte);
        }
    } else {
        std::string text = dialog.text(kStringBox).substr(0, kMaxStringPattern);
        if (text.empty()) {
            Tell(program, "Enter some search string!");
            return false;
        }
        pattern->assign(text.begin(), text.end());
    }
    return true;
}

// The refusal of a starting sector outside first .. end - 1; true when it
// lies inside.
bool checkStart(Program& program, uint64_t sector, uint64_t first, uint64_t end)
{
    if (end == 0 || sector < first || sector > end - 1) {
        Tell(program, formatTwo("Sector number cannot be greater than %lu or less than %lu",
                             static_cast<unsigned long>(end ? end - 1 : 0), static_cast<unsigned long>(first)));
        return false;
    }
    return true;
}

// The job's progress in the dialog's controls and the status bar: the
// dialog and the status bar carry a worker's calls to their own thread.
class SearchProgress : public ProgressSink {
public:
    SearchProgress(ui::ToolDialog& dialog, ui::StatusBar& status) : dialog_(dialog), status_(status) {}
    void position(int64_t done) override { dialog_.setPosition(kProgress, done); }
    void line(std::string_view text) override { dialog_.setText(kProgressText, text); }
    void status(std::string_view text) override { status_.setMessage(text); }

private:
    ui::ToolDialog& dialog_;
    ui::StatusBar& status_;
};

// The search's end, on the user-interface thread: the outcome told, a hit
// shown on the page, the controls given back.
void searchEnded(Program& program, ui::ToolDialog& dialog, const SearchResult& r)
{
    SearchState& s = program.tools.search;
    s.stopped = r.stopped;
    s.hitCount = r.hitCount;
    s.unreadableChunks = r.unreadableChunks;
    s.unreadableCount = r.unreadableCount;
    if (r.stopped) {
        Tell(program, "Search Interrupted by user!");
    } else if (s.everyHit) {
        if (r.hitCount == 0) Tell(program, "Search String not found!");
    } else if (!r.found) {
        Tell(program, "Search String not found!");
    } else {
        showHit(program, r);
        Tell(program, "Search String Found!");
    }

    dialog.setPosition(kProgress, 0);
    dialog.setEnabled(kHexadecimal, true);
    if (s.hexadecimal) {
        for (int id : kByteFields) dialog.setEnabled(id, true);
    } else {
        dialog.setEnabled(kStringBox, true);
        dialog.setEnabled(kIgnoreCase, true);
    }
    dialog.setEnabled(kString, true);
    dialog.setEnabled(kStartBox, true);
    dialog.setEnabled(kBackward, true);
    dialog.setEnabled(kSearch, true);
    dialog.setEnabled(kFindNext, true);
    dialog.setEnabled(kStop, false);
    dialog.setEnabled(kClose, true);
    // The disk work is over: the first status pane is cleared, or names the
    // first chunk that could not be read.
    program.port.status->setMessage(
        s.unreadableChunks.empty() ? std::string()
                                   : "Sector " + std::to_string(s.unreadableChunks.front()) + " not accessible!");
}

// Reads the pattern and the options and starts the job from startByte
// (SearchRequest::startByte) on the page's item, whose sectors on the drive
// end at end.
void startSearch(Program& program, ui::ToolDialog& dialog, uint64_t startByte, uint64_t end)
{
    SearchState& s = program.tools.search;
    const DiskItem& item = program.pages.PageItem;
    const bool hexadecimal = dialog.checked(kHexadecimal);
    const bool backward = dialog.checked(kBackward);
    std::vector<uint8_t> pattern;
    if (!readPattern(program, dialog, hexadecimal, &pattern)) return;

    auto request = std::make_shared<SearchRequest>();
    request->disk = &program.disk;
    request->item = item;
    request->volumeEnd = end;
    request->startByte = startByte;
    request->backward = backward;
    request->ignoreCase = !hexadecimal && dialog.checked(kIgnoreCase);
    request->chunksPerRead = s.chunksPerRead;
    request->slowChunksPerRead = s.slowChunksPerRead;
    request->everyHit = s.everyHit;
    // The buffer holds each reader's run.
    try {
        request->buffer.allocate(SearchBufferBytes(program.disk, *request));
    } catch (const std::bad_alloc&) {
        Tell(program, "Unable to allocate buffer");
        return;
    }
    request->pattern = pattern;
    s.SearchPattern = std::move(pattern);
    s.hexadecimal = hexadecimal;
    s.found = false;
    s.stopped = false;
    s.hitCount = 0;
    s.unreadableChunks.clear();
    s.unreadableCount = 0;

    enableInputs(dialog, false, hexadecimal);
    dialog.setRange(kProgress, 0, static_cast<int64_t>(request->progressRange()));
    dialog.setPosition(kProgress, 0);
    dialog.setEnabled(kSearch, false);
    dialog.setEnabled(kFindNext, false);
    dialog.setEnabled(kClose, false);
    dialog.setEnabled(kStop, true);
    s.job.start<SearchResult>(
        [request](std::stop_token stop, JobProgress& progress) { return RunSearch(*request, std::move(stop), progress); },
        [&program, &dialog](SearchResult r) { searchEnded(program, dialog, r); },
        std::make_shared<SearchProgress>(dialog, *program.port.status), dialog.uiThreadPost());
}

}  // namespace

void SearchClicked(Program& program, ui::ToolDialog& dialog)
{
    if (SearchRunning(program)) return;
    const DiskItem& item = program.pages.PageItem;

    std::optional<uint64_t> start = ParseStartSector(dialog.text(kStartBox));
    if (!start) {
        Tell(program, kStartNotANumber);
        return;
    }
    const uint64_t end = VolumeEndOnDrive(program.disk, item);
    if (!checkStart(program, *start, item.relativeSector, end)) return;
    // Forward from the sector's first byte; backward from its last.
    startSearch(program, dialog, (*start + (dialog.checked(kBackward) ? 1 : 0)) * kSectorSize, end);
}

void SearchAfter(Program& program, ui::ToolDialog& dialog, uint64_t sector, uint32_t byte)
{
    if (SearchRunning(program)) return;
    const DiskItem& item = program.pages.PageItem;
    const uint64_t end = VolumeEndOnDrive(program.disk, item);
    if (!checkStart(program, sector, item.relativeSector, end)) return;
    const uint64_t at = sector * kSectorSize + std::min<uint32_t>(byte, kSectorSize - 1);
    if (dialog.checked(kBackward)) {
        if (at <= uint64_t(item.relativeSector) * kSectorSize) {
            Tell(program, "Search String not found!");
            return;
        }
        startSearch(program, dialog, at, end);
    } else {
        if (at + 1 >= end * kSectorSize) {
            Tell(program, "Search String not found!");
            return;
        }
        startSearch(program, dialog, at + 1, end);
    }
}

void SearchFindNextClicked(Program& program, ui::ToolDialog& dialog)
{
    const SearchState& s = program.tools.search;
    if (SearchRunning(program)) return;
    if (!s.found) {
        SearchClicked(program, dialog);
        return;
    }
    SearchAfter(program, dialog, s.foundSector, s.foundByte);
}

void SearchStopClicked(Program& program) { program.tools.search.job.requestStop(); }

bool SearchCloseRequested(Program& program)
{
    SearchState& s = program.tools.search;
    if (s.job.running()) {
        Tell(program, "Search in progress!  Press X again after it ends now!!");
        s.job.requestStop();
        return false;
    }
    s.job.wait();
    return true;
}

void SearchWait(Program& program) { program.tools.search.job.wait(); }

bool SearchRunning(const Program& program) { return program.tools.search.job.running(); }

}  // namespace quarnel
