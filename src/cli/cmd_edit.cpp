// quarnel-cli edit: changes the 16 bytes of one row of a dump page, as the
// byte dialog does, and with --write gives Write Changes.
#include <iostream>
#include <sstream>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "pages/page_text.h"

namespace quarnel::cli {
namespace {

// Compared with the box text character for character, so it must stay equal to what WriteChanges
// shows on success; otherwise a good write is reported as a failure.
constexpr const char* kWritten = "Changes written successfully!";

// Passes every box on to the terminal and remembers how many of them told
// of success, so that the exit status counts failures only.
class CountingBox : public ui::MessageBox {
public:
    // Keeps only a reference, so the inner box must outlive this one.
    explicit CountingBox(ui::MessageBox& inner) : inner_(inner) {}
    ui::Answer show(std::string_view text, ui::Buttons buttons, ui::Icon icon) override
    {
        if (buttons == ui::Buttons::Ok && text == kWritten) ++successes;
        return inner_.show(text, buttons, icon);
    }
    // Counts exactly as show does, so a success is noticed whichever of the two calls delivers it.
    ui::Answer showDetailed(std::string_view text, std::string_view detail, ui::Buttons buttons,
                            ui::Icon icon) override
    {
        if (buttons == ui::Buttons::Ok && text == kWritten) ++successes;
        return inner_.showDetailed(text, detail, buttons, icon);
    }
    int successes = 0;

private:
    ui::MessageBox& inner_;
};

// The 16 values of --bytes: two hexadecimal digits each (one will do), or
// "-" to keep the byte, as an empty box keeps it.
Result<std::array<std::string, 16>> parseBytes(const std::string& text)
{
    std::array<std::string, 16> boxes;
    std::istringstream in(text);
    std::string token;
    std::size_t n = 0;
    while (in >> token) {
        if (n == 16) return Failure{"--bytes wants 16 values, got more"};
        if (token == "-" || token == "--") {
            boxes[n++] = "";
            continue;
        }
        if (token.size() > 2 || token.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return Failure{"--bytes: '" + token + "' is not a byte (one or two hexadecimal digits, or - to keep it)"};
        boxes[n++] = token;
    }
    if (n != 16) return Failure{"--bytes wants 16 values, got " + std::to_string(n)};
    return boxes;
}

int runEdit(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    PagePlace sectorMode;
    sectorMode.mode = DisplayMode::Sector;
    const Result<PagePlace> place = TakePagePlace(args, false, sectorMode);
    if (!place) return UsageError("edit: " + place.failure().message);
    std::string value;
    bool missing = false;
    std::optional<uint32_t> row;
    if (TakeOption(args, "--row", &value, &missing)) {
        row = ParseSectorNumber(value);
        if (!row || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
            return UsageError("edit: --row wants a row number (from 0), not '" + value + "'");
    }
    std::array<std::string, 16> boxes;
    bool haveBytes = TakeOption(args, "--bytes", &value, &missing);
    if (missing) return UsageError("edit: --row and --bytes want a value");
    if (haveBytes) {
        Result<std::array<std::string, 16>> parsed = parseBytes(value);
        if (!parsed) return UsageError("edit: " + parsed.failure().message);
        boxes = std::move(*parsed);
    }
    bool write = TakeFlag(args, "--write");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("edit: unknown option '" + a + "'");
    if (args.size() != 1) return UsageError("edit wants one PATH (see quarnel-cli edit --help)");
    if (!row || !haveBytes) return UsageError("edit wants --row R and --bytes \"HH ...\"");

    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    CountingBox box(ctx.messages);
    program->port.messages = &box;
    const Result<ResolvedItem> resolved = ResolveTreeRecord(*program, ctx.tree, args[0], "has no record to show");
    if (!resolved) return PathError(resolved.failure().message);
    const DiskItem* record = resolved->record;
    // A Go to or Next that did not take place leaves another page open than
    // the one asked for: nothing is edited, nothing written.
    const Result<PageOpened> placed = OpenPageAt(*program, *record, *place);
    if (!placed) return PathError("edit: " + placed.failure().message + "; nothing was edited or written");
    if (*placed == PageOpened::GotoRefused)
        return PathError("edit: Go to sector " + std::to_string(place->gotoSector.value_or(0)) +
                         " was refused; nothing was edited or written");
    if (!IsDumpMode(program->pages.PageMode) || int64_t(*row) >= ctx.list.rowCount())
        return PathError("edit: the page has no row " + std::to_string(*row) + " to edit (it shows " +
                         std::to_string(ctx.list.rowCount()) + " rows)");

    int edited = static_cast<int>(*row);
    EditRowCommand(*program, edited, [&](std::array<uint8_t, 16>& bytes) {
        ApplyEditTexts(boxes, bytes);
        return true;
    });
    if (write) WriteChanges(*program);
    PageTextOptions text;
    text.onlyRow = edited;
    WritePageText(std::cout, *program, ctx.list, ctx.status.message(), ctx.status.info(), text);
    std::cout.flush();
    if (ctx.messages.okBoxes > box.successes) return 1;
    // With --write the command succeeds only when the page reached the disk:
    // a question answered No, or a page that is no dump, wrote nothing.
    if (write && box.successes == 0) {
        std::cerr << "quarnel-cli: edit: nothing was written to the disk\n";
        return 1;
    }
    return 0;
}

}  // namespace

QUARNEL_CLI_COMMAND("edit",
                    "edit PATH [--mode sector|raw] [--next N] [--goto SECTOR] --row R --bytes \"HH ...\" [--write]",
                    "change the 16 bytes of one row of a dump page; --write writes the page back",
                    "Builds the dump page of the item PATH names (as page does; --mode sector is\n"
                    "the default), goes to SECTOR and presses Next N times, then puts the 16 byte\n"
                    "values of --bytes into row R (from 0), as the byte dialog's OK does. Each\n"
                    "value is one or two hexadecimal digits, or - to keep that byte. Prints the\n"
                    "headers, the edited row and the status bar.\n"
                    "  --write   give Write Changes: asks \"Are you sure to write to disk?\"\n"
                    "            (answer with --yes; standard input that is no terminal answers No)\n"
                    "            and writes the whole sector or cluster shown back to the disk;\n"
                    "            the exit status is 1 unless it was written\n\n"
                    "Example: quarnel-cli --demo --yes edit hd1 --row 31 --bytes \"- - - - - - - - - - - - - - 55 AA\" --write\n",
                    runEdit);

}  // namespace quarnel::cli
