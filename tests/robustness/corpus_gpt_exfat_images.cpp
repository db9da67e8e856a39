// The corpus's GUID-partitioned disks, superfloppies (a FAT volume over a
// whole hard disk, no partition table) and exFAT volumes. The GPT disks are
// written here byte by byte with their own CRC-32 (the zlib polynomial), so
// that a damaged header can be sealed again and the damage reach past the
// checksum; the exFAT volumes are formatted by mkfs.exfat, and their files
// written here into the root directory, the bitmap and the FAT as the exFAT
// layout places them, with the set checksums and boot checksums recomputed.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "corpus_images.h"

namespace quarnel::corpus {

using namespace imaging;
using Field = FatVolume::BootField;

namespace {

// Reads n bytes at offset at as a little-endian number, top byte first into v: 34 12 with n = 2
// gives 0x12, then 0x1234. n may be 0 to 8, and the caller keeps at + n within b.
uint64_t Get(const Bytes& b, uint64_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}
// Writes the low n bytes of v, lowest first, and drops the rest. Like Get it checks no bounds, so
// offsets taken from damaged fields must be tested before they come here.
void Put(Bytes& b, uint64_t at, int n, uint64_t v)
{
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// The same seed gives the same bytes on every run, since the standard fixes the output of mt19937.
// A failing random image can therefore be built again.
Bytes Random(std::size_t n, uint32_t seed)
{
    std::mt19937 r(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(r());
    return b;
}

// Bit by bit, lowest bit first, with the register starting at all ones and complemented at the
// end. With n = 0 the result is 0, which seal stores when a header claims a size of zero.
uint32_t Crc(const uint8_t* p, std::size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// ---- GPT disks -------------------------------------------------------------------
// 8,192 sectors: the protective table, the primary header at 1 and its 128
// entries at 2-33, an EFI System Partition (FAT12, 64-2063), a basic data
// partition (FAT16, 2112-7111), free sectors 7112-8158 so that a write past
// a partition lands on sectors no partition owns, the backup entries at
// 8159-8190 and the backup header at 8191.

constexpr uint64_t kGptSectors = 8192, kP1 = 64, kP1Count = 2000, kP2 = 2112, kP2Count = 5000;
// All three count back from the disk's end: 128 entries of 128 bytes fill 32 sectors, and the
// header takes one more. Change the sector count and they move along, but the array must keep its
// 32 sectors.
constexpr uint64_t kLastUsable = kGptSectors - 34, kBackupArray = kGptSectors - 33, kBackupHeader = kGptSectors - 1;

// A GUID's 16 bytes from its text, the first three groups little-endian.
Bytes Guid(const char* text)
{
    unsigned v[16];
    // The order of the targets does the byte swapping: C12A7328 lands as 28 73 2A C1, while the
    // last two groups keep their written order. The text must hold all 32 digits, as each element
    // of v is read afterwards.
    std::sscanf(text, "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &v[3], &v[2], &v[1], &v[0], &v[5],
                &v[4], &v[7], &v[6], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15]);
    Bytes b(16);
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(v[i]);
    return b;
}

// Partition type GUIDs as text: EFI System, basic data and Linux filesystem. Guid turns them into
// the order used on disk.
const char* kEsp = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char* kLinux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// A whole GPT disk held as bytes. header and setEntry write fields without checksums, so a seal or
// sealBoth has to follow them before the disk reads as valid.
struct Gpt {
    Bytes disk = Bytes(kGptSectors * 512);

    uint64_t sec(uint64_t lba) const { return lba * 512; }
    // The step is fixed at 128 bytes whatever entry size the header states, so entry(1) is 1024 +
    // 128 = 1152 even after that field has been damaged.
    uint64_t entry(unsigned k, uint64_t arrayLba = 2) const { return sec(arrayLba) + 128u * k; }

    // Writes slot k, 0 to 127, of the primary array only; sealBoth carries it to the backup.
    // Attributes are left alone, and so is the tail of a longer name already in the slot.
    void setEntry(unsigned k, const char* type, uint64_t first, uint64_t last, const std::string& name)
    {
        uint64_t e = entry(k);
        Bytes t = Guid(type), u = Guid("5A5A0000-0000-4000-8000-0000000000A0");
        // The last byte of the partition's own GUID is its slot number, so no two slots share one,
        // even when they name the same sectors.
        u[15] = uint8_t(k);
        std::copy(t.begin(), t.end(), disk.begin() + long(e));
        std::copy(u.begin(), u.end(), disk.begin() + long(e + 16));
        Put(disk, e + 32, 8, first);
        Put(disk, e + 40, 8, last);
        // The name field holds 36 UTF-16 units, and each character becomes one unit. Longer names
        // are cut there without a terminating zero.
        for (std::size_t i = 0; i < name.size() && i < 36; ++i) Put(disk, e + 56 + 2 * i, 2, uint8_t(name[i]));
    }

    // Writes the header at sector at, stating its own place, the other header's and its array's.
    // The checksums at 16 and 88 stay untouched until seal, and the first usable sector, 34, is
    // the one after the primary array.
    void header(uint64_t at, uint64_t mine, uint64_t other, uint64_t array)
    {
        uint64_t h = sec(at);
        std::copy_n("EFI PART", 8, disk.begin() + long(h));
        Put(disk, h + 8, 4, 0x00010000);
        Put(disk, h + 12, 4, 92);
        Put(disk, h + 24, 8, mine);
        Put(disk, h + 32, 8, other);
        Put(disk, h + 40, 8, 34);
        Put(disk, h + 48, 8, kLastUsable);
        Bytes g = Guid("0D15C0DE-1234-4321-8888-00C0FFEE0001");
        std::copy(g.begin(), g.end(), disk.begin() + long(h + 56));
        Put(disk, h + 72, 8, array);
        Put(disk, h + 80, 4, 128);
        Put(disk, h + 84, 4, 128);
    }

    // The header at lba: its array's CRC (as the header places the array,
    // within the disk) and its own.
    void seal(uint64_t lba)
    {
        uint64_t h = sec(lba);
        // Place, count and entry size come from the header itself, so a damaged field also decides
        // which bytes are summed. Both factors are 32-bit, so their product cannot overflow 64
        // bits.
        uint64_t array = Get(disk, h + 72, 8), n = Get(disk, h + 80, 4), size = Get(disk, h + 84, 4);
        // The first test keeps the subtraction from wrapping. An array that runs off the disk
        // keeps its old checksum: a count of 0x100000 at 128 bytes each is 128 MiB, on a disk of 4
        // MiB.
        if (array < kGptSectors && n * size <= (kGptSectors - array) * 512)
            Put(disk, h + 88, 4, Crc(disk.data() + sec(array), n * size));
        // The sum stays inside the header's sector: a stated size of 4096 is summed over 512
        // bytes, and a size of 0 over none.
        uint64_t hs = std::min<uint64_t>(Get(disk, h + 12, 4), 512);
        // The header's checksum is taken with its own field at zero. It comes after the array's
        // checksum, because that one, at offset 88, lies within the 92 bytes summed here.
        Put(disk, h + 16, 4, 0);
        Put(disk, h + 16, 4, Crc(disk.data() + h, hs));
    }

    // Copies the primary array to the backup's place and seals both headers.
    void sealBoth()
    {
        // The backup array is overwritten whole, so changes belong in the primary array. The copy
        // must precede the seals, since the backup header's checksum covers the copied bytes.
        std::copy_n(disk.begin() + long(sec(2)), 32 * 512, disk.begin() + long(sec(kBackupArray)));
        seal(1);
        seal(kBackupHeader);
    }
};

// A bits value other than 12 means FAT16. hidden is the partition's first sector, which a boot
// record inside a partition states as its hidden sectors.
FatFormat GptFormat(unsigned bits, uint32_t sectors, uint32_t hidden)
{
    FatFormat f = bits == 12 ? FatFormat::Fat12(sectors, 1) : FatFormat::Fat16(sectors, 1);
    f.hiddenSectors = hidden;
    return f;
}

// The removal comes last, so no later file can take the deleted file's entry or clusters.
FatVolume GptP1()
{
    FatVolume v(GptFormat(12, kP1Count, kP1));
    v.file("EFI/BOOT/BOOTX64.EFI", "QUARNELCORPUS gpt esp\r\n").file("Startup note.txt", std::string(1500, 's'));
    v.file("EFI/OLD.EFI", std::string(1800, 'o')).remove("EFI/OLD.EFI");
    return v;
}

// The BootLies cases look these files up by path, so a renamed file must be renamed there too. The
// removal is again the last step.
FatVolume GptP2()
{
    FatVolume v(GptFormat(16, kP2Count, kP2));
    v.file("Data/Report of the year.txt", std::string(4000, 'r')).file("README.TXT", "QUARNELCORPUS gpt data\r\n");
    v.file("Data/Gone long name.txt", std::string(2500, 'g')).remove("Data/Gone long name.txt");
    return v;
}

using GptDamage = std::function<void(Gpt&)>;

// p1 and p2 change the volumes before their bytes are copied to the disk; an empty function leaves
// its volume as built. The result is a valid, sealed GPT around whatever the volumes hold.
Gpt BaseGpt(const std::function<void(FatVolume&)>& p1 = {}, const std::function<void(FatVolume&)>& p2 = {})
{
    Gpt g;
    // The protective master table: one 0xEE slot over the rest of the disk.
    uint8_t* s = g.disk.data() + 0x1BE;
    // The start address, head 0, sector 2, cylinder 0, is LBA 1 in the old cylinder form. The end
    // address is set to its largest bytes.
    s[1] = 0x00, s[2] = 0x02, s[3] = 0x00, s[4] = 0xEE, s[5] = s[6] = s[7] = 0xFF;
    Put(g.disk, 0x1BE + 8, 4, 1);
    Put(g.disk, 0x1BE + 12, 4, kGptSectors - 1);
    g.disk[510] = 0x55, g.disk[511] = 0xAA;
    g.header(1, 1, kBackupHeader, 2);
    // The backup header has the first two addresses swapped and points at its own array, at 8159.
    g.header(kBackupHeader, kBackupHeader, 1, kBackupArray);
    g.setEntry(0, kEsp, kP1, kP1 + kP1Count - 1, "EFI System Partition");
    g.setEntry(1, kBasicData, kP2, kP2 + kP2Count - 1, "Data");
    FatVolume a = GptP1(), b = GptP2();
    if (p1) p1(a);
    if (p2) p2(b);
    Bytes ab = a.bytes(), bb = b.bytes();
    std::copy(ab.begin(), ab.end(), g.disk.begin() + long(g.sec(kP1)));
    std::copy(bb.begin(), bb.end(), g.disk.begin() + long(g.sec(kP2)));
    // Sealing waits until both headers and all entries are in place, as it copies the array and
    // sums what it finds.
    g.sealBoth();
    return g;
}

// damage runs on the sealed disk, so a change to a header or array breaks its checksum unless
// damage seals again. p1 and p2 act earlier, inside BaseGpt.
Image GptImage(const std::string& name, const GptDamage& damage, const std::function<void(FatVolume&)>& p1 = {},
               const std::function<void(FatVolume&)>& p2 = {})
{
    Gpt g = BaseGpt(p1, p2);
    if (damage) damage(g);
    return {"Gpt-" + name, false, SectorImage::fromBytes(g.disk), {}};
}

// Three helpers differ in what they seal: add leaves the damage as made, field seals the header it
// changed, and entries copies the primary array to the backup and seals both. Choose by whether a
// reader should stop at the checksum or get past it.
std::vector<Image> GptDisks()
{
    std::vector<Image> out;
    auto add = [&](const std::string& n, GptDamage d) { out.push_back(GptImage(n, d)); };
    // Header fields, resealed so that the damage itself is what is read.
    auto field = [&](const std::string& n, uint64_t offset, int width, uint64_t v, bool backupToo = false) {
        add(n, [=](Gpt& g) {
            Put(g.disk, g.sec(1) + offset, width, v);
            g.seal(1);
            // Without this the backup stays good and contradicts the primary. With it both headers
            // carry the same bad value, so falling back to the other copy does not bring the right
            // one back.
            if (backupToo) {
                Put(g.disk, g.sec(kBackupHeader) + offset, width, v);
                g.seal(kBackupHeader);
            }
        });
    };
    add("Good", {});
    // Flipping a byte of the stored checksum leaves every other field right, so only the checksum
    // test can notice it.
    add("PrimaryHeaderCrc", [](Gpt& g) { g.disk[g.sec(1) + 16] ^= 0xFF; });
    add("BothHeadersCrc", [](Gpt& g) {
        g.disk[g.sec(1) + 16] ^= 0xFF;
        g.disk[g.sec(kBackupHeader) + 16] ^= 0xFF;
    });
    // 33 sectors from sector 1 are the header and its 32 array sectors; the protective table in
    // sector 0 stays.
    add("PrimaryZeroed", [](Gpt& g) { std::fill_n(g.disk.begin() + long(g.sec(1)), 33 * 512, 0); });
    // Changes the last sector of slot 0 from 2063 to 2062. The header's own checksum still holds,
    // only the array's no longer fits, and the backup array keeps the right value.
    add("PrimaryArrayCrc", [](Gpt& g) { g.disk[g.entry(0) + 40] ^= 0x01; });
    // Zeroes the backup array and the header behind it, sectors 8159 to 8191, and spoils the
    // primary checksum, so neither header is left valid.
    add("BackupGoneAndPrimaryBad", [](Gpt& g) {
        std::fill_n(g.disk.begin() + long(g.sec(kBackupArray)), 33 * 512, 0);
        g.disk[g.sec(1) + 16] ^= 0xFF;
    });
    // With a size of 0 seal sums no bytes and stores 0, so a reader that trusts the size finds a
    // matching checksum.
    field("HeaderSize-0", 12, 4, 0);
    field("HeaderSize-FFFFFFFF", 12, 4, 0xFFFFFFFFu);
    field("HeaderSize-4096", 12, 4, 4096);
    field("EntrySize-0", 84, 4, 0, true);
    field("EntrySize-1", 84, 4, 1, true);
    // 128 entries of 4096 bytes are 1,024 sectors. From sector 2 they fit and are summed; from
    // 8159 only 33 sectors remain, so the backup keeps its old array checksum.
    field("EntrySize-4096", 84, 4, 4096, true);
    // 128 times this size is far past the disk, so seal keeps the old array checksum in both
    // headers and renews only the headers' own.
    field("EntrySize-FFFFFFFF", 84, 4, 0xFFFFFFFFu, true);
    field("EntryCount-0", 80, 4, 0, true);
    field("EntryCount-FFFFFFFF", 80, 4, 0xFFFFFFFFu, true);
    field("EntryCount-100000", 80, 4, 0x100000, true);
    field("ArrayLba-0", 72, 8, 0, true);
    field("ArrayLba-1", 72, 8, 1, true);
    field("ArrayLba-LastSector", 72, 8, kBackupHeader, true);
    field("ArrayLba-PastTheEnd", 72, 8, 0xFFFFFFFFFFFFFFF0ull, true);
    field("MyLba-Wrong", 24, 8, 77);
    field("AlternateLba-PastTheEnd", 32, 8, 0xFFFFFFFFFFull);
    field("AlternateLba-0", 32, 8, 0);
    field("FirstUsable-0", 40, 8, 0, true);
    // First usable becomes 8202, above the last usable sector 8158 and past the disk itself.
    field("FirstUsableAfterLast", 40, 8, kGptSectors + 10, true);
    field("LastUsable-PastTheEnd", 48, 8, 0xFFFFFFFFFFFFFFFFull, true);
    field("Revision-FFFFFFFF", 8, 4, 0xFFFFFFFFu, true);
    // Entries, sealed.
    auto entries = [&](const std::string& n, std::function<void(Gpt&)> e) {
        // Damaged entries reach both arrays with matching checksums, so the entries themselves are
        // what a reader has to judge.
        add("Entries-" + n, [=](Gpt& g) {
            e(g);
            g.sealBoth();
        });
    };
    // Sectors 1064 to 2212 cover the end of the first partition, the gap, and the first 101
    // sectors of the second.
    entries("Overlapping", [](Gpt& g) { g.setEntry(2, kBasicData, kP1 + 1000, kP2 + 100, "Overlap"); });
    entries("SameAsAnother", [](Gpt& g) { g.setEntry(2, kBasicData, kP2, kP2 + kP2Count - 1, "Twin"); });
    entries("PastTheEnd", [](Gpt& g) { g.setEntry(2, kBasicData, 7500, 0xFFFFFFFFFFFFull, "Far"); });
    // The range is 256 sectors long, but its start times 512 no longer fits in 64 bits.
    entries("StartPastTheEnd", [](Gpt& g) { g.setEntry(2, kBasicData, 0xFFFFFFFFFFFFFF00ull, 0xFFFFFFFFFFFFFFFFull, "Away"); });
    // Last minus first plus one is -99 here, which becomes a huge count in unsigned arithmetic.
    entries("LastBeforeFirst", [](Gpt& g) { g.setEntry(2, kBasicData, 7500, 7400, "Backwards"); });
    entries("AtSectorZero", [](Gpt& g) { g.setEntry(2, kBasicData, 0, 40, "Zero"); });
    entries("OverTheHeader", [](Gpt& g) { g.setEntry(2, kBasicData, 1, 33, "Header"); });
    entries("OverTheBackup", [](Gpt& g) { g.setEntry(2, kBasicData, 8000, kBackupHeader, "Backup"); });
    entries("OneSectorAtTheEnd", [](Gpt& g) { g.setEntry(2, kBasicData, kBackupHeader, kBackupHeader, "Last"); });
    // Only the type and name of slot 1 change; the FAT volume in its sectors stays whole.
    entries("UnknownTypeHoldingFat", [](Gpt& g) { g.setEntry(1, kLinux, kP2, kP2 + kP2Count - 1, "Linux?"); });
    // 72 bytes of 0x41 fill all 36 units of the name, so no zero unit ends it.
    entries("NameWithoutEnd", [](Gpt& g) { std::fill_n(g.disk.begin() + long(g.entry(1) + 56), 72, 0x41); });
    entries("NameControlBytes", [](Gpt& g) {
        // Line feeds alternate with high surrogates. No surrogate is followed by its low half, so
        // the name is not valid UTF-16.
        for (int i = 0; i < 36; ++i) Put(g.disk, g.entry(1) + 56 + 2 * i, 2, i % 2 ? 0xD800u : 0x000Au);
    });
    entries("EveryEntryTheSame", [](Gpt& g) {
        // Together with slot 1 this makes 127 entries for the same sectors.
        for (unsigned k = 2; k < 128; ++k) g.setEntry(k, kBasicData, kP2, kP2 + kP2Count - 1, "Again");
    });
    entries("LastSlotOnly", [](Gpt& g) {
        // 256 bytes clear slots 0 and 1, leaving 126 empty slots before the only used one.
        std::fill_n(g.disk.begin() + long(g.entry(0)), 256, 0);
        g.setEntry(127, kBasicData, kP2, kP2 + kP2Count - 1, "Last slot");
    });
    entries("Random", [](Gpt& g) {
        // Random type GUIDs are not zero, so the slots read as used, with starts and ends that
        // mean nothing.
        Bytes r = Random(32 * 512, 31);
        std::copy(r.begin(), r.end(), g.disk.begin() + long(g.sec(2)));
    });
    // The master table beside the GPT.
    add("NoProtectiveTable", [](Gpt& g) { std::fill_n(g.disk.begin(), 512, 0); });
    // The second slot of the master table lists the data partition as type 0x06, while the 0xEE
    // slot still covers the same sectors.
    add("Hybrid", [](Gpt& g) {
        uint8_t* s = g.disk.data() + 0x1BE + 16;
        s[4] = 0x06;
        Put(g.disk, 0x1BE + 16 + 8, 4, kP2);
        Put(g.disk, 0x1BE + 16 + 12, 4, kP2Count);
    });
    add("ProtectiveSlotSmall", [](Gpt& g) { Put(g.disk, 0x1BE + 12, 4, 10); });
    add("ProtectiveSlotAt0", [](Gpt& g) { Put(g.disk, 0x1BE + 8, 4, 0); });
    // Boot records in the partitions that do not match them.
    auto lies = [&](const std::string& n, std::function<void(FatVolume&)> p1, std::function<void(FatVolume&)> p2 = {}) {
        // The GPT stays good and sealed; only the volumes inside it change, and they carry no
        // checksum that would give the change away.
        out.push_back(GptImage("BootLies-" + n, {}, p1, p2));
    };
    // 65,535 sectors are claimed in a partition of 2,000.
    lies("TotalSectors16-FFFF", [](FatVolume& v) { v.setBootField(Field::TotalSectors16, 0xFFFF); });
    lies("TotalSectors32-Huge", [](FatVolume& v) {
        // A zero 16-bit total sends the reader to the 32-bit field, so both must be set for the
        // huge value to count.
        v.setBootField(Field::TotalSectors16, 0).setBootField(Field::TotalSectors32, 0xFFFFFFF0u);
    });
    lies("HiddenSectors-Wrong", [](FatVolume& v) { v.setBootField(Field::HiddenSectors, 0xFFFFFF00u); });
    lies("ReservedSectors-FFFF", {}, [](FatVolume& v) { v.setBootField(Field::ReservedSectors, 0xFFFF); });
    lies("SectorsPerFat16-FFFF", {}, [](FatVolume& v) { v.setBootField(Field::SectorsPerFat16, 0xFFFF); });
    lies("NumberOfFats-FF", {}, [](FatVolume& v) { v.setBootField(Field::NumberOfFats, 0xFF); });
    lies("RootEntries-FFFF", {}, [](FatVolume& v) { v.setBootField(Field::RootEntries, 0xFFFF); });
    // The 1000 in the case's name is hexadecimal: the field gets 4096, though the volume is laid
    // out in 512-byte sectors.
    lies("BytesPerSector-1000", {}, [](FatVolume& v) { v.setBootField(Field::BytesPerSector, 4096); });
    lies("Random", [](FatVolume& v) { v.poke(0, Random(512, 33)); });
    // A zero 16-bit FAT size is the mark of a FAT32 layout, so the reader is led to the 32-bit
    // size on a volume that has none.
    lies("Fat32LayoutInFat16", {}, [](FatVolume& v) {
        v.setBootField(Field::SectorsPerFat16, 0).setBootField(Field::SectorsPerFat32, 0x7FFFFFFF);
    });
    lies("ChainPastTheEnd", {}, [](FatVolume& v) { v.chainPastEnd("Data/Report of the year.txt"); });
    lies("DirectoryLoops", [](FatVolume& v) { v.loopChain("EFI/BOOT"); });
    lies("DeletedStartInUse", {}, [](FatVolume& v) {
        // Offset 26 of a directory entry is the low word of its first cluster. The deleted file
        // now starts where README.TXT lies, in a cluster that is in use.
        v.poke(v.entryOffset("Data/Gone long name.txt") + 26,
               {uint8_t(v.firstCluster("README.TXT")), uint8_t(v.firstCluster("README.TXT") >> 8)});
    });
    // Cut disks: the backup gone, then the second partition cut.
    for (uint64_t n : {uint64_t(2), uint64_t(34), uint64_t(3000), uint64_t(kGptSectors - 10)}) {
        // 2 sectors leave the primary header without its entries, and 34 leave the whole primary
        // GPT but no partition. 3000 cuts into the second partition, and 8182 keeps both
        // partitions and 23 sectors of the backup array, without its header.
        Gpt g = BaseGpt();
        g.disk.resize(n * 512);
        out.push_back({"Gpt-Truncated-" + std::to_string(n), false, SectorImage::fromBytes(g.disk), {}});
    }
    return out;
}

// ---- superfloppies -----------------------------------------------------------------
// A FAT volume over the whole disk: its boot record at sector 0.

Image Superfloppy(const std::string& name, unsigned bits, const std::function<void(FatVolume&)>& damage)
{
    FatFormat f = bits == 12 ? FatFormat::Fat12(4000, 1)
                : bits == 16 ? FatFormat::Fat16(20000, 1) : FatFormat::Fat32(70000, 1);
    // The volume starts at the disk's sector 0, so no sectors lie before it.
    f.hiddenSectors = 0;
    FatVolume v(f);
    v.file("README.TXT", "QUARNELCORPUS superfloppy\r\n").file("Some folder/A long file name.txt", std::string(2500, 'a'));
    v.file("Some folder/Removed file.txt", std::string(1300, 'd')).remove("Some folder/Removed file.txt");
    v.file("GONE.TXT", std::string(700, 'g')).remove("GONE.TXT");
    // Damage comes after the files, so the paths used above exist for it and no later write
    // repairs it.
    if (damage) damage(v);
    Image i{"Super" + std::to_string(bits) + "-" + name, false, SectorImage::fromBytes(v.bytes()), {}};
    i.wholeDiskVolume = true;
    return i;
}

std::vector<Image> Superfloppies()
{
    std::vector<Image> out;
    struct F {
        Field f;
        const char* name;
    };
    const F fields[] = {{Field::BytesPerSector, "BytesPerSector"},   {Field::SectorsPerCluster, "SectorsPerCluster"},
                        {Field::ReservedSectors, "ReservedSectors"}, {Field::NumberOfFats, "NumberOfFats"},
                        {Field::RootEntries, "RootEntries"},         {Field::TotalSectors16, "TotalSectors16"},
                        {Field::SectorsPerFat16, "SectorsPerFat16"}, {Field::TotalSectors32, "TotalSectors32"},
                        {Field::SectorsPerFat32, "SectorsPerFat32"}, {Field::RootCluster, "RootCluster"}};
    for (unsigned bits : {12u, 16u, 32u}) {
        out.push_back(Superfloppy("Good", bits, {}));
        for (const F& f : fields) {
            // These two fields belong to the FAT32 boot record alone. FAT12 and FAT16 therefore
            // get 8 fields with 3 values each, 24 images, and FAT32 gets 30.
            bool fat32Only = f.f == Field::SectorsPerFat32 || f.f == Field::RootCluster;
            if (fat32Only && bits != 32) continue;
            for (uint32_t v : {0u, 0xFFFFu, 0xFFFFFFFFu})
                out.push_back(Superfloppy(std::string(f.name) + "-" + std::to_string(v), bits,
                                          [=](FatVolume& x) { x.setBootField(f.f, v); }));
        }
        // The boot record's code bytes hold what reads as a partition table:
        // one slot over the volume's data, another past the disk's end.
        out.push_back(Superfloppy("SlotsInTheBootCode", bits, [](FatVolume& x) {
            // Four slots of 16 bytes and the signature make 66 bytes, which from 0x1BE end exactly
            // at the sector's end. Slot 0 starts at sector 64 with 0x1000 = 4,096 sectors; slot 1
            // starts at 0x10000000, far past the disk.
            Bytes s(66, 0);
            s[4] = 0x06;
            s[8] = 0x40;
            s[12] = 0x00, s[13] = 0x10;
            s[16 + 4] = 0x0C;
            s[16 + 8] = 0x00, s[16 + 9] = 0x00, s[16 + 10] = 0x00, s[16 + 11] = 0x10;
            s[16 + 12] = 0xFF, s[16 + 13] = 0xFF;
            s[64] = 0x55, s[65] = 0xAA;
            x.poke(0x1BE, s);
        }));
        out.push_back(Superfloppy("NoJump", bits, [](FatVolume& x) { x.poke(0, {0x00, 0x00, 0x00}); }));
        out.push_back(Superfloppy("MediaByte-00", bits, [](FatVolume& x) { x.poke(21, {0x00}); }));
        out.push_back(Superfloppy("Signature-Gone", bits, [](FatVolume& x) { x.poke(510, {0, 0}); }));
        out.push_back(Superfloppy("LoopingRoot", bits, [](FatVolume& x) {
            // A last cluster above 0xFFF5 means FAT32, whose root is a cluster chain that can
            // point to itself. The FAT12 and FAT16 root is a fixed area without a chain, so a
            // folder loops there instead.
            if (x.lastCluster() > 0xFFF5) x.setFatEntry(2, 2);
            else x.loopChain("Some folder");
        }));
    }
    // A master table whose first bytes read as a FAT boot record's
    // parameter block: a jump, 512 bytes a sector, 1 sector a cluster,
    // 1 reserved sector, 2 FATs, 224 root entries, media 0xF8; its slots list
    // the disk's FAT16 partition.
    {
        // The partition starts at 1008 = 16 * 63, one full cylinder in, and ends at 19,008, within
        // the disk's 20,000 sectors.
        DiskBuilder d(20000, 16, 63);
        FatFormat f = FatFormat::Fat16(18000, 1);
        f.hiddenSectors = 1008;
        FatVolume v(f);
        v.file("INSIDE.TXT", "QUARNELCORPUS table that looks like a boot record").file("X.TXT", "x").remove("X.TXT");
        d.primary(0x06, 1008, 18000, v);
        // The finished sector 0 is read back and only its first 24 bytes are replaced, so the
        // slots and the signature that the builder wrote stay as they are.
        Bytes s = d.image()->readBytes(0, 1);
        // Fields are little-endian: 20 4E at offset 19 is 0x4E20 = 20,000 sectors, the size of
        // this disk, and 10 00 at offset 22 claims 16 sectors a FAT.
        const uint8_t bpb[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02, 0x01,
                               0x01, 0x00, 0x02, 0xE0, 0x00, 0x20, 0x4E, 0xF8, 0x10, 0x00};
        std::copy(std::begin(bpb), std::end(bpb), s.begin());
        d.put(0, s);
        out.push_back({"SuperTable-LooksLikeABootRecord", false, d.image(), {}});
    }
    return out;
}

// ---- exFAT ---------------------------------------------------------------------------

bool RunQuiet(const std::string& command)
{
    // True only if the shell ran and exited normally with status 0. A missing program makes the
    // shell exit with 127, so it counts as a failure like any other.
    int st = std::system((command + " >/dev/null 2>&1").c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The exFAT layout of a volume at `base` in a disk's bytes, as the boot
// sector states it, and what writes files into it.
struct Exfat {
    // A reference: edits land in the caller's bytes, which must outlive this object. Nothing is
    // cached, so after a boot field is damaged the methods that read it look elsewhere; find
    // offsets first, then damage.
    Bytes& b;
    uint64_t base;
    uint64_t boot(uint64_t off, int n) const { return Get(b, base + off, n); }
    uint64_t sector(uint64_t s) const { return base + s * 512; }
    uint32_t fatOffset() const { return uint32_t(boot(80, 4)); }
    uint32_t heap() const { return uint32_t(boot(88, 4)); }
    uint32_t count() const { return uint32_t(boot(92, 4)); }
    uint32_t root() const { return uint32_t(boot(96, 4)); }
    // The shift byte must be below 32 here. The cases that break it set it as their last step and
    // ask for no cluster afterwards.
    uint32_t perCluster() const { return 1u << b[base + 109]; }
    // Cluster numbers begin at 2, so cluster 2 is the first of the heap; c must be at least 2, or
    // the subtraction wraps.
    uint64_t cluster(uint32_t c) const { return sector(heap() + uint64_t(c - 2) * perCluster()); }
    uint64_t clusterBytes() const { return uint64_t(perCluster()) * 512; }
    // Entries 0 and 1 exist in the FAT though no such clusters do, so cluster 2 has its entry at
    // byte 8.
    uint64_t fat(uint32_t c) const { return sector(fatOffset()) + 4ull * c; }
    // Looks for the bitmap's entry, type 0x81, in the first cluster of the root only. 0 means none
    // was found, and used and mark rely on there being one.
    uint32_t bitmapCluster() const
    {
        for (uint64_t e = cluster(root()); e < cluster(root()) + clusterBytes(); e += 32)
            if (b[e] == 0x81) return uint32_t(Get(b, e + 20, 4));
        return 0;
    }
    // Bit 0 stands for cluster 2: cluster 13 is bit 11, so bit 3 of byte 1. The bitmap is read as
    // one unbroken run from its first cluster.
    bool used(uint32_t c) const { return b[cluster(bitmapCluster()) + (c - 2) / 8] >> ((c - 2) % 8) & 1; }
    void mark(uint32_t c, bool on)
    {
        uint8_t& byte = b[cluster(bitmapCluster()) + (c - 2) / 8];
        byte = on ? byte | uint8_t(1u << ((c - 2) % 8)) : byte & uint8_t(~(1u << ((c - 2) % 8)));
    }

    // Clusters for n bytes, chained in the FAT, marked in the bitmap, each
    // filled with `fill`.
    std::vector<uint32_t> allocate(uint64_t n, uint8_t fill)
    {
        std::vector<uint32_t> out;
        // Rounds up, and gives an empty file one cluster because add uses the first in any case.
        // With 4,096-byte clusters 9,000 bytes need (9000 + 4095) / 4096 = 3.
        uint64_t want = std::max<uint64_t>(1, (n + clusterBytes() - 1) / clusterBytes());
        // Takes the lowest free clusters first and marks each at once. Valid numbers run from 2 to
        // count() + 1; a full volume yields fewer than wanted, so callers must leave room.
        for (uint32_t c = 2; c < count() + 2 && out.size() < want; ++c)
            if (!used(c)) out.push_back(c), mark(c, true);
        for (std::size_t k = 0; k < out.size(); ++k) {
            // Each cluster points to the next one taken, and the last holds 0xFFFFFFFF, the end of
            // the chain.
            Put(b, fat(out[k]), 4, k + 1 < out.size() ? out[k + 1] : 0xFFFFFFFFu);
            std::fill_n(b.begin() + long(cluster(out[k])), clusterBytes(), fill);
        }
        return out;
    }

    // The first free 32-byte slot run of n in a directory cluster.
    uint64_t freeSlots(uint32_t dir, int n) const
    {
        // The run must lie wholly in the directory's first cluster; the chain is not followed
        // further.
        for (uint64_t e = cluster(dir); e + 32u * n <= cluster(dir) + clusterBytes(); e += 32) {
            bool free = true;
            // The top bit of an entry's type means in use, so never-used entries and deleted ones
            // both count as free.
            for (int k = 0; k < n && free; ++k) free = b[e + 32u * k] < 0x80;
            if (free) return e;
        }
        return 0;
    }

    // A file or folder entry set in the directory at cluster dir; returns
    // the first cluster. Names up to 30 ASCII characters (two name entries).
    uint32_t add(uint32_t dir, const std::string& name, uint64_t size, bool folder, uint8_t fill = 'e')
    {
        std::vector<uint32_t> cl = allocate(folder ? clusterBytes() : size, folder ? 0 : fill);
        if (folder) std::fill_n(b.begin() + long(cluster(cl[0])), clusterBytes(), 0);
        // A name entry holds 15 characters, rounded up: the 23 of "Folder with a long name" need
        // (23 + 14) / 15 = 2, which makes a set of 4 entries.
        int names = int((name.size() + 14) / 15);
        uint64_t e = freeSlots(dir, 2 + names);
        Bytes set(32u * (2 + names), 0);
        set[0] = 0x85;
        // The count leaves out the file entry itself: one stream entry plus the name entries.
        set[1] = uint8_t(1 + names);
        Put(set, 4, 2, folder ? 0x10 : 0x20);
        // Fixed create, modify and access times keep the clock out of the images.
        Put(set, 8, 4, 0x5A8F6B20), Put(set, 12, 4, 0x5A8F6B20), Put(set, 16, 4, 0x5A8F6B20);
        set[32] = 0xC0;
        set[33] = 0x01;  // allocation possible, chained in the FAT
        set[35] = uint8_t(name.size());
        // The hash of the upper-cased name: for each byte, low before high, rotate right by one
        // and add. For "a", 0x41 gives 0x0041, then the zero high byte gives 0x8020.
        uint16_t hash = 0;
        for (char ch : name) {
            uint16_t u = uint16_t(std::toupper(uint8_t(ch)));
            hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u & 0xFF));
            hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u >> 8));
        }
        Put(set, 36, 2, hash);
        // A folder's length is its whole cluster. It is stored twice, as valid length at 40 and as
        // data length at 56, so that the two agree.
        uint64_t length = folder ? clusterBytes() : size;
        Put(set, 40, 8, length);
        Put(set, 52, 4, cl[0]);
        Put(set, 56, 8, length);
        for (std::size_t i = 0; i < name.size(); ++i) {
            // Character 17 belongs to the second name entry: 64 + 32 = 96, and its unit lies at 96
            // + 2 + 2 * 2 = 102.
            std::size_t at = 64 + 32 * (i / 15);
            set[at] = 0xC1;
            Put(set, at + 2 + 2 * (i % 15), 2, uint8_t(name[i]));
        }
        for (int k = 0; k < names; ++k) set[64 + 32 * k] = 0xC1;
        // Must come after every other field, since the checksum covers the whole set.
        SealSet(set);
        std::copy(set.begin(), set.end(), b.begin() + long(e));
        return cl[0];
    }

    // A 16-bit rotate-right-and-add over every byte except 2 and 3, where the sum itself is kept.
    static void SealSet(Bytes& set)
    {
        uint16_t c = 0;
        for (std::size_t i = 0; i < set.size(); ++i)
            if (i != 2 && i != 3) c = uint16_t(((c & 1) ? 0x8000 : 0) + (c >> 1) + set[i]);
        Put(set, 2, 2, c);
    }

    // The byte offset of the set whose name begins with `name`, in dir.
    uint64_t set(uint32_t dir, const std::string& name) const
    {
        for (uint64_t e = cluster(dir); e + 96 <= cluster(dir) + clusterBytes(); e += 32) {
            // The in-use bit is masked off, so live sets and deleted ones both match. That is how
            // the cases still find "gone file" after its removal.
            if ((b[e] & 0x7F) != 0x05 || (b[e + 64] & 0x7F) != 0x41) continue;
            bool same = true;
            // Compares only the first name entry and minds upper and lower case, so name must be a
            // prefix of at most 15 characters. The first match wins, and 0 means none.
            for (std::size_t k = 0; k < name.size() && same; ++k) same = b[e + 66 + 2 * k] == uint8_t(name[k]);
            if (same) return e;
        }
        return 0;
    }
    void resealSet(uint64_t e)
    {
        // The set's length comes from its count byte as it stands now, so set that byte only to a
        // value whose entries lie within the bytes.
        Bytes s(b.begin() + long(e), b.begin() + long(e + 32u * (1 + b[e + 1])));
        SealSet(s);
        std::copy(s.begin(), s.end(), b.begin() + long(e));
    }

    // Deletes a set as a driver does: the in-use bits cleared, the bitmap's
    // bits of its clusters cleared, its chain left.
    void remove(uint64_t e)
    {
        uint32_t c = uint32_t(Get(b, e + 32 + 20, 4));
        // The number of clusters comes from the data length, rounded up. The range test in the
        // loop also ends the walk at an end mark or a broken link.
        uint64_t n = (Get(b, e + 32 + 24, 8) + clusterBytes() - 1) / clusterBytes();
        for (uint64_t k = 0; k < n && c >= 2 && c < count() + 2; ++k) {
            mark(c, false);
            c = uint32_t(Get(b, fat(c), 4));
        }
        // Clears the in-use bit in the file entry and each secondary one: 85 C0 C1 become 05 40
        // 41. The set checksum is not taken again, so it still fits the live bytes.
        for (int k = 0; k <= b[e + 1]; ++k) b[e + 32u * k] &= 0x7F;
    }

    // The boot region's checksum sector, main and backup, from sectors 0-10.
    void resealBoot()
    {
        // The main region starts at sector 0 and its backup at 12. Each is summed over its own
        // bytes, so the two need not be alike.
        for (uint64_t region : {0u, 12u}) {
            uint32_t c = 0;
            for (uint64_t i = 0; i < 11 * 512; ++i) {
                // These bytes, the volume flags and the percentage in use, change while a volume
                // is mounted, so the format leaves them out of the sum.
                if (i == 106 || i == 107 || i == 112) continue;
                c = ((c & 1) ? 0x80000000u : 0) + (c >> 1) + b[sector(region) + i];
            }
            // The 4-byte sum is repeated 128 times to fill the checksum sector.
            for (uint64_t i = 0; i < 512; i += 4) Put(b, sector(region + 11) + i, 4, c);
        }
    }
    // A boot-sector field in both regions, then the checksums.
    void bootField(uint64_t off, int n, uint64_t v)
    {
        // Both regions get the value, so the backup does not give the right one away. sector()
        // depends on base alone, so this works even when earlier damage has ruined the layout
        // fields.
        Put(b, sector(0) + off, n, v);
        Put(b, sector(12) + off, n, v);
        resealBoot();
    }
};

// A formatted exFAT volume of `sectors`, or empty when mkfs.exfat is missing.
Bytes Mkfs(uint64_t sectors, const std::string& options)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at once from formatting each
    // other's file.
    fs::path p = fs::temp_directory_path() / ("quarnel-corpus-exfat-" + std::to_string(::getpid()) + ".img");
    { std::ofstream(p, std::ios::binary).close(); }
    fs::resize_file(p, sectors * 512);
    Bytes out;
    // Any failure leaves out empty, which is what the caller tests for; the temporary file is
    // removed either way.
    if (RunQuiet("mkfs.exfat " + options + " '" + p.string() + "'")) {
        std::ifstream f(p, std::ios::binary);
        out.resize(sectors * 512);
        f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    }
    fs::remove(p);
    return out;
}

using ExfatDamage = std::function<void(Exfat&)>;

// The files every exFAT image holds: two in the root, a folder with one
// inside and a deleted one, a deleted file in the root.
void Populate(Exfat& x)
{
    // The damage cases find these files by the start of their names, so renaming one here means
    // changing them as well.
    x.add(x.root(), "hello.txt", 21, false, 'h');
    uint32_t dir = x.add(x.root(), "Folder with a long name", 0, true);
    x.add(dir, "inner.txt", 3000, false, 'i');
    x.remove(x.set(dir, "inner"));
    x.add(dir, "kept.bin", 9000, false, 'k');
    x.add(x.root(), "big.bin", 40000, false, 'b');
    x.add(x.root(), "gone file.dat", 7000, false, 'g');
    // Removed after the last add, so nothing takes its slots or clusters.
    x.remove(x.set(x.root(), "gone file"));
    const std::string marker = "QUARNELCORPUS exfat";
    // The 19 characters fit in the 21 bytes of hello.txt. Only data changes, so no checksum has to
    // follow.
    std::copy(marker.begin(), marker.end(), x.b.begin() + long(x.cluster(uint32_t(Get(x.b, x.set(x.root(), "hello") + 52, 4)))));
}

std::vector<Image> ExfatVolumes()
{
    std::vector<Image> out;
    // A 12 MiB disk: the exFAT partition (type 0x07) from 1 MiB, 8 MiB long,
    // then free sectors to the end; and a 1.44 MB floppy formatted whole.
    constexpr uint64_t kStart = 2048, kCount = 16384, kDisk = 24576;
    // The partition ends at 2048 + 16384 = 18432, which leaves 6,144 free sectors behind it on the
    // disk.
    Bytes disk = Mkfs(kCount, "-L CORPUS");
    Bytes floppy = Mkfs(2880, "-b 4K -c 4K");
    // Without a working mkfs.exfat there are no exFAT images at all, and no error is raised.
    if (disk.empty() || floppy.empty()) return out;
    {
        Exfat x{disk, 0};
        Populate(x);
    }
    {
        Exfat x{floppy, 0};
        Populate(x);
    }
    // Each case runs on a fresh, populated copy. Cases that call bootField or resealSet carry
    // valid checksums, so the bad value itself is reached; the others leave the checksums as they
    // were.
    const std::vector<std::pair<std::string, ExfatDamage>> damages = {
        {"Good", {}},
        {"BootChecksumWrong", [](Exfat& x) { x.b[x.sector(0) + 300] ^= 0x5A; }},
        {"BothBootChecksumsWrong", [](Exfat& x) {
             x.b[x.sector(0) + 300] ^= 0x5A;
             x.b[x.sector(12) + 300] ^= 0x5A;
         }},
        {"MainBootZero", [](Exfat& x) { std::fill_n(x.b.begin() + long(x.sector(0)), 512, 0); }},
        {"BytesPerSectorShift-0", [](Exfat& x) { x.bootField(108, 1, 0); }},
        {"BytesPerSectorShift-FF", [](Exfat& x) { x.bootField(108, 1, 0xFF); }},
        {"SectorsPerClusterShift-19", [](Exfat& x) { x.bootField(109, 1, 25); }},
        {"SectorsPerClusterShift-FF", [](Exfat& x) { x.bootField(109, 1, 0xFF); }},
        {"ClusterCount-Huge", [](Exfat& x) { x.bootField(92, 4, 0xFFFFFFF0u); }},
        {"ClusterCount-0", [](Exfat& x) { x.bootField(92, 4, 0); }},
        {"FatOffset-PastTheEnd", [](Exfat& x) { x.bootField(80, 4, 0xFFFFFF00u); }},
        {"FatLength-0", [](Exfat& x) { x.bootField(84, 4, 0); }},
        {"FatLength-Huge", [](Exfat& x) { x.bootField(84, 4, 0xFFFFFFFFu); }},
        {"HeapOffset-PastTheEnd", [](Exfat& x) { x.bootField(88, 4, 0xFFFFFF00u); }},
        {"HeapOffset-0", [](Exfat& x) { x.bootField(88, 4, 0); }},
        {"VolumeLength-Huge", [](Exfat& x) { x.bootField(72, 8, 0xFFFFFFFFFFFFFFFFull); }},
        {"VolumeLength-1", [](Exfat& x) { x.bootField(72, 8, 1); }},
        {"NumberOfFats-FF", [](Exfat& x) { x.bootField(110, 1, 0xFF); }},
        {"ActiveFatSecond", [](Exfat& x) {
             // Two FATs are claimed first, then bit 0 of the volume flags names the second as the
             // active one.
             x.bootField(110, 1, 2);
             x.bootField(106, 2, 1);
         }},
        {"RootCluster-0", [](Exfat& x) { x.bootField(96, 4, 0); }},
        {"RootCluster-1", [](Exfat& x) { x.bootField(96, 4, 1); }},
        {"RootCluster-PastTheEnd", [](Exfat& x) { x.bootField(96, 4, 0xFFFFFFF0u); }},
        {"RootLoops", [](Exfat& x) { Put(x.b, x.fat(x.root()), 4, x.root()); }},
        {"RootChainPastTheEnd", [](Exfat& x) { Put(x.b, x.fat(x.root()), 4, 0x7FFFFFF0u); }},
        {"FileChainLoops", [](Exfat& x) {
             uint32_t c = uint32_t(Get(x.b, x.set(x.root(), "big") + 52, 4));
             // big.bin got its clusters in a row, so c + 2 is its third and the chain runs c, c +
             // 1, c + 2 and back to c.
             Put(x.b, x.fat(c + 2), 4, c);
         }},
        {"FileChainPastTheEnd", [](Exfat& x) {
             Put(x.b, x.fat(uint32_t(Get(x.b, x.set(x.root(), "big") + 52, 4))), 4, 0x0FFFFFF0u);
         }},
        {"FolderIsTheRoot", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "Folder");
             Put(x.b, e + 52, 4, x.root());
             x.resealSet(e);
         }},
        {"FolderLoopsToItself", [](Exfat& x) {
             uint32_t c = uint32_t(Get(x.b, x.set(x.root(), "Folder") + 52, 4));
             Put(x.b, x.fat(c), 4, c);
         }},
        {"SetChecksumWrong", [](Exfat& x) { x.b[x.set(x.root(), "hello") + 2] ^= 0xFF; }},
        {"SecondaryCount-FF", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "hello");
             // Not sealed again: 256 entries of 32 bytes are 8,192 bytes, more than a 4,096-byte
             // cluster, so a sum over them would run past the directory.
             x.b[e + 1] = 0xFF;
         }},
        {"SecondaryCount-0", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "hello");
             x.b[e + 1] = 0;
             // With a count of 0 only the file entry's 32 bytes are summed, so the checksum fits
             // the set as it now describes itself.
             x.resealSet(e);
         }},
        {"NameLength-FF", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "big");
             x.b[e + 35] = 0xFF;
             x.resealSet(e);
         }},
        {"NameLength-0", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "big");
             x.b[e + 35] = 0;
             x.resealSet(e);
         }},
        {"DataLength-Huge", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "big");
             // Rounding this up to clusters of 4,096 bytes wraps: adding 4,095 leaves 3,839, which
             // is 0 clusters. The valid length gets the same value so that it does not exceed the
             // data length.
             Put(x.b, e + 56, 8, 0xFFFFFFFFFFFFFF00ull);
             Put(x.b, e + 40, 8, 0xFFFFFFFFFFFFFF00ull);
             x.resealSet(e);
         }},
        {"ValidLengthPastDataLength", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "hello");
             Put(x.b, e + 40, 8, 1ull << 40);
             x.resealSet(e);
         }},
        {"NoFatChainPastTheHeap", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "big");
             // Bit 0x02 says the clusters lie in a row and the FAT is not to be read, so start and
             // length are all that bounds the run.
             x.b[e + 33] |= 0x02;
             Put(x.b, e + 52, 4, 0xFFFFFFF0u);
             Put(x.b, e + 56, 8, 1ull << 40);
             x.resealSet(e);
         }},
        {"NoFatChainFolderPastTheHeap", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "Folder");
             x.b[e + 33] |= 0x02;
             // count() is still a valid cluster, the last but one. The run therefore begins inside
             // the heap and leaves it after two clusters.
             Put(x.b, e + 52, 4, x.count());
             Put(x.b, e + 56, 8, 1ull << 32);
             x.resealSet(e);
         }},
        {"FirstCluster-0-WithData", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "hello");
             Put(x.b, e + 52, 4, 0);
             x.resealSet(e);
         }},
        {"Deleted-StartPastTheEnd", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "gone file");
             Put(x.b, e + 52, 4, 0xFFFFFFF0u);
             x.resealSet(e);
         }},
        {"Deleted-Huge-NoFatChain", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "gone file");
             x.b[e + 33] |= 0x02;
             Put(x.b, e + 56, 8, 0xFFFFFFFFFFFFull);
             Put(x.b, e + 40, 8, 0xFFFFFFFFFFFFull);
             x.resealSet(e);
         }},
        {"Deleted-ClustersReused", [](Exfat& x) {
             uint64_t e = x.set(x.root(), "gone file");
             uint32_t c = uint32_t(Get(x.b, e + 52, 4));
             // Only the first cluster is marked, as if a newer file had taken it; the rest of the
             // deleted file still reads as free.
             x.mark(c, true);
         }},
        {"BitmapAllFree", [](Exfat& x) {
             // 512 bytes hold the bits of 4,096 clusters, so with clusters of 4,096 bytes the
             // whole volume is covered.
             std::fill_n(x.b.begin() + long(x.cluster(x.bitmapCluster())), 512, 0);
         }},
        {"BitmapAllUsed", [](Exfat& x) {
             std::fill_n(x.b.begin() + long(x.cluster(x.bitmapCluster())), 512, 0xFF);
         }},
        {"BitmapEntryPastTheEnd", [](Exfat& x) {
             for (uint64_t e = x.cluster(x.root()); e < x.cluster(x.root()) + 512; e += 32)
                 if (x.b[e] == 0x81) Put(x.b, e + 20, 4, 0xFFFFFFF0u), Put(x.b, e + 24, 8, ~0ull);
         }},
        {"UpcaseHuge", [](Exfat& x) {
             for (uint64_t e = x.cluster(x.root()); e < x.cluster(x.root()) + 512; e += 32)
                 if (x.b[e] == 0x82) Put(x.b, e + 24, 8, ~0ull);
         }},
        {"RootRandom", [](Exfat& x) {
             // The entries for the bitmap and the up-case table go too, so bitmapCluster, and with
             // it used and mark, cannot be relied on after this.
             Bytes r = Random(x.clusterBytes(), 41);
             std::copy(r.begin(), r.end(), x.b.begin() + long(x.cluster(x.root())));
         }},
        {"RootAllFileEntries", [](Exfat& x) {
             // The first three entries are kept. Each later one claims 17 secondary entries, yet
             // what follows it is another file entry.
             for (uint64_t e = x.cluster(x.root()) + 32 * 3; e < x.cluster(x.root()) + x.clusterBytes(); e += 32)
                 x.b[e] = 0x85, x.b[e + 1] = 0x11;
         }},
        {"FatRandom", [](Exfat& x) {
             Bytes r = Random(2048, 43);
             std::copy(r.begin(), r.end(), x.b.begin() + long(x.sector(x.fatOffset())));
         }},
    };
    for (const auto& [name, damage] : damages) {
        {
            // Exfat writes through its reference, so the copy keeps one case's damage out of the
            // next.
            Bytes v = disk;
            Exfat x{v, 0};
            if (damage) damage(x);
            DiskBuilder d(kDisk, 16, 63);
            d.primary(0x07, kStart, kCount);
            d.put(kStart, v);
            out.push_back({"Exfat-Disk-" + name, false, d.image(), {}});
        }
        {
            Bytes v = floppy;
            Exfat x{v, 0};
            if (damage) damage(x);
            out.push_back({"Exfat-Floppy-" + name, true, SectorImage::fromBytes(v), {}});
        }
    }
    // 12 sectors are the main boot region alone and 24 both regions; the larger cuts fall further
    // into the volume. For the disk the count starts at the partition, so the master table is
    // kept.
    for (uint64_t n : {uint64_t(12), uint64_t(24), uint64_t(200), uint64_t(2000)}) {
        DiskBuilder d(kDisk, 16, 63);
        d.primary(0x07, kStart, kCount);
        d.put(kStart, disk);
        auto img = d.image();
        img->truncate(kStart + n);
        out.push_back({"Exfat-Disk-Truncated-" + std::to_string(n), false, img, {}});
        Bytes f(floppy.begin(), floppy.begin() + long(n * 512));
        // The cut floppy is handed over as plain bytes, with no SectorImage beside them.
        out.push_back({"Exfat-Floppy-Truncated-" + std::to_string(n), true, nullptr, f});
    }
    return out;
}

}  // namespace

std::vector<Image> GptFamily() { return GptDisks(); }
std::vector<Image> SuperfloppyFamily() { return Superfloppies(); }
// May be empty, when mkfs.exfat is missing or fails, so a caller must not count on a first image.
std::vector<Image> ExfatFamily() { return ExfatVolumes(); }

}  // namespace quarnel::corpus
