// Writes the seed corpus of each small-input fuzz target from volumes and
// disks the image builders make: fuzz_seeds OUTPUT_DIR writes
// OUTPUT_DIR/<target>/<name>. Each seed is a few sectors at most, laid out as
// its target reads its input (see the comment at the top of each target).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "imaging/imaging.h"

using namespace quarnel;
using namespace quarnel::imaging;

namespace {

// Builds small FAT volumes and partitioned disks in memory and cuts from them the inputs a fuzzer
// starts with. Each group of seeds puts one or two control bytes in front of its data, which may
// be raw sectors, partition table records or plain text. The boot, fat and dir groups share one
// list of volumes, while the others make their own material. Every seed goes through save, which
// puts it under g_out, so main sets that path before it calls a group.
std::filesystem::path g_out;

// Target and name together form the path, so two seeds of one target need different names. A write
// that fails ends the program with status 1, and the seeds saved before it stay on disk.
void save(const std::string& target, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(g_out / target);
    if (const std::optional<Failure> failure = WriteFileAtomically((g_out / target / name).string(), bytes)) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", failure->message.c_str());
        std::exit(1);
    }
}

// Both ends are clamped to the image, so a range that runs past it gives fewer bytes and one
// wholly outside gives none. For an image of 2000 bytes, first 2 and count 4 give bytes 1024 to
// 1999, which is 976 bytes.
Bytes sectors(const Bytes& image, uint64_t first, uint64_t count)
{
    uint64_t from = std::min<uint64_t>(first * 512, image.size());
    uint64_t to = std::min<uint64_t>((first + count) * 512, image.size());
    return Bytes(image.begin() + from, image.begin() + to);
}

// Low byte first, the order in which InputReader::u32 puts a number together: 0xFFFFFFF7 is stored
// as F7 FF FF FF.
void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Volumes with the things the parsers meet: long names, a deep directory,
// a fragmented file, a deleted file, a loop and a chain past the end.
FatVolume populated(FatFormat f)
{
    FatVolume v(f);
    v.file("README.TXT", "hello\r\n");
    v.file("Docs/A long file name with many parts.txt", std::string(1200, 't'));
    EntryOptions fragmented;
    fragmented.clusterStride = 2;
    // Lengths are counted in whole clusters so that they hold for any cluster size: with 4 sectors
    // a cluster this is 4 * 512 * 3 = 6144 bytes, three clusters. The loop and past-the-end files
    // below get two clusters each in the same way.
    v.file("FRAG.BIN", std::string(f.sectorsPerCluster * 512 * 3, 'f'), fragmented);
    v.file("GONE.TXT", "bye").remove("GONE.TXT");
    v.file("Deleted long name.txt", "x").remove("Deleted long name.txt");
    v.mkdir("Docs/Deeper/Deepest");
    v.file("LOOP.DAT", std::string(f.sectorsPerCluster * 512 * 2, 'l')).loopChain("LOOP.DAT");
    v.file("PAST.DAT", std::string(f.sectorsPerCluster * 512 * 2, 'p')).chainPastEnd("PAST.DAT");
    return v;
}

struct Named {
    const char* name;
    FatVolume volume;
};

// The names become the first part of seed file names, so they must differ from each other.
std::vector<Named> volumes()
{
    std::vector<Named> out;
    out.push_back({"floppy1440", populated(FatFormat::Floppy1440())});
    out.push_back({"floppy720", populated(FatFormat::Floppy720())});
    out.push_back({"fat12", populated(FatFormat::Fat12(4000, 4))});
    out.push_back({"fat16", populated(FatFormat::Fat16(8400, 2))});
    out.push_back({"fat32", populated(FatFormat::Fat32(1200, 1))});
    return out;
}

void bootSeeds(const std::vector<Named>& vs)
{
    for (const Named& n : vs) {
        const Bytes& img = n.volume.bytes();
        bool fat32 = n.volume.fatKind() == kFat32;
        // Flags: bit 0 hard disk, bits 1-3 the partition type (3: 0x0B), bit 3 all modes.
        uint8_t floppyFlags = 0x08;
        // The type index sits above bit 0: a 32-bit volume gives 0x01 | 3 << 1 = 0x07, the others
        // 0x01 | 2 << 1 = 0x05.
        uint8_t diskFlags = static_cast<uint8_t>(0x01 | (fat32 ? 3 << 1 : 2 << 1));
        save("boot", std::string(n.name) + "-floppy", cat({floppyFlags}, sectors(img, 0, 4)));
        save("boot", std::string(n.name) + "-disk", cat({diskFlags}, sectors(img, 0, 4)));
    }
    // Zero geometry and a huge FAT.
    FatVolume zero(FatFormat::Floppy720());
    zero.setBootField(FatVolume::BootField::SectorsPerCluster, 0);
    save("boot", "zero-cluster", cat({0}, sectors(zero.bytes(), 0, 1)));
    FatVolume huge(FatFormat::Floppy720());
    // Together the two fields claim 65535 * 255 = 16711425 sectors of FAT, while the seed carries
    // only the boot sector.
    huge.setBootField(FatVolume::BootField::SectorsPerFat16, 0xFFFF).setBootField(FatVolume::BootField::NumberOfFats, 255);
    save("boot", "huge-fat", cat({0}, sectors(huge.bytes(), 0, 1)));
}

// A seed is one byte with the FAT's kind in its low bits, four 32-bit numbers, then at most two
// sectors of the first FAT: 1 + 16 + 1024 = 1041 bytes at the longest.
void fatSeeds(const std::vector<Named>& vs)
{
    for (const Named& n : vs) {
        const FatVolume& v = n.volume;
        uint8_t kindIndex = v.fatKind() == kFat12 ? 0 : v.fatKind() == kFat16 ? 1 : 2;
        Bytes fat = sectors(v.bytes(), v.fatStart(0), std::min<uint32_t>(v.sectorsPerFat(), 2));
        for (const char* path : {"FRAG.BIN", "LOOP.DAT", "PAST.DAT", "Docs/A long file name with many parts.txt"}) {
            Bytes seed{static_cast<uint8_t>(0x80 | kindIndex)};
            put32(seed, v.firstCluster(path));
            put32(seed, v.lastCluster());
            put32(seed, 0xFFFFFFF7u);  // written as -9, bad
            put32(seed, v.firstCluster(path) + 1);
            // The stem drops folder and extension, so the long-named file in Docs gives
            // "fat12-A_long_file_name_with_many_parts" once its spaces are replaced.
            std::string name = std::string(n.name) + "-" + std::filesystem::path(path).stem().string();
            for (char& c : name) if (c == ' ') c = '_';
            save("fat", name, cat(seed, fat));
        }
    }
    // Bad clusters in a row for the skip.
    FatVolume bad(FatFormat::Floppy720());
    // Seven entries, 5 to 11, get the 12-bit bad cluster mark. At one and a half bytes each they
    // end at byte 17 of the FAT, so one sector holds the run. The first and last numbers of the
    // seed, 5 and 6, both lie inside it.
    for (uint32_t c = 5; c < 12; ++c) bad.setFatEntry(c, 0xFF7);
    Bytes seed{0x80};
    put32(seed, 5);
    put32(seed, bad.lastCluster());
    put32(seed, 0xFFFFFFFFu);
    put32(seed, 6);
    save("fat", "bad-run", cat(seed, sectors(bad.bytes(), bad.fatStart(0), 1)));
}

// Each seed is a template byte, a second byte and one directory sector, 514 bytes. Bit 2 of the
// template byte is set for the roots only, giving 4 or 6.
void dirSeeds(const std::vector<Named>& vs)
{
    for (const Named& n : vs) {
        const FatVolume& v = n.volume;
        // The root (fixed, or the first cluster of the 32-bit root) and Docs.
        uint32_t root = v.fatKind() == kFat32 ? v.clusterSector(v.format().rootCluster) : v.rootStart();
        uint8_t into = v.fatKind() == kFat32 ? 2 : 0;  // templates: 0 fixed root, 1 SUB, 2 FAT32 root
        save("dir", std::string(n.name) + "-root", cat({static_cast<uint8_t>(into | 4), 200}, sectors(v.bytes(), root, 1)));
        Bytes docs = sectors(v.bytes(), v.clusterSector(v.firstCluster("Docs")), 1);
        save("dir", std::string(n.name) + "-docs", cat({static_cast<uint8_t>(v.fatKind() == kFat32 ? 2 : 1), 13}, docs));
    }
}

void partitionSeeds()
{
    // A record per table: its sector number, then the last 66 bytes of it.
    auto seedOf = [](const DiskBuilder& d, uint8_t flags) {
        Bytes seed{flags};
        std::vector<uint32_t> tables{0};
        tables.insert(tables.end(), d.ebrs().begin(), d.ebrs().end());
        for (uint32_t lba : tables) {
            put32(seed, lba);
            Bytes s = d.image()->readBytes(lba, 1);
            // Bytes 446 to 511 are the four 16-byte entries and the two signature bytes, so a
            // record is 4 + 66 = 70 bytes. A disk with three extended tables gives 1 + 4 * 70 =
            // 281.
            seed.insert(seed.end(), s.begin() + 446, s.end());
        }
        return seed;
    };
    {
        DiskBuilder d(9 * DiskBuilder::kCylinder255x63);
        // The length stops the primary partition exactly where the extended one begins, at
        // cylinders(2). The extended one then takes the 7 cylinders left of the disk's 9.
        d.primary(0x06, 63, d.cylinders(2) - 63);
        d.extended(d.cylinders(2), d.cylinders(7)).logical(0x06, d.cylinders(2) - 63).logical(0x0B, d.cylinders(2) - 63).logical(0x01, d.cylinders(2) - 63);
        save("partition", "chain3", seedOf(d, 0x04));
        // linkBack changes the same disk in place, so each seed must be saved before the next
        // change, and the last one still carries this link too.
        d.linkBack(2, 0);
        save("partition", "loop-to-first", seedOf(d, 0x04));
        d.linkBack(1, 1);
        save("partition", "loop-to-self", seedOf(d, 0x04));
    }
    {
        DiskBuilder d(60000, 16, 63);
        d.primary(0x0C, 1, 1000).extended(2000, 50000, 0x0F);
        for (int i = 0; i < 6; ++i) d.logical(0x0E, 100, 0, 1);
        save("partition", "small-lba-chain", seedOf(d, 0x02));
    }
}

void pagesSeeds()
{
    // Whole small images: flags bit 0 floppy.
    {
        FatFormat f = FatFormat::Floppy720();
        f.totalSectors = 120;
        // One sector holds 341 whole 12-bit entries, more than the 120 sectors of this volume can
        // need, and 32 root entries fill two sectors.
        f.sectorsPerFat = 1;
        f.rootEntries = 32;
        FatVolume v(f);
        v.file("A.TXT", "a").file("Long name here.txt", std::string(700, 'n')).mkdir("SUB").file("SUB/B.TXT", "b");
        v.file("GONE.TXT", "g").remove("GONE.TXT");
        save("pages", "floppy-fat12", cat({0x01}, v.bytes()));
    }
    {
        // A 16-bit FAT: 4,100 clusters claimed, the first 60 sectors given.
        FatVolume v(FatFormat::Fat16(8400, 2));
        v.file("A.TXT", "a").mkdir("Dir with long name").file("Dir with long name/B.TXT", std::string(2000, 'b'));
        save("pages", "floppy-fat16-head", cat({0x01}, sectors(v.bytes(), 0, 60)));
    }
    {
        DiskBuilder d(128, 16, 63);
        FatFormat f = FatFormat::Fat32(126, 1);
        f.reservedSectors = 8;
        FatVolume v(f);
        v.file("A.TXT", "a").mkdir("SUB").file("SUB/Long name.txt", std::string(600, 'l'));
        // The partition runs from sector 1 to the disk's end, 1 + 127 = 128, and the volume of 126
        // sectors fits with one to spare.
        d.primary(0x0B, 1, 127, v);
        save("pages", "disk-fat32", cat({0x00}, d.bytes()));
    }
    {
        DiskBuilder d(100, 16, 63);
        // The extended partition ends with the disk at 50 + 50 = 100; two logical volumes of 20
        // leave 10 of its sectors for their tables.
        d.primary(0x06, 1, 40).extended(50, 50).logical(0x01, 20, 0, 1).logical(0x0B, 20, 0, 1);
        save("pages", "disk-chain", cat({0x00}, d.bytes()));
    }
}

void patternSeeds()
{
    // The length is stored in one byte, so a pattern must not exceed 255 bytes or the stored
    // length would wrap.
    auto seed = [](const std::string& pattern, uint8_t cut, const Bytes& dataBytes) {
        Bytes s{static_cast<uint8_t>(pattern.size()), cut};
        s.insert(s.end(), pattern.begin(), pattern.end());
        return cat(s, dataBytes);
    };
    Bytes text(300, ' ');
    std::string words = "The quick brown fox jumps over the lazy dog. README  TXT";
    // The copy does not check the buffer's size: the 56 characters end at 186, inside the 300.
    // "lazy dog" then starts at 165 and the only capital R at 175.
    std::copy(words.begin(), words.end(), text.begin() + 130);
    save("pattern", "text", seed("lazy dog", 0, text));
    save("pattern", "single", seed("R", 0, text));
    // The counted constructor is needed, as a string made from a literal would end at its first
    // zero byte. The pattern matches at 196 overlapping places, 200 - 5 + 1.
    save("pattern", "zeros", seed(std::string(5, '\0'), 3, Bytes(200, 0)));
    Bytes f6(256, 0xF6);
    // With the single E5 at 200 the pattern matches only at 198; earlier places agree on two bytes
    // and fail on the third.
    f6[200] = 0xE5;
    save("pattern", "f6-e5", seed("\xF6\xF6\xE5", 0, f6));
    save("pattern", "at-end", seed("dog", 60, text));
}

}  // namespace

// loop_fuzz: the flags byte (each volume, deleted entries off and on) and
// ten zero sectors, which leave the template's directories as made.
void loopSeeds()
{
    // Flags 3 and 7 are left out because the target takes the low two bits modulo 3, so 3 would
    // pick volume 0 again.
    for (uint8_t flags : {0, 1, 2, 4, 5, 6}) {
        Bytes seed(1 + 10 * 512, 0);
        seed[0] = flags;
        save("loop", "template-" + std::to_string(flags), seed);
    }
}

// Returns 2 for a wrong argument count, apart from the 1 that save exits with.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_DIR\n");
        return 2;
    }
    g_out = argv[1];
    std::vector<Named> vs = volumes();
    bootSeeds(vs);
    fatSeeds(vs);
    dirSeeds(vs);
    partitionSeeds();
    pagesSeeds();
    patternSeeds();
    loopSeeds();
    return 0;
}
