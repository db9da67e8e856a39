// The raw search against the read speed of the same image: a 1 GiB volume
// image (half text, half empty space) is searched from its second sector to
// its end for patterns that are not on it, so every search reads and scans
// the whole image; `cat IMAGE > /dev/null` reads the same file from the page
// cache. The dialog is a port that keeps the latest progress under a lock,
// as the window's port does, so progress is shown at every chunk.
//
// Run: search_bench [--image PATH] [benchmark options]
// The image is made (and kept) at $TMPDIR/quarnel-search-bench.img unless
// --image names one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "tools/program.h"
#include "tools/search_dialog.h"
#include "ui/tool_dialogs.h"

using namespace quarnel;

namespace {

constexpr uint64_t kImageBytes = 1ull << 30;
std::string gImage;

// A dialog that keeps what it is given, as a coalescing window port would.
class LatestValueDialog : public ui::ToolDialog {
public:
    std::string text(int id) const override
    {
        std::lock_guard l(m_);
        auto it = texts_.find(id);
        return it == texts_.end() ? std::string() : it->second;
    }
    void setText(int id, std::string_view t) override
    {
        std::lock_guard l(m_);
        std::string value(t);
        texts_[id].swap(value);
    }
    bool checked(int id) const override
    {
        std::lock_guard l(m_);
        return checks_.count(id) && checks_.at(id);
    }
    void setChecked(int id, bool on) override
    {
        std::lock_guard l(m_);
        checks_[id] = on;
    }
    bool enabled(int) const override { return true; }
    void setEnabled(int, bool) override {}
    void addItem(int, std::string_view) override {}
    int itemCount(int) const override { return 0; }
    int selectedItem(int) const override { return -1; }
    void selectItem(int, int) override {}
    void setRange(int, int64_t, int64_t) override {}
    void setPosition(int, int64_t p) override
    {
        std::lock_guard l(m_);
        position_ = p;
        ++updates_;
    }
    void close() override {}
    uint64_t updates() const { return updates_; }

private:
    mutable std::mutex m_;
    std::map<int, std::string> texts_;
    std::map<int, bool> checks_;
    int64_t position_ = 0;
    uint64_t updates_ = 0;
};

class CountingBox : public ui::MessageBox {
public:
    ui::Answer show(std::string_view text, ui::Buttons, ui::Icon) override
    {
        last = text;
        return ui::Answer::Ok;
    }
    std::string last;
};

class CountingStatus : public ui::StatusBar {
public:
    void setMessage(std::string_view) override { ++calls; }
    void setInfo(std::string_view) override { ++calls; }
    std::atomic<uint64_t> calls{0};
};

bool makeImage(const std::string& path)
{
    namespace fs = std::filesystem;
    if (fs::exists(path) && fs::file_size(path) == kImageBytes) return true;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    const char* words = "the quick brown fox jumps over lazy dogs and sector data of files on a disk ";
    std::size_t wordsLen = std::strlen(words);
    std::vector<char> block(1 << 20);
    // Half text: words in a shuffled order, lines of 64 characters.
    for (uint64_t written = 0; written < kImageBytes / 2; written += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = (i % 64 == 63) ? '\n' : words[(i * 7 + rng() % 13) % wordsLen];
        }
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Half empty space: real zero bytes, not a hole.
    std::fill(block.begin(), block.end(), 0);
    for (uint64_t written = kImageBytes / 2; written < kImageBytes; written += block.size())
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
    return bool(f);
}

struct Searcher {
    Searcher()
    {
        DriveTable table;
        DriveConfig disk;
        disk.path = gImage;
        table.disks.push_back(disk);
        program = std::make_unique<Program>(ui::Port{&box, &status, nullptr, nullptr}, std::move(table));
        InitialiseDiskAccess(program->disk);
        program->checks.setChecked(kCmdRawSectorDumping, true);
        // A raw sector page of a volume that starts at the image's sector 0.
        DiskItem& page = program->pages.PageItem;
        page.drive = 0x80;
        page.kind = DirEntry;
        page.relativeSector = 1;
        page.totalSectors = static_cast<uint32_t>(kImageBytes / 512);
        page.sectorCount = page.totalSectors - 1;
        page.sectorsPerCluster = 1;
    }
    ~Searcher() { CloseDiskAccess(program->disk); }
    void search(const std::vector<std::string>& hex, const std::string& text, uint32_t chunksPerRead)
    {
        program->tools.search.chunksPerRead = chunksPerRead;
        SearchDialogOpen(*program, dialog);
        if (text.empty()) {
            for (std::size_t i = 0; i < 16; ++i)
                dialog.setText(search_ids::kByteFields[i], i < hex.size() ? hex[i] : "");
        } else {
            SearchStringClicked(*program, dialog);
            dialog.setText(search_ids::kStringBox, text);
        }
        dialog.setText(search_ids::kStartBox, "1");
        SearchClicked(*program, dialog);
        SearchWait(*program);
    }
    CountingBox box;
    CountingStatus status;
    LatestValueDialog dialog;
    std::unique_ptr<Program> program;
};

std::string text89()
{
    std::string t;
    std::mt19937 rng(5);
    while (t.size() < 89) t += static_cast<char>('a' + rng() % 26);
    t[0] = 't';  // a common first byte
    return t;
}

void run(benchmark::State& state, std::vector<std::string> hex, std::string text, uint32_t chunks)
{
    Searcher s;
    for (auto _ : state) {
        s.search(hex, text, chunks);
        if (s.box.last != "Search String not found!") state.SkipWithError(("unexpected: " + s.box.last).c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes - 512));
    state.counters["progress_updates"] = static_cast<double>(s.dialog.updates()) / state.iterations();
}

void BM_Cat(benchmark::State& state)
{
    std::string cmd = "cat '" + gImage + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}

void BM_RareByte(benchmark::State& s) { run(s, {"A7"}, "", SearchState{}.chunksPerRead); }
void BM_CommonFirstByte(benchmark::State& s) { run(s, {"00", "A7", "00"}, "", SearchState{}.chunksPerRead); }
void BM_Pattern89(benchmark::State& s) { run(s, {}, text89(), SearchState{}.chunksPerRead); }
void BM_Pattern16Zeros1(benchmark::State& s)
{
    std::vector<std::string> hex(15, "00");
    hex.push_back("01");
    run(s, hex, "", SearchState{}.chunksPerRead);
}
// The same with one read per chunk of 100 sectors.
void BM_RareByte_100SectorReads(benchmark::State& s) { run(s, {"A7"}, "", 1); }
void BM_CommonFirstByte_100SectorReads(benchmark::State& s) { run(s, {"00", "A7", "00"}, "", 1); }

// Keeps each run's speed, then prints the ratios to cat.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
                speeds[r.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double cat = 0;
        for (auto& [name, v] : speeds)
            if (name.rfind("BM_Cat", 0) == 0) cat = v;
        if (cat <= 0) return;
        std::printf("\nSpeed as a share of `cat IMAGE > /dev/null` (%.2f GiB/s):\n", cat / (1 << 30));
        double rare = 0;
        for (auto& [name, v] : speeds)
            if (name.rfind("BM_RareByte/", 0) == 0 || name == "BM_RareByte/real_time") rare = v;
        for (auto& [name, v] : speeds) {
            std::printf("  %-48s %6.2f GiB/s  %5.1f%% of cat", name.c_str(), v / (1 << 30), 100 * v / cat);
            if (rare > 0) std::printf("  %4.2fx the rare byte's time", rare / v);
            std::printf("\n");
        }
    }
    std::map<std::string, double> speeds;
};

}  // namespace

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RareByte)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CommonFirstByte)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Pattern89)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Pattern16Zeros1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RareByte_100SectorReads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CommonFirstByte_100SectorReads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--image" && i + 1 < argc) {
            gImage = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    if (gImage.empty()) gImage = (std::filesystem::temp_directory_path() / "quarnel-search-bench.img").string();
    if (!makeImage(gImage)) {
        std::fprintf(stderr, "cannot write %s\n", gImage.c_str());
        return 1;
    }
    // Into the page cache before anything is timed.
    std::system(("cat '" + gImage + "' > /dev/null").c_str());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
