// The pages' speed: a FAT copy of 4 million entries opened as a page against
// the time its sectors take to read, the cells of one screen formatted while
// scrolling through it, and a directory of 65,536 entries listed against the
// read of its clusters and against mdir on the same directory.
//
//   cmake -S . -B build-bench -DQUARNEL_BENCH=ON && cmake --build build-bench --target bench_pages
//   build-bench/bin/bench_pages
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

constexpr uint32_t kReserved = 32;
constexpr uint32_t kFatSectors = 32768;          // 4,194,304 entries of 32 bits
constexpr uint32_t kDirClusters = 4096;          // one sector each: 65,536 entries
// The directory's volume counts enough clusters to be a 32-bit FAT volume
// to every reader (mtools judges by the cluster count).
constexpr uint32_t kDirVolumeClusters = 70000;
constexpr uint32_t kDirFatSectors = (kDirVolumeClusters + 2) * 4 / 512 + 1;

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("quarnel-bench-") + name)).string();
}

// Writes bytes, then extends the file to `size` bytes without writing them.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t size = 0)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    if (size > bytes.size()) std::filesystem::resize_file(path, size);
}

// A disk image holding, at sector 0, a FAT32 volume: a FAT copy of 32,768
// sectors filled with chains, and after it a directory of 4,096 one-sector
// clusters: 32,768 files, each a long-name slot and its short entry.
struct BenchImages {
    BenchImages()
    {
        // The big FAT: entries that point one or two clusters on, like a
        // volume of fragmented files.
        std::vector<uint8_t> fat(uint64_t(kReserved + kFatSectors + 16) * 512);
        std::mt19937 random(7);
        for (uint32_t e = 0; e < kFatSectors * 128u; ++e)
            put32(fat.data() + uint64_t(kReserved) * 512 + e * 4u, e + 1 + (random() & 1));
        fatPath = tempPath("fat.img");
        writeFile(fatPath, fat);

        // The directory volume: boot sector, one FAT copy, the data area.
        uint32_t dataStart = kReserved + kDirFatSectors;
        std::vector<uint8_t> dir(uint64_t(dataStart + kDirClusters + 8) * 512);
        uint32_t volumeSectors = dataStart + kDirVolumeClusters;
        uint8_t* boot = dir.data();
        std::memcpy(boot, "\xEB\x58\x90QUARNEL ", 11);
        boot[21] = 0xF8;
        put16(boot + 24, 63);
        put16(boot + 26, 255);
        boot[66] = 0x29;
        put16(boot + 11, 512);
        boot[13] = 1;
        put16(boot + 14, kReserved);
        boot[16] = 1;
        put32(boot + 32, volumeSectors);
        put32(boot + 36, kDirFatSectors);
        put32(boot + 44, 2);
        boot[510] = 0x55;
        boot[511] = 0xAA;
        uint8_t* table = dir.data() + uint64_t(kReserved) * 512;
        put32(table, 0x0FFFFFF8);
        put32(table + 4, 0x0FFFFFFF);
        for (uint32_t c = 2; c < kDirClusters + 2; ++c) put32(table + c * 4, c + 1 == kDirClusters + 2 ? 0x0FFFFFFF : c + 1);
        uint8_t* entries = dir.data() + uint64_t(dataStart) * 512;
        for (uint32_t file = 0; file < kDirClusters * 8; ++file) {
            uint8_t* slot = entries + file * 64u;
            char name[16];
            std::snprintf(name, sizeof name, "File %07u", file);
            slot[0] = 0x41;
            slot[11] = 0x0F;
            static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (int i = 0; i < 13; ++i) slot[offsets[i]] = i < 12 ? uint8_t(name[i]) : 0;
            uint8_t* entry = slot + 32;
            std::snprintf(name, sizeof name, "F%07u", file);
            std::memcpy(entry, name, 8);
            std::memcpy(entry + 8, "TXT", 3);
            entry[11] = 0x20;
            put16(entry + 22, uint16_t((13 << 11) | (26 << 5) | 18));
            put16(entry + 24, uint16_t((21 << 9) | (4 << 5) | 15));
            put16(entry + 16, uint16_t((21 << 9) | (4 << 5) | 15));
            put32(entry + 28, file);
        }
        dirPath = tempPath("dir.img");
        writeFile(dirPath, dir, uint64_t(volumeSectors) * 512);

        fatItem.drive = 0x80;
        fatItem.sector = 1;
        fatItem.kind = Fat32;
        fatItem.fatType = kFat32;
        fatItem.sectorCount = kFatSectors;
        fatItem.relativeSector = kReserved;
        fatItem.sectorsPerCluster = 1;
        fatItem.totalSectors = uint32_t(fat.size() / 512);

        dirItem = fatItem;
        dirItem.drive = 0x81;
        dirItem.kind = DirEntry;
        dirItem.sectorCount = 0;
        dirItem.attributes = 0x10;
        dirItem.startCluster = 2;
        dirItem.reservedSectors = kReserved;
        dirItem.fatSectors = kDirFatSectors;
        dirItem.relativeSector = dataStart;
        dirItem.totalSectors = volumeSectors;
    }
    ~BenchImages()
    {
        std::remove(fatPath.c_str());
        std::remove(dirPath.c_str());
    }
    std::string fatPath, dirPath;
    DiskItem fatItem, dirItem;
};

BenchImages& Images()
{
    static BenchImages images;
    return images;
}

// A list pane that keeps what the window's list model keeps: the row data,
// one number a row, and the columns.
class RowsOnlyList : public ui::ListPane {
public:
    void clear() override
    {
        rows.clear();
        columns = 0;
    }
    void addColumn(std::string_view, int) override { ++columns; }
    void addDataRows(const std::vector<uint32_t>& data) override { rows.insert(rows.end(), data.begin(), data.end()); }
    void addTextRow(const std::vector<std::string>&) override { rows.push_back(0); }
    void refreshRows(int, int) override {}
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void selectRow(int) override {}
    std::vector<int> selectedRows() const override { return {}; }
    std::vector<uint32_t> rows;
    int columns = 0;
};

struct Rig {
    Rig()
    {
        DriveTable table;
        for (const std::string& path : {Images().fatPath, Images().dirPath}) {
            DriveConfig c;
            c.path = path;
            table.disks.push_back(c);
        }
        ui::Port p = port.port();
        p.list = &list;
        program = std::make_unique<Program>(p, table);
        InitialiseDiskAccess(program->disk);
    }
    ~Rig() { CloseDiskAccess(program->disk); }
    ui::MemoryPort port;
    RowsOnlyList list;
    std::unique_ptr<Program> program;
};

// The baseline: the FAT copy's sectors read into a buffer of their size.
void BM_ReadFatSectors(benchmark::State& state)
{
    Rig rig;
    std::vector<uint8_t> buffer(uint64_t(kFatSectors) * 512);
    for (auto _ : state) {
        int ok = ReadSectors(rig.program->disk, Images().fatItem, buffer.data());
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_ReadFatSectors)->Unit(benchmark::kMillisecond);

// The same into a fresh zero-filled buffer each time, as a page gets one:
// the read then also pays for the first touch of every page of memory.
void BM_ReadFatSectorsFreshBuffer(benchmark::State& state)
{
    Rig rig;
    std::size_t bytes = std::size_t(kFatSectors) * 512;
    for (auto _ : state) {
        auto* buffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
        int ok = ReadSectors(rig.program->disk, Images().fatItem, buffer);
        benchmark::DoNotOptimize(ok);
        std::free(buffer);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ReadFatSectorsFreshBuffer)->Unit(benchmark::kMillisecond);

// Selecting the FAT item: the page buffer, the read, 262,144 rows.
void BM_OpenFatPage(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        SelectionChanged(*rig.program, &Images().fatItem);
        benchmark::DoNotOptimize(rig.list.rows.data());
    }
    if (rig.program->pages.PageMode != PageFat32 || rig.list.rowCount() != int(kFatSectors * 8))
        state.SkipWithError("the FAT page was not built");
    state.counters["rows"] = rig.list.rowCount();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFatSectors) * 512);
}
BENCHMARK(BM_OpenFatPage)->Unit(benchmark::kMillisecond);

// Scrolling: the 40 rows x 17 cells of one screen, at a new place each time.
void BM_FatScreenOfCells(benchmark::State& state)
{
    Rig rig;
    SelectionChanged(*rig.program, &Images().fatItem);
    std::mt19937 random(3);
    std::size_t bytes = 0;
    for (auto _ : state) {
        uint32_t top = random() % (kFatSectors * 8 - 40);
        for (uint32_t r = top; r < top + 40; ++r)
            for (int c = 0; c < 17; ++c) bytes += CellText(*rig.program, r * 64, c).size();
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["cells"] = benchmark::Counter(double(state.iterations()) * 40 * 17, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FatScreenOfCells)->Unit(benchmark::kMicrosecond);

// The baseline of the directory: its 4,096 clusters read one by one, as the
// page reads them.
void BM_ReadDirectoryClusters(benchmark::State& state)
{
    Rig rig;
    std::vector<uint8_t> buffer(uint64_t(kDirClusters) * 512);
    for (auto _ : state) {
        for (uint32_t c = 0; c < kDirClusters; ++c) {
            DiskItem cluster = Images().dirItem;
            cluster.sectorCount = 1;
            cluster.relativeSector = Images().dirItem.relativeSector + c;
            ReadSectors(rig.program->disk, cluster, buffer.data() + c * 512u);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_ReadDirectoryClusters)->Unit(benchmark::kMillisecond);

// Selecting the directory: FAT, chain, clusters, 32,768 records with long names.
void BM_ListDirectory(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        SelectionChanged(*rig.program, &Images().dirItem);
        benchmark::DoNotOptimize(rig.list.rows.data());
    }
    if (rig.program->pages.PageMode != PageDirectory || rig.list.rowCount() != int(kDirClusters * 8))
        state.SkipWithError("the directory page was not built");
    state.counters["rows"] = rig.list.rowCount();
    state.counters["entries"] = kDirClusters * 16;
}
BENCHMARK(BM_ListDirectory)->Unit(benchmark::kMillisecond);

void BM_DirectoryScreenOfCells(benchmark::State& state)
{
    Rig rig;
    SelectionChanged(*rig.program, &Images().dirItem);
    std::mt19937 random(5);
    std::size_t bytes = 0;
    for (auto _ : state) {
        uint32_t top = random() % (kDirClusters * 8 - 40);
        for (uint32_t r = top; r < top + 40; ++r)
            for (int c = 0; c < 8; ++c) bytes += CellText(*rig.program, r, c).size();
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_DirectoryScreenOfCells)->Unit(benchmark::kMicrosecond);

// mtools on the same directory, for comparison (skipped without mdir).
void BM_MdirSameDirectory(benchmark::State& state)
{
    if (std::system("command -v mdir >/dev/null 2>&1") != 0) {
        state.SkipWithError("mdir is not installed");
        return;
    }
    std::string command = "MTOOLS_SKIP_CHECK=1 mdir -i '" + Images().dirPath + "' :: >/dev/null 2>&1";
    std::string count = "MTOOLS_SKIP_CHECK=1 mdir -i '" + Images().dirPath + "' :: 2>/dev/null | grep -c ' TXT '";
    FILE* pipe = ::popen(count.c_str(), "r");
    unsigned listed = 0;
    if (pipe) {
        if (std::fscanf(pipe, "%u", &listed) != 1) listed = 0;
        ::pclose(pipe);
    }
    if (listed != kDirClusters * 8) {
        state.SkipWithError("mdir did not list the directory");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.counters["rows"] = listed;
}
BENCHMARK(BM_MdirSameDirectory)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
