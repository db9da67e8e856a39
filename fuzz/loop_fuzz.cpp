// libFuzzer target: the directory walks' loop guard. Input: a flags byte,
// then bytes XORed over the directory sectors of a small volume made by the
// image builder (an all-zero input leaves it as made), so that any entry
// may name any cluster: its own folder's, one above, the root's, the middle
// of another folder's chain, a file's data, a free cluster.
//
// Flags: bits 0-1 the volume (a 12-, 16- or 32-bit FAT, on a hard disk);
// bit 2 deleted entries searched too.
//
// Checked: Search Files ("*") and Copy's walk of the root each read every
// cluster of the data area at most once. Copy writes nothing: the folder it
// copies into is removed once the copy has opened it, so that after its
// walk the first folder or file it makes fails and no file data is read.
// max_len: 8193 (the flags byte and 16 sectors)
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "harness.h"
#include "tools/copy_out.h"
#include "tools/find_files.h"

using namespace quarnel;

namespace {

constexpr uint32_t kPartitionStart = 63;

// A device over bytes that logs the sectors read.
class LoggingDevice : public BlockDevice {
public:
    LoggingDevice(std::shared_ptr<std::vector<uint8_t>> bytes, std::shared_ptr<std::function<void(uint64_t, uint32_t)>> onRead)
        : bytes_(std::move(bytes)), onRead_(std::move(onRead))
    {
    }
    uint64_t sectorCount() const override { return bytes_->size() / 512; }
    bool readOnly() const override { return true; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        if (count == 0 || lba >= sectorCount() || count > sectorCount() - lba) return 0;
        if (*onRead_) (*onRead_)(lba, count);
        std::copy_n(bytes_->data() + lba * 512, std::size_t(count) * 512, buffer);
        return uint64_t(count) * 512;
    }
    uint64_t write(uint64_t, uint32_t, const uint8_t*) override { return 0; }

private:
    std::shared_ptr<std::vector<uint8_t>> bytes_;
    std::shared_ptr<std::function<void(uint64_t, uint32_t)>> onRead_;
};

struct Template {
    std::vector<uint8_t> disk;
    std::vector<uint64_t> directorySectors;  // absolute, in the order the input covers them
    uint64_t dataStart = 0, dataEnd = 0;     // absolute sectors of the data area
};

// Folders A/B/C, D (A of three clusters), files of one and two clusters,
// a deleted file and a deleted folder; one sector a cluster.
Template Make(unsigned kind)
{
    const uint32_t sectors = 1500;
    imaging::FatFormat f = kind == 0 ? imaging::FatFormat::Fat12(sectors, 1)
                           : kind == 1 ? imaging::FatFormat::Fat16(sectors, 1)
                                       : imaging::FatFormat::Fat32(sectors, 1);
    if (kind != 2) f.rootEntries = 32;
    imaging::FatVolume v(f);
    v.file("ROOT.TXT", std::string(700, 'r')).mkdir("A/B/C").file("A/B/C/DEEP.TXT", "deep");
    v.fillDirectory("A", 40).file("A/LATE.TXT", "late");
    v.mkdir("D").file("D/GONE.TXT", "gone").remove("D/GONE.TXT");
    v.mkdir("D/OLD").file("D/OLD/X.TXT", "x").remove("D/OLD");
    Template t;
    const uint8_t type = kind == 0 ? 0x01 : kind == 1 ? 0x06 : 0x0C;
    imaging::DiskBuilder disk(kPartitionStart + sectors);
    disk.primary(type, kPartitionStart, sectors, v);
    t.disk = disk.bytes();
    for (uint32_t s = 0; s < v.rootSectors() && kind != 2; ++s) t.directorySectors.push_back(kPartitionStart + v.rootStart() + s);
    for (const char* d : {"", "A", "A/B", "A/B/C", "D", "D/OLD"}) {
        if (kind != 2 && *d == '\0') continue;
        const std::vector<uint32_t> clusters = *d ? v.clusters(d) : std::vector<uint32_t>{f.rootCluster};
        for (uint32_t c : clusters) t.directorySectors.push_back(kPartitionStart + v.clusterSector(c));
    }
    t.dataStart = kPartitionStart + v.dataStart();
    t.dataEnd = kPartitionStart + v.dataStart() + v.clusterCount();
    return t;
}

const Template& TemplateOf(unsigned kind)
{
    static std::map<unsigned, Template> made;
    auto it = made.find(kind);
    if (it == made.end()) it = made.emplace(kind, Make(kind)).first;
    return it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    const unsigned kind = (flags & 3) % 3;
    const bool deleted = (flags & 4) != 0;
    const Template& t = TemplateOf(kind);
    auto bytes = std::make_shared<std::vector<uint8_t>>(t.disk);
    for (uint64_t sector : t.directorySectors) {
        const std::span<const uint8_t> x = in.bytes(512);
        for (std::size_t i = 0; i < x.size(); ++i) (*bytes)[sector * 512 + i] ^= x[i];
    }

    auto onRead = std::make_shared<std::function<void(uint64_t, uint32_t)>>();
    DriveConfig drive;
    drive.path = "loop-fuzz";
    drive.opener = [bytes, onRead]() -> std::unique_ptr<BlockDevice> {
        return std::make_unique<LoggingDevice>(bytes, onRead);
    };
    // The session keeps the record stores from input to input.
    fuzz::Session session(drive, false);
    Program& program = *session.program;

    // Each data sector read at most once while the walk runs.
    std::vector<uint8_t> reads(t.dataEnd - t.dataStart, 0);
    auto count = [&](uint64_t lba, uint32_t n) {
        for (uint64_t s = lba; s < lba + n; ++s)
            if (s >= t.dataStart && s < t.dataEnd) {
                FUZZ_CHECK(reads[s - t.dataStart] == 0);
                ++reads[s - t.dataStart];
            }
    };

    std::vector<FindRoot> roots = FindRoots(program, ui::kNoTreeItem);
    FindRequest request;
    request.pattern = "*";
    request.deleted = deleted;
    request.roots = roots;
    uint64_t hits = 0;
    request.found = [&](const FoundFile&) { ++hits; };
    *onRead = count;
    FindFiles(program, request);
    *onRead = nullptr;
    // Every hit is an entry of a directory sector read once.
    FUZZ_CHECK(hits <= (t.dataEnd - t.dataStart + 64) * 16);

    std::vector<CopyChoice> choices;
    if (!roots.empty() && TreeCopyChoices(program, roots.front().item, &choices) && !choices.empty()) {
        std::string folder = (std::filesystem::temp_directory_path() / "quarnel-loop-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data())) {
            std::fill(reads.begin(), reads.end(), 0);
            bool removed = false;
            *onRead = [&](uint64_t lba, uint32_t n) {
                // The copy has opened its folder before its first read.
                if (!removed) removed = ::rmdir(folder.c_str()) == 0;
                count(lba, n);
            };
            CopyOut(program, choices, folder, {}, nullptr);
            *onRead = nullptr;
            if (!removed) std::filesystem::remove_all(folder);
        }
    }
    return 0;
}
