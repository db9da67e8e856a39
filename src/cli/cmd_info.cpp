// quarnel-cli info: Disk Information of a drive or of a volume on it.
#include <iostream>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "tools/disk_info.h"

namespace quarnel::cli {
namespace {

// Checks the arguments before StartProgram, so a usage error is reported without the disk layer
// being started. The path then becomes a tree record, the record becomes a DiskInfo, and only the
// finished DiskInfo becomes rows.
int runInfo(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    // The rfind at position 0 tests the start of the argument only: "--x" is refused as an option,
    // while "hd1--x" passes on as a path.
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("info: unknown option '" + a + "'");
    if (args.size() != 1) return UsageError("info wants one DRIVE or PATH (see quarnel-cli info --help)");
    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    const Result<ResolvedItem> resolved = ResolveTreeRecord(*program, ctx.tree, args[0], "names no drive or volume");
    if (!resolved) return PathError(resolved.failure().message);
    // A borrowed pointer: this function only reads through it and must not free it.
    const DiskItem* record = resolved->record;
    std::optional<DiskInfo> info = GatherDiskInfo(*program, *record);
    // An empty result ends with status 1 and no text from here. Rows are printed only once
    // everything is gathered, so a failed run leaves no partial table on standard output.
    if (!info) return 1;
    for (const InfoRow& row : DiskInfoRows(*info)) std::cout << row.label << "\t" << row.value << "\n";
    return 0;
}

}  // namespace

QUARNEL_CLI_COMMAND("info", "info DRIVE|PATH", "show a drive's size, geometry, partitions and FAT volumes",
                    "Disk Information: the drive's path, model, size in sectors and bytes, logical\n"
                    "sector size, BIOS geometry, whether and why it is read-only, and its\n"
                    "partition scheme with every partition (start, length, type, label; on a\n"
                    "GPT disk first and last sector, type name and GUID, entry name). For\n"
                    "a drive it then describes every FAT volume on it, for a PATH on a volume\n"
                    "that volume: its kind, cluster size, clusters in use, free and bad (from\n"
                    "FAT 1), label, serial number and the geometry its boot record gives.\n"
                    "One row a line: LABEL, a tab, VALUE. Nothing is written.\n"
                    "Example: quarnel-cli --demo info hd1\n",
                    runInfo);

}  // namespace quarnel::cli
