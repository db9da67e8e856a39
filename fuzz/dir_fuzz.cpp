// libFuzzer target: directory entries and long names. Input: a flags byte, a
// capacity byte, then up to 16 sectors of directory entries.
//
// JoinLongName is called for every entry (and past the last) into a heap
// buffer of exactly the capacity, so a write past it fails the address
// sanitizer; its count stays below the capacity and closes the text. Then
// the entries become a directory of a small volume made by the image
// builder: the fixed root of a 12-bit volume, a sub-directory of 16 clusters
// on it, or the cluster root of a 32-bit volume. The tree lists it, its
// directory page is built and every cell drawn, its entries are selected
// (files as cluster pages, directories listed in turn).
//
// max_len: 8194 (the two bytes and 16 sectors of entries)
#include <cstring>
#include <memory>

#include "format/directory.h"
#include "harness.h"
#include "tree/fat.h"
#include "volume/fat_directory.h"

using namespace quarnel;

namespace {

constexpr uint32_t kDirClusters = 16;  // the directory the input fills: 16 one-sector clusters

struct Template {
    std::shared_ptr<imaging::SectorImage> image;
    uint32_t directorySector;  // where the input's entries go
};

// A 12-bit volume: 256 root entries (16 sectors), SUB at clusters 2-17, a
// file and a directory further on for entries that point at them.
Template fat12(bool intoRoot)
{
    imaging::FatFormat f = imaging::FatFormat::Fat12(400, 1);
    f.rootEntries = 256;
    imaging::FatVolume v(f);
    imaging::EntryOptions at2;
    at2.firstCluster = 2;
    v.mkdir("SUB", at2);
    for (uint32_t c = 2; c < 2 + kDirClusters - 1; ++c) v.setFatEntry(c, c + 1);
    v.setFatEntry(2 + kDirClusters - 1, 0xFFF);
    imaging::EntryOptions later;
    later.firstCluster = 40;
    v.file("A long file name.txt", std::string(1500, 'a'), later);
    v.mkdir("DIR", later);
    v.file("DIR/INNER.TXT", "inner", later);
    return {imaging::SectorImage::fromBytes(v.bytes()), intoRoot ? v.rootStart() : v.clusterSector(2)};
}

// A 32-bit volume whose root is the chain 2-17.
Template fat32()
{
    imaging::FatFormat f = imaging::FatFormat::Fat32(600, 1);
    imaging::FatVolume v(f);
    for (uint32_t c = 2; c < 2 + kDirClusters - 1; ++c) v.setFatEntry(c, c + 1);
    v.setFatEntry(2 + kDirClusters - 1, 0x0FFFFFFF);
    imaging::EntryOptions later;
    later.firstCluster = 40;
    v.file("A long file name.txt", std::string(1500, 'a'), later);
    v.mkdir("DIR", later);
    return {imaging::SectorImage::fromBytes(v.bytes()), v.clusterSector(2)};
}

void joinEveryName(format::Bytes directory, std::size_t capacity)
{
    const std::size_t count = directory.size() / format::dir::kEntrySize;
    for (std::size_t entry = 0; entry <= count + 1; ++entry) {
        std::unique_ptr<char[]> text(new char[std::max<std::size_t>(capacity, 1)]);
        std::memset(text.get(), 'X', std::max<std::size_t>(capacity, 1));
        std::size_t n = JoinLongName(directory, entry, text.get(), capacity);
        if (capacity == 0) {
            FUZZ_CHECK(n == 0 && text[0] == 'X');  // nothing written
            continue;
        }
        FUZZ_CHECK(n < capacity);
        FUZZ_CHECK(text[n] == '\0');
        FUZZ_CHECK(std::strlen(text.get()) <= n);
        // 13 characters a part, parts only before the entry; a character
        // takes at most 3 bytes of UTF-8 (a pair of two takes 4).
        FUZZ_CHECK(n <= 3 * 13 * std::min(entry, count));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Template templates[3] = {fat12(true), fat12(false), fat32()};
    fuzz::InputReader in(data, size);
    uint8_t flags = in.u8();
    std::size_t capacity = in.u8();
    if (flags & 0x40) capacity += 256;
    std::span<const uint8_t> entries = in.bytes(kDirClusters * 512);
    // The buffer as the tree gets it: whole entries.
    format::Bytes whole = entries.first(entries.size() / 32 * 32);
    joinEveryName(whole, capacity);
    joinEveryName(whole, kItemTextSize);
    joinEveryName(entries, 14);  // a partial last entry is none

    const Template& t = templates[(flags & 3) % 3];
    auto image = std::make_shared<imaging::SectorImage>(*t.image);
    std::vector<uint8_t> sectors(kDirClusters * 512, 0);
    std::copy(entries.begin(), entries.end(), sectors.begin());
    image->write(t.directorySector, sectors);

    fuzz::Session s(image, /*floppy=*/true);
    fuzz::WalkLimits limits;
    limits.items = 40;
    limits.rows = 300;  // all 256 rows of the directory page
    limits.dumpRows = 2;
    limits.steps = 1;
    limits.fatPages = false;
    limits.allModes = (flags & 4) != 0;
    fuzz::Walk(s, limits);
    return 0;
}
