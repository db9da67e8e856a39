#include "pages/page_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace quarnel {

Result<PagePlace> TakePagePlace(std::vector<std::string>& args, bool allowOwn, PagePlace place)
{
    for (std::size_t i = 0; i < args.size();) {
        std::string name = args[i], value;
        std::size_t used = 1;
        std::size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (name == "--mode" || name == "--next" || name == "--goto") {
            if (i + 1 >= args.size()) return Failure{name + " wants a value"};
            value = args[i + 1];
            used = 2;
        }
        if (name == "--mode") {
            if (value == "own" && allowOwn) place.mode = DisplayMode::Own;
            else if (value == "sector") place.mode = DisplayMode::Sector;
            else if (value == "raw") place.mode = DisplayMode::Raw;
            else
                return Failure{std::string("--mode wants ") + (allowOwn ? "own, sector or raw" : "sector or raw") +
                               ", not '" + value + "'"};
        } else if (name == "--next") {
            std::optional<uint32_t> n = ParseSectorNumber(value);
            if (!n || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                return Failure{"--next wants a number of steps, not '" + value + "'"};
            place.next = *n;
        } else if (name == "--goto") {
            // Ten digits reach every 32-bit sector number of the whole-disk
            // item; any other item's box takes nine (checked at the item).
            std::optional<uint32_t> n = ParseSectorNumber(value);
            if (!n || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos)
                return Failure{"--goto wants a sector number (decimal digits, at most 9), not '" + value + "'"};
            place.gotoSector = n;
        } else {
            ++i;
            continue;
        }
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i + used));
    }
    return place;
}

Result<PageOpened> OpenPageAt(PageCore& program, const DiskItem& item, const PagePlace& place)
{
    SetDisplayMode(program, place.mode);
    SelectionChanged(program, &item);
    if (place.gotoSector) {
        uint32_t target = *place.gotoSector;
        if (target > kGotoBoxLargest && item.kind != WholeDisk)
            return Failure{"--goto wants a sector number (decimal digits, at most 9), not '" +
                           std::to_string(target) + "'"};
        // A refused Go to leaves the page it started on open: what follows
        // (Next, an edit) must not act on that page as if it were the sector
        // asked for. Its message has told why.
        if (!GotoSectorCommand(program, [target](uint32_t) { return std::optional<uint32_t>(target); }))
            return PageOpened::GotoRefused;
    }
    for (uint32_t i = 0; i < place.next; ++i)
        if (!program.pages.NextAllowed || !NextPage(program))
            return Failure{"Next Sector/Cluster is not available after " + std::to_string(i) + " of " +
                           std::to_string(place.next) + " steps"};
    return PageOpened::AtPlace;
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
    index_.clear();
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
    index_.addStored(rowData.size());
}

void PrintListPane::addTextRow(const std::vector<std::string>& cells)
{
    textRows_.emplace_back(static_cast<std::uint32_t>(index_.size()), cells);
    data_.push_back(0);
    index_.addStored(1);
}

void PrintListPane::addNumberedRows(std::uint64_t count, std::uint32_t step)
{
    // An int counts the pane's rows.
    const std::uint64_t room = uint64_t(INT_MAX) - std::min<uint64_t>(index_.size(), INT_MAX);
    index_.addNumbered(std::min(count, room), step);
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
    if (row < 0 || row >= rowCount()) return 0;
    const ui::NumberedRows::Where where = index_.find(static_cast<std::uint64_t>(row));
    return where.numbered ? where.data : data_[static_cast<std::size_t>(where.stored)];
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

// Appends disk text as the panes draw it (DiskTextToUtf8): printable ASCII
// as it is, at once when the whole cell is; else character by character.
// True when every byte is printable ASCII (0x20 to 0x7E): shown as it is.
bool printableAscii(std::string_view bytes)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    // Eight bytes at a time: some byte is below 0x20 when (x - 0x20..) & ~x
    // has a high bit; some byte is 0x7F or above when (x + 0x01..) | x has.
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t x;
        std::memcpy(&x, bytes.data() + i, 8);
        if ((((x - 0x20 * kOnes) & ~x) | (x + kOnes) | x) & kHigh) return false;
    }
    for (; i < bytes.size(); ++i) {
        auto b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x20 || b >= 0x7F) return false;
    }
    return true;
}

void appendShown(std::string& out, std::string_view bytes)
{
    // Most cells are printable ASCII through and through: one test of every
    // byte, one append.
    if (printableAscii(bytes)) {
        out.append(bytes);
        return;
    }
    AppendDiskTextAsUtf8(out, bytes);
}

// The rows of a pane as the printer reads them: a row's own texts (null for
// a data row) and its data number.
struct MemoryRows {
    const ui::MemoryListPane& list;
    const std::vector<std::string>* own(int r) const { return list.rows.cells(static_cast<std::size_t>(r)); }
    std::uint32_t data(int r) const { return list.rows.data(static_cast<std::size_t>(r)); }
};
struct PrintRows {
    const PrintListPane& list;
    const std::vector<std::string>* own(int r) const { return list.rowCells(r); }
    std::uint32_t data(int r) const { return list.rowData(r); }
};

// Writes the page through one buffer that is flushed to the stream in
// blocks: each cell is made into a reused string, converted into the
// buffer, and nothing is allocated per cell or per row.
template <class Rows>
class PageWriter {
public:
    PageWriter(std::ostream& out, const PageCore& program, const Rows& rows, std::size_t columns)
        : out_(out), program_(program), rows_(rows), columns_(columns)
    {
        block_.reserve(kBlock + 4096);
    }

    // The raw text of cell (r, c): a row's own text, or the cell-text
    // request's (valid until the next call).
    std::string_view cell(const std::vector<std::string>* own, std::uint32_t data, std::size_t c)
    {
        if (own) return c < own->size() ? std::string_view((*own)[c]) : std::string_view();
        scratch_.clear();
        AppendCellText(scratch_, program_, data, static_cast<int>(c));
        return scratch_;
    }

    // Appends cell (r, c) as it is shown; returns its length in characters
    // (DiskTextCharacters of its raw text). A cell-text request's text is made right
    // in the buffer and converted there only when it holds a byte that is
    // no printable ASCII.
    std::size_t appendCell(const std::vector<std::string>* own, std::uint32_t data, std::size_t c)
    {
        if (own) {
            std::string_view text = c < own->size() ? std::string_view((*own)[c]) : std::string_view();
            appendShown(block_, text);
            return printableAscii(text) ? text.size() : DiskTextCharacters(text);
        }
        const std::size_t at = block_.size();
        AppendCellText(block_, program_, data, static_cast<int>(c));
        const std::size_t length = block_.size() - at;
        if (!printableAscii(std::string_view(block_).substr(at))) {
            scratch_.assign(block_, at, length);
            block_.resize(at);
            appendShown(block_, scratch_);
            return DiskTextCharacters(scratch_);
        }
        return length;
    }

    void tsvRow(int r)
    {
        const std::vector<std::string>* own = rows_.own(r);
        std::uint32_t data = own ? 0 : rows_.data(r);
        for (std::size_t c = 0; c < columns_; ++c) {
            if (c) block_.push_back('\t');
            appendCell(own, data, c);
        }
        endLine();
    }

    // Widens widths to the cells of row r (in characters, as shown).
    void measureRow(int r, std::vector<std::size_t>& widths)
    {
        const std::vector<std::string>* own = rows_.own(r);
        std::uint32_t data = own ? 0 : rows_.data(r);
        for (std::size_t c = 0; c < columns_ && c < widths.size(); ++c) {
            std::string_view text = cell(own, data, c);
            widths[c] = std::max(widths[c], printableAscii(text) ? text.size() : DiskTextCharacters(text));
        }
    }

    // A line of cells padded to the widths, two spaces between columns.
    // Spaces after the last cell's own text are only padding and
    // separators (and empty cells), and are dropped; spaces that belong to
    // a cell are kept.
    template <class CellAt>
    void paddedLine(const std::vector<std::size_t>& widths, CellAt cellAt)
    {
        const std::size_t lineStart = block_.size();
        std::size_t textEnd = lineStart;
        for (std::size_t c = 0; c < columns_; ++c) {
            if (c) block_.append("  ", 2);
            std::string_view text = cellAt(c);
            appendShown(block_, text);
            if (!text.empty()) textEnd = block_.size();
            const std::size_t shown = printableAscii(text) ? text.size() : DiskTextCharacters(text);
            if (c + 1 < columns_) block_.append(widths[c] - std::min(widths[c], shown), ' ');
        }
        block_.resize(textEnd);
        endLine();
    }

    void paddedRow(int r, const std::vector<std::size_t>& widths)
    {
        const std::vector<std::string>* own = rows_.own(r);
        std::uint32_t data = own ? 0 : rows_.data(r);
        const std::size_t lineStart = block_.size();
        std::size_t textEnd = lineStart;
        for (std::size_t c = 0; c < columns_; ++c) {
            if (c) block_.append("  ", 2);
            std::size_t length = appendCell(own, data, c);
            if (length) textEnd = block_.size();
            if (c + 1 < columns_) block_.append(widths[c] - std::min(widths[c], length), ' ');
        }
        block_.resize(textEnd);
        endLine();
    }

    void text(std::string_view t)
    {
        block_.append(t);
        if (block_.size() >= kBlock) flush();
    }
    void flush()
    {
        out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
        block_.clear();
    }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    void endLine()
    {
        block_.push_back('\n');
        if (block_.size() >= kBlock) flush();
    }
    std::ostream& out_;
    const PageCore& program_;
    const Rows& rows_;
    std::size_t columns_;
    std::string block_;
    std::string scratch_;
};

template <class Columns, class Rows>
void writePage(std::ostream& out, const PageCore& program, const Columns& columns, const Rows& rows, int rowCount,
               const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options)
{
    int first = options.onlyRow >= 0 ? options.onlyRow : 0;
    int last = options.onlyRow >= 0 ? std::min(options.onlyRow + 1, rowCount) : rowCount;
    const std::size_t n = columns.size();
    PageWriter<Rows> writer(out, program, rows, n);
    if (options.tsv) {
        for (std::size_t c = 0; c < n; ++c) {
            if (c) writer.text("\t");
            std::string header;
            appendShown(header, columns[c].header);
            writer.text(header);
        }
        writer.text("\n");
        for (int r = first; r < last; ++r) writer.tsvRow(r);
        writer.text("#status\t");
        writer.text(firstPane);
        writer.text("\t");
        writer.text(secondPane);
        writer.text("\n");
        writer.flush();
        return;
    }
    std::vector<std::size_t> widths(n);
    for (std::size_t c = 0; c < n; ++c) widths[c] = columns[c].header.size();
    for (int r = first; r < last; ++r) writer.measureRow(r, widths);
    if (n) writer.paddedLine(widths, [&](std::size_t c) { return std::string_view(columns[c].header); });
    for (int r = first; r < last; ++r) writer.paddedRow(r, widths);
    writer.text("Status (first pane): ");
    writer.text(firstPane);
    writer.text("\nStatus (second pane): ");
    writer.text(secondPane);
    writer.text("\n");
    writer.flush();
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
    writePage(out, program, list.columns, MemoryRows{list}, list.rowCount(), firstPane, secondPane, options);
}

void WritePageText(std::ostream& out, const PageCore& program, const PrintListPane& list,
                   const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options)
{
    writePage(out, program, list.columns(), PrintRows{list}, list.rowCount(), firstPane, secondPane, options);
}

}  // namespace quarnel
