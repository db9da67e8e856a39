// quarnel-cli scan: Scan Disks on the FAT volume a tree path lies on.
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "pages/terminal_text.h"
#include "tools/scan_gpt.h"
#include "tools/scan_job.h"
#include "tools/scan_volume.h"

namespace quarnel::cli {
namespace {

// The share of the scan done, on standard error, written over as it grows.
struct PercentLine : ProgressSink {
    explicit PercentLine(std::string path) : path(std::move(path)) {}
    void range(int64_t t) override { total = t; }
    void position(int64_t done) override
    {
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent == shown) return;
        shown = percent;
        std::cerr << "\rscanning " << path << ": " << percent << "%" << std::flush;
    }
    std::string path;
    int64_t total = 0;
    int shown = -1;
};

int runScan(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("scan: unknown option '" + a + "'");
    if (args.size() != 1) return UsageError("scan wants one PATH (see quarnel-cli scan --help)");
    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    const Result<ui::TreeItem> resolved = ResolveTreePath(*program, ctx.tree, args[0]);
    if (!resolved) return PathError(resolved.failure().message);
    const ui::TreeItem item = *resolved;
    const DiskItem* record = ctx.tree.itemData(item);
    Result<ScanJobRequest> request =
        record ? PrepareScan(*program, *record) : Result<ScanJobRequest>(Failure{kScanNeedsVolume});
    if (!request) {
        Tell(*program, request.failure().message);
        return 1;
    }
    const VolumePlace place = request->place;
    // On a terminal the share done is shown on standard error as it grows.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    auto sink = terminal ? std::make_shared<PercentLine>(args[0]) : nullptr;
    std::optional<Result<ScanReport>> scanned;
    JobRunner runner;
    runner.start<Result<ScanReport>>(ScanJob(std::move(*request)),
                                     [&scanned](Result<ScanReport> r) { scanned = std::move(r); }, sink);
    runner.wait();
    if (sink && sink->shown >= 0) std::cerr << "\r\033[K" << std::flush;
    // What the partition table says of the partition holds whatever its volume is.
    const std::vector<ScanFinding> table = GptEntryFindings(*program, place);
    for (const ScanFinding& f : table) std::cout << FindingLine(f) << "\n";
    const Result<ScanReport>& report = *scanned;
    if (!report) return PathError("scan: " + args[0] + ": " + report.failure().message);
    // The path and the text name files of the disk: escaped, a name keeps
    // to its line and its column and sends the terminal nothing.
    for (ScanFinding f : report->findings) {
        f.path = EscapeName(f.path);
        f.text = EscapeName(f.text);
        std::cout << FindingLine(f) << "\n";
    }
    if (report->truncated)
        std::cerr << "quarnel-cli: scan: more than " << ScanReport::kMaxFindings << " findings, the rest not listed\n";
    return report->findings.empty() && table.empty() ? 0 : 1;
}

}  // namespace

QUARNEL_CLI_COMMAND("scan", "scan PATH", "check the FAT volume PATH lies on (Scan Disks); changes nothing",
                    "Checks the FAT volume of PATH (a floppy, a partition or anything on it): the\n"
                    "FAT copies against each other, every cluster chain the directories name\n"
                    "(loops, cross-links, chains that run past the last cluster, into free,\n"
                    "bad or reserved values, or disagree with the file's size), clusters in\n"
                    "use that no entry reaches, directory entries (names, attributes, start\n"
                    "clusters, dates), long-name slots (checksum, order, orphans), directories\n"
                    "that loop, and on FAT32 the FSInfo free count and the backup boot sector.\n"
                    "Prints one finding a line, tab-separated: KIND, sector or cluster, its\n"
                    "number (sectors count from the volume's boot record), the path concerned\n"
                    "(- for none) and what is wrong. Nothing is written.\n"
                    "Exit status: 0 when nothing was found, 1 with findings (or a failure).\n"
                    "Example: quarnel-cli --demo scan hd1/#1\n",
                    runScan);

}  // namespace quarnel::cli
