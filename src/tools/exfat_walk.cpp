#include "tools/exfat_walk.h"

#include <algorithm>


namespace quarnel {

namespace {

// The largest directory the format allows.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;

// Keeps the messages of a read whose failure the caller reports.
class Quiet {
public:
    explicit Quiet(Program& program) : program_(program), loud_(program.port.messages)
    {
        program.port.messages = &ui::SilentMessageBox();
    }
    ~Quiet() { program_.port.messages = loud_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    Program& program_;
    ui::MessageBox* loud_;
};

}  // namespace

std::optional<ExfatWalkVolume> OpenExfatWalk(Program& program, const DiskItem& dir)
{
    std::optional<ExfatVolume> v = ReadExfatVolume(program, dir);
    if (!v) return std::nullopt;
    std::shared_ptr<const Volume> fat = OpenExfatVolumeOf(program, dir, *v);
    if (!fat) return std::nullopt;
    std::optional<ExfatBitmapBits> bitmap = ReadExfatBitmap(program, dir, *v, fat->fat());
    if (!bitmap) return std::nullopt;
    ExfatWalkVolume x;
    x.volume = *v;
    x.fatVolume = std::move(fat);
    x.bitmap = std::move(*bitmap);
    return x;
}

std::vector<WalkEntry> ExfatDirectoryEntries(const DiskItem& dir, const ExfatVolume& v, format::Bytes entries,
                                             bool includeDeleted)
{
    std::vector<WalkEntry> out;
    int position = 0;
    for (const format::ExfatEntrySet& s : format::DecodeExfatDirectory(entries)) {
        if (s.kind != format::ExfatEntrySet::Kind::File) continue;
        const int treePosition = s.deleted ? -1 : position++;
        if (s.deleted && !includeDeleted) continue;
        WalkEntry w;
        w.name = s.name;
        w.attributes = static_cast<uint8_t>(s.attributes & 0xFF);
        w.record = ExfatEntryItem(dir, v, s);
        w.startCluster = s.firstCluster;
        w.size = s.dataLength;
        w.validSize = std::min(s.validDataLength, s.dataLength);
        w.writeDate = static_cast<uint16_t>(s.modified.stamp >> 16);
        w.writeTime = static_cast<uint16_t>(s.modified.stamp & 0xFFFF);
        w.writeTenMs = s.modified.tenMs;
        w.writeUtcOffset = s.modified.utcOffset;
        w.deleted = s.deleted;
        w.setIndex = s.index;
        w.treePosition = treePosition;
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<uint32_t> ExfatFreeRun(const ExfatWalkVolume& x, uint32_t first, uint64_t needed)
{
    std::vector<uint32_t> out;
    const uint32_t last = x.volume.lastCluster();
    for (uint64_t c = first; c >= 2 && c <= last && out.size() < needed && !x.bitmap.inUse(static_cast<uint32_t>(c)); ++c)
        out.push_back(static_cast<uint32_t>(c));
    return out;
}

std::vector<uint32_t> ExfatEntryClusters(const ExfatWalkVolume& x, uint32_t first, uint32_t runClusters,
                                         uint64_t bytes, bool deleted)
{
    const uint64_t needed = ExfatClustersFor(bytes, x.volume);
    if (deleted) return ExfatFreeRun(x, first, needed);
    return ExfatClusters(x.fat(), first, runClusters, x.volume.lastCluster(), needed);
}

std::vector<uint32_t> ExfatWalkDirectoryClusters(const ExfatWalkVolume& x, const DiskItem& dir)
{
    const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / x.volume.clusterBytes());
    return ExfatClusters(x.fat(), dir.startCluster, dir.runClusters, x.volume.lastCluster(), maxClusters);
}

std::optional<std::vector<uint8_t>> ReadExfatWalkDirectory(Program& program, const ExfatWalkVolume& x,
                                                           const DiskItem& dir, bool deleted, uint64_t bytes,
                                                           DirectoryLoopGuard* guard)
{
    const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / x.volume.clusterBytes());
    std::vector<uint32_t> clusters;
    if (deleted)
        clusters = ExfatFreeRun(x, dir.startCluster, std::clamp<uint64_t>(ExfatClustersFor(bytes, x.volume), 1, maxClusters));
    else
        clusters = ExfatWalkDirectoryClusters(x, dir);
    if (guard) guard->enterChain(clusters);
    std::vector<uint8_t> out;
    if (clusters.empty()) return out;
    // A walk goes on past a directory it cannot read: the caller says so.
    Quiet quiet(program);
    if (!ReadExfatClusters(program, dir, x.volume, clusters, out, "Not able to load the sub-directory"))
        return std::nullopt;
    return out;
}

}  // namespace quarnel
