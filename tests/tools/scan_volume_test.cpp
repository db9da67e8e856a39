// Scan Disks' checks on volumes built in memory, each damaged in one way at
// a place the builder names; the finding must name that kind and place.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "imaging/imaging.h"
#include "tools/scan_volume.h"

namespace quarnel {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;
using Place = ScanFinding::Place;

// Runs the scan over an image held in memory and gives its report, or nullopt when ScanFatVolume
// refuses the volume. The reason goes to `why` if one is given, and a successful scan leaves `why`
// as it was.
std::optional<ScanReport> Scan(const imaging::Bytes& image, std::string* why = nullptr,
                               const ScanControl& control = {})
{
    SectorReader read = [&](uint64_t sector, uint32_t count, uint8_t* buffer) {
        // A read that runs past the image fails as a whole and copies nothing. This keeps the
        // memcpy below inside the image even when a damaged volume leads the scan to a sector that
        // does not exist.
        if (sector * 512 + uint64_t(count) * 512 > image.size()) return false;
        std::memcpy(buffer, image.data() + sector * 512, uint64_t(count) * 512);
        return true;
    };
    // The division drops a partial last sector, so an image of 100 bytes counts as 0 sectors.
    Result<ScanReport> report = ScanFatVolume(read, image.size() / 512, control);
    if (!report) {
        if (why) *why = report.failure().message;
        return std::nullopt;
    }
    return std::move(*report);
}

// One line of text per finding, in report order, for substring checks and for the output of a
// failed expectation.
std::string Lines(const ScanReport& r)
{
    std::string s;
    for (const ScanFinding& f : r.findings) s += FindingLine(f) + "\n";
    return s;
}

// A floppy with a directory tree and long names.
FatVolume Populated(const FatFormat& format)
{
    // The damage cases below depend on this layout. With the floppy's 512-byte clusters,
    // README.TXT takes 1 cluster, the 3000-byte file 6 and DEEP.BIN 10, so indexes such as
    // clusters(...)[3] exist. Docs/Sub is not made by mkdir here, yet the cases look it up as a
    // directory. Shrinking a file or renaming a path can break them.
    FatVolume v(format);
    v.file("README.TXT", "hello\r\n")
        .file("A long file name.txt", std::string(3000, 'a'))
        .mkdir("Docs")
        .file("Docs/Nested name with spaces.doc", std::string(700, 'n'))
        .file("Docs/Sub/DEEP.BIN", std::string(5000, 'd'));
    return v;
}

// The baseline for the damage tests: the undamaged tree must give no finding on FAT12, FAT16 or
// FAT32, otherwise a finding there could not be put down to the damage.
TEST(ScanVolume, BuiltVolumesOfEveryKindAreClean)
{
    for (const FatFormat& format : {FatFormat::Floppy1440(), FatFormat::Fat16(40000), FatFormat::Fat32(80000)}) {
        FatVolume v = Populated(format);
        auto report = Scan(v.bytes());
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->findings.empty()) << format.fatBits << ":\n" << Lines(*report);
        EXPECT_FALSE(report->stopped);
    }
}

// One kind of damage and the finding it must lead to. `damage` changes the volume before the scan,
// and `where` is asked afterwards, on the same damaged volume.
struct Case {
    const char* name;
    std::function<void(FatVolume&)> damage;
    const char* kind;
    // Where the finding must point, from the damaged volume's own numbers.
    std::function<std::pair<Place, uint64_t>(const FatVolume&)> where;
};

// The sector that holds the short entry of `path`. Any long-name slots lie before that entry, 32
// bytes each, and may start in an earlier sector.
uint64_t EntrySector(const FatVolume& v, const std::string& path) { return v.entryOffset(path) / 512; }

TEST(ScanVolume, EachDamageIsFoundWhereItLies)
{
    // Offsets added to entryOffset are fields of the 32-byte directory entry: 11 attributes, 24
    // date, 26 start cluster, 28 size. Subtracting 32 gives the nearest long-name slot, whose
    // checksum is at 13. The bytes are little-endian: A1 2B is 0x2BA1, day 1, month 13, year 2001.
    // A size of 16 needs one of DEEP.BIN's clusters, so the second is the first one too many. In
    // FAT12 0 marks a free cluster, 0xFF2 is reserved and 0xFFF ends a chain. Clusters 2000 and
    // 2001 lie well above those the files take.
    const std::vector<Case> cases = {
        {"second FAT differs", [](FatVolume& v) { v.poke(uint64_t(v.fatStart(1)) * 512 + 300, {0x12}); },
         "fat-copies-differ", [](const FatVolume& v) { return std::pair{Place::Sector, uint64_t(v.fatStart(1))}; }},
        {"chain loops", [](FatVolume& v) { v.loopChain("Docs/Sub/DEEP.BIN"); }, "chain-loops",
         [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.firstCluster("Docs/Sub/DEEP.BIN"))}; }},
        {"chain past the last cluster", [](FatVolume& v) { v.chainPastEnd("A long file name.txt"); },
         "chain-past-end",
         [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.clusters("A long file name.txt").back())}; }},
        {"chain into a reserved value",
         [](FatVolume& v) { v.setFatEntry(v.clusters("A long file name.txt")[2], 0xFF2); }, "chain-reserved",
         [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.clusters("A long file name.txt")[2])}; }},
        {"chain into a free cluster",
         [](FatVolume& v) { v.setFatEntry(v.clusters("A long file name.txt")[1], 0); }, "chain-free",
         [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.clusters("A long file name.txt")[0])}; }},
        {"cross-link",
         [](FatVolume& v) {
             // README.TXT's only cluster now leads to the fourth of DEEP.BIN, so both chains share
             // everything from there on. The finding must name that first shared cluster, not the
             // one holding the changed link.
             v.setFatEntry(v.clusters("README.TXT")[0], v.clusters("Docs/Sub/DEEP.BIN")[3]);
         },
         "cross-link",
         [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.clusters("Docs/Sub/DEEP.BIN")[3])}; }},
        {"lost chain", [](FatVolume& v) { v.setFatEntry(2000, 2001).setFatEntry(2001, 0xFFF); }, "lost-chain",
         [](const FatVolume&) { return std::pair{Place::Cluster, uint64_t(2000)}; }},
        {"lost chain that loops", [](FatVolume& v) { v.setFatEntry(2000, 2001).setFatEntry(2001, 2000); },
         "lost-chain", [](const FatVolume&) { return std::pair{Place::Cluster, uint64_t(2000)}; }},
        {"size shorter than the chain",
         [](FatVolume& v) { v.poke(v.entryOffset("Docs/Sub/DEEP.BIN") + 28, {0x10, 0, 0, 0}); }, "size-mismatch",
         [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.clusters("Docs/Sub/DEEP.BIN")[1])}; }},
        {"size longer than the chain",
         [](FatVolume& v) { v.poke(v.entryOffset("README.TXT") + 28, {0x00, 0x10, 0, 0}); }, "size-mismatch",
         [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.firstCluster("README.TXT"))}; }},
        {"a name with '?'", [](FatVolume& v) { v.poke(v.entryOffset("README.TXT") + 2, {'?'}); }, "bad-name",
         [](const FatVolume& v) { return std::pair{Place::Sector, EntrySector(v, "README.TXT")}; }},
        {"reserved attribute bits", [](FatVolume& v) { v.poke(v.entryOffset("README.TXT") + 11, {0x60}); },
         "bad-attributes",
         [](const FatVolume& v) { return std::pair{Place::Sector, EntrySector(v, "README.TXT")}; }},
        {"month 13", [](FatVolume& v) { v.poke(v.entryOffset("README.TXT") + 24, {0xA1, 0x2B}); }, "bad-date",
         [](const FatVolume& v) { return std::pair{Place::Sector, EntrySector(v, "README.TXT")}; }},
        {"start cluster past the end", [](FatVolume& v) { v.poke(v.entryOffset("README.TXT") + 26, {0x00, 0x0F}); },
         "bad-start-cluster", [](const FatVolume& v) { return std::pair{Place::Sector, EntrySector(v, "README.TXT")}; }},
        {"long-name checksum",
         [](FatVolume& v) { v.poke(v.entryOffset("A long file name.txt") - 32 + 13, {0x00}); }, "lfn-checksum",
         [](const FatVolume& v) { return std::pair{Place::Sector, EntrySector(v, "A long file name.txt")}; }},
        {"long-name slots without their entry",
         [](FatVolume& v) { v.poke(v.entryOffset("A long file name.txt"), {0xE5}); }, "lfn-orphaned",
         [](const FatVolume& v) { return std::pair{Place::Sector, EntrySector(v, "A long file name.txt")}; }},
        {"long-name slot out of order",
         // The name of 27 characters takes three slots: 0x43, 2, 1; the
         // middle one says 3.
         [](FatVolume& v) { v.poke(v.entryOffset("Docs/Nested name with spaces.doc") - 64, {0x03}); },
         "lfn-out-of-order",
         [](const FatVolume& v) { return std::pair{Place::Sector, (v.entryOffset("Docs/Nested name with spaces.doc") - 64) / 512}; }},
        {"\"..\" naming another directory",
         [](FatVolume& v) { v.poke(uint64_t(v.clusterSector(v.firstCluster("Docs/Sub"))) * 512 + 32 + 26, {0x05}); },
         "bad-dot-entry",
         [](const FatVolume& v) { return std::pair{Place::Sector, uint64_t(v.clusterSector(v.firstCluster("Docs/Sub")))}; }},
        {"directory that contains its parent",
         [](FatVolume& v) {
             // Sub's entry gets the start cluster of Docs, low byte first, so going down into
             // Docs/Sub leads back to Docs. `where` looks up only Docs, whose own entry is
             // unchanged.
             uint32_t docs = v.firstCluster("Docs");
             v.poke(v.entryOffset("Docs/Sub") + 26, {uint8_t(docs), uint8_t(docs >> 8)});
         },
         "directory-loop", [](const FatVolume& v) { return std::pair{Place::Cluster, uint64_t(v.firstCluster("Docs"))}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh volume for each case, so that one damage cannot cause or hide the finding of
        // another.
        FatVolume v = Populated(FatFormat::Floppy1440());
        c.damage(v);
        auto report = Scan(v.bytes());
        ASSERT_TRUE(report);
        // Asked after the damage, so the builder's lookups must still work then: the
        // orphaned-slots case wants the offset of an entry whose first byte is already 0xE5.
        auto [place, at] = c.where(v);
        bool found = false;
        // Kind, place type and number must all match in one finding. Others may stand beside it,
        // since one damage can have several effects: freeing the second cluster of a chain also
        // leaves the clusters after it lost.
        for (const ScanFinding& f : report->findings)
            found = found || (f.kind == c.kind && f.place == place && f.at == at);
        EXPECT_TRUE(found) << "want " << c.kind << " at " << (place == Place::Sector ? "sector " : "cluster ") << at
                           << ", got:\n"
                           << Lines(*report);
    }
}

TEST(ScanVolume, Fat32BackupBootSectorAndFsInfoCount)
{
    FatVolume v = Populated(FatFormat::Fat32(80000));
    // The backup boot sector is sector 6 and FSInfo sector 1 on this format.
    v.poke(6 * 512 + 3, {'X'});
    // 0x3039 is 12345, stored low byte first in FSInfo's free-cluster count at offset 488.
    v.poke(1 * 512 + 488, {0x39, 0x30, 0, 0});  // 12345 free clusters
    auto report = Scan(v.bytes());
    ASSERT_TRUE(report);
    const std::string lines = Lines(*report);
    EXPECT_NE(lines.find("backup-boot-differs\tsector\t6\t"), std::string::npos) << lines;
    EXPECT_NE(lines.find("fsinfo-free-count\tsector\t1\t-\tFSInfo counts 12345 free clusters"), std::string::npos)
        << lines;
    // Neither change touches a FAT or a directory entry, so exactly these two findings may appear.
    EXPECT_EQ(report->findings.size(), 2u) << lines;
}

TEST(ScanVolume, Fat32RootDirectoryWhoseChainLoops)
{
    FatVolume v = Populated(FatFormat::Fat32(80000));
    const uint32_t root = v.format().rootCluster;
    // On FAT32 the root directory is a cluster chain like any other, so it can loop. Its first
    // cluster naming itself is the shortest loop, and the finding carries "/" as the path.
    v.setFatEntry(root, root);
    auto report = Scan(v.bytes());
    ASSERT_TRUE(report);
    const std::string lines = Lines(*report);
    EXPECT_NE(lines.find("chain-loops\tcluster\t" + std::to_string(root) + "\t/\t"), std::string::npos) << lines;
}

TEST(ScanVolume, BootRecordsThatDescribeNoVolumeAreRefused)
{
    FatVolume v(FatFormat::Floppy1440());
    std::string why;
    // Each value alone makes the layout impossible: sectors of no bytes, a cluster size that is
    // not a power of two, no FAT at all, and a FAT of 3000 sectors on a floppy of 2880.
    for (auto [field, value] : std::vector<std::pair<FatVolume::BootField, uint32_t>>{
             {FatVolume::BootField::BytesPerSector, 0},
             {FatVolume::BootField::SectorsPerCluster, 3},
             {FatVolume::BootField::NumberOfFats, 0},
             {FatVolume::BootField::SectorsPerFat16, 3000}}) {
        // Damaging a copy keeps the other fields valid, so the refusal comes from this one field.
        FatVolume damaged = v;
        damaged.setBootField(field, value);
        EXPECT_FALSE(Scan(damaged.bytes(), &why));
        EXPECT_FALSE(why.empty());
    }
    EXPECT_FALSE(Scan(imaging::Bytes(100, 0), &why));  // not even a sector
}

TEST(ScanVolume, StopEndsTheScanWithWhatItFound)
{
    FatVolume v = Populated(FatFormat::Fat32(80000));
    std::atomic<bool> stop{false};
    uint64_t calls = 0;
    ScanControl control;
    // The scan gets a pointer to the flag, so `stop` has to outlive the call.
    control.stop = &stop;
    control.progress = [&](uint64_t done, uint64_t total) {
        ++calls;
        EXPECT_LE(done, total);
        // The first progress call raises the flag from inside the scan. The scan must then return
        // a report marked stopped, not a failure.
        stop = true;
    };
    auto report = Scan(v.bytes(), nullptr, control);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->stopped);
    EXPECT_GE(calls, 1u);
}

TEST(ScanVolume, EveryClusterLinkedToTheNextInOneLoopEnds)
{
    // The whole FAT a single loop through every cluster, and the root
    // directory's entry starting in it: the walk ends, and reports.
    FatVolume v = Populated(FatFormat::Floppy1440());
    // Cluster 2 leads to 3, 3 to 4, and the last back to 2. This overwrites the files' own links
    // too, so no end mark is left, and a walk can finish only by noticing a cluster it has already
    // passed.
    for (uint32_t c = 2; c <= v.lastCluster(); ++c) v.setFatEntry(c, c == v.lastCluster() ? 2 : c + 1);
    auto report = Scan(v.bytes());
    ASSERT_TRUE(report);
    // No kind is pinned down, because all the files now run through the same loop and so both loop
    // and share clusters.
    EXPECT_FALSE(report->findings.empty());
}

}  // namespace
}  // namespace quarnel
