// The pages of an exFAT volume (see exfat_pages.h).
#include "pages/exfat_pages.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "pages/page_internal.h"
#include "tree/exfat.h"
#include "volume/exfat_clusters.h"

namespace quarnel {

using namespace pages_detail;

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

// The width counts the hex digits without the "0x", padded with zeros: hex(3, 4) gives "0x0003". A
// value needing more digits is printed whole, and 24 bytes hold the longest 64-bit one, 18
// characters and the terminator.
std::string hex(uint64_t v, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return text;
}

// The clusters of an item of the volume: its run, or its FAT chain; a bitmap
// or up-case table without a chain in the FAT is taken as the run its
// length needs.
std::optional<std::vector<uint32_t>> itemClusters(PageCore& program, const DiskItem& item, const ExfatVolume& v,
                                                  uint64_t runWhenUnchained)
{
    // The FAT comes from the opened volume. nullopt means there is none to walk, which callers
    // must tell apart from a list that is merely empty.
    std::shared_ptr<const Volume> volume = OpenExfatVolumeOf(program, item, v);
    if (!volume) return std::nullopt;
    std::vector<uint32_t> clusters =
        ExfatClusters(volume->fat(), item.startCluster, item.runClusters, v.lastCluster(), v.clusterCount);
    // A chain shorter than the caller needs is dropped, and the list is rebuilt with an empty FAT
    // as consecutive clusters from the start cluster. Passing 0 turns this off, since no size is
    // below 0.
    if (runWhenUnchained > clusters.size())
        clusters = ExfatClusters({}, item.startCluster, static_cast<uint32_t>(runWhenUnchained), v.lastCluster(),
                                 runWhenUnchained);
    return clusters;
}

// "1.00": the major and the minor revision.
std::string revisionText(uint16_t revision)
{
    // The high byte is the major number and the low byte the minor, both printed in decimal:
    // 0x0114 gives "1.20".
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", unsigned(revision >> 8), unsigned(revision & 0xFF));
    return text;
}

}  // namespace

void BuildExfatBootPage(PageCore& program, const DiskItem& item)
{
    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Field", 200);
    list->addColumn("Value", 150);
    list->addColumn("Meaning", 400);
    // Only the copy is moved to sector 0, where the volume is read from; the item keeps its own
    // sector for the info line at the end.
    DiskItem volume = item;
    volume.relativeSector = 0;
    std::optional<ExfatVolume> v = ReadExfatVolume(program, volume);
    if (!v) {
        SetMessage(program, "");
        return;
    }
    const format::ExfatBoot& b = v->boot;
    // A shift by 32 or more is undefined for a 32-bit value, and this one comes from the disk. A
    // shift of 9 gives 512; one of 40 is shown as 0 bytes.
    const unsigned sectorBytes = b.bytesPerSectorShift < 32 ? 1u << b.bytesPerSectorShift : 0;
    list->addTextRow({"File System Name", "EXFAT", "exFAT volume"});
    list->addTextRow({"Partition Offset", number(b.partitionOffset), "sector of the volume on its disk (0: not given)"});
    list->addTextRow({"Volume Length", number(b.volumeLength), "sectors of the volume"});
    list->addTextRow({"FAT Offset", number(b.fatOffset), "first sector of FAT 1"});
    list->addTextRow({"FAT Length", number(b.fatLength), "sectors of each FAT"});
    list->addTextRow({"Cluster Heap Offset", number(b.clusterHeapOffset), "first sector of cluster 2"});
    list->addTextRow({"Cluster Count", number(b.clusterCount), "clusters of the cluster heap"});
    list->addTextRow({"First Cluster of Root Directory", number(b.rootCluster), "where the root directory starts"});
    list->addTextRow({"Volume Serial Number", hex(b.serialNumber, 8), "the volume's serial number"});
    list->addTextRow({"File System Revision", revisionText(b.revision),
                      "exFAT revision (1.00 today)"});
    std::string flags;
    flags += (b.volumeFlags & format::exfat::kActiveFat) ? "FAT 2 active" : "FAT 1 active";
    flags += (b.volumeFlags & format::exfat::kVolumeDirty) ? ", dirty (not cleanly unmounted)" : ", clean";
    if (b.volumeFlags & format::exfat::kMediaFailure) flags += ", media failures reported";
    list->addTextRow({"Volume Flags", hex(b.volumeFlags, 4), flags});
    list->addTextRow({"Bytes per Sector Shift", number(b.bytesPerSectorShift), number(sectorBytes) + " bytes per sector"});
    list->addTextRow({"Sectors per Cluster Shift", number(b.sectorsPerClusterShift),
                      number(v->sectorsPerCluster) + " sectors, " + number(v->clusterBytes()) + " bytes per cluster"});
    list->addTextRow({"Number of FATs", number(b.numberOfFats), b.numberOfFats == 2 ? "two FATs (TexFAT)" : "one FAT"});
    list->addTextRow({"Drive Select", hex(b.driveSelect, 2), "BIOS drive number for int 13h"});
    list->addTextRow({"Percent in Use", number(b.percentInUse),
                      b.percentInUse == 0xFF ? "not known" : "percent of the clusters in use"});
    list->addTextRow({"Boot Signature", hex(b.signature, 4), b.signature == 0xAA55 ? "valid" : "not 0xAA55"});
    const format::ExfatRegionCheck& c = v->check;
    list->addTextRow({"Boot Checksum", c.mainChecksumOk ? "matches" : "does not match", "sector 11 against sectors 0-10"});
    list->addTextRow({"Backup Boot Checksum", c.backupChecksumOk ? "matches" : "does not match",
                      "sector 23 against sectors 12-22"});
    list->addTextRow({"Backup Boot Region", c.backupEqualsMain ? "equal" : "differs", "sectors 12-23 against 0-11"});
    list->addTextRow({"Fields Shown", c.usedBackup ? "backup region" : "main region",
                      c.usedBackup ? "the main boot region is damaged" : ""});
    const std::vector<std::string> findings = ExfatRegionFindings(c);
    // The message line has room for one finding, so the first is shown; an empty text clears the
    // line when there are none.
    SetMessage(program, findings.empty() ? std::string() : findings.front());
    SetInfo(program, SectorNumberText(item.relativeSector));
}

// Turns the bitmap into one row per stretch of neighbouring clusters in the same state. Clusters
// whose bits could not be read get a row of their own instead of counting as free.
void BuildExfatBitmapPage(PageCore& program, const DiskItem& item)
{
    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Clusters", 200);
    list->addColumn("Count", 100);
    list->addColumn("State", 100);
    std::optional<ExfatVolume> v = ReadExfatVolume(program, item);
    if (!v) return;
    // One bit per cluster, rounded up to whole bytes: 10 clusters need 2 bytes. Widening to 64
    // bits first keeps the + 7 from wrapping for a count near the 32-bit limit.
    const uint64_t bytes = (uint64_t(v->clusterCount) + 7) / 8;
    std::optional<std::vector<uint32_t>> clusters = itemClusters(program, item, *v, ExfatClustersFor(bytes, *v));
    if (!clusters) return;
    std::vector<uint8_t> bitmap;
    // A partly failed read still gives a page from the bytes that arrived; only a read that gave
    // nothing ends it here.
    if (!ReadExfatClusters(program, item, *v, *clusters, bitmap, "Allocation Bitmap not fully accessible!") &&
        bitmap.empty())
        return;
    // Cluster 2 owns bit 0, and bits count from the low end of each byte: cluster 11 is bit 9, so
    // byte 1, bit 1. The argument must be at least 2, or the subtraction wraps.
    auto inUse = [&](uint32_t c) {
        const uint64_t bit = c - 2;
        return bit / 8 < bitmap.size() && (bitmap[bit / 8] >> (bit % 8)) & 1;
    };
    uint64_t used = 0;
    // The bitmap may hold more bits than there are clusters, as it is read in whole clusters, or
    // fewer after a failed read. The smaller number bounds the loop.
    const uint64_t known = std::min<uint64_t>(v->clusterCount, uint64_t(bitmap.size()) * 8);
    // i is the first index of a stretch and j the one past its end, so the row names clusters i +
    // 2 to j + 1. Bits 1 1 1 0 0 give "2-4", 3, in use, then "5-6", 2, free. j starts at i + 1, so
    // each pass advances.
    for (uint64_t i = 0; i < known;) {
        const bool state = inUse(static_cast<uint32_t>(i + 2));
        uint64_t j = i + 1;
        while (j < known && inUse(static_cast<uint32_t>(j + 2)) == state) ++j;
        if (state) used += j - i;
        list->addTextRow({number(i + 2) + "-" + number(j + 1), number(j - i), state ? "in use" : "free"});
        i = j;
    }
    // With 100 clusters and 8 bytes read, known is 64 and this row is "66-101" with a count of 36.
    // The cast keeps the + 1 from wrapping.
    if (known < v->clusterCount)
        list->addTextRow({number(known + 2) + "-" + number(uint64_t(v->clusterCount) + 1),
                          number(v->clusterCount - known), "not read"});
    SetMessage(program, "");
    SetInfo(program, number(used) + " of " + number(v->clusterCount) + " clusters in use");
}

// Shows the first cluster and leaves in PageState what Previous and Next need to reach the others:
// the chain, the index, the buffer and the base item.
void BuildExfatClusterPage(PageCore& program, const DiskItem& item)
{
    PageState& pages = program.pages;
    SetMessage(program, "Wait....");
    ResetList(program);
    AddDumpColumns(program, 85);
    std::optional<ExfatVolume> v = ReadExfatVolume(program, item);
    if (!v) return;
    // 0 asks for no fallback run: the page shows just the clusters that the item's run or chain
    // gives.
    std::optional<std::vector<uint32_t>> clusters = itemClusters(program, item, *v, 0);
    if (!clusters || clusters->empty()) {
        SetMessage(program, "");
        return;  // an empty file, or a first cluster outside the heap
    }
    pages.ClusterChain = std::move(*clusters);
    pages.PageSectorsPerCluster = v->sectorsPerCluster;
    pages.PageIndex = 0;
    if (!AllocatePageBuffer(program, v->clusterBytes(), item.drive, "Fatal Error!  Not able to allocate a Buffer!")) {
        // Swapping with an empty vector gives the chain's memory back, which clear() need not do.
        std::vector<uint32_t>().swap(pages.ClusterChain);
        return;
    }
    // Set only once the chain and the buffer exist, because stepping takes this mode as leave to
    // walk ClusterChain.
    pages.PageMode = PageCluster;
    pages.PageItem = item;
    // The base is the start of the cluster heap, not the item's own sector. PagePositionItem is
    // given nothing but the page state, so the base, the cluster size, the chain and the index
    // must be set before it is called.
    pages.PageItem.relativeSector = v->boot.clusterHeapOffset;
    pages.PageItem.sectorsPerCluster = static_cast<uint16_t>(v->sectorsPerCluster);
    std::optional<DiskItem> cluster = PagePositionItem(pages);
    // A failed read is told but does not end the page: the rows are still added, and Next can step
    // past the bad cluster.
    if (!cluster || !ReadSectors(program.disk, *cluster, pages.PageBuffer.data())) Tell(program, "Cluster not accessible!");
    AddNumberedRows(program, uint64_t(kDumpRowsPerSector) * v->sectorsPerCluster);
    SetInfo(program, ClusterNumberText(pages.ClusterChain[0], cluster ? cluster->relativeSector : 0));
    SetMessage(program, "");
    pages.PreviousAllowed = false;
    // A chain of one cluster has nowhere to go; step() keeps both flags up to date after each
    // move.
    pages.NextAllowed = pages.ClusterChain.size() > 1;
}

// Decodes the whole directory once into PageState::ExfatRows. The list's rows carry just an index
// into it, and AppendExfatDirectoryCell makes the text of each cell from that.
void BuildExfatDirectoryPage(PageCore& program, const DiskItem& item)
{
    PageState& pages = program.pages;
    SetMessage(program, "Wait....");
    // The previous directory's entries are released before the new one is read, so the two are not
    // held in memory together.
    std::vector<format::ExfatEntrySet>().swap(pages.ExfatRows);
    std::vector<uint8_t>().swap(pages.ExfatHashOk);
    std::optional<ExfatVolume> v = ReadExfatVolume(program, item);
    if (!v) return;
    std::vector<uint32_t> clusters;
    std::optional<std::vector<uint8_t>> entries = ReadExfatDirectory(program, item, *v, &clusters);
    if (!entries) return;
    // The name hash is computed over the up-cased name, so the volume's own table is needed to
    // check it.
    const format::ExfatUpcase upcase = ReadExfatUpcase(program, item, *v);

    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Name", 200);
    list->addColumn("Attributes", 75);
    list->addColumn("Size", 90);
    list->addColumn("Valid Data Length", 90);
    list->addColumn("First Cluster", 85);
    list->addColumn("NoFatChain", 70);
    list->addColumn("Created", 235);
    list->addColumn("Modified", 235);
    list->addColumn("Accessed", 235);
    list->addColumn("Set Checksum", 90);
    list->addColumn("Name Hash", 90);
    pages.PageMode = PageExfatDirectory;
    pages.PageItem = item;
    pages.PageItem.relativeSector = v->boot.clusterHeapOffset;
    pages.PageItem.sectorsPerCluster = static_cast<uint16_t>(v->sectorsPerCluster);
    // Decoding, hashing and adding rows all grow with the directory, so one handler covers them;
    // running out of memory drops the decoded sets and tells the user.
    try {
        pages.ExfatRows = format::DecodeExfatDirectory(*entries);
        pages.ExfatHashOk.reserve(pages.ExfatRows.size());
        // One verdict is stored per entry set, in the same order, so a row index fits both
        // vectors. Sets that are not files get false, which is never shown because their hash cell
        // stays blank.
        for (const format::ExfatEntrySet& s : pages.ExfatRows)
            pages.ExfatHashOk.push_back(s.kind == format::ExfatEntrySet::Kind::File &&
                                        format::ExfatNameHash(s.nameUnits, upcase) == s.nameHash);
        std::vector<uint32_t> rowData(pages.ExfatRows.size());
        for (std::size_t i = 0; i < rowData.size(); ++i) rowData[i] = static_cast<uint32_t>(i);
        if (!rowData.empty()) list->addDataRows(rowData);
    } catch (const std::bad_alloc&) {
        std::vector<format::ExfatEntrySet>().swap(pages.ExfatRows);
        Tell(program, "Unable to allocate memory");
    }
    SetMessage(program, "");
    // The heap starts with cluster 2, hence the - 2: with the heap at sector 4096 and 8 sectors
    // per cluster, cluster 5 starts at 4096 + 3 * 8 = 4120. The product is taken in 64 bits.
    if (!clusters.empty())
        SetInfo(program, ClusterNumberText(clusters[0], static_cast<uint32_t>(
                                                            v->boot.clusterHeapOffset +
                                                            uint64_t(clusters[0] - 2) * v->sectorsPerCluster)));
}

void AppendExfatDirectoryCell(std::string& out, const PageState& pages, uint32_t row, int column)
{
    // ExfatRows is emptied before another directory is read and when memory runs out, so an index
    // may lie past its end; such a cell stays blank.
    if (row >= pages.ExfatRows.size()) return;
    const format::ExfatEntrySet& s = pages.ExfatRows[row];
    const bool file = s.kind == format::ExfatEntrySet::Kind::File;
    // The bitmap and the up-case table have a length and a first cluster but none of a file's
    // other fields, so they fill the size and first cluster columns and leave those others blank.
    const bool clustered = file || s.kind == format::ExfatEntrySet::Kind::Bitmap ||
                           s.kind == format::ExfatEntrySet::Kind::Upcase;
    switch (column) {
    case kExfatName:
        out += s.diskName;
        if (s.nameCut) out += " (name cut: the set holds fewer characters than its length)";
        break;
    case kExfatAttributes:
        if (!file) break;
        if (s.attributes & format::exfat::kReadOnly) out += 'R';
        if (s.attributes & format::exfat::kHidden) out += 'H';
        if (s.attributes & format::exfat::kSystem) out += 'S';
        if (s.attributes & format::exfat::kArchive) out += 'A';
        if (s.attributes & format::exfat::kDirectory) out += 'D';
        // Follows the letters directly: a deleted file with only the archive bit reads
        // "A-Deleted".
        if (s.deleted) out += "-Deleted";
        break;
    case kExfatSize:
        if (clustered) out += std::to_string(s.dataLength);
        break;
    case kExfatValidDataLength:
        if (file) out += std::to_string(s.validDataLength);
        break;
    case kExfatFirstCluster:
        if (clustered) AppendHex8(out, s.firstCluster);
        break;
    case kExfatNoFatChain:
        if (file) out += s.noFatChain() ? "Yes" : "No";
        break;
    case kExfatCreated:
        if (file) out += format::ExfatTimeText(s.created);
        break;
    case kExfatModified:
        if (file) out += format::ExfatTimeText(s.modified);
        break;
    case kExfatAccessed:
        if (file) out += format::ExfatTimeText(s.accessed);
        break;
    case kExfatSetChecksum:
        if (file) out += s.checksumOk ? "matches" : "does not match";
        break;
    case kExfatNameHash:
        // Uses the verdict stored when the page was built, so drawing needs no up-case table. The
        // size test guards the index, and a missing verdict reads as a mismatch.
        if (file) out += row < pages.ExfatHashOk.size() && pages.ExfatHashOk[row] ? "matches" : "does not match";
        break;
    default: break;
    }
}

}  // namespace quarnel
