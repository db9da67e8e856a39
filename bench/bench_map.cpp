// The cluster map's speed: building the map of a 4 M-cluster FAT32 volume
// (its boot record and FAT read as the map panel reads them on selection,
// then 4,096 cells counted) against reading that FAT the way the program
// keeps it (a buffer of its own, filled from the image), and the cells
// alone from a FAT already in memory.
//
//   cmake -S . -B build-bench -DQUARNEL_BENCH=ON && cmake --build build-bench --target bench_map
//   build-bench/bin/bench_map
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
#include "tools/program.h"
#include "tools/volume_map.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

constexpr uint32_t kReserved = 32;
constexpr uint32_t kClusters = 4200000;  // one sector each
constexpr uint32_t kFatSectors = (kClusters + 2) * 4 / 512 + 1;
constexpr uint32_t kCells = 4096;

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A FAT32 volume over a whole disk image: boot record, one FAT copy of
// files of a few clusters each with free stretches and a few bad clusters
// between them, and a data area left sparse.
struct MapImage {
    MapImage()
    {
        std::vector<uint8_t> head(uint64_t(kReserved + kFatSectors) * 512);
        uint8_t* boot = head.data();
        std::memcpy(boot, "\xEB\x58\x90QUARNEL ", 11);
        put16(boot + 11, 512);
        boot[13] = 1;
        put16(boot + 14, kReserved);
        boot[16] = 1;
        boot[21] = 0xF8;
        put16(boot + 24, 63);
        put16(boot + 26, 255);
        put32(boot + 32, kReserved + kFatSectors + kClusters);
        put32(boot + 36, kFatSectors);
        put32(boot + 44, 2);
        boot[66] = 0x29;
        std::memcpy(boot + 82, "FAT32   ", 8);
        boot[510] = 0x55;
        boot[511] = 0xAA;
        uint8_t* fat = head.data() + uint64_t(kReserved) * 512;
        put32(fat, 0x0FFFFFF8);
        put32(fat + 4, 0x0FFFFFFF);
        std::mt19937 random(11);
        for (uint32_t c = 2; c < kClusters + 2;) {
            const uint32_t run = 1 + random() % 8;
            const uint32_t kind = random() % 16;
            for (uint32_t k = 0; k < run && c < kClusters + 2; ++k, ++c) {
                uint32_t v = kind < 9 ? (k + 1 == run ? 0x0FFFFFFF : c + 1) : kind < 15 ? 0 : 0x0FFFFFF7;
                put32(fat + uint64_t(c) * 4, v);
            }
        }
        path = (std::filesystem::temp_directory_path() / "quarnel-bench-map.img").string();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(head.data(), 1, head.size(), f) != head.size()) std::abort();
        std::fclose(f);
        std::filesystem::resize_file(path, uint64_t(kReserved + kFatSectors + kClusters) * 512);

        bootItem.drive = 0x80;
        bootItem.sector = 1;
        bootItem.kind = BootRecord;
        bootItem.fatType = kFat32;
        bootItem.sectorCount = 1;
    }
    ~MapImage() { std::remove(path.c_str()); }
    std::string path;
    DiskItem bootItem;
};

MapImage& Image()
{
    static MapImage image;
    return image;
}

struct Rig {
    Rig()
    {
        DriveTable table;
        DriveConfig c;
        c.path = Image().path;
        table.disks.push_back(c);
        program = std::make_unique<Program>(port.port(), table);
        InitialiseDiskAccess(program->disk);
    }
    ~Rig() { CloseDiskAccess(program->disk); }
    // The volume's map input, or nullopt after marking the benchmark skipped.
    std::optional<volume_map::VolumeInput> input(benchmark::State& state)
    {
        Result<volume_map::VolumeInput> in = volume_map::ReadVolumeInput(*program, Image().bootItem);
        if (!in) {
            state.SkipWithError(in.failure().message.c_str());
            return std::nullopt;
        }
        return std::move(*in);
    }
    ui::MemoryPort port;
    std::unique_ptr<Program> program;
};

// The baseline: the volume's whole FAT read into a new buffer of its own
// each time (ReadFatCopy, as the writers read it).
void BM_ReadFat(benchmark::State& state)
{
    Rig rig;
    std::optional<volume_map::VolumeInput> input = rig.input(state);
    if (!input) return;
    const DiskItem volume = input->volume;
    input.reset();
    for (auto _ : state) {
        std::vector<uint8_t> fat(size_t(volume.fatSectors) * 512);
        if (ReadFatCopy(rig.program->disk, volume, fat.data()) == 0) {
            state.SkipWithError("the FAT could not be read");
            return;
        }
        benchmark::DoNotOptimize(fat.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFatSectors) * 512);
}
BENCHMARK(BM_ReadFat)->Unit(benchmark::kMillisecond);

// What selecting an item of the volume costs the map panel: the boot
// record and the FAT read anew, then the 4,096 cells built.
void BM_BuildMap(benchmark::State& state)
{
    Rig rig;
    volume_map::ClusterMap map;
    for (auto _ : state) {
        ForgetVolumeFats(*rig.program, 0x80);
        Result<volume_map::VolumeInput> input = volume_map::ReadVolumeInput(*rig.program, Image().bootItem);
        if (!input || !volume_map::BuildClusterMap(*input, kCells, map)) {
            state.SkipWithError("the map was not built");
            return;
        }
        benchmark::DoNotOptimize(map.cells.data());
    }
    if (map.cells.size() > kCells || map.totals.free + map.totals.used + map.totals.bad != kClusters)
        state.SkipWithError("the map does not cover the volume's clusters");
}
BENCHMARK(BM_BuildMap)->Unit(benchmark::kMillisecond);

// The cells alone, from a FAT already in memory (the worker's part).
void BM_CountCells(benchmark::State& state)
{
    Rig rig;
    std::optional<volume_map::VolumeInput> input = rig.input(state);
    if (!input) return;
    volume_map::ClusterMap map;
    for (auto _ : state) {
        volume_map::BuildClusterMap(*input, kCells, map);
        benchmark::DoNotOptimize(map.cells.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kClusters);
}
BENCHMARK(BM_CountCells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
