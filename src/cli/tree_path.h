// PATH resolution of quarnel-cli: the item of the tree that a PATH names,
// expanding each item on the way as the tree pane would.
//
// PATH is a list of segments joined by '/'. The first names a drive: "fd1",
// "hd2" (numbered as the tree labels are) or its label ("Hard Disk 2"). Each
// further segment names a child of the item before it, by
//   - its text in the tree ("Root Directory", "16-Bit FAT Disk", a long name),
//   - a short name without its padding ("README.TXT" for "README  .TXT",
//     "DOCS" for "DOCS    .   "),
//   - or "#K", the K-th child counted from 1.
// Texts are matched exactly first, then without regard to case. A segment
// that matches nothing, or more than one child, is an error whose text lists
// the children with their numbers.
//
// Typical use in a command:
//   auto program = StartProgram(ctx);          // disk access over ctx's drives
//   if (!program->disk.DiskReady) return 1;
//   Result<ui::TreeItem> item = ResolveTreePath(*program, ctx.tree, path);
//   if (!item) return PathError(item.failure().message);    // prints, returns 1
//   const DiskItem* record = ctx.tree.itemData(*item);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "item/failure.h"
#include "tools/program.h"
#include "ui/memory_port.h"

namespace quarnel::cli {

// A program over the context's drive table and port (its messages, status
// bar, tree and list), with disk access started as at the window's start-up.
std::unique_ptr<Program> StartProgram(Context& ctx);

// The item PATH names, or why it names none. Items with an expand button
// are expanded (once) before their children are looked at; expansion
// messages go to the program's message box as usual.
Result<ui::TreeItem> ResolveTreePath(Program& program, ui::MemoryTreePane& tree, const std::string& path);

// The item PATH names and its record, or why there is none: ResolveTreePath's
// failure, or "'PATH' <noRecord>" for an item that has no record.
struct ResolvedItem {
    ui::TreeItem item{};
    const DiskItem* record = nullptr;
};
Result<ResolvedItem> ResolveTreeRecord(Program& program, ui::MemoryTreePane& tree, const std::string& path,
                                       std::string_view noRecord);

// Prints "quarnel-cli: ERROR" to standard error; returns 1.
int PathError(const std::string& error);

}  // namespace quarnel::cli
