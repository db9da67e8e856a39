// The directory pages: the entries of a root directory or of a directory
// stored in clusters, one row per entry, deleted entries included. The
// whole directory is read at once and listed in one pass; each row carries
// the index of its DirectoryRow record.
#include <algorithm>
#include <cstring>
#include <new>

#include "format/directory.h"
#include "pages/page_internal.h"
#include "tree/fat.h"
#include "volume/fat_directory.h"

namespace quarnel {

using namespace pages_detail;

namespace {

void addDirectoryColumns(PageCore& program)
{
    ui::ListPane* list = program.port.list;
    list->addColumn("MS-DOS Name", 100);
    list->addColumn("Long File Name", 200);
    list->addColumn("Starting Cluster", 100);
    list->addColumn("Attributes", 75);
    list->addColumn("Size", 75);
    list->addColumn("Modified Date", 125);
    list->addColumn("Created Date", 125);
    list->addColumn("Accessed Date", 125);
}

// Lists the entries of the first `sectors` sectors of the page buffer.
void listEntries(PageCore& program, uint64_t sectors, bool skipDots, bool fat32)
{
    PageState& pages = program.pages;
    std::vector<DirectoryRow>().swap(pages.DirectoryRows);
    std::string().swap(pages.DirectoryLongNames);
    uint64_t entries = std::min<uint64_t>(sectors * (kSectorSize / format::dir::kEntrySize),
                                          pages.PageBuffer.size() / format::dir::kEntrySize);
    const uint8_t* dir = pages.PageBuffer.data();
    format::Bytes directory(dir, pages.PageBuffer.size());

    // Only entries before the end mark are listed: count them first, so the
    // record block is taken once at its final size.
    uint64_t listed = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        format::DirectoryEntry e = format::DirectoryEntry::At(directory, static_cast<std::size_t>(i));
        if (e.isLongNamePart()) continue;
        if (e.isEnd()) break;
        ++listed;
    }
    std::vector<uint32_t> rowData;
    try {
        pages.DirectoryRows.reserve(static_cast<std::size_t>(listed));
        rowData.reserve(static_cast<std::size_t>(listed));
    } catch (const std::bad_alloc&) {
        std::vector<DirectoryRow>().swap(pages.DirectoryRows);
        Tell(program, "Unable to allocate memory");
        return;
    }

    // A long name of 255 characters takes up to 765 bytes of UTF-8; the
    // cell shows at most kItemTextSize - 1 characters of it.
    char longName[4 * kItemTextSize];
    for (uint64_t i = 0; i < entries; ++i) {
        format::DirectoryEntry e = format::DirectoryEntry::At(directory, static_cast<std::size_t>(i));
        if (e.isLongNamePart()) continue;  // a long-name slot
        if (e.isEnd()) break;              // the directory ends here
        if (skipDots && e.isDirectory() && e.isDotEntry()) continue;
        DirectoryRow row;
        format::Bytes name = e.name(), extension = e.extension();
        std::memcpy(row.name, name.data(), name.size());
        row.name[8] = '.';
        std::memcpy(row.name + 9, extension.data(), extension.size());
        row.name[12] = 0;
        row.attributes = e.attributes();
        row.creationDate = e.createDate();
        row.accessDate = e.accessDate();
        row.writeTime = e.writeTime();
        row.writeDate = e.writeDate();
        // FAT12 and FAT16 volumes have no high word: whatever the entry holds
        // there is not part of the cluster number.
        uint32_t startCluster = e.startCluster();
        row.startCluster = fat32 ? startCluster : startCluster & 0xFFFFu;
        row.size = e.fileSize();
        row.entryIndex = static_cast<uint32_t>(i);
        // The first entry of the buffer has no long name, whatever lies
        // before it on the disk; a long name is cut to the text buffer.
        // The name shown is the joined text up to its first 0; the count the
        // join returns takes in the 0s it copied too.
        longName[0] = '\0';
        if (i > 0) JoinLongName(directory, static_cast<std::size_t>(i), longName, sizeof longName);
        std::size_t length = std::strlen(longName);
        for (std::size_t at = 0, characters = 0; at < length; ++at) {
            if ((static_cast<uint8_t>(longName[at]) & 0xC0) == 0x80) continue;  // inside a character
            if (characters++ == kItemTextSize - 1) {
                length = at;
                break;
            }
        }
        if (length) {
            try {
                row.longNameOffset = static_cast<uint32_t>(pages.DirectoryLongNames.size());
                row.longNameLength = static_cast<uint16_t>(length);
                pages.DirectoryLongNames.append(longName, length);
            } catch (const std::bad_alloc&) {
                row.longNameLength = 0;
            }
        }
        rowData.push_back(static_cast<uint32_t>(pages.DirectoryRows.size()));
        pages.DirectoryRows.push_back(row);
    }
    if (!rowData.empty()) program.port.list->addDataRows(rowData);
}

// Reads the clusters of the chain into consecutive parts of the page buffer,
// stopping at the first cluster that cannot be read: its part holds what the
// read left there, the parts after it stay zero, and "Not able to fully load
// the sub-directory" is shown. Clusters that follow each other on the disk
// are read in one transfer; a run that fails is read again cluster by
// cluster, so the stop falls where it would one at a time.
// The runs are kept for large directories: the directory of 65,536 entries
// in 4,096 one-sector clusters of bench/bench_pages.cpp (BM_ListDirectory)
// lists in 1.6 ms with them and in 6.3 ms one cluster at a time, from the
// page cache; on a real drive every transfer is a command of its own, and
// the gap grows.
bool readClusters(PageCore& program, const DiskItem& item, const std::vector<uint32_t>& chain)
{
    PageState& pages = program.pages;
    uint32_t perCluster = item.sectorsPerCluster;
    uint64_t clusterBytes = uint64_t(perCluster) * kSectorSize;
    auto readRun = [&](std::size_t first, std::size_t count) {
        DiskItem run = item;
        run.relativeSector = item.relativeSector + (chain[first] - 2) * perCluster;
        run.sectorCount = static_cast<uint32_t>(count * perCluster);
        return ReadSectors(program.disk, run, pages.PageBuffer.data() + first * clusterBytes) != 0;
    };
    auto fail = [&] {
        Tell(program, "Not able to fully load the sub-directory");
        return false;
    };
    // Runs are kept to 1 MiB, so a failure costs little to read again.
    std::size_t maxRun = std::max<std::size_t>(1, (1u << 20) / std::max<uint64_t>(clusterBytes, 1));
    for (std::size_t i = 0; i < chain.size();) {
        std::size_t n = 1;
        while (i + n < chain.size() && n < maxRun && chain[i + n] == chain[i + n - 1] + 1) ++n;
        if (readRun(i, n)) {
            i += n;
            continue;
        }
        if (n > 1) {
            std::memset(pages.PageBuffer.data() + i * clusterBytes, 0, n * clusterBytes);
            for (std::size_t k = i; k < i + n; ++k)
                if (!readRun(k, 1)) return fail();
            i += n;  // every cluster of the run was read alone after all
            continue;
        }
        return fail();
    }
    return true;
}

}  // namespace

void BuildRootDirectoryPage(PageCore& program, const DiskItem& item)
{
    PageState& pages = program.pages;
    ResetList(program);
    pages.PageMode = PageDirectory;
    addDirectoryColumns(program);
    uint64_t bytes = uint64_t(item.sectorCount) * kSectorSize;
    if (pages.PageBuffer.size() != bytes &&
        !AllocatePageBuffer(program, bytes, item.drive, "Fatal Error!  Not able to allocate a buffer of memory!")) {
        pages.PageMode = PageNone;
        return;
    }
    if (!ReadSectors(program.disk, item, pages.PageBuffer.data()))
        Tell(program, "Root Directory not fully accessible!");
    listEntries(program, item.sectorCount, false, item.fatType == kFat32);
    SetInfo(program, SectorNumberText(item.relativeSector));
}

void BuildSubDirectoryPage(PageCore& program, const DiskItem& item)
{
    PageState& pages = program.pages;
    std::optional<PageFat> table = LoadPageFat(program, item);
    if (!table) return;
    uint32_t length = table->fat.chainLength(item.startCluster);
    if (length == 0) return;

    std::vector<uint32_t> chain;
    try {
        chain.resize(length);
    } catch (const std::bad_alloc&) {
        Tell(program, "Fatal Error!  Not able to allocate a buffer for FAT Entries!");
        return;
    }
    table->fat.chainClusters(item.startCluster, chain.data(), length);

    uint32_t perCluster = item.sectorsPerCluster;
    uint64_t sectors = uint64_t(length) * perCluster;
    if (!AllocatePageBuffer(program, sectors * kSectorSize, item.drive, "Fatal Error!  Not able to allocate a buffer!"))
        return;
    readClusters(program, item, chain);  // a directory read in part is listed as far as it was read

    SetMessage(program, "Wait....");
    ResetList(program);
    pages.PageMode = PageDirectory;
    addDirectoryColumns(program);
    listEntries(program, sectors, true, item.fatType == kFat32);
    SetMessage(program, "");
    SetInfo(program, ClusterNumberText(chain[0], item.relativeSector + (chain[0] - 2) * perCluster));
}

}  // namespace quarnel
