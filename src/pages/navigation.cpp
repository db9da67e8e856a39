// Previous and Next (one sector or one cluster back or forward) and Go to a
// Sector on the raw sector page. The position moves before the read: a
// sector that cannot be read is stepped onto and over. Each says whether the
// page moved, so that a front end that acts on the page after a step (the
// CLI's edit) never acts on the page a refused step left open.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "pages/page_internal.h"

namespace quarnel {

using namespace pages_detail;

namespace {

// Raw Sector Dumping turns a sector page into a raw sector page; every other
// mode stays as it is.
uint8_t pageKind(PageCore& program)
{
    PageState& pages = program.pages;
    if (program.RawSectorDumping() && (pages.PageMode == PageSector || pages.PageMode == PageRawSector))
        pages.PageMode = PageRawSector;
    return pages.PageMode;
}

// Reads the position now designated, redraws the rows and names the place.
void showPosition(PageCore& program)
{
    LoadPagePosition(program);
    RefreshPageRows(program);
    ShowPagePosition(program);
}

bool step(PageCore& program, bool forward)
{
    PageState& pages = program.pages;
    if (forward ? !pages.NextAllowed : !pages.PreviousAllowed) return false;
    if (!MayLeavePage(program)) return false;
    SetMessage(program, "");
    uint8_t kind = pageKind(program);
    if (kind == PageCluster) {
        uint64_t length = pages.ClusterChain.size();
        if (forward ? uint64_t(pages.PageIndex) + 1 >= length : pages.PageIndex == 0) {
            // The flags said there was a cluster; the chain says otherwise.
            (forward ? pages.NextAllowed : pages.PreviousAllowed) = false;
            return false;
        }
        if (forward) {
            pages.PageIndex += 1;
            pages.NextAllowed = pages.PageIndex != length - 1;
            pages.PreviousAllowed = true;
        } else {
            pages.PageIndex -= 1;
            pages.NextAllowed = true;
            pages.PreviousAllowed = pages.PageIndex != 0;
        }
        showPosition(program);
    } else if (kind == PageSector || kind == PageRawSector) {
        uint32_t count = pages.PageItem.sectorCount;
        if (forward ? uint64_t(pages.PageIndex) + 1 >= count : pages.PageIndex == 0) {
            (forward ? pages.NextAllowed : pages.PreviousAllowed) = false;
            return false;
        }
        if (forward) {
            pages.PageIndex += 1;
            pages.NextAllowed = pages.PageIndex < count - 1;
            pages.PreviousAllowed = true;
        } else {
            pages.PageIndex -= 1;
            pages.NextAllowed = true;
            pages.PreviousAllowed = pages.PageIndex != 0;
        }
        showPosition(program);
    } else {
        return false;
    }
    SetMessage(program, "");
    return true;
}

}  // namespace

bool PreviousPage(PageCore& program) { return step(program, false); }
bool NextPage(PageCore& program) { return step(program, true); }

std::optional<uint64_t> ReadDecimalNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = std::min(kDecimalNumberCap, value * 10 + static_cast<uint64_t>(text[i++] - '0'));
    }
    if (negative && value) value = kDecimalNumberCap;
    return value;
}

std::optional<uint32_t> ParseSectorNumber(std::string_view text)
{
    std::optional<uint64_t> value = ReadDecimalNumber(text);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(std::min<uint64_t>(*value, 0xFFFFFFFFu));
}

bool GotoSectorCommand(PageCore& program,
                       const std::function<std::optional<uint32_t>(uint32_t firstSector)>& ask)
{
    PageState& pages = program.pages;
    if (!program.RawSectorDumping()) {
        Tell(program, "This feature works only in the Raw Sector Dump mode!");
        return false;
    }
    uint32_t first = pages.PageItem.relativeSector;
    if (!HasSectorLevel(pages.PageItem)) {
        Tell(program, "You cannot goto a sector from this level.  Choose a child item and try");
        return false;
    }
    // A selection whose page could not be built has no sector page to move.
    if (pages.PageMode != PageSector && pages.PageMode != PageRawSector) return false;
    std::optional<uint32_t> answer = ask ? ask(first) : std::nullopt;
    if (!answer) return false;
    pages.GotoTarget = *answer;

    uint32_t n = pages.GotoTarget;
    uint32_t volume = pages.PageItem.totalSectors;
    char text[96];
    if (n >= volume) {
        std::snprintf(text, sizeof text, "Going to sector cannot exceed the maximum of %lu Sectors",
                      static_cast<unsigned long>(volume ? volume - 1 : 0));
        Tell(program, text);
        return false;
    }
    if (n < first) {
        std::snprintf(text, sizeof text, "Sector number is below the current selected item of %lu",
                      static_cast<unsigned long>(first));
        Tell(program, text);
        return false;
    }
    if (!MayLeavePage(program)) return false;
    pageKind(program);
    SetMessage(program, "");
    pages.PageIndex = n - first;
    showPosition(program);
    pages.PreviousAllowed = n != first;
    pages.NextAllowed = n != volume - 1;
    SetMessage(program, "");
    return true;
}

}  // namespace quarnel
