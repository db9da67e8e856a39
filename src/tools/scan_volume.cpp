// Scan Disks' checks. The order: boot record (FAT32: its backup and the
// FSInfo sector come last, once the free count is known), FAT copies, the
// directory tree from the root with every chain it names, then the clusters
// in use that no entry reached.
#include "tools/scan_volume.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "disk/disk_access.h"
#include "format/boot_sector.h"
#include "format/directory.h"
#include "format/exfat.h"
#include "format/fat_probe.h"
#include "format/fsinfo.h"
#include "pages/pages.h"
#include "volume/fat_table.h"
#include "tools/cluster_bits.h"
#include "tools/exfat_scan.h"
#include "tools/program.h"
#include "tools/scan_engine.h"
#include "tools/scan_job.h"

namespace quarnel {

namespace {

// A FAT32 entry's value is its low 28 bits. The top four are masked off before a comparison, so
// that an entry of 0xF0000000 counts as free.
constexpr uint32_t kMask28 = 0x0FFFFFFF;

// The limits that sort a FAT entry's value, which rise in this order. On FAT12, 0xFF0-0xFF6 are
// reserved, 0xFF7 alone marks a bad cluster, and 0xFF8-0xFFF end a chain.
struct Values {
    uint32_t reservedFirst, bad, endFirst;
};
Values ValuesOf(FatKind kind)
{
    switch (kind) {
    case kFat12: return {0xFF0, 0xFF7, 0xFF8};
    case kFat16: return {0xFFF0, 0xFFF7, 0xFFF8};
    default: return {0x0FFFFFF0, 0x0FFFFFF7, 0x0FFFFFF8};
    }
}


// Rotates the sum right by one bit before adding each byte: after 0x41 the sum 0x41 turns into
// 0xA0, and adding 0x42 gives 0xE2. It needs the 11 raw bytes with their padding spaces, not the
// text from ShortNameText, as that is what the long-name slots store.
uint8_t ShortNameChecksum(format::Bytes shortName)
{
    uint8_t sum = 0;
    for (uint8_t c : shortName) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

// The name as shown in paths and findings: eight base and three extension bytes, each trimmed of
// trailing spaces, with a dot only when an extension is left. "README  TXT" becomes README.TXT.
std::string ShortNameText(format::Bytes name11)
{
    std::string base, ext;
    for (std::size_t i = 0; i < 8 && i < name11.size(); ++i) base += static_cast<char>(name11[i]);
    for (std::size_t i = 8; i < 11 && i < name11.size(); ++i) ext += static_cast<char>(name11[i]);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // A first byte of 0xE5 would mark the entry deleted, so a name that really begins with it is
    // stored with an alias, turned back here.
    if (!base.empty() && static_cast<uint8_t>(base[0]) == format::dir::kDeletedAlias) base[0] = '\xE5';
    std::string text = ext.empty() ? base : base + "." + ext;
    // Bytes that are no printable character are shown by their number.
    std::string shown;
    for (char c : text) {
        uint8_t u = static_cast<uint8_t>(c);
        // A byte of 0x07 is shown as \x07, which keeps control characters out of the report. Bytes
        // from 0x80 up pass unchanged, in whatever code page they were written.
        if (u < 0x20 || u == 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            shown += "\\x";
            shown += hex[u >> 4];
            shown += hex[u & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

// What makes a short name invalid, or nullptr.
const char* BadShortName(format::Bytes name11) { return format::ShortNameFault(name11); }

// Tests the ranges of the fields, not the length of the month. Five bits already hold the day to
// 31, so only 0 is left to refuse: 0x5A21 is month 1, day 1 and passes, 0x5A00 has month 0 and
// fails.
bool ValidDate(uint16_t d)
{
    unsigned month = (d >> 5) & 15, day = d & 31;
    return month >= 1 && month <= 12 && day >= 1;
}
// Seconds are stored in steps of two, so 29 stands for 58. The largest value accepted is 0xBF7D,
// which is 23:59:58.
bool ValidTime(uint16_t t)
{
    unsigned hours = t >> 11, minutes = (t >> 5) & 63, seconds2 = t & 31;
    return hours <= 23 && minutes <= 59 && seconds2 <= 29;
}

// The FAT side of the check: its copies compared, its fixed root and
// long-name slots, the values its entries hold, its lost chains and
// FAT32's backup boot sector and FSInfo.
class FatScan : public ScanFormat {
public:
    // The layout is kept by reference and the boot sector is read again in checkFat32Sectors, so
    // both must outlive the scan. ScanFatVolume holds them as locals until the engine's run
    // returns.
    FatScan(const FatLayout& layout, format::Bytes bootSector)
        : l_(layout), boot_(bootSector), values_(ValuesOf(layout.kind))
    {
    }

    // One step for each sector of each copy, the same amount checkFats hands to progress: two
    // copies of 250 sectors make 500 steps. If the two stop matching, the shown progress ends
    // early or falls short.
    uint64_t fatSteps() const override { return uint64_t(l_.fields.numberOfFats) * l_.fatSectorsInUse; }
    bool checkFats(ScanEngine& scan) override;
    void startWalk(ScanEngine& scan) override;
    bool newestFirst() const override { return true; }
    int maxDepth() const override { return INT_MAX; }
    void scanDirectory(ScanEngine& scan, const ScanDirectory& d) override;
    bool enters(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t previous) override;
    Link follows(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t value) override;
    void word(ScanFinding& f, Met met, uint32_t cluster, const std::string& owner) const override;
    bool counts() const override { return true; }
    void states(ScanEngine& scan, uint32_t from, uint32_t count, State* out) override;
    void disagree(ScanEngine& scan, bool claimed, uint32_t from, uint32_t to) override;
    void finish(ScanEngine& scan) override;

private:
    // f(c, value) for every cluster c from `from` to `to`, in order, the
    // FAT read run by run.
    template <class F>
    void forEachEntry(const FatTable& fat, uint32_t from, uint32_t to, F f) const;
    void checkEntries(ScanEngine& scan, const ScanDirectory& d, uint32_t self, const std::vector<uint8_t>& bytes,
                      const std::vector<uint64_t>& sectors);
    // In use, not marked bad and reached by no chain. The caller makes sure that c is a cluster
    // number. Claiming a cluster makes this false for it, which is how reportLostChain and finish
    // avoid counting one twice.
    bool lost(const ScanEngine& scan, uint32_t c) const
    {
        const uint32_t v = scan.value(c);
        return v != 0 && v != values_.bad && !scan.claimed(c);
    }
    // Claims the lost chain from head on and reports it.
    void reportLostChain(ScanEngine& scan, uint32_t head);
    void checkFat32Sectors(ScanEngine& scan);

    // disagree finds a cluster's window by shifting right 27 places, so this size and that shift
    // must change together.
    static constexpr uint64_t kWindow = uint64_t(1) << 27;  // 16 MiB of bits
    const FatLayout& l_;
    format::Bytes boot_;
    Values values_;
    // Per window of clusters, the lost ones in it (unclaimed, in use); and
    // those no lost chain has claimed yet.
    std::vector<uint64_t> lostInWindow_;
    // finish ends its loops as soon as this reaches 0. The counts per window are not lowered by
    // claims, so they tell only that a window had lost clusters when the walk ended.
    uint64_t lostLeft_ = 0;
};

template <class F>
void FatScan::forEachEntry(const FatTable& fat, uint32_t from, uint32_t to, F f) const
{
    // An entry the table cannot give counts as 0, a free cluster, so f is still called for each c
    // in the range.
    auto entry = [&fat](uint32_t c) { return fat.value(c).value_or(0); };
    // FAT12 entries are 12 bits wide and do not begin on whole bytes, so they are fetched singly.
    // The 64-bit counter lets the loop end even when `to` is the largest 32-bit number.
    if (l_.kind == kFat12) {
        for (uint64_t c = from; c <= to; ++c) f(static_cast<uint32_t>(c), entry(static_cast<uint32_t>(c)));
        return;
    }
    // FAT16 and FAT32 entries are whole bytes, so they can be taken straight from a contiguous
    // run: 4096 bytes hold 2048 entries of FAT16 or 1024 of FAT32.
    const unsigned width = l_.kind == kFat16 ? 2 : 4;
    for (uint64_t c = from; c <= to;) {
        const format::Bytes span = fat.contiguous(c * width);
        const uint64_t whole = span.size() / width;
        if (whole == 0) {
            // Past the table or in a run the cache could not hold: one by one.
            f(static_cast<uint32_t>(c), entry(static_cast<uint32_t>(c)));
            ++c;
            continue;
        }
        // `end` is one past the last entry taken from this run. With c at 1000, `to` at 1500 and
        // 1024 whole entries in the run, it is 1501, and the outer loop then stops.
        const uint64_t end = std::min<uint64_t>(uint64_t(to) + 1, c + whole);
        for (std::size_t at = 0; c < end; ++c, at += width)
            f(static_cast<uint32_t>(c), width == 2 ? format::Le16(span, at) : format::Le32(span, at) & kMask28);
    }
}

// Compares the copies in one pass and then opens the first for the walk. It returns true after a
// stop as well, but in that case leaves the FAT unopened.
bool FatScan::checkFats(ScanEngine& scan)
{
    const BootRecordFields& b = l_.fields;
    const uint32_t inUse = l_.fatSectorsInUse;
    // Every copy is read alongside the first, 1 MiB at a time, and
    // compared with it sector by sector.
    constexpr uint32_t kStep = 2048;
    // A small FAT gets small buffers: 200 sectors need 100 KiB, not the full 1 MiB. The second
    // buffer stays empty when there is no other copy to compare.
    const uint32_t step = std::min(kStep, inUse);
    std::vector<uint8_t> first(std::size_t(step) * kSectorSize);
    std::vector<uint8_t> other(b.numberOfFats > 1 ? std::size_t(step) * kSectorSize : 0);
    std::vector<bool> unread(step);
    struct Tally {
        uint64_t differing = 0, firstDiffering = 0;
        uint64_t unreadable = 0, firstUnreadable = 0;
    };
    std::vector<Tally> tally(b.numberOfFats);
    // A FAT of 5000 sectors in use is read in steps of 2048, 2048 and 904. The first copy comes
    // first in each step, since the others are compared with what it left in `first`.
    for (uint32_t at = 0; at < inUse; at += kStep) {
        const uint32_t n = std::min<uint32_t>(kStep, inUse - at);
        for (unsigned copy = 0; copy < b.numberOfFats; ++copy) {
            if (scan.stopped()) return true;
            const uint64_t start = l_.fatStart + uint64_t(copy) * b.sectorsPerFat + at;
            Tally& t = tally[copy];
            uint8_t* into = copy == 0 ? first.data() : other.data();
            // The flags speak of one copy in one step. Left over from the copy before, they would
            // hide differences in sectors that this copy could read.
            std::fill(unread.begin(), unread.end(), false);
            // An unread sector of the first copy counts as zeros.
            scan.readRun(start, n, into, [&](uint32_t k) {
                unread[k] = true;
                if (t.unreadable++ == 0) t.firstUnreadable = start + k;
            });
            // A sector of a later copy that could not be read is counted as unreadable only,
            // because its buffer says nothing about the disk. Copy 0 is what the others are
            // measured against and is skipped.
            for (uint32_t k = 0; k < n && copy != 0; ++k)
                if (!unread[k] && std::memcmp(into + std::size_t(k) * kSectorSize,
                                              first.data() + std::size_t(k) * kSectorSize, kSectorSize) != 0)
                    if (t.differing++ == 0) t.firstDiffering = start + k;
            scan.progress(n);
        }
    }
    // Told once the whole pass is done, so a copy adds at most two findings, one per kind, however
    // many of its sectors are affected. The findings kept in a report are limited in number.
    for (unsigned copy = 0; copy < b.numberOfFats; ++copy) {
        const Tally& t = tally[copy];
        if (t.unreadable)
            scan.atSector("fat-unreadable", t.firstUnreadable, "",
                          "FAT " + std::to_string(copy + 1) + ": " + std::to_string(t.unreadable) +
                              " sectors could not be read");
        if (t.differing)
            scan.atSector("fat-copies-differ", t.firstDiffering, "",
                          "FAT " + std::to_string(copy + 1) + " differs from FAT 1 in " +
                              std::to_string(t.differing) + " sectors, the first at sector " +
                              std::to_string(t.firstDiffering));
    }
    if (scan.stopped()) return true;
    // The walk reads the first copy only; a sector of it that cannot be
    // read gives free entries, as the comparison counted it.
    scan.openFat(l_.kind, l_.fatStart, l_.fatSectorsInUse);
    return true;
}

void FatScan::startWalk(ScanEngine& scan)
{
    // Only FAT32 keeps its root directory in a cluster chain. With a root cluster outside the
    // volume there is nowhere to start, so no directory is queued.
    if (l_.kind == kFat32 && !l_.isCluster(l_.fields.rootCluster)) {
        scan.atSector("bad-start-cluster", 0, "/",
                      "the root directory's cluster " + std::to_string(l_.fields.rootCluster) + " is no cluster");
        return;
    }
    ScanDirectory root;
    root.root = true;
    // 0 is no cluster number. It stands for the fixed root area of FAT12 and FAT16, which
    // scanDirectory reads without following a chain.
    root.first = l_.kind == kFat32 ? l_.fields.rootCluster : 0;
    scan.queue(std::move(root));
}

// Refuses a free cluster, so a chain never takes one in. A `previous` of 0 means that c is the
// chain's start, and the finding is then placed at c itself. Otherwise it is placed at the cluster
// holding the wrong link: if 5 holds 9 and 9 is free, it is put at 5.
bool FatScan::enters(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t previous)
{
    if (scan.value(c) != 0) return true;
    if (previous == 0)
        scan.atCluster("chain-free", c, who.path, "the start cluster " + std::to_string(c) + " is free");
    else
        scan.atCluster("chain-free", previous, who.path,
                       "cluster " + std::to_string(previous) + " leads to free cluster " + std::to_string(c));
    return false;
}

// Sorts the value v found in cluster c. The order matters: end marks and the bad mark also lie at
// or above reservedFirst, so they must be taken out before the reserved test. On FAT16 with last
// cluster 5000, 0xFFFF ends the chain, 0xFFF7 is bad, 1 and 0xFFF0 are reserved, 6000 lies past
// the end and 4999 is the next cluster.
ScanFormat::Link FatScan::follows(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t v)
{
    if (v >= values_.endFirst) return Link::End;
    if (v == values_.bad) {
        scan.atCluster("chain-bad-cluster", c, who.path, "the chain runs into a cluster marked bad");
        return Link::Fault;
    }
    if (v == 1 || v >= values_.reservedFirst) {
        scan.atCluster("chain-reserved", c, who.path,
                       "cluster " + std::to_string(c) + " holds the reserved value " + std::to_string(v));
        return Link::Fault;
    }
    if (v > l_.lastCluster) {
        scan.atCluster("chain-past-end", c, who.path,
                       "cluster " + std::to_string(c) + " leads to " + std::to_string(v) +
                           ", past the last cluster " + std::to_string(l_.lastCluster));
        return Link::Fault;
    }
    return Link::Next;
}

// Puts the engine's meeting of two chains into FAT words. Only the two loop cases replace the
// finding's kind; the other two keep the one it came with.
void FatScan::word(ScanFinding& f, Met met, uint32_t cluster, const std::string& owner) const
{
    switch (met) {
    case Met::Loop:
        f.kind = "chain-loops";
        f.text = "the chain comes back to cluster " + std::to_string(cluster);
        break;
    case Met::Unknown: f.text = "cluster " + std::to_string(cluster) + " is also in another chain"; break;
    case Met::DirectoryLoop:
        f.kind = "directory-loop";
        f.text = "the directory is " + owner + " again";
        break;
    case Met::CrossLink: f.text = "cluster " + std::to_string(cluster) + " is also in the chain of " + owner; break;
    }
}

// Goes through the directory's slots in disk order, gathering long-name slots in `lfn` until the
// short entry they belong to. Files have their chains claimed at once, sub-directories are queued
// for a later scanDirectory, and both take `self`, this directory's claim, as their parent.
void FatScan::checkEntries(ScanEngine& scan, const ScanDirectory& d, uint32_t self, const std::vector<uint8_t>& bytes,
                           const std::vector<uint64_t>& sectors)
{
    using format::DirectoryEntry;
    namespace dir = format::dir;
    const bool root = d.root;
    const std::size_t entries = bytes.size() / dir::kEntrySize;
    const std::string& dirPath = d.path;
    const std::string dirShown = dirPath.empty() ? std::string("/") : dirPath;
    // The long-name slots seen since the last short entry.
    struct Pending {
        bool open = false;
        uint8_t expected = 0;  // the order of the next slot
        uint8_t checksum = 0;
        uint64_t sector = 0;
        std::string name;      // the name's characters so far, in slot order (last part first)
        // Slots stand in falling order, so a name of three parts is numbered 3, 2, 1 on disk.
        // `expected` goes 2, 1, 0, and 0 means that the short entry should come next.
        bool complete() const { return open && expected == 0; }
    } lfn;
    // Needs one sector number for each 512 bytes of `bytes`. Slot 20 begins at byte 640 and so
    // lies in sectors[1].
    auto sectorOf = [&](std::size_t i) { return sectors[i * dir::kEntrySize / kSectorSize]; };
    // Reports only when slots are pending but resets in either case, so it can be called wherever
    // a long name must not continue.
    auto orphan = [&](const char* why) {
        if (lfn.open) scan.atSector("lfn-orphaned", lfn.sector, dirShown, std::string("long-name slots ") + why);
        lfn = Pending{};
    };
    for (std::size_t i = 0; i < entries; ++i) {
        const DirectoryEntry e = DirectoryEntry::At(bytes, i);
        // The end mark closes the directory: whatever the slots after it hold is old data and is
        // not checked.
        if (e.isEnd()) {
            orphan("end at the end of the directory");
            break;
        }
        // Parts of the directory that could not be read also arrive here, as scanDirectory fills
        // them with deleted entries.
        if (e.isDeleted()) {
            orphan("are followed by a deleted entry");
            continue;
        }
        // Long-name slots carry the volume-label bit among their attributes, so they must be
        // recognised before the label test further down.
        if (e.isLongNamePart()) {
            // The low six bits number the slot and bit 6 marks the last part of the name: 0x43 is
            // the last part and number 3.
            const uint8_t order = e.order() & 0x3F;
            const uint8_t sum = static_cast<uint8_t>(e.bytes()[dir::kChecksum.offset]);
            std::string part;
            for (std::size_t k = 0; k < 13; ++k) {
                std::size_t off = dir::kNameCharacterOffsets[k];
                uint16_t ch = format::Le16(e.bytes(), off);
                // A name that does not fill its slot ends with 0, and 0xFFFF pads the rest. The
                // text gathered here serves only messages and paths, so a character above 0xFF may
                // become a question mark.
                if (ch == 0 || ch == 0xFFFF) break;
                part += ch < 0x100 ? static_cast<char>(ch) : '?';
            }
            // The last part comes first on disk, so it opens a new name and ends one still
            // pending. Twenty slots of 13 characters hold 260, enough for the longest name of 255.
            if (e.isLastLongNamePart()) {
                orphan("are followed by the start of another long name");
                if (order == 0 || order > 20) {
                    scan.atSector("lfn-out-of-order", sectorOf(i), dirShown,
                             "a long-name slot numbered " + std::to_string(order));
                    continue;
                }
                lfn.open = true;
                lfn.expected = static_cast<uint8_t>(order - 1);
                lfn.checksum = sum;
                lfn.sector = sectorOf(i);
                lfn.name = part;
                continue;
            }
            // A slot must continue the open name by number and checksum. The test for 0 is needed
            // because `expected` is 0 once a name is complete, and a slot numbered 0 would then
            // match.
            if (!lfn.open || order != lfn.expected || order == 0 || sum != lfn.checksum) {
                if (lfn.open && order == lfn.expected && order != 0 && sum != lfn.checksum)
                    scan.atSector("lfn-checksum", sectorOf(i), dirShown, "the long-name slots disagree in their checksum");
                else
                    scan.atSector("lfn-out-of-order", sectorOf(i), dirShown,
                             "long-name slot " + std::to_string(order) + " out of order");
                // The whole name is given up here. Slots still to come from it find no open name
                // and are reported as out of order in their turn.
                lfn = Pending{};
                continue;
            }
            lfn.expected = static_cast<uint8_t>(order - 1);
            // Later slots hold earlier parts of the name, so each part goes in front of what has
            // been gathered.
            lfn.name = part + lfn.name;
            continue;
        }
        // A short entry.
        const uint64_t sector = sectorOf(i);
        const uint8_t attributes = e.attributes();
        if (!root && i < 2) {
            // A sub-directory begins with "." (itself) and ".." (its parent,
            // 0 for the root; on FAT32 some systems write the root's cluster).
            static const uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            static const uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            const format::Bytes name = e.shortName();
            // FAT32 joins the entry's high and low words and drops the top four bits. FAT12 and
            // FAT16 use the low word alone, as the high one is no part of their cluster number.
            const uint32_t start = l_.kind == kFat32 ? (e.startCluster() & kMask28) : e.clusterLow();
            if (i == 0 && !(name.size() == 11 && std::memcmp(name.data(), kDot, 11) == 0 && start == d.first))
                scan.atSector("bad-dot-entry", sectorOf(i), dirShown, "the first entry is not \".\" naming the directory");
            if (i == 1 && !(name.size() == 11 && std::memcmp(name.data(), kDotDot, 11) == 0 &&
                            (start == d.parentFirst || (d.parentFirst == 0 && start == l_.fields.rootCluster))))
                scan.atSector("bad-dot-entry", sectorOf(i), dirShown, "the second entry is not \"..\" naming the parent");
            // Dot entries name this directory and its parent, which are claimed on their own
            // account. Following them would report each sub-directory as a loop. A first or second
            // entry that is something else goes on to the ordinary checks.
            if (e.isDotEntry()) {
                lfn = Pending{};
                continue;
            }
        }
        if (e.isDotEntry() && !root) {
            lfn = Pending{};
            continue;
        }
        // A volume label owns no clusters, so the entry is done once its attributes are checked.
        if (attributes & dir::kVolumeId) {
            orphan("stand before a volume label");
            if (!root) scan.atSector("bad-attributes", sector, dirShown, "a volume label outside the root directory");
            if (attributes & dir::kDirectory)
                scan.atSector("bad-attributes", sector, dirShown, "an entry marked both volume label and directory");
            continue;
        }
        std::string name = ShortNameText(e.shortName());
        // The long name is used in paths only when it is complete and its checksum fits this short
        // entry. Otherwise `name` keeps the short form, so the later findings still point to an
        // entry that can be found.
        if (lfn.open) {
            if (!lfn.complete())
                scan.atSector("lfn-orphaned", lfn.sector, dirShown, "the long name of " + name + " lacks slots");
            else if (lfn.checksum != ShortNameChecksum(e.shortName()))
                scan.atSector("lfn-checksum", lfn.sector, dirShown,
                         "the long name \"" + lfn.name + "\" does not belong to " + name + " (checksum)");
            else
                name = lfn.name;
        }
        lfn = Pending{};
        const std::string path = dirPath + "/" + name;
        if (const char* bad = BadShortName(e.shortName()))
            scan.atSector("bad-name", sector, path, std::string("the short name ") + bad);
        if (attributes & 0xC0)
            scan.atSector("bad-attributes", sector, path, "reserved attribute bits are set");
        // A date of 0 means none was recorded and is accepted. The else keeps it to one date
        // finding per entry, with the modification date taken first.
        if (e.writeDate() != 0 && (!ValidDate(e.writeDate()) || !ValidTime(e.writeTime())))
            scan.atSector("bad-date", sector, path, "the modification date or time is not a date");
        else if ((e.createDate() != 0 && (!ValidDate(e.createDate()) || !ValidTime(e.createTime()))) ||
                 (e.accessDate() != 0 && !ValidDate(e.accessDate())))
            scan.atSector("bad-date", sector, path, "the creation or access date is not a date");

        const bool directory = e.isDirectory();
        const uint32_t start = l_.kind == kFat32 ? (e.startCluster() & kMask28) : e.clusterLow();
        // Start cluster 0 means no clusters, which is right for an empty file. A directory needs
        // at least one for its dot entries, and a file with a size needs room for its data.
        if (start == 0) {
            if (directory)
                scan.atSector("bad-start-cluster", sector, path, "a directory without a cluster");
            else if (e.fileSize() != 0)
                scan.atSector("size-mismatch", sector, path,
                         "the size is " + std::to_string(e.fileSize()) + " bytes but the file has no cluster");
            continue;
        }
        if (!l_.isCluster(start)) {
            scan.atSector("bad-start-cluster", sector, path,
                     "the start cluster " + std::to_string(start) + " lies outside 2-" + std::to_string(l_.lastCluster));
            continue;
        }
        if (directory) {
            if (e.fileSize() != 0) scan.atSector("size-mismatch", sector, path, "a directory with a size");
            ScanDirectory child;
            child.path = path;
            child.parent = self;
            child.first = start;
            // The \"..\" entry of a directory right below the root holds 0, even where the root
            // has a cluster of its own, so 0 is what the child's check compares with.
            child.parentFirst = root ? 0 : d.first;
            child.depth = d.depth + 1;
            scan.queue(std::move(child));
            continue;
        }
        // Rounded up in 64 bits, since the sum can pass 32 bits for a file near 4 GiB. With
        // clusters of 4096 bytes, 4096 bytes need 1, 4097 need 2 and an empty file 0.
        const uint64_t sizeClusters = (uint64_t(e.fileSize()) + l_.clusterBytes - 1) / l_.clusterBytes;
        ClaimOf file;
        file.path = path;
        file.parent = self;
        file.first = start;
        file.mark = sizeClusters;
        const Claimed claimed = scan.claim(*this, file);
        // A chain that did not come to its end has no full length, so comparing it with the size
        // would only add a misleading second finding.
        if (!claimed.ended) continue;
        const uint64_t count = claimed.count;
        const uint32_t atSize = claimed.atMark;
        // With 4096-byte clusters, a file of 5000 bytes needs 2. A chain of 3 is reported at the
        // cluster noted for the mark, or at the start if none was noted; a chain of 1 is reported
        // at the start.
        if (count > sizeClusters)
            scan.atCluster("size-mismatch", atSize ? atSize : start, path,
                      "the chain has " + std::to_string(count) + " clusters, the size " +
                          std::to_string(e.fileSize()) + " bytes needs " + std::to_string(sizeClusters));
        else if (count < sizeClusters)
            scan.atCluster("size-mismatch", start, path,
                      "the chain has " + std::to_string(count) + " clusters, the size " +
                          std::to_string(e.fileSize()) + " bytes needs " + std::to_string(sizeClusters));
    }
    // Reached with slots pending only when the directory is full and has no end mark, as the end
    // mark has already cleared them.
    if (lfn.open) orphan("end at the end of the directory");
}

// Brings the directory into memory as one run of slots, with the sector of each 512 bytes beside
// it, and hands both to checkEntries. The fixed root has no chain to claim, so its entries get
// kNoClaim as their parent.
void FatScan::scanDirectory(ScanEngine& scan, const ScanDirectory& d)
{
    const SectorReader& read = scan.read();
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> sectors;  // the sector of each 512 bytes of `bytes`
    if (d.root && l_.kind != kFat32) {
        bytes.assign(uint64_t(l_.rootSectors) * kSectorSize, 0);
        for (uint32_t k = 0; k < l_.rootSectors; ++k) {
            sectors.push_back(l_.rootStart + k);
            // Read one sector at a time, so a failure costs 16 entries and not the whole root.
            if (!read(l_.rootStart + k, 1, bytes.data() + uint64_t(k) * kSectorSize)) {
                scan.atSector("unreadable", l_.rootStart + k, "/", "a sector of the root directory could not be read");
                // Zeros would be taken for the end mark and hide the readable sectors that follow.
                // Deleted entries are stepped over instead.
                std::memset(bytes.data() + uint64_t(k) * kSectorSize, 0xE5, kSectorSize);
            }
        }
        checkEntries(scan, d, kNoClaim, bytes, sectors);
        return;
    }
    // A directory bigger than 2^21 entries is no directory a FAT driver reads.
    constexpr uint64_t kMaxDirectoryBytes = uint64_t(2) << 20 << 5;
    std::vector<uint32_t> list;
    ClaimOf self;
    self.path = d.path.empty() ? "/" : d.path;
    self.parent = d.parent;
    self.first = d.first;
    self.folder = true;
    self.list = &list;
    // The chain is claimed in full, but the clusters listed for reading are limited: 64 MiB in
    // clusters of 4096 bytes make 16384.
    self.listLimit = kMaxDirectoryBytes / l_.clusterBytes;
    const Claimed claimed = scan.claim(*this, self);
    for (uint32_t c : list) {
        if (bytes.size() + l_.clusterBytes > kMaxDirectoryBytes) break;
        const std::size_t at = bytes.size();
        bytes.resize(at + l_.clusterBytes);
        const uint64_t first = l_.sectorOfCluster(c);
        // One number for each sector added to `bytes`, including those of a cluster that then
        // fails to read. Without them, the places of all later entries would shift.
        for (uint32_t k = 0; k < l_.fields.sectorsPerCluster; ++k) sectors.push_back(first + k);
        if (!read(first, l_.fields.sectorsPerCluster, bytes.data() + at)) {
            scan.atCluster("unreadable", c, self.path, "a cluster of the directory could not be read");
            // Unread sectors hold no entries: as if every one were deleted.
            std::memset(bytes.data() + at, 0xE5, l_.clusterBytes);
        }
    }
    checkEntries(scan, d, claimed.claim, bytes, sectors);
}

// The range runs from `from` to from + count - 1, so count must be at least 1. End marks and
// reserved values count as Used, since only 0 is free and only the bad mark is bad.
void FatScan::states(ScanEngine& scan, uint32_t from, uint32_t count, State* out)
{
    forEachEntry(scan.fat(), from, from + count - 1, [&](uint32_t c, uint32_t v) {
        out[c - from] = v == 0 ? State::Free : v == values_.bad ? State::Bad : State::Used;
    });
}

// Receives the clusters from `from` to `to`, both included, whose use does not match the claims.
// It only counts them by window; finish joins them into chains once all are known.
void FatScan::disagree(ScanEngine&, bool claimed, uint32_t from, uint32_t to)
{
    // A claimed cluster is never free: its chain ended before it.
    if (claimed) return;
    // Made on first need, so on a volume without lost clusters it stays empty and finish has no
    // window to visit. For last cluster 200000000 the shift gives 1, so there are two windows.
    if (lostInWindow_.empty()) lostInWindow_.assign(((uint64_t(l_.lastCluster) + 1) >> 27) + 1, 0);
    for (uint64_t c = from; c <= to;) {
        // Cuts the range at window borders. Clusters 134217720-134217735 are counted as 8 in
        // window 0 and 8 in window 1.
        const uint64_t w = c >> 27, end = std::min<uint64_t>(to, (w + 1) * kWindow - 1);
        lostInWindow_[w] += end - c + 1;
        lostLeft_ += end - c + 1;
        c = end + 1;
    }
}

// The head must be a lost cluster. Each pass claims one, so the loop ends even when the chain
// comes back on itself. Where two lost chains join, the first takes the shared part: with 10 to 11
// to 12 and 20 to 11, head 10 counts 3 clusters and head 20 counts 1.
void FatScan::reportLostChain(ScanEngine& scan, uint32_t head)
{
    uint32_t count = 0;
    for (uint32_t c = head; l_.isCluster(c) && lost(scan, c);) {
        scan.take(c);
        --lostLeft_;
        ++count;
        c = scan.value(c);
    }
    scan.atCluster("lost-chain", head, "",
                   "a chain of " + std::to_string(count) + (count == 1 ? " cluster (" : " clusters (") +
                       std::to_string(uint64_t(count) * l_.clusterBytes) + " bytes) that no entry reaches");
}

void FatScan::finish(ScanEngine& scan)
{
    const uint32_t last = l_.lastCluster;
    // Chains from their heads first (a lost cluster no other lost cluster
    // leads to), lowest first, a window of clusters at a time: the clusters
    // other lost clusters lead to are kept for one window at a time. Then
    // what is left: lost chains that loop. Claiming a lost chain's clusters
    // takes them out of the lost ones.
    for (uint64_t w = 0; w < lostInWindow_.size() && lostLeft_ != 0; ++w) {
        if (lostInWindow_[w] == 0) continue;
        // Clusters are numbered from 2, so the first window starts there. Its bits are still
        // counted from the window's own beginning, where cluster 2 is bit 2.
        const uint64_t from = std::max<uint64_t>(2, w * kWindow);
        const uint64_t to = std::min<uint64_t>(last, (w + 1) * kWindow - 1);
        ClusterBits pointed(kWindow);
        // The whole FAT is read for each window, because a cluster anywhere on the volume may lead
        // into it. The bounds on v also make sure that lost is asked only about real clusters.
        forEachEntry(scan.fat(), 2, last, [&](uint32_t c, uint32_t v) {
            if (v >= from && v <= to && v != 0 && v != values_.bad && !scan.claimed(c) && lost(scan, v))
                pointed.set(v - w * kWindow);
        });
        for (uint64_t head = from; head <= to && lostLeft_ != 0; ++head) {
            if (scan.stopped()) return;
            const uint32_t h = static_cast<uint32_t>(head);
            // A cluster inside a lost chain is pointed to and is passed over here, to be counted
            // from its head.
            if (!pointed.test(head - w * kWindow) && lost(scan, h)) reportLostChain(scan, h);
        }
    }
    // In a pure loop each cluster is pointed to, so none was a head. With 30 and 31 leading to
    // each other, the loop is entered at 30 and reported once, with 2 clusters.
    for (uint64_t head = 2; head <= last && lostLeft_ != 0; ++head) {
        if (scan.stopped()) return;
        if (lost(scan, static_cast<uint32_t>(head))) reportLostChain(scan, static_cast<uint32_t>(head));
    }
    if (l_.kind == kFat32 && !scan.stopped()) checkFat32Sectors(scan);
}

void FatScan::checkFat32Sectors(ScanEngine& scan)
{
    const SectorReader& read = scan.read();
    const format::BootSector boot(boot_);
    std::vector<uint8_t> sector(kSectorSize);
    const uint16_t backup = boot.backupBootSector32();
    // 0 and 0xFFFF both mean that the volume keeps no backup, which is no finding.
    if (backup != 0 && backup != 0xFFFF) {
        // The backup must lie in the reserved sectors before the first FAT. If it does not, the
        // wrong value is in the boot record, so the finding is put at sector 0.
        if (backup >= l_.fatStart)
            scan.atSector("backup-boot-differs", 0, "", "the backup boot sector's place lies in the FATs");
        else if (!read(backup, 1, sector.data()))
            scan.atSector("unreadable", backup, "", "the backup boot sector could not be read");
        else if (std::memcmp(sector.data(), boot_.data(), kSectorSize) != 0)
            scan.atSector("backup-boot-differs", backup, "", "the backup boot sector differs from the boot sector");
    }
    const uint16_t info = boot.fsInfoSector32();
    // An absent FSInfo sector, or a place for it inside the FATs, ends the check without a
    // finding.
    if (info == 0 || info == 0xFFFF || info >= l_.fatStart) return;
    if (!read(info, 1, sector.data())) {
        scan.atSector("unreadable", info, "", "the FSInfo sector could not be read");
        return;
    }
    const format::FsInfo fs(sector);
    // Without its signatures the sector may hold anything, so its count is not looked at.
    if (!fs.hasSignatures()) {
        scan.atSector("fsinfo-signature", info, "", "the FSInfo sector lacks its signatures");
        return;
    }
    const uint32_t free = scan.report().freeClusters;
    // FSInfo may say that its count is unknown, which is allowed. Any other value must equal the
    // free clusters counted in this scan, so this check has to follow the count.
    if (fs.freeCount() != format::fsinfo::kUnknown && fs.freeCount() != free)
        scan.atSector("fsinfo-free-count", info, "",
                      "FSInfo counts " + std::to_string(fs.freeCount()) + " free clusters, the FAT has " +
                          std::to_string(free));
}

}  // namespace

// Fails only when no check could be made: the boot record unreadable, its layout refused or memory
// lacking. Damage found on the volume is a success with findings in the report.
Result<ScanReport> ScanFatVolume(const SectorReader& read, uint64_t volumeSectors, const ScanControl& control)
{
    std::vector<uint8_t> boot(kSectorSize);
    if (volumeSectors == 0 || !read(0, 1, boot.data())) return Failure{"the boot record could not be read"};
    // Asked before ReadFatLayout, since an exFAT boot record does not describe itself in the FAT
    // fields.
    if (format::IsExfatBootSector(boot)) return ScanExfatVolume(read, volumeSectors, control);
    Result<FatLayout> layout = ReadFatLayout(boot, volumeSectors);
    if (!layout) return layout.failure();
    ScanReport report;
    report.layout = *layout;
    // Added before the engine runs, so it heads the list. A boot record that counts fewer sectors
    // than the volume holds is accepted.
    if (layout->fields.totalSectors > volumeSectors)
        report.findings.push_back({"volume-size", ScanFinding::Place::Sector, 0, "",
                                   "the boot record counts " + std::to_string(layout->fields.totalSectors) +
                                       " sectors, the volume holds " + std::to_string(volumeSectors)});
    FatScan format(*layout, boot);
    ScanEngine scan(read, layout->lastCluster, control, report);
    if (!scan.run(format)) return Failure{"there is not enough memory for the FAT"};
    return report;
}

std::optional<VolumePlace> VolumeOfItem(Program& program, const DiskItem& item)
{
    // A partition table and the Whole Disk view are no volume.
    if (item.kind == ExtendedPartition || item.kind == GptTable || item.kind == WholeDisk) return std::nullopt;
    if (item.kind == HardDisk) {
        // A hard disk is a volume only when its sector 0 is the boot record
        // of one written over the whole disk, as the tree decides it.
        BlockDevice* device = program.disk.deviceOf(item.drive);
        std::vector<uint8_t> sector(kSectorSize);
        if (!device || device->read(0, 1, sector.data()) != kSectorSize) return std::nullopt;
        if (!format::IsExfatBootSector(sector) && !format::IsWholeDiskVolume(sector, device->sectorCount()))
            return std::nullopt;
    }
    VolumePlace place;
    place.drive = item.drive;
    place.bootLba = item.baseLba;
    const uint64_t drive = DriveSectors(program.disk, item.drive);
    // Gives 0 for a volume that starts at or past the drive's end, where the unsigned subtraction
    // would wrap round to a huge size.
    const uint64_t left = drive > item.baseLba ? drive - item.baseLba : 0;
    // The size is cut to what the drive really has: on a drive of 1000000 sectors, a volume at
    // 2048 that claims 1200000 is given 997952.
    place.sectors = item.volumeSectors == kVolumeToDriveEnd ? left : std::min<uint64_t>(left, item.volumeSectors);
    return place;
}

SectorReader VolumeSectorReader(Program& program, const VolumePlace& place)
{
    // The device is read by absolute sector on either back-end: a check
    // reads every area of the volume, wherever the drive's geometry lets a
    // BIOS address reach.
    // The device is found here, on the caller's thread: a worker that
    // reads through the reader then never opens a handle itself.
    BlockDevice* device = program.disk.deviceOf(place.drive);
    return [device, place](uint64_t sector, uint32_t count, uint8_t* buffer) {
        // Written as a subtraction because sector + count could overflow. In a volume of 100
        // sectors, 2 sectors from 98 are read and 3 are refused, so a wrong cluster number cannot
        // lead into the next partition.
        if (!device || count == 0 || sector > place.sectors || count > place.sectors - sector) return false;
        // A short read counts as a failure. The reader holds a plain pointer to the device, which
        // must live as long as the reader does.
        return device->read(place.bootLba + sector, count, buffer) == uint64_t(count) * kSectorSize;
    };
}

// Gathers by value what the job needs, so the job does not have to touch the program again.
Result<ScanJobRequest> PrepareScan(Program& program, const DiskItem& item)
{
    std::optional<VolumePlace> place = VolumeOfItem(program, item);
    if (!place) return Failure{kScanNeedsVolume};
    return ScanJobRequest{item, *place, VolumeSectorReader(program, *place)};
}

Result<ScanReport> RunScan(const ScanJobRequest& request, std::stop_token stop, JobProgress& progress)
{
    ScanControl control;
    control.token = std::move(stop);
    // The callback refers to the caller's progress object, which is sound because the scan ends
    // before this function returns. The range is set with each call, since the total comes from
    // the scan itself.
    control.progress = [&progress](uint64_t done, uint64_t total) {
        progress.range(static_cast<int64_t>(total));
        progress.position(static_cast<int64_t>(done));
    };
    return ScanFatVolume(request.read, request.place.sectors, control);
}

Job<Result<ScanReport>> ScanJob(ScanJobRequest request)
{
    // The request is moved into the job because the job may run after this function has returned.
    return [request = std::move(request)](std::stop_token stop, JobProgress& progress) {
        return RunScan(request, std::move(stop), progress);
    };
}

void ShowFindingSector(Program& program, const DiskItem& volumeItem, const ScanReport& report,
                       const ScanFinding& finding)
{
    const FatLayout& l = report.layout;
    const uint64_t sector = report.sectorOf(finding);
    // relativeSector has 32 bits, so a larger sector cannot be shown. One past the volume's own
    // count is not shown either.
    if (sector >= l.fields.totalSectors || sector > UINT32_MAX) return;
    // A record of the volume's FAT item, as the tree makes it below the boot
    // record: the drive, the boot record's address and the volume's fields.
    DiskItem item{};
    item.drive = volumeItem.drive;
    item.cylinder = volumeItem.cylinder;
    item.head = volumeItem.head;
    item.sector = volumeItem.sector;
    item.baseLba = volumeItem.baseLba;
    item.volumeSectors = volumeItem.volumeSectors;
    item.int13Ext = volumeItem.int13Ext;
    item.kind = sector == 0 ? BootRecord : FatItemKind(l.kind);
    item.fatType = l.kind;
    item.heads = l.fields.heads;
    item.sectorsPerTrack = l.fields.sectorsPerTrack;
    item.reservedSectors = l.fields.reservedSectors;
    item.fatSectors = l.fields.sectorsPerFat;
    item.sectorsPerCluster = l.fields.sectorsPerCluster;
    item.totalSectors = l.fields.totalSectors;
    item.relativeSector = static_cast<uint32_t>(sector);
    item.sectorCount = 1;
    // Raw dumping is switched on before the selection changes, so the new selection is met with
    // that setting in place. The item is a local, and its address is good only during the call.
    program.checks.setChecked(kCmdRawSectorDumping, true);
    SelectionChanged(program, &item);
}

std::string FindingPlaceText(const ScanFinding& f)
{
    return std::string(f.place == ScanFinding::Place::Sector ? "sector " : "cluster ") + std::to_string(f.at);
}

// One line of five columns parted by tabs: kind, place, number, path and text. Tabs and line
// breaks inside the path or the text become spaces, as they would break the columns, and an empty
// path is written as a dash so that its column is not blank.
std::string FindingLine(const ScanFinding& f)
{
    auto clean = [](std::string s) {
        for (char& c : s)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        return s;
    };
    return f.kind + "\t" + (f.place == ScanFinding::Place::Sector ? "sector" : "cluster") + "\t" +
           std::to_string(f.at) + "\t" + (f.path.empty() ? std::string("-") : clean(f.path)) + "\t" + clean(f.text);
}

}  // namespace quarnel
