/*
 * Builds floppy and hard disk images in memory for robustness tests: FAT volumes holding a few
 * known files, then damaged in a chosen way or cut short. FamilyImages picks a family by name; the
 * family function lists its cases, and FloppyImage, DiskImage, TableImage or Fat32Image turns a
 * case into an Image. Damage to a volume runs after its files exist and before a DiskBuilder
 * places it, so it can look up entries and clusters by path. Damage to partition tables runs last,
 * on the assembled disk. Random bytes come from fixed seeds, so the damage repeats from run to
 * run.
 */
#include "corpus_images.h"

#include <functional>
#include <random>
#include <stdexcept>

namespace quarnel::corpus {

using namespace imaging;
using Field = FatVolume::BootField;
using Damage = std::function<void(FatVolume&)>;
using TableDamage = std::function<void(DiskBuilder&)>;

namespace {

constexpr uint32_t kCyl = kDiskHeads * kDiskSectorsPerTrack;  // 1,008 sectors

// Little-endian, as FAT fields are stored: Le16(0x1234) gives 34 12. Bits above the sixteenth are
// dropped, so a cluster number of 65,536 or more would lose its high word, which FAT32 keeps
// separately at entry offset 20.
Bytes Le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Fill(std::size_t n, uint8_t b) { return Bytes(n, b); }
Bytes Random(std::size_t n, uint32_t seed)
{
    // The standard fixes the output of mt19937 for a given seed, so the same seed yields the same
    // bytes with any library.
    std::mt19937 r(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(r());
    return b;
}

// ---- floppies ------------------------------------------------------------------

FatVolume BaseFloppy(bool small = false)
{
    FatVolume fd(small ? FatFormat::Floppy720() : FatFormat::Floppy1440());
    fd.file("README.TXT", "QUARNELCORPUS floppy\r\n");
    // This name takes three long-name slots, and LongNames pokes at them by counting back from the
    // short entry. If it changes, the copy in LongNames and its slot numbers must change too.
    fd.file("Root long file name example.txt", std::string(900, 'l'));
    // 3,000 bytes take six 512-byte clusters on the 1.44 MB floppy, enough for FatChains to
    // redirect the second, the third and the last one separately.
    fd.file("Docs/A rather long file name.txt", std::string(3000, 'a'));
    fd.mkdir("Docs/Deeper/Still").file("Docs/Deeper/Still/x.bin", std::string(1500, 'b'));
    // Removed files leave deleted entries behind, which later cases still find by path through
    // entryOffset and firstCluster.
    fd.file("GONE.TXT", std::string(1200, 'g')).remove("GONE.TXT");
    fd.file("Docs/Removed long name.txt", std::string(700, 'r')).remove("Docs/Removed long name.txt");
    return fd;
}

// Damage is called without a check, so an empty function throws std::bad_function_call here,
// whereas the disk builders below accept one.
Image FloppyImage(const std::string& name, const Damage& damage, bool small = false)
{
    FatVolume fd = BaseFloppy(small);
    damage(fd);
    // The content travels as sectors and the trailing byte vector stays empty. Truncation does the
    // reverse for lengths that need not be whole sectors.
    return {name, true, SectorImage::fromBytes(fd.bytes()), {}};
}

// ---- hard disks --------------------------------------------------------------
// 15 cylinders: a FAT16 primary (cylinders 0-4), a free cylinder, an
// extended partition (cylinders 6-13) with a FAT12 and a FAT16 logical drive
// and free space at its end, and a free last cylinder, so that a write that
// overruns a volume lands on sectors no volume owns.

FatFormat DiskFormat(unsigned bits, uint32_t sectors, uint32_t hidden)
{
    // Any value of bits other than 12 or 16 gives FAT32.
    FatFormat f = bits == 12 ? FatFormat::Fat12(sectors, 1)
                : bits == 16 ? FatFormat::Fat16(sectors, 1) : FatFormat::Fat32(sectors, 1);
    f.heads = kDiskHeads;
    f.sectorsPerTrack = kDiskSectorsPerTrack;
    // The primary passes its distance from the start of the disk, a logical drive its distance
    // from its own extended boot record. Both come to 63 here.
    f.hiddenSectors = hidden;
    return f;
}

// In sectors, with 1,008 to a cylinder: the primary is 63 to 5039, the extended partition 6048 to
// 14111, the first logical drive 6111 to 7055 and the second 7119 to 13103. Volumes start 63
// sectors into a cylinder because the cylinder's first sector holds a partition table. Several
// table and truncation cases use plain numbers that fit this layout, so moving a partition means
// checking them as well.
constexpr uint32_t kP1Start = 63, kP1Sectors = 5 * kCyl - 63;
constexpr uint32_t kExtStart = 6 * kCyl, kExtSectors = 8 * kCyl;
// 945 sectors cannot hold the 4,085 clusters at which FAT16 begins, so this drive has to be FAT12.
constexpr uint32_t kL1Start = kExtStart + 63, kL1Sectors = kCyl - 63;
constexpr uint32_t kL2Start = 7 * kCyl + 63, kL2Sectors = 6 * kCyl - 63;
constexpr uint32_t kDiskSectors = 15 * kCyl;

FatVolume DiskP1()
{
    FatVolume c(DiskFormat(16, kP1Sectors, kP1Start));
    c.file("AUTOEXEC.BAT", "QUARNELCORPUS disk\r\n").mkdir("DOS/Deep/er");
    c.file("DOS/Some long name.com", std::string(5000, 'c'));
    c.file("DOS/GONE.COM", std::string(2000, 'x')).remove("DOS/GONE.COM");
    c.file("OLD.TXT", std::string(3000, 'o')).remove("OLD.TXT");
    return c;
}

FatVolume DiskL1()
{
    FatVolume v(DiskFormat(12, kL1Sectors, kL1Start - kExtStart));
    v.file("L1.TXT", "first logical").file("X.TXT", std::string(800, 'x')).remove("X.TXT");
    return v;
}

FatVolume DiskL2()
{
    FatVolume v(DiskFormat(16, kL2Sectors, kL2Start - 7 * kCyl));
    v.file("Projects/Quarterly report.txt", std::string(4000, 'q'));
    v.file("Projects/Old notes.txt", std::string(1500, 'n')).remove("Projects/Old notes.txt");
    return v;
}

// An empty function means no damage, hence the test before each call. The volumes are built afresh
// on every call, so damage made for one image cannot reach another. The first logical drive has no
// damage hook of its own.
std::shared_ptr<SectorImage> Disk(const Damage& p1 = {}, const Damage& l2 = {}, const TableDamage& tables = {})
{
    DiskBuilder disk(kDiskSectors, kDiskHeads, kDiskSectorsPerTrack);
    FatVolume c = DiskP1(), d = DiskL1(), e = DiskL2();
    if (p1) p1(c);
    if (l2) l2(e);
    // The type bytes agree with the volumes, 0x06 for FAT16 and 0x01 for FAT12. The table cases
    // count on the primary being in slot 0 of the MBR and the extended partition in slot 1.
    disk.primary(0x06, kP1Start, kP1Sectors, c, true);
    disk.extended(kExtStart, kExtSectors).logical(0x01, d).logical(0x06, e);
    if (tables) tables(disk);
    return disk.image();
}

Image DiskImage(const std::string& name, const Damage& p1, const Damage& l2 = {})
{
    return {name, false, Disk(p1, l2), {}};
}

Image TableImage(const std::string& name, const TableDamage& tables)
{
    return {name, false, Disk({}, {}, tables), {}};
}

// Reads, changes and writes back one sector of a disk being built.
void EditSector(DiskBuilder& d, uint64_t lba, const std::function<void(Bytes&)>& edit)
{
    // Only the bytes that the edit touches change: clearing the signature at 510 keeps the
    // partition slots, and overwriting slots keeps the signature.
    Bytes s = d.image()->readBytes(lba, 1);
    edit(s);
    d.put(lba, s);
}

// A FAT32 disk: one FAT32 primary of 67,473 sectors (65,525 clusters and
// more) and a free last cylinder; 34 MB, held sparsely.
constexpr uint32_t kF32Sectors = 67 * kCyl - 63, kF32DiskSectors = 69 * kCyl;

Image Fat32Image(const std::string& name, const Damage& damage)
{
    // The 63 hidden sectors must equal the start sector given to primary below.
    FatVolume v(DiskFormat(32, kF32Sectors, 63));
    // With one-sector clusters, 40,000 bytes make a chain of 79 clusters, long enough to loop or
    // break.
    v.file("Deep/er/file.txt", "QUARNELCORPUS fat32\r\n").fileOfSize("BIG.BIN", 40000, 'B');
    v.file("Photos 2001.txt", std::string(600, 'p'));
    v.file("GONE.TXT", std::string(1800, 'g')).remove("GONE.TXT");
    v.file("Deep/Removed long name.txt", std::string(900, 'r')).remove("Deep/Removed long name.txt");
    // The "Good" case of Fat32Fields and the truncated FAT32 disks pass an empty function, so this
    // test is needed.
    if (damage) damage(v);
    DiskBuilder disk(kF32DiskSectors, kDiskHeads, kDiskSectorsPerTrack);
    disk.primary(0x0C, 63, kF32Sectors, v);
    return {name, false, disk.image(), {}};
}

std::string Hex(uint32_t v)
{
    // A 32-bit value needs at most eight digits and the terminator. Leading zeros are not printed,
    // so 0x0FFFFFF7 appears in a case name as FFFFFF7.
    char t[16];
    std::snprintf(t, sizeof t, "%X", v);
    return t;
}

const char* FieldName(Field f)
{
    // Indexed by the enum's value, so the order must follow the declaration of BootField. A new
    // field needs its name at the matching place, or the lookup returns a wrong name or reads past
    // the array.
    static const char* names[] = {"BytesPerSector", "SectorsPerCluster", "ReservedSectors", "NumberOfFats",
                                  "RootEntries",    "TotalSectors16",    "SectorsPerFat16", "SectorsPerTrack",
                                  "Heads",          "HiddenSectors",     "TotalSectors32",  "SectorsPerFat32",
                                  "RootCluster"};
    return names[static_cast<int>(f)];
}

// Includes SectorsPerFat32 and RootCluster, which only FAT32 boot sectors define; the floppy and
// disk families set them on FAT12 and FAT16 volumes too.
const Field kAllFields[] = {Field::BytesPerSector, Field::SectorsPerCluster, Field::ReservedSectors,
                            Field::NumberOfFats,   Field::RootEntries,       Field::TotalSectors16,
                            Field::SectorsPerFat16, Field::SectorsPerTrack,  Field::Heads,
                            Field::HiddenSectors,  Field::TotalSectors32,    Field::SectorsPerFat32,
                            Field::RootCluster};

// ---- the families ----------------------------------------------------------

std::vector<Image> BootFieldsFloppy()
{
    std::vector<Image> out;
    // Thirteen fields by four values give 52 images, with names such as BootFloppy-Heads-FFFF.
    for (Field f : kAllFields)
        for (uint32_t v : {0u, 1u, 0xFFFFu, 0xFFFFFFFFu})
            out.push_back(FloppyImage(std::string("BootFloppy-") + FieldName(f) + "-" + Hex(v),
                                      [=](FatVolume& fd) { fd.setBootField(f, v); }));
    auto add = [&](const std::string& n, Damage d, bool small = false) { out.push_back(FloppyImage(n, d, small)); };
    // Names carry the value in hexadecimal: 1024 is 400 and 513 is 201. The first is a legal
    // sector size that does not fit this volume, the second is not a power of two.
    add("BootFloppy-BytesPerSector-400", [](FatVolume& v) { v.setBootField(Field::BytesPerSector, 1024); });
    add("BootFloppy-BytesPerSector-201", [](FatVolume& v) { v.setBootField(Field::BytesPerSector, 513); });
    add("BootFloppy-SectorsPerCluster-3", [](FatVolume& v) { v.setBootField(Field::SectorsPerCluster, 3); });
    add("BootFloppy-SectorsPerCluster-80", [](FatVolume& v) { v.setBootField(Field::SectorsPerCluster, 128); });
    add("BootFloppy-NoSignature", [](FatVolume& v) { v.poke(510, {0, 0}); });
    add("BootFloppy-AllZero", [](FatVolume& v) { v.poke(0, Fill(512, 0)); });
    add("BootFloppy-Random", [](FatVolume& v) { v.poke(0, Random(512, 7)); });
    add("BootFloppy720-SectorsPerFat16-FFFF", [](FatVolume& v) { v.setBootField(Field::SectorsPerFat16, 0xFFFF); }, true);
    add("BootFloppy720-RootEntries-FFFF", [](FatVolume& v) { v.setBootField(Field::RootEntries, 0xFFFF); }, true);
    add("BootFloppy720-ReservedSectors-7FFF", [](FatVolume& v) { v.setBootField(Field::ReservedSectors, 0x7FFF); }, true);
    return out;
}

// Sets boot fields on the FAT16 primary of a partitioned disk. Unlike on a floppy, a position
// computed from a bad field can fall into a neighbouring partition instead of past the end of the
// medium.
std::vector<Image> BootFieldsDisk()
{
    std::vector<Image> out;
    for (Field f : kAllFields)
        for (uint32_t v : {0u, 0xFFFFu, 0xFFFFFFFFu})
            out.push_back(DiskImage(std::string("BootDisk-") + FieldName(f) + "-" + Hex(v),
                                    [=](FatVolume& c) { c.setBootField(f, v); }));
    // The empty first function leaves the primary intact, so only the second logical drive is
    // damaged. It is reached through two extended boot records.
    auto l2 = [&](const std::string& n, Field f, uint32_t v) {
        out.push_back(DiskImage(n, {}, [=](FatVolume& e) { e.setBootField(f, v); }));
    };
    l2("BootDisk-L2-ReservedSectors-FFFF", Field::ReservedSectors, 0xFFFF);
    l2("BootDisk-L2-SectorsPerFat16-7FFF", Field::SectorsPerFat16, 0x7FFF);
    l2("BootDisk-L2-NumberOfFats-FF", Field::NumberOfFats, 0xFF);
    l2("BootDisk-L2-RootEntries-FFFF", Field::RootEntries, 0xFFFF);
    out.push_back(DiskImage("BootDisk-NoSignature", [](FatVolume& c) { c.poke(510, {0, 0}); }));
    out.push_back(DiskImage("BootDisk-Random", [](FatVolume& c) { c.poke(0, Random(512, 11)); }));
    return out;
}

std::vector<Image> Fat32Fields()
{
    std::vector<Image> out;
    auto add = [&](const std::string& n, Damage d) { out.push_back(Fat32Image("Fat32-" + n, d)); };
    auto field = [&](Field f, uint32_t v) {
        add(std::string(FieldName(f)) + "-" + Hex(v), [=](FatVolume& x) { x.setBootField(f, v); });
    };
    add("Good", {});
    for (uint32_t v : {0u, 1u, 0x10000u, 0xFFFFFFFFu}) field(Field::SectorsPerFat32, v);
    // Data clusters are numbered from 2, so 0 and 1 are not valid roots, and 0x0FFFFFF7 is the
    // FAT32 mark for a bad cluster.
    for (uint32_t v : {0u, 1u, 0x0FFFFFF7u, 0xFFFFFFFFu, 65527u /* past the last */}) field(Field::RootCluster, v);
    for (uint32_t v : {0u, 100u, 0xFFFFFFFFu}) field(Field::TotalSectors32, v);
    field(Field::ReservedSectors, 0);
    field(Field::ReservedSectors, 0xFFFF);
    field(Field::SectorsPerCluster, 0);
    field(Field::SectorsPerCluster, 128);
    field(Field::NumberOfFats, 0);
    field(Field::NumberOfFats, 0xFF);
    // FAT32 requires the root entry count and the 16-bit FAT size and sector count to be zero.
    // Setting one of them mixes the signs of FAT16 and FAT32 in one boot sector.
    field(Field::RootEntries, 512);
    field(Field::SectorsPerFat16, 0x100);
    field(Field::TotalSectors16, 0x1000);
    // The root directory then reads as file data, a run of 'B' bytes with no end marker among
    // them.
    add("RootClusterIsAFile", [](FatVolume& x) { x.setBootField(Field::RootCluster, x.firstCluster("BIG.BIN")); });
    // Offset 48 holds the number of the FSInfo sector. 65,535 is still inside this volume of
    // 67,473 sectors, so a plain bounds check against the volume's size passes.
    add("FsInfoSector-FFFF", [](FatVolume& x) { x.poke(48, Le16(0xFFFF)); });
    add("BackupBootSector-FFFF", [](FatVolume& x) { x.poke(50, Le16(0xFFFF)); });
    // Bit 7 turns mirroring off and the low four bits name FAT 15 as the active copy.
    add("ExtFlags-NoMirrorActive15", [](FatVolume& x) { x.poke(40, Le16(0x008F)); });
    add("FsVersion-FFFF", [](FatVolume& x) { x.poke(42, Le16(0xFFFF)); });
    add("FsInfoGarbage", [](FatVolume& x) { x.poke(512, Random(512, 3)); });
    // FSInfo is in sector 1 with the free cluster count at its byte 488, so the field lies 1,000
    // bytes into the volume.
    add("FsInfoFreeCount-Huge", [](FatVolume& x) { x.poke(512 + 488, Le32(0xFFFFFFF0u)); });
    return out;
}

// Looks cluster numbers up by path and rewrites their FAT entries. The marks depend on the FAT
// width: 0xFFF ends a chain on the FAT12 floppies, 0xFFFF on the FAT16 disks, and FAT32 uses 28
// bits.
std::vector<Image> FatChains()
{
    std::vector<Image> out;
    const std::string a = "Docs/A rather long file name.txt";
    auto add = [&](const std::string& n, Damage d) { out.push_back(FloppyImage("Chains-" + n, d)); };
    add("LoopFile", [=](FatVolume& v) { v.loopChain(a); });
    add("LoopDirectory", [](FatVolume& v) { v.loopChain("Docs"); });
    // The last of six clusters points at the third, so a walk goes 0 to 5 by index and then
    // repeats 2 to 5. Comparing only with the first cluster does not detect this loop.
    add("LoopIntoMiddle", [=](FatVolume& v) { v.setFatEntry(v.clusters(a).back(), v.clusters(a)[2]); });
    add("PastEnd", [=](FatVolume& v) { v.chainPastEnd(a); });
    add("PastEndDirectory", [](FatVolume& v) { v.chainPastEnd("Docs/Deeper"); });
    add("Reserved-FF0", [=](FatVolume& v) { v.chainPastEnd(a, 0xFF0); });
    add("Bad-FF7", [=](FatVolume& v) { v.chainPastEnd(a, 0xFF7); });
    add("FirstFree", [=](FatVolume& v) { v.setFatEntry(v.firstCluster(a), 0); });
    add("PointsAtOne", [=](FatVolume& v) { v.setFatEntry(v.clusters(a)[1], 1); });
    // Both files now end in the same cluster, so freeing one chain also frees data of the other.
    add("CrossLinked", [=](FatVolume& v) { v.setFatEntry(v.clusters(a).back(), v.firstCluster("README.TXT")); });
    // Entries 0 and 1 hold the media byte and an end mark, not links; no file's chain changes.
    add("MediaEntriesZero", [](FatVolume& v) { v.setFatEntry(0, 0).setFatEntry(1, 0); });
    add("EveryEntryEnd", [](FatVolume& v) {
        for (uint32_t c = 2; c <= v.lastCluster(); ++c) v.setFatEntry(c, 0xFFF);
    });
    // Cluster 2 points at itself and all others lead to it in one step, so no chain on the volume
    // ends.
    add("EveryEntryPointsAtTwo", [](FatVolume& v) {
        for (uint32_t c = 2; c <= v.lastCluster(); ++c) v.setFatEntry(c, 2);
    });
    add("Fat2Differs", [](FatVolume& v) { v.poke(uint64_t(v.fatStart(1)) * 512, Random(512, 5)); });
    // Nine sectors are one whole FAT of a 1.44 MB floppy, so the second copy stays intact.
    add("Fat1Zero", [](FatVolume& v) { v.poke(uint64_t(v.fatStart(0)) * 512, Fill(9 * 512, 0)); });
    add("Fat1Random", [](FatVolume& v) { v.poke(uint64_t(v.fatStart(0)) * 512, Random(9 * 512, 6)); });
    add("DeletedClustersReused", [](FatVolume& v) {
        EntryOptions o;
        // GONE.TXT had 1,200 bytes in three clusters. NEW.TXT starts at the first of them and
        // needs two for its 600 bytes, so the deleted entry now points at clusters in use.
        o.firstCluster = v.firstCluster("GONE.TXT");
        v.file("NEW.TXT", std::string(600, 'n'), o);
    });
    add("DeletedFragmented", [](FatVolume& v) {
        EntryOptions o;
        // The file's six clusters are spaced out. Once it is removed its chain is gone, and a
        // recovery that assumes consecutive clusters picks up the wrong ones.
        o.clusterStride = 2;
        v.file("FRAG.TXT", std::string(2600, 'f'), o).remove("FRAG.TXT");
    });
    auto disk = [&](const std::string& n, Damage d) { out.push_back(DiskImage("Chains-Disk-" + n, d)); };
    const std::string c = "DOS/Some long name.com";
    disk("LoopFile", [=](FatVolume& v) { v.loopChain(c); });
    disk("PastEnd-FFF0", [=](FatVolume& v) { v.chainPastEnd(c, 0xFFF0); });
    disk("PastEnd", [=](FatVolume& v) { v.chainPastEnd("DOS"); });
    disk("CrossLinked", [=](FatVolume& v) { v.setFatEntry(v.clusters(c).back(), v.firstCluster("AUTOEXEC.BAT")); });
    disk("Fat2Random", [](FatVolume& v) { v.poke(uint64_t(v.fatStart(1)) * 512, Random(4096, 8)); });
    disk("OldChainsStillThere", [](FatVolume& v) {
        // The deleted files' clusters still chained: undelete finds them in use.
        for (uint32_t k : v.clusters("OLD.TXT")) v.setFatEntry(k, 0xFFFF);
    });
    auto f32 = [&](const std::string& n, Damage d) { out.push_back(Fat32Image("Chains-Fat32-" + n, d)); };
    f32("LoopFile", [](FatVolume& v) { v.loopChain("BIG.BIN"); });
    f32("PastEnd", [](FatVolume& v) { v.chainPastEnd("BIG.BIN"); });
    f32("Bad", [](FatVolume& v) { v.chainPastEnd("BIG.BIN", 0x0FFFFFF7u); });
    // The top four bits of a FAT32 entry are reserved and not part of the link. A reader that
    // masks them gets the next cluster number; one that does not gets a number far beyond the
    // volume.
    f32("HighNibble", [](FatVolume& v) { v.setFatEntry(v.firstCluster("BIG.BIN"), 0xF0000000u | (v.firstCluster("BIG.BIN") + 1)); });
    f32("RootFree", [](FatVolume& v) { v.setFatEntry(2, 0); });
    f32("RootLoops", [](FatVolume& v) { v.setFatEntry(2, 2); });
    return out;
}

std::vector<Image> DirectoryEntries()
{
    std::vector<Image> out;
    auto add = [&](const std::string& n, Damage d) { out.push_back(FloppyImage("Entries-" + n, d)); };
    // The entry is looked up when the damage runs, because its position depends on the volume.
    // Only the path pointer is captured, so pass a string literal. In a 32-byte entry the name is
    // at 0, attributes at 11, the cluster's high word at 20, its low word at 26 and the size at
    // 28.
    auto at = [](const char* path, uint64_t offset, Bytes b) {
        return [=](FatVolume& v) { v.poke(v.entryOffset(path) + offset, b); };
    };
    add("StartCluster-FFFF", at("README.TXT", 26, Le16(0xFFFF)));
    add("StartCluster-0-WithSize", at("README.TXT", 26, Le16(0)));
    add("StartCluster-1", at("README.TXT", 26, Le16(1)));
    // The high word has a meaning on FAT32 only. On this FAT12 floppy a reader that joins both
    // words regardless gets a cluster above 0xFFFF0000.
    add("StartClusterHighWord", at("README.TXT", 20, Le16(0xFFFF)));
    add("Size-FFFFFFFF", at("README.TXT", 28, Le32(0xFFFFFFFF)));
    add("Attributes-FF", at("README.TXT", 11, {0xFF}));
    add("FileMarkedDirectory", at("README.TXT", 11, {0x10}));
    add("LabelInTheMiddle", at("README.TXT", 11, {0x08}));
    add("DirectoryMarkedFile", at("Docs", 11, {0x20}));
    add("DirectoryStart-FFF7", at("Docs", 26, Le16(0xFFF7)));
    add("DirectorySize-Huge", at("Docs", 28, Le32(0x7FFFFFFF)));
    // A zero first byte ends a directory, so README.TXT and the entries after it disappear
    // although their clusters remain allocated.
    add("EndMarkerEarly", at("README.TXT", 0, {0x00}));
    // 0x05 stands for a real first character 0xE5, which would otherwise mark the entry as
    // deleted.
    add("FirstByte05", at("README.TXT", 0, {0x05}));
    add("NameAllSpaces", at("README.TXT", 0, Fill(11, ' ')));
    // Exactly eleven bytes, the size of the name field; one more would overwrite the attributes at
    // offset 11.
    add("NameControlBytes", at("README.TXT", 0, {'A', '/', 'B', 0x01, 0x0A, 0x09, ' ', ' ', 'T', 0xFF, 0x00}));
    add("Deleted-Start-FFFF", at("GONE.TXT", 26, Le16(0xFFFF)));
    add("Deleted-Size-FFFFFFFF", at("GONE.TXT", 28, Le32(0xFFFFFFFF)));
    add("Deleted-Start-0", at("GONE.TXT", 26, Le16(0)));
    add("Deleted-StartInUse", [](FatVolume& v) { v.poke(v.entryOffset("GONE.TXT") + 26, Le16(v.firstCluster("README.TXT"))); });
    add("Deleted-StartLastCluster", [](FatVolume& v) { v.poke(v.entryOffset("GONE.TXT") + 26, Le16(v.lastCluster())); });
    add("DeletedDirectory", [](FatVolume& v) { v.remove("Docs/Deeper"); });
    // 224 is the number of root entries on a 1.44 MB floppy, so no free entry and no end marker is
    // left.
    add("RootFullOfDeleted", [](FatVolume& v) { v.fillDirectory("", 224); });
    add("RootRandom", [](FatVolume& v) { v.poke(uint64_t(v.rootStart()) * 512, Random(v.rootSectors() * 512, 9)); });
    add("RootAllE5", [](FatVolume& v) { v.poke(uint64_t(v.rootStart()) * 512, Fill(v.rootSectors() * 512, 0xE5)); });
    add("SubdirectoryRandom", [](FatVolume& v) { v.poke(uint64_t(v.clusterSector(v.firstCluster("Docs"))) * 512, Random(512, 10)); });
    out.push_back(DiskImage("Entries-Disk-StartCluster-FFFF", [](FatVolume& v) { v.poke(v.entryOffset("AUTOEXEC.BAT") + 26, Le16(0xFFFF)); }));
    out.push_back(DiskImage("Entries-Disk-Deleted-Size-Huge", [](FatVolume& v) { v.poke(v.entryOffset("OLD.TXT") + 28, Le32(0xFFFFFFF0u)); }));
    out.push_back(DiskImage("Entries-Disk-Deleted-StartPastEnd", [](FatVolume& v) { v.poke(v.entryOffset("OLD.TXT") + 26, Le16(0xFFF0)); }));
    out.push_back(Fat32Image("Entries-Fat32-HighWord", [](FatVolume& v) { v.poke(v.entryOffset("BIG.BIN") + 20, Le16(0x0FFF)); }));
    out.push_back(Fat32Image("Entries-Fat32-Deleted-HighWord", [](FatVolume& v) { v.poke(v.entryOffset("GONE.TXT") + 20, Le16(0xFFFF)); }));
    out.push_back(Fat32Image("Entries-Fat32-Deleted-Size-Huge", [](FatVolume& v) { v.poke(v.entryOffset("GONE.TXT") + 28, Le32(0xFFFFFFFF)); }));
    return out;
}

std::vector<Image> LongNames()
{
    std::vector<Image> out;
    // "Root long file name example.txt": 31 characters, three slots before
    // its short entry; slot k (1 nearest the short entry) at -32 * k.
    const char* n = "Root long file name example.txt";
    // k counts back from the short entry, so slot 3 comes first on disk and holds the end of the
    // name. Within a slot, the sequence byte is at 0, the first five UTF-16 characters at 1, the
    // attribute at 11, the checksum at 13 and a cluster field that must be zero at 26.
    auto slot = [=](int k, uint64_t offset, Bytes b) {
        return [=](FatVolume& v) { v.poke(v.entryOffset(n) - 32u * k + offset, b); };
    };
    auto add = [&](const std::string& name, Damage d) { out.push_back(FloppyImage("LongNames-" + name, d)); };
    add("WrongChecksum", slot(1, 13, {0x00}));
    // The first slot on disk normally has 0x43, the last-slot flag 0x40 plus 3. Without the flag
    // nothing marks where the name begins.
    add("LastFlagMissing", slot(3, 0, {0x03}));
    add("Sequence-7F", slot(3, 0, {0x7F}));
    add("Sequence-00", slot(2, 0, {0x00}));
    add("SequenceSwapped", [=](FatVolume& v) {
        v.poke(v.entryOffset(n) - 32, {0x02}).poke(v.entryOffset(n) - 64, {0x01});
    });
    add("ClusterFieldSet", slot(1, 26, Le16(0x1234)));
    add("ShortEntryLooksLikeASlot", [=](FatVolume& v) { v.poke(v.entryOffset(n) + 11, {0x0F}); });
    // The slots' checksum covers the eleven bytes of the short name, so changing its first letter
    // leaves three slots that belong to no entry.
    add("OrphanSlots", [=](FatVolume& v) { v.poke(v.entryOffset(n), {'Z'}); });
    // Slots hold 13 characters, so slot 3 has the last five, "e.txt". The high surrogate replaces
    // the "e" and is followed by a full stop, not by a low surrogate.
    add("UnpairedSurrogate", slot(3, 1, Le16(0xD800)));
    // Reads as "x", the terminator, "y" and 0xFEFF. After a terminator only 0xFFFF padding is
    // expected.
    add("GarbageAfterTerminator", slot(3, 1, {'x', 0, 0, 0, 'y', 0, 0xFF, 0xFE}));
    add("NameFieldsAllFF", [=](FatVolume& v) {
        for (int k = 1; k <= 3; ++k) v.poke(v.entryOffset(n) - 32u * k + 1, Fill(10, 0xFF));
    });
    add("ControlAndSlash", slot(2, 1, {'/', 0, 0x0A, 0, 0x0D, 0, 0x00, 0x20, 0x1B, 0}));
    add("SlotsDeleted", [=](FatVolume& v) {
        for (int k = 1; k <= 3; ++k) v.poke(v.entryOffset(n) - 32u * k, {0xE5});
    });
    // 251 characters and ".txt" make 255, the longest name the format allows, in 20 slots.
    add("Longest", [](FatVolume& v) { v.file(std::string(251, 'n') + ".txt", "longest"); });
    add("ClaimsTwentyOneSlots", [](FatVolume& v) {
        std::string name = std::string(251, 'm') + ".txt";
        v.file(name, "too long");
        // The slot farthest from the short entry normally has 0x54, the flag 0x40 plus 20. 0x55
        // claims 21 slots, or 273 characters, which overruns a buffer sized for 255.
        v.poke(v.entryOffset(name) - 32 * 20, {0x55});
    });
    add("SplitAcrossClusters", [](FatVolume& v) {
        // A 512-byte cluster holds 16 entries and this name takes four, three slots and the short
        // entry. With 14 places used, two of the four fall into the next cluster.
        v.fillDirectory("Docs", 14).file("Docs/Split across the cluster end.txt", "split");
    });
    add("SplitThenCut", [](FatVolume& v) {
        v.fillDirectory("Docs", 14).file("Docs/Split across the cluster end.txt", "split");
        // Ends the directory's chain after its first cluster, so the leading slots remain without
        // the short entry they belong to.
        v.setFatEntry(v.clusters("Docs")[0], 0xFFF);
    });
    add("SlotBeforeEndMarker", [](FatVolume& v) {
        Bytes s(32, 0xFF);
        // 0x41 makes it a complete one-slot name, flag 0x40 plus 1, yet no short entry follows.
        // LAST.TXT has to be added first, since the slot goes into the entry right after it.
        s[0] = 0x41;
        s[11] = 0x0F;
        s[12] = 0;
        s[26] = s[27] = 0;
        v.file("LAST.TXT", "last");
        v.poke(v.entryOffset("LAST.TXT") + 32, s);
    });
    return out;
}

std::vector<Image> Nesting()
{
    std::vector<Image> out;
    auto add = [&](const std::string& n, Damage d) { out.push_back(FloppyImage("Nesting-" + n, d)); };
    // The target cluster is computed when the damage runs. Only the low word at 26 is written; the
    // high word at 20 stays as it was.
    auto start = [](const char* path, std::function<uint32_t(FatVolume&)> cluster) {
        return [=](FatVolume& v) { v.poke(v.entryOffset(path) + 26, Le16(cluster(v))); };
    };
    // Docs/Deeper now lists Docs again, so a walk without a depth limit or a record of visited
    // clusters goes down Docs/Deeper/Deeper without end.
    add("ChildIsParent", start("Docs/Deeper", [](FatVolume& v) { return v.firstCluster("Docs"); }));
    add("GrandchildIsGrandparent", start("Docs/Deeper/Still", [](FatVolume& v) { return v.firstCluster("Docs"); }));
    // Cluster 0 means the root directory on FAT12 and FAT16, as ".." entries use it.
    add("ChildIsRoot", start("Docs/Deeper", [](FatVolume&) { return 0u; }));
    add("ChildIsAFile", start("Docs/Deeper", [](FatVolume& v) { return v.firstCluster("README.TXT"); }));
    add("DotIsAFile", [](FatVolume& v) {
        // A subdirectory's first cluster starts with "." at byte 0 and ".." at byte 32, each with
        // its start cluster 26 bytes further on.
        v.poke(uint64_t(v.clusterSector(v.firstCluster("Docs"))) * 512 + 26, Le16(v.firstCluster("README.TXT")));
    });
    add("DotDotIsChild", [](FatVolume& v) {
        v.poke(uint64_t(v.clusterSector(v.firstCluster("Docs"))) * 512 + 32 + 26, Le16(v.firstCluster("Docs/Deeper")));
    });
    add("Deep40", [](FatVolume& v) {
        std::string p;
        for (int i = 0; i < 40; ++i) p += "D" + std::to_string(i) + "/";
        v.file(p + "bottom.txt", "bottom");
    });
    add("Wide300", [](FatVolume& v) {
        // With "." and ".." these are 302 entries, which fill 19 clusters of 512 bytes. The files
        // are empty and take no data clusters.
        for (int i = 0; i < 300; ++i) v.file("Wide/F" + std::to_string(i) + ".TXT", "");
    });
    add("DirectoryLoop", [](FatVolume& v) { v.loopChain("Docs/Deeper"); });
    add("DirectoryPastEnd", [](FatVolume& v) { v.chainPastEnd("Docs/Deeper/Still"); });
    out.push_back(DiskImage("Nesting-Disk-ChildIsParent", [](FatVolume& v) {
        v.poke(v.entryOffset("DOS/Deep/er") + 26, Le16(v.firstCluster("DOS")));
    }));
    out.push_back(Fat32Image("Nesting-Fat32-ChildIsRoot", [](FatVolume& v) {
        // On FAT32 the root is an ordinary cluster chain, here starting at cluster 2, so pointing
        // at it takes that number and not 0.
        v.poke(v.entryOffset("Deep") + 26, Le16(2));
    }));
    out.push_back(Fat32Image("Nesting-Fat32-GrandchildIsChild", [](FatVolume& v) {
        v.poke(v.entryOffset("Deep/er") + 26, Le16(v.firstCluster("Deep")));
    }));
    return out;
}

std::vector<Image> PartitionTables()
{
    std::vector<Image> out;
    auto add = [&](const std::string& n, TableDamage t) { out.push_back(TableImage("Tables-" + n, t)); };
    auto slotBytes = [](DiskBuilder& d, uint64_t lba, unsigned slot, Bytes b) {
        // The four 16-byte slots start at 0x1BE and end just before the signature at 510. The
        // bytes given must not reach past slot 3, or they overwrite the signature.
        EditSector(d, lba, [&](Bytes& s) { std::copy(b.begin(), b.end(), s.begin() + 0x1BE + 16 * slot); });
    };
    add("Good", [](DiskBuilder&) {});
    // The tables are counted from 0 along the chain, so 1 is the second extended boot record. A
    // reader has to notice a table it has already visited.
    add("SecondEbrPointsAtItself", [](DiskBuilder& d) { d.linkBack(1, 1); });
    add("SecondEbrPointsBack", [](DiskBuilder& d) { d.linkBack(1, 0); });
    add("FirstEbrPointsAtItself", [](DiskBuilder& d) { d.linkBack(0, 0); });
    add("OutsideTheDisk", [](DiskBuilder& d) {
        // The slot holds the start as stored in the table; the last argument is the same place
        // counted from the start of the disk. The two differ only for tables inside the extended
        // partition.
        d.setSlot(0, 1, PartitionSlot{0, 0x06, 0xFFFFFF00u, 100}, 0xFFFFFF00u);
        d.setSlot(0, 2, PartitionSlot{0, 0x0C, 0x7FFFFFFFu, 100}, 0x7FFFFFFFu);
        d.setSlot(0, 3, PartitionSlot{0, 0x05, 0xFFFFFFFFu, 100}, 0xFFFFFFFFu);
    });
    add("MbrNoSignature", [](DiskBuilder& d) { EditSector(d, 0, [](Bytes& s) { s[510] = s[511] = 0; }); });
    add("EbrNoSignature", [](DiskBuilder& d) { EditSector(d, kExtStart, [](Bytes& s) { s[510] = s[511] = 0; }); });
    add("SecondEbrNoSignature", [](DiskBuilder& d) { EditSector(d, 7 * kCyl, [](Bytes& s) { s[510] = s[511] = 0; }); });
    add("OverlappingPrimaries", [](DiskBuilder& d) { d.setSlot(0, 2, PartitionSlot{0, 0x06, 1000, 4000}, 1000); });
    // Sector 5100 lies in the free cylinder 5, so the empty partition overlaps nothing.
    add("ZeroSizedPartition", [](DiskBuilder& d) { d.setSlot(0, 2, PartitionSlot{0, 0x06, 5100, 0}, 5100); });
    add("PartitionAtSectorZero", [](DiskBuilder& d) { d.setSlot(0, 2, PartitionSlot{0, 0x06, 0, 1000}, 0); });
    add("PartitionPastTheDiskEnd", [](DiskBuilder& d) {
        // In 32 bits 63 + 0xFFFFFFFF wraps to 62, so an end computed without 64-bit arithmetic
        // looks as if it were inside the disk.
        d.setSlot(0, 0, PartitionSlot{0x80, 0x06, kP1Start, 0xFFFFFFFFu}, kP1Start);
    });
    add("FourExtendedSlots", [](DiskBuilder& d) {
        // Slot 1 is already extended, so all four slots now lead to the same chain and the primary
        // is no longer listed.
        for (unsigned k : {0u, 2u, 3u}) d.setSlot(0, k, PartitionSlot{0, 0x0F, kExtStart, kExtSectors}, kExtStart);
    });
    add("LogicalSlotTypedExtended", [](DiskBuilder& d) {
        d.setSlot(kExtStart, 0, PartitionSlot{0, 0x0F, 63, kL1Sectors}, kL1Start);
    });
    add("LinkOutsideTheExtended", [](DiskBuilder& d) {
        d.setSlot(kExtStart, 1, PartitionSlot{0, 0x05, 0x7FFFFFF0u, 1000}, kExtStart + 0x7FFFFFF0ull);
    });
    add("LinkIntoAVolume", [](DiskBuilder& d) {
        // The next extended table at the second logical drive's FAT.
        d.setSlot(kExtStart, 1, PartitionSlot{0, 0x05, kL2Start + 1 - kExtStart, 1000}, kL2Start + 1);
    });
    add("LogicalIsItsOwnEbr", [](DiskBuilder& d) {
        d.setSlot(kExtStart, 0, PartitionSlot{0, 0x06, 0, kL1Sectors}, kExtStart);
    });
    add("TypesMismatch", [](DiskBuilder& d) {
        d.setSlot(0, 0, PartitionSlot{0x80, 0x0C, kP1Start, kP1Sectors}, kP1Start);
        d.setSlot(kExtStart, 0, PartitionSlot{0, 0x0E, 63, kL1Sectors}, kL1Start);
    });
    add("UnknownTypes", [](DiskBuilder& d) {
        d.setSlot(0, 0, PartitionSlot{0x80, 0x83, kP1Start, kP1Sectors}, kP1Start);
        d.setSlot(kExtStart, 0, PartitionSlot{0, 0xEE, 63, kL1Sectors}, kL1Start);
    });
    add("EbrExtraSlots", [](DiskBuilder& d) {
        // An extended boot record uses slots 0 and 1 only. Slot 2 here points at the second
        // logical drive, 6048 + 1071 = 7119, which the chain also lists.
        d.setSlot(kExtStart, 2, PartitionSlot{0, 0x06, 1008 + 63, 900}, kExtStart + 1071);
        d.setSlot(kExtStart, 3, PartitionSlot{0, 0x05, 2016, 1008}, kExtStart + 2016);
    });
    add("ExtendedOfSizeZero", [](DiskBuilder& d) { d.setSlot(0, 1, PartitionSlot{0, 0x05, kExtStart, 0}, kExtStart); });
    add("ExtendedPastTheDiskEnd", [](DiskBuilder& d) {
        d.setSlot(0, 1, PartitionSlot{0, 0x05, kExtStart, 0x10000000u}, kExtStart);
    });
    // 32 bytes cover slots 2 and 3, the two that the standard disk leaves unused.
    add("SlotsAllFF", [=](DiskBuilder& d) { slotBytes(d, 0, 2, Fill(32, 0xFF)); });
    add("StatusAndChsGarbage", [=](DiskBuilder& d) {
        EditSector(d, 0, [](Bytes& s) {
            for (int k = 0; k < 2; ++k) {
                // Spoils the status byte and both CHS addresses of slots 0 and 1. The type at byte
                // 4 and the LBA start and size from byte 8 stay correct, so both partitions can
                // still be located.
                s[0x1BE + 16 * k] = 0x7F;
                s[0x1BE + 16 * k + 1] = s[0x1BE + 16 * k + 2] = s[0x1BE + 16 * k + 3] = 0xFF;
                s[0x1BE + 16 * k + 5] = s[0x1BE + 16 * k + 6] = s[0x1BE + 16 * k + 7] = 0xFF;
            }
        });
    });
    add("BootRecordRandom", [](DiskBuilder& d) { d.put(kP1Start, Random(512, 12)); });
    add("BootRecordZero", [](DiskBuilder& d) { d.put(kL2Start, Fill(512, 0)); });
    add("FirstEbrZero", [](DiskBuilder& d) { d.put(kExtStart, Fill(512, 0)); });
    for (uint32_t seed : {21u, 22u, 23u, 24u, 25u})
        add("MbrSlotsRandom-" + std::to_string(seed), [=](DiskBuilder& d) {
            // 64 bytes replace all four slots while the signature stays valid, so the random table
            // still passes for a real one.
            Bytes r = Random(64, seed);
            slotBytes(d, 0, 0, r);
        });
    // Needs a builder of its own, because TableImage starts from the standard disk, which already
    // has its two logical drives.
    out.push_back({"Tables-LongChain", false, [] {
        DiskBuilder d(kDiskSectors, kDiskHeads, kDiskSectorsPerTrack);
        d.extended(63, kDiskSectors - 63);
        for (int i = 0; i < 60; ++i) d.logical(0x06, 100);
        return d.image();
    }(), {}});
    out.push_back({"Tables-Empty", false, std::make_shared<SectorImage>(kDiskSectors), {}});
    return out;
}

std::vector<Image> Truncation()
{
    std::vector<Image> out;
    const Bytes floppy = BaseFloppy().bytes();
    // On a 1.44 MB floppy the FATs are sectors 1 to 9 and 10 to 18, the root is 19 to 32 and data
    // starts at 33. The cuts fall inside or right at the edge of these areas, and 100, 513 and 40
    // * 512 + 7 leave a partial sector.
    for (std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(512), std::size_t(513),
                             std::size_t(1024), std::size_t(5 * 512), std::size_t(12 * 512), std::size_t(19 * 512),
                             std::size_t(25 * 512), std::size_t(33 * 512), std::size_t(40 * 512 + 7),
                             std::size_t(1000 * 512), std::size_t(2879 * 512)}) {
        Bytes b(floppy.begin(), floppy.begin() + long(size));
        // With null sectors the content is the byte vector, which is also how an empty image is
        // expressed.
        out.push_back({"Truncated-Floppy-" + std::to_string(size), true, nullptr, b});
    }
    const Bytes small = BaseFloppy(true).bytes();
    out.push_back({"Truncated-Floppy720-350K", true, nullptr, Bytes(small.begin(), small.begin() + 700 * 512)});
    // 63 stops just before the primary's boot sector and 64 just after it; 5040 is the exact end
    // of the primary. The last case lacks only the final sector, which no partition uses.
    for (uint64_t sectors : {uint64_t(1), uint64_t(63), uint64_t(64), uint64_t(70), uint64_t(200), uint64_t(5040),
                             uint64_t(kExtStart + 1), uint64_t(kL1Start + 1), uint64_t(7000), uint64_t(kL2Start + 20),
                             uint64_t(13000), uint64_t(kDiskSectors - 1)}) {
        // truncate changes the image itself, so each length needs a freshly built disk.
        auto disk = Disk();
        disk->truncate(sectors);
        out.push_back({"Truncated-Disk-" + std::to_string(sectors), false, disk, {}});
    }
    out.push_back({"Truncated-Disk-Empty", false, nullptr, Bytes{}});
    {
        Bytes odd = Disk()->readBytes(0, 300);
        // 300 sectors less 100 bytes leave 153,500 bytes, which is not a whole number of sectors.
        odd.resize(odd.size() - 100);
        out.push_back({"Truncated-Disk-OddSize", false, nullptr, odd});
    }
    for (uint64_t sectors : {uint64_t(64), uint64_t(600), uint64_t(1200), uint64_t(2000)}) {
        Image i = Fat32Image("Truncated-Fat32-" + std::to_string(sectors), {});
        i.sectors->truncate(sectors);
        out.push_back(i);
    }
    return out;
}

}  // namespace

std::vector<std::string> Families()
{
    // Each name here must have a branch in FamilyImages, or asking for it throws.
    return {"BootFieldsFloppy", "BootFieldsDisk", "Fat32Fields", "FatChains", "DirectoryEntries",
            "LongNames",        "Nesting",        "PartitionTables", "Truncation",
            "Gpt",              "Superfloppy",    "Exfat"};
}

// Builds the whole family anew on each call and keeps nothing, so callers may change the images
// they receive. Names are matched exactly, including case.
std::vector<Image> FamilyImages(const std::string& family)
{
    if (family == "BootFieldsFloppy") return BootFieldsFloppy();
    if (family == "BootFieldsDisk") return BootFieldsDisk();
    if (family == "Fat32Fields") return Fat32Fields();
    if (family == "FatChains") return FatChains();
    if (family == "DirectoryEntries") return DirectoryEntries();
    if (family == "LongNames") return LongNames();
    if (family == "Nesting") return Nesting();
    if (family == "PartitionTables") return PartitionTables();
    if (family == "Truncation") return Truncation();
    if (family == "Gpt") return GptFamily();
    if (family == "Superfloppy") return SuperfloppyFamily();
    if (family == "Exfat") return ExfatFamily();
    throw std::runtime_error("no corpus family " + family);
}

// A formatted floppy without the files that BaseFloppy adds, returned as raw bytes.
Bytes BlankFloppy() { return FatVolume(FatFormat::Floppy1440()).bytes(); }

// The undamaged standard disk, with the same content as the Tables-Good case, for comparison with
// the damaged ones.
std::shared_ptr<SectorImage> GoodDisk() { return Disk(); }

}  // namespace quarnel::corpus
