// An exFAT card image for the tests of the writers: formatted by
// mkfs.exfat (exfatprogs) on a plain file, then changed byte by byte where
// the exFAT layout places things, read here straight from the boot sector:
// a file set added to a directory (chained in the FAT or a NoFatChain run,
// its clusters filled and marked in the bitmap), deleted as a driver
// deletes it, a boot-sector field changed in both regions with the boot
// checksums sealed again. The checksums are computed here, not by the code
// under test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {

class ExfatCard {
public:
    using Bytes = std::vector<uint8_t>;

    // A volume of `sectors` 512-byte sectors made by mkfs.exfat with the
    // options; empty() when mkfs.exfat is missing or fails.
    static ExfatCard Format(uint64_t sectors, const std::string& options = "")
    {
        namespace fs = std::filesystem;
        static int made = 0;
        const fs::path p = fs::temp_directory_path() /
                           ("quarnel-exfat-card-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + ".img");
        { std::ofstream(p, std::ios::binary).close(); }
        fs::resize_file(p, sectors * 512);
        ExfatCard card;
        const int st = std::system(("mkfs.exfat " + options + " '" + p.string() + "' >/dev/null 2>&1").c_str());
        if (st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            std::ifstream f(p, std::ios::binary);
            card.b.resize(sectors * 512);
            f.read(reinterpret_cast<char*>(card.b.data()), std::streamsize(card.b.size()));
        }
        std::error_code ec;
        fs::remove(p, ec);
        return card;
    }
    bool empty() const { return b.empty(); }

    Bytes b;

    static uint64_t Get(const Bytes& b, uint64_t at, int n)
    {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
        return v;
    }
    static void Put(Bytes& b, uint64_t at, int n, uint64_t v)
    {
        for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }

    uint64_t boot(uint64_t off, int n) const { return Get(b, off, n); }
    uint32_t fatOffset() const { return uint32_t(boot(80, 4)); }
    uint32_t fatLength() const { return uint32_t(boot(84, 4)); }
    uint32_t heap() const { return uint32_t(boot(88, 4)); }
    uint32_t count() const { return uint32_t(boot(92, 4)); }
    uint32_t root() const { return uint32_t(boot(96, 4)); }
    uint32_t perCluster() const { return 1u << b[109]; }
    uint64_t clusterBytes() const { return uint64_t(perCluster()) * 512; }
    uint64_t clusterSector(uint32_t c) const { return heap() + uint64_t(c - 2) * perCluster(); }
    uint64_t cluster(uint32_t c) const { return clusterSector(c) * 512; }
    uint64_t fat(uint32_t c) const { return uint64_t(fatOffset()) * 512 + 4ull * c; }

    // The byte offset of the root's first entry of `type` (0 when none).
    uint64_t rootEntry(uint8_t type) const
    {
        for (uint64_t e = cluster(root()); e < cluster(root()) + clusterBytes(); e += 32)
            if (b[e] == type) return e;
        return 0;
    }
    uint32_t bitmapCluster() const { return uint32_t(Get(b, rootEntry(0x81) + 20, 4)); }
    uint32_t upcaseCluster() const { return uint32_t(Get(b, rootEntry(0x82) + 20, 4)); }
    bool used(uint32_t c) const { return b[cluster(bitmapCluster()) + (c - 2) / 8] >> ((c - 2) % 8) & 1; }
    void mark(uint32_t c, bool on)
    {
        uint8_t& byte = b[cluster(bitmapCluster()) + (c - 2) / 8];
        byte = on ? byte | uint8_t(1u << ((c - 2) % 8)) : byte & uint8_t(~(1u << ((c - 2) % 8)));
    }

    // A file (or folder) set in the directory at cluster dir, its clusters
    // the first free ones from cluster `from` on, consecutive; returns the
    // byte offset of its file entry. Names up to 30 ASCII characters.
    uint64_t add(uint32_t dir, const std::string& name, uint64_t size, bool folder = false, bool noFatChain = false,
                 uint32_t from = 2)
    {
        const uint64_t want = std::max<uint64_t>(1, (size + clusterBytes() - 1) / clusterBytes());
        uint32_t first = from;
        while (first < count() + 2 && used(first)) ++first;
        for (uint64_t k = 0; k < want; ++k) {
            const uint32_t c = uint32_t(first + k);
            mark(c, true);
            if (!noFatChain) Put(b, fat(c), 4, k + 1 < want ? c + 1 : 0xFFFFFFFFu);
            std::fill_n(b.begin() + long(cluster(c)), clusterBytes(), folder ? 0 : uint8_t('a' + k % 26));
        }
        const int names = int((name.size() + 14) / 15);
        uint64_t e = 0;
        for (uint64_t at = cluster(dir); at + 32u * (2 + names) <= cluster(dir) + clusterBytes() && !e; at += 32) {
            bool free = true;
            for (int k = 0; k < 2 + names && free; ++k) free = b[at + 32u * k] < 0x80;
            if (free) e = at;
        }
        Bytes set(32u * (2 + names), 0);
        set[0] = 0x85;
        set[1] = uint8_t(1 + names);
        Put(set, 4, 2, folder ? 0x10 : 0x20);
        Put(set, 8, 4, 0x5A8F6B20), Put(set, 12, 4, 0x5A8F6B20), Put(set, 16, 4, 0x5A8F6B20);
        set[32] = 0xC0;
        set[33] = noFatChain ? 0x03 : 0x01;
        set[35] = uint8_t(name.size());
        uint16_t hash = 0;
        for (char ch : name) {
            const uint16_t u = uint16_t(std::toupper(uint8_t(ch)));
            hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u & 0xFF));
            hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u >> 8));
        }
        Put(set, 36, 2, hash);
        const uint64_t length = folder ? clusterBytes() : size;
        Put(set, 40, 8, length);
        Put(set, 52, 4, first);
        Put(set, 56, 8, length);
        for (int k = 0; k < names; ++k) set[64 + 32 * k] = 0xC1;
        for (std::size_t i = 0; i < name.size(); ++i) Put(set, 64 + 32 * (i / 15) + 2 + 2 * (i % 15), 2, uint8_t(name[i]));
        std::copy(set.begin(), set.end(), b.begin() + long(e));
        seal(e);
        return e;
    }
    uint32_t firstCluster(uint64_t set) const { return uint32_t(Get(b, set + 32 + 20, 4)); }
    uint64_t dataLength(uint64_t set) const { return Get(b, set + 32 + 24, 8); }
    // The cluster of the directory that holds the set at e.
    uint32_t dirClusterOf(uint64_t set) const { return uint32_t((set / 512 - heap()) / perCluster() + 2); }

    // Deletes the set as a driver does: the InUse bits and the bitmap's bits
    // of its clusters cleared, its FAT chain left.
    void remove(uint64_t e)
    {
        const uint64_t n = std::max<uint64_t>(1, (dataLength(e) + clusterBytes() - 1) / clusterBytes());
        for (uint64_t k = 0; k < n; ++k) mark(uint32_t(firstCluster(e) + k), false);
        for (int k = 0; k <= b[e + 1]; ++k) b[e + 32u * k] &= 0x7F;
    }
    bool inUse(uint64_t set) const { return (b[set] & 0x80) != 0; }

    // The set checksum of the set at e, over its entries, bytes 2-3 left out.
    void seal(uint64_t e)
    {
        const std::size_t n = 32u * (1 + b[e + 1]);
        uint16_t c = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (i != 2 && i != 3) c = uint16_t(((c & 1) ? 0x8000 : 0) + (c >> 1) + b[e + i]);
        Put(b, e + 2, 2, c);
    }
    bool sealed(uint64_t e) const
    {
        const std::size_t n = 32u * (1 + b[e + 1]);
        uint16_t c = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (i != 2 && i != 3) c = uint16_t(((c & 1) ? 0x8000 : 0) + (c >> 1) + b[e + i]);
        return Get(b, e + 2, 2) == c;
    }

    // A root entry's field (the bitmap's first cluster, its length).
    void rootField(uint8_t type, uint64_t off, int n, uint64_t v) { Put(b, rootEntry(type) + off, n, v); }

    // A boot-sector field in both regions, then both boot checksums.
    void bootField(uint64_t off, int n, uint64_t v)
    {
        Put(b, off, n, v);
        Put(b, 12 * 512 + off, n, v);
        for (uint64_t region : {0u, 12u}) {
            uint32_t c = 0;
            for (uint64_t i = 0; i < 11 * 512; ++i) {
                if (i == 106 || i == 107 || i == 112) continue;
                c = ((c & 1) ? 0x80000000u : 0) + (c >> 1) + b[region * 512 + i];
            }
            for (uint64_t i = 0; i < 512; i += 4) Put(b, (region + 11) * 512 + i, 4, c);
        }
    }
};

}  // namespace quarnel::test
