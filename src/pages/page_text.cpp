#include "pages/page_text.h"

#include <algorithm>

namespace quarnel {

namespace {

// Characters on a terminal: UTF-8 bytes that start a character.
std::size_t displayWidth(const std::string& text)
{
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

void writeLine(std::ostream& out, const std::vector<std::string>& cells, const std::vector<std::size_t>* widths)
{
    std::string line;
    // The end of the last cell's own text: spaces after it are only the
    // padding and separators added here (and empty cells), and are dropped;
    // spaces that belong to a cell are kept.
    std::size_t textEnd = 0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (!widths) {
            if (c) line += '\t';
            line += cells[c];
            continue;
        }
        if (c) line += "  ";
        line += cells[c];
        if (!cells[c].empty()) textEnd = line.size();
        if (c + 1 < cells.size()) line.append((*widths)[c] - std::min((*widths)[c], displayWidth(cells[c])), ' ');
    }
    if (widths) line.resize(textEnd);
    out << line << '\n';
}

}  // namespace

bool TakePagePlace(std::vector<std::string>& args, PagePlace* place, bool allowOwn, std::string* error)
{
    for (std::size_t i = 0; i < args.size();) {
        std::string name = args[i], value;
        std::size_t used = 1;
        std::size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (name == "--mode" || name == "--next" || name == "--goto") {
            if (i + 1 >= args.size()) {
                *error = name + " wants a value";
                return false;
            }
            value = args[i + 1];
            used = 2;
        }
        if (name == "--mode") {
            if (value == "own" && allowOwn) place->mode = DisplayMode::Own;
            else if (value == "sector") place->mode = DisplayMode::Sector;
            else if (value == "raw") place->mode = DisplayMode::Raw;
            else {
                *error = std::string("--mode wants ") + (allowOwn ? "own, sector or raw" : "sector or raw") +
                         ", not '" + value + "'";
                return false;
            }
        } else if (name == "--next") {
            std::optional<uint32_t> n = ParseSectorNumber(value);
            if (!n || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                *error = "--next wants a number of steps, not '" + value + "'";
                return false;
            }
            place->next = *n;
        } else if (name == "--goto") {
            std::optional<uint32_t> n = ParseSectorNumber(value);
            if (!n || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                *error = "--goto wants a sector number (decimal digits, at most 9), not '" + value + "'";
                return false;
            }
            place->gotoSector = n;
        } else {
            ++i;
            continue;
        }
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i + used));
    }
    return true;
}

bool OpenPageAt(PageCore& program, const DiskItem& item, const PagePlace& place, std::string* error)
{
    SetDisplayMode(program, place.mode);
    SelectionChanged(program, &item);
    if (place.gotoSector) {
        uint32_t target = *place.gotoSector;
        GotoSectorCommand(program, [target](uint32_t) { return std::optional<uint32_t>(target); });
    }
    for (uint32_t i = 0; i < place.next; ++i) {
        if (!program.pages.NextAllowed) {
            *error = "Next Sector/Cluster is not available after " + std::to_string(i) + " of " +
                     std::to_string(place.next) + " steps";
            return false;
        }
        NextPage(program);
    }
    return true;
}

void SetDisplayMode(PageCore& program, DisplayMode mode)
{
    program.checks.setChecked(kCmdSectorClusterDumping, mode == DisplayMode::Sector);
    program.checks.setChecked(kCmdRawSectorDumping, mode == DisplayMode::Raw);
}

std::vector<std::string> ShownHeaders(const ui::MemoryListPane& list)
{
    std::vector<std::string> out;
    for (const auto& c : list.columns) out.push_back(DiskTextToUtf8(c.header));
    return out;
}

std::vector<std::string> ShownRow(const PageCore& program, const ui::MemoryListPane& list, int row)
{
    std::vector<std::string> out;
    if (row < 0 || row >= list.rowCount()) return out;
    const auto& r = list.rows[static_cast<std::size_t>(row)];
    for (std::size_t c = 0; c < list.columns.size(); ++c) {
        if (r.hasText)
            out.push_back(c < r.cells.size() ? DiskTextToUtf8(r.cells[c]) : std::string());
        else
            out.push_back(DiskTextToUtf8(CellText(program, r.data, static_cast<int>(c))));
    }
    return out;
}

void WritePageText(std::ostream& out, const PageCore& program, const ui::MemoryListPane& list,
                   const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options)
{
    int first = options.onlyRow >= 0 ? options.onlyRow : 0;
    int last = options.onlyRow >= 0 ? std::min(options.onlyRow + 1, list.rowCount()) : list.rowCount();
    std::vector<std::string> headers = ShownHeaders(list);
    if (options.tsv) {
        writeLine(out, headers, nullptr);
        for (int r = first; r < last; ++r) writeLine(out, ShownRow(program, list, r), nullptr);
        out << "#status\t" << firstPane << '\t' << secondPane << '\n';
        return;
    }
    std::vector<std::size_t> widths(headers.size());
    for (std::size_t c = 0; c < headers.size(); ++c) widths[c] = displayWidth(headers[c]);
    for (int r = first; r < last; ++r) {
        std::vector<std::string> cells = ShownRow(program, list, r);
        for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(cells[c]));
    }
    if (!headers.empty()) writeLine(out, headers, &widths);
    for (int r = first; r < last; ++r) writeLine(out, ShownRow(program, list, r), &widths);
    out << "Status (first pane): " << firstPane << '\n' << "Status (second pane): " << secondPane << '\n';
}

}  // namespace quarnel
