// The demo disk set: two 1.44 MB floppies and a hard disk of nine cylinders,
// built byte by byte by the image builders. Every CHS field and boot-record geometry
// agrees with 255 heads and 63 sectors (2 heads and 18 sectors on the
// floppies), so every feature works on the set under both back-ends.
#include "imaging/demo.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "imaging/imaging.h"

namespace quarnel::imaging {

namespace {

// WriteDemoSet and AttachDemoSet both build their paths from these names, so the drives attached
// are the images written.
const char* const kFloppyWithFiles = "fd1.img";
const char* const kBlankFloppy = "fd2.img";
const char* const kHardDisk = "hd1.img";

// Ends every line with CR LF, the last one included.
std::string text(std::initializer_list<const char*> lines)
{
    std::string out;
    for (const char* line : lines) out += std::string(line) + "\r\n";
    return out;
}

// A file whose sectors are easy to tell apart in a dump: each 512-byte block
// counts its own number, then the byte values 0 to 255.
Bytes patternBlocks(unsigned blocks)
{
    Bytes out;
    for (unsigned b = 0; b < blocks; ++b) {
        std::string head = "Block " + std::to_string(b) + " of " + std::to_string(blocks) + ".";
        // The 256 characters of padded text and the 256 byte values make exactly 512 bytes, so
        // block b starts at byte b * 512 of the file.
        head.resize(256, ' ');
        out.insert(out.end(), head.begin(), head.end());
        for (int v = 0; v < 256; ++v) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

FatVolume floppyWithFiles()
{
    FatFormat f = FatFormat::Floppy1440();
    f.label = "QUARNEL";
    f.volumeId = 0x2001'0415;
    FatVolume v(f);
    v.file("README.TXT", text({"Quarnel demo floppy.",
                               "It holds short and long file names, a sub-directory,",
                               "and a deleted file, LOSTFILE.TXT, that Undelete can bring back.",
                               "The raw search finds the words NEEDLE IN A HAYSTACK in SECTORS.BIN."}));
    v.file("Long File Name Example.txt", text({"This file's name takes two long-name slots."}));
    v.file("A file name long enough to fill three slots.txt", text({"Three long-name slots precede this entry."}));
    // Deleted as DOS deletes: first byte 0xE5, chain freed, data left. Its
    // clusters are one run, so Undelete rebuilds the chain from its size.
    std::string lost;
    // The lines add up to 1,161 bytes (9 of 38 and 21 of 39), so the file spans three 512-byte
    // sectors.
    for (int i = 1; i <= 30; ++i) lost += "Line " + std::to_string(i) + " of the file that was deleted.\r\n";
    v.file("LOSTFILE.TXT", lost);
    // Removed before the next file is made: the allocation cursor has already moved past these
    // clusters, so the files below do not overwrite the deleted data.
    v.remove("LOSTFILE.TXT");
    Bytes sectors = patternBlocks(6);
    const std::string needle = "NEEDLE IN A HAYSTACK";
    // Byte 1,636 lies in block 3, 100 bytes into its text half. The 20 letters replace padding
    // spaces, so the block's heading and its run of byte values stay whole.
    std::copy(needle.begin(), needle.end(), sectors.begin() + 3 * 512 + 100);
    v.file("SECTORS.BIN", sectors);
    v.file("Docs/Manual chapter one.txt", text({"Chapter one: the tree pane.", "Expand an item to read its children."}));
    v.file("Docs/NOTES.TXT", text({"Notes kept in a sub-directory."}));
    v.file("Docs/Pictures/Holiday picture.bmp", Bytes(1800, 0x42));
    v.file("Docs/OLDNOTES.TXT", text({"An older copy of the notes, deleted."}));
    v.remove("Docs/OLDNOTES.TXT");
    return v;
}

// With no file added, the label is the one entry asked for in the root directory. The volume ID
// differs from the first floppy's, so the two can be told apart.
FatVolume blankFloppy()
{
    FatFormat f = FatFormat::Floppy1440();
    f.label = "BLANK";
    f.volumeId = 0x2001'0416;
    return FatVolume(f);
}

DiskBuilder hardDisk()
{
    // Nine cylinders of 16,065 sectors make 144,585 sectors. Drive C takes cylinders 0-1, D takes
    // 2-3 and E takes 4-8, so the last partition ends exactly at the end of the disk.
    DiskBuilder disk(9 * DiskBuilder::kCylinder255x63);
    // Primary FAT16: cylinders 0-1, the volume from head 1 on.
    FatFormat c = FatFormat::Fat16(disk.cylinders(2) - 63, 2);
    // Must equal the start given to primary() below. The volume's 2 * 16,065 - 63 = 32,067 sectors
    // then run from sector 63 to 32,129, the last of cylinder 1.
    c.hiddenSectors = 63;
    c.label = "DRIVE_C";
    c.volumeId = 0x2001'0417;
    FatVolume vc(c);
    vc.file("README.TXT", text({"The primary FAT16 partition of the demo hard disk.",
                                "Its extended partition holds a FAT16 and a FAT32 logical drive."}))
        .file("CONFIG.SYS", text({"FILES=40", "BUFFERS=20"}))
        .file("AUTOEXEC.BAT", text({"@ECHO OFF", "PROMPT $P$G"}))
        .file("Program Files/Quarnel/Quarnel usage.txt", text({"Select an item to see its page."}))
        .file("Program Files/Quarnel/DATA.BIN", patternBlocks(8))
        .file("OLD.TXT", text({"An old file, deleted; Undelete brings it back."}))
        .remove("OLD.TXT");
    // Comes after the file and remove calls, so that the volume put on the disk is the finished
    // one.
    disk.primary(0x06, 63, c.totalSectors, vc, true);

    // The extended partition: cylinders 2-8.
    disk.extended(disk.cylinders(2), disk.cylinders(7));
    FatFormat d = FatFormat::Fat16(disk.cylinders(2) - 63, 2);
    // The drive's own table takes the first sector of cylinder 2 and the volume follows 63 sectors
    // later, the default offset of logical(). A change to either place must be repeated here.
    d.hiddenSectors = disk.cylinders(2) + 63;
    d.label = "DRIVE_D";
    d.volumeId = 0x2001'0418;
    FatVolume vd(d);
    std::string csv = "month,visits\r\n";
    for (int m = 1; m <= 12; ++m) csv += std::to_string(m) + "," + std::to_string(100 * m + 7) + "\r\n";
    // The calls run in order on one volume, so each remove() must follow the file() that made its
    // entry. The 3,000-byte draft fills three clusters of 1,024 bytes.
    vd.file("Projects/Quarterly report.txt", text({"Quarterly report, first draft."}))
        .file("Projects/Data set.csv", csv)
        .file("Projects/Draft of the report.txt", std::string(3000, 'd'))
        .remove("Projects/Draft of the report.txt")
        .file("TODO.TXT", text({"Look at the FAT pages of this drive."}))
        .file("DRAFT.TXT", text({"A deleted draft."}))
        .remove("DRAFT.TXT");
    // With no table position given, the first logical drive's table goes to the start of the
    // extended partition.
    disk.logical(0x06, vd);

    // One sector per cluster leaves roughly 79,000 clusters, above the 65,525 that FAT32 needs;
    // two per cluster would fall below it.
    FatFormat e = FatFormat::Fat32(disk.cylinders(5) - 63, 1);
    // Drive D ends at 32,193 + 32,067 = 64,260, the start of cylinder 4. The next table goes
    // there, and this volume 63 sectors after it.
    e.hiddenSectors = disk.cylinders(4) + 63;
    e.label = "DRIVE_E";
    e.volumeId = 0x2001'0419;
    FatVolume ve(e);
    ve.file("Big File.bin", patternBlocks(40))
        .file("Photos 2001.txt", text({"A list of photos on a FAT32 drive."}))
        .file("Removed long name.txt", std::string(2000, 'r'))
        .remove("Removed long name.txt")
        .file("LAST.TXT", text({"The last file of the demo set."}));
    disk.logical(0x0C, ve);
    return disk;
}

// Writes one image unless a file is there already (a user's changes to the
// demo set are kept).
template <typename Write>
std::optional<Failure> writeMissing(const std::filesystem::path& path, Write write)
{
    // With an error code, exists() does not throw and answers false on an error, so the write is
    // tried and reports the reason itself.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return std::nullopt;
    return write(path.string());
}

}  // namespace

std::string DefaultDemoDir()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory specification asks.
    if (cache && *cache == '/') return std::string(cache) + "/quarnel/demo";
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; the result is then /tmp/.cache/quarnel/demo.
    return std::string(home && *home ? home : "/tmp") + "/.cache/quarnel/demo";
}

std::optional<Failure> WriteDemoSet(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The error code is tested rather than the return value, which is also false when the folder
    // already exists.
    if (ec) return Failure{"cannot create " + dir + ": " + ec.message()};
    // The image builders throw on misuse; the handler below turns that into a Failure for the
    // caller.
    try {
        fs::path base(dir);
        // The builder runs inside the callback, so an image already on disk costs no building. The
        // first failure stops the sequence; images written before it stay and are skipped next
        // time.
        std::optional<Failure> failure = writeMissing(base / kFloppyWithFiles, [](const std::string& p) {
            return WriteFileAtomically(p, floppyWithFiles().bytes());
        });
        if (!failure)
            failure = writeMissing(base / kBlankFloppy, [](const std::string& p) {
                return WriteFileAtomically(p, blankFloppy().bytes());
            });
        if (!failure)
            failure = writeMissing(base / kHardDisk, [](const std::string& p) {
                // Written through the sparse image, which avoids a flat buffer of about 74 MB.
                return hardDisk().image()->writeFile(p);
            });
        return failure;
    } catch (const std::exception& e) {
        return Failure{e.what()};
    }
}

std::optional<Failure> AttachDemoSet(const std::string& dir, DriveTable* table)
{
    // Returns before the table is touched, so a failure adds no drives. A second successful call
    // would append the same drives again.
    if (std::optional<Failure> failure = WriteDemoSet(dir)) return failure;
    namespace fs = std::filesystem;
    fs::path base(dir);
    for (const char* name : {kFloppyWithFiles, kBlankFloppy}) {
        DriveConfig c;
        c.path = (base / name).string();
        c.floppy = true;
        table->floppies.push_back(c);
    }
    DriveConfig hd;
    hd.path = (base / kHardDisk).string();
    // Must match the geometry DiskBuilder used for the CHS fields, 255 heads and 63 sectors by
    // default.
    hd.heads = 255;
    hd.sectorsPerTrack = 63;
    table->disks.push_back(hd);
    return std::nullopt;
}

}  // namespace quarnel::imaging
