/*
 * Turns a typed path such as "hd1/#1/Root Directory" into an item of the tree, and on request into
 * that item's disk record. The path is split at its slashes, the first part picks a drive, and
 * each further part picks a child of the item reached so far, which is expanded on the way if it
 * still has an expand button. Failures travel back as text that usually lists the possible
 * choices, and PathError prints it. The program has to be started before a path is resolved,
 * because expanding works through it.
 */
#include "cli/tree_path.h"

#include <charconv>
#include <iostream>
#include <vector>

#include "pages/pages.h"
#include "tree/tree.h"

namespace quarnel::cli {

namespace {

// Empty parts are dropped, so leading, trailing and doubled slashes do no harm: "/hd1//#1/" gives
// "hd1" and "#1". An empty path, or one of slashes alone, gives no parts.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    // With no slash left, slash becomes path.size() and at moves one past it, which ends the loop
    // after the last part.
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// Changes the ASCII letters alone, so the bytes of multibyte UTF-8 characters stay intact and the
// result does not depend on the locale.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "README  .TXT" -> "README.TXT", "DOCS    .   " -> "DOCS"; empty when the
// text is no 12-character short name.
std::string unpaddedShortName(const std::string& text)
{
    if (text.size() != 12 || text[8] != '.') return {};
    std::string base = text.substr(0, 8), ext = text.substr(9);
    // For a base of nothing but spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // the whole text is erased and the check below catches it.
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (base.empty()) return {};
    return ext.empty() ? base : base + "." + ext;
}

// K of "#K", 0 when the segment is no number of that form.
std::size_t childNumber(const std::string& segment)
{
    if (segment.size() < 2 || segment[0] != '#') return 0;
    std::size_t k = 0;
    // The number has to reach the end of the segment: "#12" gives 12, "#1a" gives 0. A segment
    // that gives 0 is then matched as text, so a child called "#notes" can still be named.
    auto [end, ec] = std::from_chars(segment.data() + 1, segment.data() + segment.size(), k);
    return ec == std::errc() && end == segment.data() + segment.size() ? k : 0;
}

// The numbers start at 1, as in "#K", so a line of this list can be typed back as a segment. The
// texts are converted just as matches() converts them.
std::string listChildren(ui::MemoryTreePane& tree, ui::TreeItem parent)
{
    std::string out;
    const auto& children = tree.children(parent);
    for (std::size_t i = 0; i < children.size(); ++i)
        out += "\n  #" + std::to_string(i + 1) + "  " + DiskTextToUtf8(tree.text(children[i]));
    return out;
}

// The children of item whose texts match the segment: exact matches, or
// when there are none, matches without regard to case.
std::vector<ui::TreeItem> matches(ui::MemoryTreePane& tree, ui::TreeItem parent, const std::string& segment)
{
    // Both lists are filled in one pass. With children "Readme" and "README", the segment "README"
    // finds one exact match, while "readme" finds two folded ones and the caller has to report the
    // ambiguity.
    std::vector<ui::TreeItem> exact, folded;
    const std::string wanted = lower(segment);
    for (ui::TreeItem c : tree.children(parent)) {
        std::string text = DiskTextToUtf8(tree.text(c));
        std::string shortName = unpaddedShortName(text);
        if (text == segment || (!shortName.empty() && shortName == segment))
            exact.push_back(c);
        else if (lower(text) == wanted || (!shortName.empty() && lower(shortName) == wanted))
            folded.push_back(c);
    }
    return exact.empty() ? folded : exact;
}

// The root item of "fd1" / "hd2", or kNoTreeItem.
ui::TreeItem driveByName(ui::MemoryTreePane& tree, const std::string& name)
{
    std::string n = lower(name);
    if (n.size() < 3 || (n.rfind("fd", 0) != 0 && n.rfind("hd", 0) != 0)) return ui::kNoTreeItem;
    std::size_t number = 0;
    auto [end, ec] = std::from_chars(n.data() + 2, n.data() + n.size(), number);
    if (ec != std::errc() || end != n.data() + n.size() || number == 0) return ui::kNoTreeItem;
    bool floppy = n[0] == 'f';
    for (ui::TreeItem root : tree.children(ui::kNoTreeItem)) {
        const DiskItem* d = tree.itemData(root);
        if (!d) continue;
        // Drive numbers below 0x80 are floppies counted from 0, those from 0x80 on are hard disks:
        // "fd1" is drive 0x00, "hd1" is 0x80 - 0x7F = 1, and "hd2" is 0x81.
        if (floppy && d->drive < 0x80 && d->drive + 1u == number) return root;
        if (!floppy && d->drive >= 0x80 && d->drive - 0x7Fu == number) return root;
    }
    return ui::kNoTreeItem;
}

}  // namespace

// Returns the program whether or not disk access came up, so callers look at disk.DiskReady before
// they use the tree.
std::unique_ptr<Program> StartProgram(Context& ctx)
{
    auto program = std::make_unique<Program>(ctx.port(), ctx.options.table);
    InitialiseDiskAccess(program->disk);
    return program;
}

Result<ui::TreeItem> ResolveTreePath(Program& program, ui::MemoryTreePane& tree, const std::string& path)
{
    std::vector<std::string> parts = splitPath(path);
    if (parts.empty()) return Failure{"an empty path names no item"};
    ui::TreeItem item = driveByName(tree, parts[0]);
    if (item == ui::kNoTreeItem) {
        // A label is tried after the short form has failed. It has to match one drive; several
        // matches are answered like none, with the list of drives.
        std::vector<ui::TreeItem> found = matches(tree, ui::kNoTreeItem, parts[0]);
        if (found.size() == 1) item = found[0];
    }
    if (item == ui::kNoTreeItem)
        return Failure{"no drive '" + parts[0] + "'; the drives are:" + listChildren(tree, ui::kNoTreeItem)};
    std::string walked = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& segment = parts[i];
        // An item without an expand button is taken as it is. Expansion comes before the children
        // are fetched, since it is what adds them.
        if (tree.node(item).expandButton && !ExpandTreeItem(program, item))
            return Failure{"'" + walked + "' could not be expanded"};
        const auto& children = tree.children(item);
        if (children.empty()) return Failure{"'" + walked + "' has no children, so it holds no '" + segment + "'"};
        ui::TreeItem next = ui::kNoTreeItem;
        if (std::size_t k = childNumber(segment)) {
            if (k <= children.size()) next = children[k - 1];
            if (next == ui::kNoTreeItem)
                return Failure{"'" + walked + "' has " + std::to_string(children.size()) + " children, no " +
                               segment + ":" + listChildren(tree, item)};
        } else {
            std::vector<ui::TreeItem> found = matches(tree, item, segment);
            if (found.empty())
                return Failure{"no '" + segment + "' in '" + walked +
                               "'; its children are:" + listChildren(tree, item)};
            if (found.size() > 1)
                return Failure{"'" + segment + "' matches " + std::to_string(found.size()) + " children of '" +
                               walked + "'; name one by its number:" + listChildren(tree, item)};
            next = found[0];
        }
        item = next;
        // Extended only after a step has succeeded, so a message names the last item that was
        // reached.
        walked += "/" + segment;
    }
    return item;
}

// The record pointer comes from the tree and is not a copy, so it must not be used after the item
// or the tree is gone. noRecord completes the sentence that starts with the quoted path.
Result<ResolvedItem> ResolveTreeRecord(Program& program, ui::MemoryTreePane& tree, const std::string& path,
                                       std::string_view noRecord)
{
    const Result<ui::TreeItem> item = ResolveTreePath(program, tree, path);
    if (!item) return item.failure();
    const DiskItem* record = tree.itemData(*item);
    if (!record) return Failure{"'" + path + "' " + std::string(noRecord)};
    return ResolvedItem{*item, record};
}

// Returns 1 so that a command can print the message and end in one return statement; mistakes in
// the command line itself go through UsageError instead.
int PathError(const std::string& error)
{
    std::cerr << "quarnel-cli: " << error << "\n";
    return 1;
}

}  // namespace quarnel::cli
