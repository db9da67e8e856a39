#include "pages/page_text.h"

#include <algorithm>
#include <functional>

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

void PrintListPane::clear()
{
    columns_.clear();
    data_.clear();
    textRows_.clear();
    selected_.clear();
}

void PrintListPane::addColumn(std::string_view header, int width)
{
    columns_.push_back({std::string(header), width});
}

void PrintListPane::addDataRows(const std::vector<std::uint32_t>& rowData)
{
    data_.insert(data_.end(), rowData.begin(), rowData.end());
}

void PrintListPane::addTextRow(const std::vector<std::string>& cells)
{
    textRows_.emplace_back(static_cast<std::uint32_t>(data_.size()), cells);
    data_.push_back(0);
}

void PrintListPane::selectRow(int row)
{
    selected_.clear();
    if (row >= 0) selected_.push_back(row);
}

const std::vector<std::string>* PrintListPane::rowCells(int row) const
{
    if (row < 0) return nullptr;
    auto at = std::lower_bound(textRows_.begin(), textRows_.end(), static_cast<std::uint32_t>(row),
                               [](const auto& entry, std::uint32_t r) { return entry.first < r; });
    return at != textRows_.end() && at->first == static_cast<std::uint32_t>(row) ? &at->second : nullptr;
}

std::uint32_t PrintListPane::rowData(int row) const
{
    return row >= 0 && row < rowCount() ? data_[static_cast<std::size_t>(row)] : 0;
}

std::size_t PrintListPane::heldTexts() const
{
    std::size_t n = 0;
    for (const auto& entry : textRows_) n += entry.second.size();
    return n;
}

namespace {

template <class Columns>
std::vector<std::string> shownHeaders(const Columns& columns)
{
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(DiskTextToUtf8(c.header));
    return out;
}

// A row as the list draws it: its own texts (null for a data row), or the
// cell-text request for each of the columns.
std::vector<std::string> shownRow(const PageCore& program, std::size_t columns, const std::vector<std::string>* own,
                                  std::uint32_t data)
{
    std::vector<std::string> out;
    for (std::size_t c = 0; c < columns; ++c) {
        if (own)
            out.push_back(c < own->size() ? DiskTextToUtf8((*own)[c]) : std::string());
        else
            out.push_back(DiskTextToUtf8(CellText(program, data, static_cast<int>(c))));
    }
    return out;
}

void writePage(std::ostream& out, const std::vector<std::string>& headers, int rowCount,
               const std::function<std::vector<std::string>(int)>& shown, const std::string& firstPane,
               const std::string& secondPane, const PageTextOptions& options)
{
    int first = options.onlyRow >= 0 ? options.onlyRow : 0;
    int last = options.onlyRow >= 0 ? std::min(options.onlyRow + 1, rowCount) : rowCount;
    if (options.tsv) {
        writeLine(out, headers, nullptr);
        for (int r = first; r < last; ++r) writeLine(out, shown(r), nullptr);
        out << "#status\t" << firstPane << '\t' << secondPane << '\n';
        return;
    }
    std::vector<std::size_t> widths(headers.size());
    for (std::size_t c = 0; c < headers.size(); ++c) widths[c] = displayWidth(headers[c]);
    for (int r = first; r < last; ++r) {
        std::vector<std::string> cells = shown(r);
        for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(cells[c]));
    }
    if (!headers.empty()) writeLine(out, headers, &widths);
    for (int r = first; r < last; ++r) writeLine(out, shown(r), &widths);
    out << "Status (first pane): " << firstPane << '\n' << "Status (second pane): " << secondPane << '\n';
}

}  // namespace

std::vector<std::string> ShownHeaders(const ui::MemoryListPane& list) { return shownHeaders(list.columns); }
std::vector<std::string> ShownHeaders(const PrintListPane& list) { return shownHeaders(list.columns()); }

std::vector<std::string> ShownRow(const PageCore& program, const ui::MemoryListPane& list, int row)
{
    if (row < 0 || row >= list.rowCount()) return {};
    const auto& r = list.rows[static_cast<std::size_t>(row)];
    return shownRow(program, list.columns.size(), r.hasText ? &r.cells : nullptr, r.data);
}

std::vector<std::string> ShownRow(const PageCore& program, const PrintListPane& list, int row)
{
    if (row < 0 || row >= list.rowCount()) return {};
    return shownRow(program, list.columns().size(), list.rowCells(row), list.rowData(row));
}

void WritePageText(std::ostream& out, const PageCore& program, const ui::MemoryListPane& list,
                   const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options)
{
    writePage(out, ShownHeaders(list), list.rowCount(), [&](int r) { return ShownRow(program, list, r); },
              firstPane, secondPane, options);
}

void WritePageText(std::ostream& out, const PageCore& program, const PrintListPane& list,
                   const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options)
{
    writePage(out, ShownHeaders(list), list.rowCount(), [&](int r) { return ShownRow(program, list, r); },
              firstPane, secondPane, options);
}

}  // namespace quarnel
