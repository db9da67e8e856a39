// Scan Disks' one check of a volume, FAT or exFAT alike: the findings and
// their recording, Stop and progress, the walk of the directory tree, the
// claim of every chain or run (each cluster once, so nothing loops), the
// owners of the clusters two claims met (cross-links, loops, directory
// loops), and the count of free, used and bad clusters against what was
// claimed. What the formats hold differently (their boot records and FAT
// copies, their directory entries, the values a FAT entry may hold, where
// a cluster is marked in use) a ScanFormat tells: one per format
// (tools/scan_volume.cpp for FAT, tools/exfat_scan.cpp for exFAT).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tools/cluster_bits.h"
#include "tools/scan_volume.h"
#include "volume/fat_table.h"

namespace quarnel {

class ScanEngine;

inline constexpr uint32_t kNoClaim = UINT32_MAX;

// A directory the walk has still to read.
struct ScanDirectory {
    std::string path;            // "" for the root; an entry's is path + "/" + its name
    bool root = false;
    uint32_t self = kNoClaim;    // its claim, where its entry made it
    uint32_t parent = kNoClaim;  // the claim of the directory it lies in
    uint32_t first = 0;          // its first cluster (0: FAT12/16's root area)
    uint32_t parentFirst = 0;    // the first cluster of the directory it lies in; 0 there for the root
    uint32_t run = 0;            // a contiguous run of that many clusters; 0: a chain
    uint64_t bytes = 0;          // its size, where its entry gives one
    int depth = 0;
};

// A claim asked for: who, from which cluster, how far.
struct ClaimOf {
    std::string path;  // as findings name it ("/" for the root)
    uint32_t parent = kNoClaim;
    uint32_t first = 0;
    bool run = false;     // a contiguous run from first, not a chain
    bool folder = false;  // a directory's
    uint64_t limit = UINT64_MAX;  // no more clusters than these
    std::vector<uint32_t>* list = nullptr;  // gets the first listLimit clusters claimed
    uint64_t listLimit = UINT64_MAX;
    uint64_t mark = UINT64_MAX;  // the cluster at this index (from 0) is told as atMark
};

struct Claimed {
    uint32_t claim = kNoClaim;
    uint64_t count = 0;  // the clusters claimed
    bool ended = false;  // the chain reached an end-of-chain value
    uint32_t last = 0;   // the last cluster claimed
    uint32_t atMark = 0;
};

// What a format tells the scan.
class ScanFormat {
public:
    enum class Link { Next, End, Fault };
    enum class Met { Loop, Unknown, DirectoryLoop, CrossLink };
    enum class State : uint8_t { Free, Used, Bad };

    virtual ~ScanFormat() = default;

    // The progress steps of checkFats.
    virtual uint64_t fatSteps() const = 0;
    // The checks before the walk (boot records, FAT copies), ending with
    // ScanEngine::openFat; false when no FAT can be read.
    virtual bool checkFats(ScanEngine& scan) = 0;
    // Queues the root directory, or tells why it is none.
    virtual void startWalk(ScanEngine& scan) = 0;
    // The directory queued last is read first (else the first queued).
    virtual bool newestFirst() const = 0;
    // Directories deeper than this are not read.
    virtual int maxDepth() const = 0;
    // Reads the directory, checks its entries and claims or queues each.
    virtual void scanDirectory(ScanEngine& scan, const ScanDirectory& d) = 0;
    // Whether the claim may take cluster c, reached from `previous` (0 at
    // its first); when not, the finding is made.
    virtual bool enters(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t previous) = 0;
    // What the FAT value of claimed cluster c says: the next cluster, the
    // chain's end, or a fault (its finding made).
    virtual Link follows(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t value) = 0;
    // The kind and text of a claim's finding that met cluster, owned by
    // `owner` (its path; empty for Loop and Unknown).
    virtual void word(ScanFinding& f, Met met, uint32_t cluster, const std::string& owner) const = 0;
    // Whether states can be given (the volume's record of clusters in use was found).
    virtual bool counts() const = 0;
    // The state of count clusters from `from` on.
    virtual void states(ScanEngine& scan, uint32_t from, uint32_t count, State* out) = 0;
    // Clusters from..to whose state and claim disagree, in cluster order:
    // claimed ones marked free, or unclaimed ones in use.
    virtual void disagree(ScanEngine& scan, bool claimed, uint32_t from, uint32_t to) = 0;
    // The checks after the count.
    virtual void finish(ScanEngine& scan) = 0;
};

class ScanEngine {
public:
    ScanEngine(const SectorReader& read, uint32_t lastCluster, const ScanControl& control, ScanReport& report)
        : read_(read), last_(lastCluster), control_(control), report_(report)
    {
    }

    // The whole check; false when no FAT can be read or memory ran out.
    bool run(ScanFormat& format);

    // True once Stop has been asked for; the report then says so.
    bool stopped()
    {
        if ((control_.stop && control_.stop->load()) || control_.token.stop_requested()) report_.stopped = true;
        return report_.stopped;
    }
    // step more of the work done: shown about 200 times in all.
    void progress(uint64_t step);
    void add(const char* kind, ScanFinding::Place place, uint64_t at, std::string path, std::string text);
    void atSector(const char* kind, uint64_t sector, std::string path, std::string text)
    {
        add(kind, ScanFinding::Place::Sector, sector, std::move(path), std::move(text));
    }
    void atCluster(const char* kind, uint32_t cluster, std::string path, std::string text)
    {
        add(kind, ScanFinding::Place::Cluster, cluster, std::move(path), std::move(text));
    }
    ScanReport& report() { return report_; }

    const SectorReader& read() const { return read_; }
    // Reads n sectors from `first` into out, sector by sector when the run
    // cannot be read whole; unread(k) for each sector k that cannot be
    // read, which holds zeros.
    template <class F>
    void readRun(uint64_t first, uint32_t n, uint8_t* out, F unread) const
    {
        if (read_(first, n, out)) return;
        for (uint32_t k = 0; k < n; ++k)
            if (!read_(first + k, 1, out + std::size_t(k) * kSectorSize)) {
                std::memset(out + std::size_t(k) * kSectorSize, 0, kSectorSize);
                unread(k);
            }
    }
    // The FAT the walk reads: `sectors` sectors from `start`, through a
    // bounded cache; a sector that cannot be read holds zeros (free entries).
    void openFat(FatKind kind, uint64_t start, uint32_t sectors);
    const FatTable& fat() const { return fat_; }
    uint32_t value(uint32_t c) const { return fat_.value(c).value_or(0); }
    uint32_t lastCluster() const { return last_; }

    // Claims the clusters of who's chain or run, each not claimed before,
    // from its first on; a cluster claimed already ends it (a finding
    // "cross-link" whose kind and text wait for its owner).
    Claimed claim(ScanFormat& format, const ClaimOf& who);
    bool claimed(uint32_t c) const { return claimed_.test(c); }
    // Takes c as claimed by none (a lost chain's).
    void take(uint32_t c) { claimed_.set(c); }
    // The finding (by index) gets the path of whoever claimed cluster.
    void awaitOwner(std::size_t finding, uint32_t cluster) { meetings_.push_back({finding, cluster, kNoClaim}); }
    void queue(ScanDirectory d) { pending_.push_back(std::move(d)); }

private:
    struct Claimant {
        std::string path;
        uint32_t parent = kNoClaim;
        uint32_t first = 0;
        uint64_t count = 0;
        bool run = false, folder = false;
    };
    struct Meeting {
        std::size_t finding;
        uint32_t cluster;
        uint32_t claim;  // kNoClaim: the finding wants the owner's path
    };
    void walk(ScanFormat& format);
    void count(ScanFormat& format);
    bool isAncestor(uint32_t maybe, uint32_t claim) const;
    // The owner of every cluster a finding waits for, by walking the claims
    // again in their order; then the findings' kinds, texts and paths.
    void nameOwners(const ScanFormat& format);

    const SectorReader& read_;
    const uint32_t last_;
    const ScanControl& control_;
    ScanReport& report_;
    uint64_t done_ = 0, shown_ = 0, total_ = 1;
    // The FAT as the walk reads it, a bounded cache of its runs.
    FatTable fat_;
    // The clusters claimed, each once, by the first claim that reached it.
    // Whose it was is found only for the clusters a second claim ran into.
    ClusterBits claimed_;
    std::vector<Claimant> claims_;  // in the order they were made
    std::vector<Meeting> meetings_;
    std::deque<ScanDirectory> pending_;
};

}  // namespace quarnel
