// quarnel-cli tree: the tree below PATH (or every drive), expanded as the
// tree pane would, N levels deep.
#include <charconv>
#include <cstdio>
#include <iostream>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "pages/pages.h"
#include "pages/terminal_text.h"
#include "tree/tree.h"

namespace quarnel::cli {
namespace {

// Here digits is a minimum, filled with zeros: hex(5, 2) gives "0x05" and hex(0x80, 2) gives
// "0x80", while a larger value just gets longer. The widths used here are 2, so even eight hex
// digits with "0x" and the end mark fit the 16 bytes.
std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The DiskItem fields in their record order.
std::string recordText(const DiskItem& d)
{
    std::string out = "drive=" + hex(d.drive, 2) + " cylinder=" + std::to_string(d.cylinder) +
                      " head=" + std::to_string(d.head) + " sector=" + std::to_string(d.sector) +
                      " sectorCount=" + std::to_string(d.sectorCount) + " kind=" + std::to_string(unsigned(d.kind)) +
                      " fatType=" + std::to_string(unsigned(d.fatType)) + " reservedSectors=" + std::to_string(d.reservedSectors) +
                      " fatSectors=" + std::to_string(d.fatSectors);
    // A null name leaves the whole name= field out, so code that reads this output has to go by
    // the keys and not by their position.
    if (d.name) out += " name=\"" + EscapeDiskName(d.name) + "\"";
    out += " relativeSector=" + std::to_string(d.relativeSector) + " heads=" + std::to_string(d.heads) +
           " startCluster=" + std::to_string(d.startCluster) + " sectorsPerTrack=" + std::to_string(d.sectorsPerTrack) +
           " sectorsPerCluster=" + std::to_string(d.sectorsPerCluster) + " attributes=" + hex(d.attributes, 2) +
           " totalSectors=" + std::to_string(d.totalSectors) + " baseLba=" + std::to_string(d.baseLba) +
           " int13Ext=" + std::to_string(d.int13Ext);
    return out;
}

struct Printer {
    Program& program;
    ui::MemoryTreePane& tree;
    bool records;

    void line(ui::TreeItem item, int level)
    {
        // Names from the disk with their control bytes escaped, so that
        // none reaches the terminal or splits the line.
        std::cout << std::string(std::size_t(level) * 2, ' ') << EscapeDiskName(tree.text(item));
        if (records) {
            // An item can be without a record; its line then ends after the text, with no tab.
            const DiskItem* d = tree.itemData(item);
            if (d) std::cout << "\t" << recordText(*d);
        }
        std::cout << "\n";
    }

    // The children of item, `depth` levels of them, each expanded first.
    void below(ui::TreeItem item, int level, int depth)
    {
        // The check comes before the expansion, so items on the last printed level are not
        // expanded and cause no disk reads or messages. With --depth 2 a drive's children are
        // printed at level 1 and theirs at level 2; the call for level 3 gets depth 0 and returns
        // here.
        if (depth <= 0) return;
        // The result is not looked at: whatever children the item has afterwards are printed, and
        // the exit status comes from the message boxes counted in runTree.
        if (tree.node(item).expandButton) ExpandTreeItem(program, item);
        // Copied: printing deeper levels inserts more items.
        std::vector<ui::TreeItem> children = tree.children(item);
        for (ui::TreeItem c : children) {
            line(c, level);
            below(c, level + 1, depth - 1);
        }
    }
};

// Takes the known options out of the arguments first, so that what is left can be checked for
// unknown options and then for the single PATH. All of this happens before StartProgram, so a
// usage error sets up no disk access.
int runTree(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    int depth = 1;
    std::string value;
    bool missing = false;
    if (TakeOption(args, "--depth", &value, &missing)) {
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), depth);
        // Comparing end with the end of the text refuses trailing characters: "2x" parses as 2 but
        // stops before the x. An empty value or one too large for int is reported through ec.
        if (ec != std::errc() || end != value.data() + value.size() || depth < 0)
            return UsageError("--depth wants a number of levels (0 or more), not '" + value + "'");
    }
    if (missing) return UsageError("--depth wants a number of levels");
    bool records = TakeFlag(args, "--records");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("tree: unknown option '" + a + "'");
    if (args.size() > 1) return UsageError("tree takes one PATH at most");

    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    Printer printer{*program, ctx.tree, records};
    if (args.empty()) {
        // The root items, which are the drives, are the children of kNoTreeItem. The list is
        // copied because below() inserts items into the same tree while the loop runs.
        std::vector<ui::TreeItem> drives = ctx.tree.children(ui::kNoTreeItem);
        for (ui::TreeItem d : drives) {
            printer.line(d, 0);
            printer.below(d, 1, depth);
        }
    } else {
        // Resolving expands the items on the way to PATH but not the item it names; below() does
        // that, and with depth 0 it stays unexpanded.
        const Result<ui::TreeItem> resolved = ResolveTreePath(*program, ctx.tree, args[0]);
        if (!resolved) return PathError(resolved.failure().message);
        const ui::TreeItem item = *resolved;
        printer.line(item, 0);
        printer.below(item, 1, depth);
    }
    std::cout.flush();
    // The items printed so far stay printed; a nonzero okBoxes only turns the exit status into 1.
    return ctx.messages.okBoxes ? 1 : 0;
}

}  // namespace

QUARNEL_CLI_COMMAND("tree", "tree [PATH] [--depth N] [--records]",
                    "print the tree below PATH, expanding items as the tree pane does",
                    "Prints the item PATH names and the tree below it, N levels deep (default 1),\n"
                    "two spaces of indent per level; without PATH every drive and N levels below\n"
                    "each. Items are expanded as the tree pane expands them, messages included.\n"
                    "  --depth N    levels below PATH to print (0: PATH alone)\n"
                    "  --records    add each item's record fields after a tab\n\n"
                    "PATH: segments joined by '/'. The first names a drive (fd1, hd2) or its label\n"
                    "(\"Hard Disk 2\"); each further one a child by its text, by a short name\n"
                    "without its padding (README.TXT for \"README  .TXT\"), or #K for the K-th\n"
                    "child (from 1). Example: quarnel-cli --demo tree \"hd1/#1/Root Directory\"\n",
                    runTree);

}  // namespace quarnel::cli
