// quarnel-cli map: the layout bar of a hard disk, or the cluster map of the
// FAT volume an item lies in, as text or as the picture the window's map
// panel draws.
#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "disk/program_files.h"
#include "paint/map_image.h"
#include "tools/map_job.h"
#include "tools/volume_map.h"

namespace quarnel::cli {
namespace {

using namespace volume_map;

// Takes the text only when all of it is a decimal number from 1 to 4294967295. For "12x" the parse
// stops at the x, so end is not the end of the text and the answer is empty; "4294967296" sets ec
// to out of range, and an empty text, a sign or a leading space fails as no number.
std::optional<uint32_t> positive(const std::string& text)
{
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0) return std::nullopt;
    return v;
}

// Writes the heading even when there are no segments. The last column value is inclusive, taken
// from last(), so scripts need not add first and sectors themselves.
void printSegments(const std::vector<Segment>& segments)
{
    std::cout << "first\tlast\tsectors\tdepth\tkind\ttype\tlabel\n";
    for (const Segment& s : segments) {
        // A one-byte type such as 0x0C needs five bytes with the closing zero; snprintf cuts
        // anything longer instead of writing past the buffer.
        char type[8];
        std::snprintf(type, sizeof type, "0x%02X", s.type);
        std::cout << s.first << "\t" << s.last() << "\t" << s.count << "\t" << s.depth << "\t"
                  << SegmentKindName(s.kind) << "\t" << type << "\t" << s.label << "\n";
    }
}

// The closing total line keeps the six columns of the cell lines: "last" is left empty so the sums
// stand under free, used and bad. Its final column differs in meaning, though: a cell has 1 or 0
// there, the total line the number of chain runs.
void printCells(const ClusterMap& map)
{
    std::cout << "first\tlast\tfree\tused\tbad\tchain\n";
    for (const Cell& c : map.cells)
        std::cout << c.firstCluster << "\t" << c.lastCluster << "\t" << c.free << "\t" << c.used << "\t" << c.bad
                  << "\t" << (c.chain ? 1 : 0) << "\n";
    std::cout << "total\t\t" << map.totals.free << "\t" << map.totals.used << "\t" << map.totals.bad << "\t"
              << map.chainRuns.size() << "\n";
}

// The PNG drawing, loaded from the program's own library folder on the
// first --png; null after the message when it cannot be.
const paint::MapPngCalls* mapPngCalls()
{
    const std::string path = ProgramLibraryPath(paint::kMapPngLibraryFile);
    // RTLD_NOW resolves the library's symbols while loading, so an unmet dependency shows up here
    // as a message and not halfway through a drawing. The handle is never closed, because the
    // function table returned below belongs to the library and is used after this function has
    // returned.
    void* handle = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = const paint::MapPngCalls* (*)();
    // A failed load and an absent entry symbol both leave entry null, so one branch reports
    // either.
    auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, paint::kMapPngEntry)) : nullptr;
    if (!entry) {
        // dlerror gives the text of the latest failure and clears it, so it is called once and
        // kept. With an empty path no load was tried, and it can be null; the message then says
        // "not found".
        const char* why = ::dlerror();
        std::cerr << "quarnel-cli: map: --png needs " << (path.empty() ? paint::kMapPngLibraryFile : path)
                  << " (this quarnel-cli may have been built without Qt): " << (why ? why : "not found") << "\n";
        return nullptr;
    }
    return entry();
}

// Hands saved back unchanged, so a caller can report the failure and choose its exit status in one
// condition.
bool pictureWritten(bool saved, const std::string& file)
{
    if (!saved) std::cerr << "quarnel-cli: map: the picture could not be written to " << file << "\n";
    return saved;
}

// The cells of input's map, built as a job that the command waits for.
ClusterMap buildMap(const std::shared_ptr<const VolumeInput>& input, uint32_t cells)
{
    // The job's result is moved into this local through a reference, so wait() has to stay ahead
    // of the return.
    ClusterMap map;
    JobRunner runner;
    runner.start<MapJobResult>(MapBuildJob({input, cells}),
                               [&map](MapJobResult result) { map = std::move(result.map); });
    runner.wait();
    return map;
}

int runMap(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    std::string cellsText, png, sizeText;
    bool missing = false;
    // The three value options share the missing flag, which is tested once after all of them are
    // taken. What is left in args after that must be the path alone.
    const bool haveCells = TakeOption(args, "--cells", &cellsText, &missing);
    const bool tsv = TakeFlag(args, "--tsv");
    const bool havePng = TakeOption(args, "--png", &png, &missing);
    const bool haveSize = TakeOption(args, "--size", &sizeText, &missing);
    if (missing) return UsageError("map: --cells, --png and --size want a value");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("map: unknown option '" + a + "'");
    if (args.size() != 1) return UsageError("map wants one PATH (see quarnel-cli map --help)");
    uint32_t cells = 1024;
    if (haveCells) {
        auto n = positive(cellsText);
        if (!n) return UsageError("map: --cells wants a number above 0");
        cells = *n;
    }
    int width = 800, height = 300;
    if (haveSize) {
        // Splits at the first x: "800x300" gives 800 and 300. Without an x both halves are empty,
        // "800x" fails on its second half, and "8x6x4" fails because "6x4" is not a number. The
        // limit of 8192 also keeps the casts to int below lossless.
        auto x = sizeText.find('x');
        auto w = x == std::string::npos ? std::nullopt : positive(sizeText.substr(0, x));
        auto h = x == std::string::npos ? std::nullopt : positive(sizeText.substr(x + 1));
        if (!w || !h || *w > 8192 || *h > 8192) return UsageError("map: --size wants WxH, each 1 to 8192");
        width = static_cast<int>(*w);
        height = static_cast<int>(*h);
    }
    if (haveSize && !havePng) return UsageError("map: --size goes with --png");
    // Loaded ahead of StartProgram, so a drawing library that cannot be had ends the command
    // before any disk is looked at. From here on draw is non-null whenever havePng is set.
    const paint::MapPngCalls* draw = havePng ? mapPngCalls() : nullptr;
    if (havePng && !draw) return 1;

    auto program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    const Result<ResolvedItem> resolved = ResolveTreeRecord(*program, ctx.tree, args[0], "has no record to map");
    if (!resolved) return PathError(resolved.failure().message);
    const DiskItem* record = resolved->record;

    if (record->kind == HardDisk || record->kind == ExtendedPartition) {
        // Works on a copy with baseLba set to 0, so that an extended partition gives the bar of
        // the whole disk and not one counted from its own start. The tree's record stays as it
        // was.
        DiskItem disk = *record;
        disk.baseLba = 0;
        Result<std::vector<Segment>> found = ReadDiskSegments(*program, disk);
        if (!found) {
            Tell(*program, found.failure().message);
            return 1;
        }
        const std::vector<Segment>& segments = *found;
        // The lines go out before the drawing, so when the picture cannot be written they are
        // already on standard output and the status is still 1.
        if (tsv || !havePng) printSegments(segments);
        if (havePng && !pictureWritten(draw->layoutBar(segments, width, height, png.c_str()), png)) return 1;
        return 0;
    }
    if (!InMappedVolume(*record))
        return PathError("'" + args[0] + "' is neither a hard disk nor in a FAT or exFAT volume");
    Result<VolumeInput> read = ReadVolumeInput(*program, *record);
    if (!read) {
        Tell(*program, read.failure().message);
        return 1;
    }
    // Shared and const, because the job reads the input while this function keeps it for the
    // drawing call.
    const auto input = std::make_shared<const VolumeInput>(std::move(*read));
    ClusterMap map;
    if (havePng) {
        // The drawing calls this back with the number of cells that fit the picture; a --cells
        // value overrides that number. The result is kept in the outer map, so the returned
        // reference stays valid after the call and --tsv below prints the same cells that were
        // drawn.
        auto build = [&](uint32_t fit) -> const ClusterMap& {
            map = buildMap(input, haveCells ? cells : fit);
            return map;
        };
        if (!pictureWritten(draw->clusterMap(*input, width, height, png.c_str(), build), png)) return 1;
        if (tsv) printCells(map);
        return 0;
    }
    // Without a picture there is no fitting number, so cells is the --cells value or the default
    // of 1024.
    map = buildMap(input, cells);
    printCells(map);
    return 0;
}

}  // namespace

// The defaults named in this text, 1024 cells and 800x300 pixels, are set in runMap, so a change
// there needs one here too.
QUARNEL_CLI_COMMAND("map", "map PATH [--cells N] [--tsv] [--png FILE [--size WxH]]",
                    "the layout bar of a hard disk, or the cluster map of a FAT or exFAT volume",
                    "For a hard disk (hd1) or an extended partition: the disk's layout bar, one\n"
                    "line per segment (first and last sector, sectors, depth 0 on the disk or 1\n"
                    "inside an extended partition, kind, partition type, label), gaps included.\n"
                    "For any item in a FAT or exFAT volume: its cluster map, one line per cell\n"
                    "(first and last cluster, free, in-use and bad clusters, 1 when the item's\n"
                    "own chain touches the cell), then a total line with the free, in-use and\n"
                    "bad counts and the number of runs of the item's chain. On exFAT the\n"
                    "allocation bitmap tells the clusters in use, the FAT the bad ones.\n"
                    "  --cells N        at most N cells (default 1024), each of as many clusters\n"
                    "  --tsv            print the lines also when drawing --png\n"
                    "  --png FILE       draw the picture the window's map panel draws into FILE\n"
                    "  --size WxH       the picture's size in pixels (default 800x300)\n"
                    "Only reads the disk. Example:\n"
                    "  quarnel-cli --demo map \"hd1/Extended DOS Partition/#2/32-Bit FAT Disk/Root Directory\"\n",
                    runMap);

}  // namespace quarnel::cli
