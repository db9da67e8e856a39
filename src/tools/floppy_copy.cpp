#include "tools/floppy_copy.h"

#include "disk/number_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/geometry.h"
#include "disk/write_extent.h"
#include "disk/write_guard.h"
#include "format/boot_sector.h"
#include "format/exfat.h"
#include "format/fat_probe.h"
#include "format/gpt_table.h"
#include "format/volume_signatures.h"
#include "tree/tree.h"

namespace quarnel {

namespace {

constexpr const char* kInsertTarget = "Insert the target disk in drive and press OK";
constexpr const char* kStopOperation = "Stop Operation?";
constexpr const char* kCopyOver = "Copy over!  Write to another disk?";
constexpr const char* kReadFailure = "Disk failure during read operation!!";
constexpr const char* kWriteFailure = "Disk failure during write operation!!";

// The drive's device on the device back-end.
BlockDevice* handleOf(DiskAccess& access, int drive)
{
    return drive >= 0 && drive < 0x80 ? access.DriveHandleTable[drive].get() : nullptr;
}

// The BIOS drive record the library addresses floppy `drive` by.
DodoDrive* biosDriveOf(DiskAccess& access, int drive)
{
    for (auto& d : access.biosDrives)
        if (d.drive == drive) return &d;
    return nullptr;
}

// Puts `config` behind floppy `drive`: the disk in the drive is now that
// image. On the device back-end the handle is opened by the write phase; on
// the BIOS back-end the library gets the device (`dev`, or the image opened
// now) at once, with `geometry`, or the one its size or boot sector gives.
// False (with the drive as it was) when the image cannot be opened.
bool bindFloppy(DiskAccess& access, int drive, const DriveConfig& config, std::unique_ptr<BlockDevice> dev = nullptr,
                std::optional<DriveGeometry> geometry = std::nullopt)
{
    if (drive < 0 || static_cast<std::size_t>(drive) >= access.drives.floppies.size()) return false;
    if (access.Win9xBackEnd) {
        std::size_t index = 0;
        while (index < access.biosDrives.size() && access.biosDrives[index].drive != drive) ++index;
        if (index == access.biosDrives.size()) return false;
        if (!dev) dev = config.open().value().value_or(nullptr);
        if (!dev) return false;
        DriveGeometry g = geometry ? *geometry : GuessGeometry(config, *dev);
        DodoDrive& d = access.biosDrives[index];
        d.heads = g.heads;
        d.sectorsPerTrack = g.sectorsPerTrack;
        d.sectorCount = dev->sectorCount();
        d.context = dev.get();
        access.biosDevices[index] = std::move(dev);
        if (access.library.attachDrives)
            access.library.attachDrives(access.biosDrives.data(),
                                        static_cast<uint32_t>(access.biosDrives.size()));
    } else {
        // The device judged (and, for a chosen image, opened without
        // following a link) is the one written: the path is not opened again.
        access.DriveHandleTable[drive] = std::move(dev);
    }
    access.drives.floppies[drive] = config;
    return true;
}

// True when the drive's disk is an image file (not a device): no other disk
// can be put in such a drive.
bool isImageFile(const DriveConfig& config)
{
    struct stat st {};
    return !config.opener && ::stat(config.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// "1.4 MiB", "74.0 MiB", "720 KiB": a size as the questions give it.
std::string bytesText(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes / 1024));
    else if (bytes < uint64_t(1024) * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024 * 1024));
    else
        std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / (1024 * 1024 * 1024));
    return text;
}


std::string plural(uint64_t n, const char* one, const char* many)
{
    return GroupedNumber(n) + " " + (n == 1 ? one : many);
}

// What a path names, for a target that is neither an image file nor a
// block device; empty for those two.
std::string refusedKind(mode_t mode)
{
    if (S_ISREG(mode) || S_ISBLK(mode)) return {};
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    return "no disk image or block device";
}

// The source's format, against which the disk in the drive is judged.
struct SourceFormat {
    uint64_t sectors;  // the source drive's
    uint32_t totalSectors;
    uint16_t heads, sectorsPerTrack;
};

// What the disk on `dev` holds that a copy over its first sectors would
// destroy, in words ("an MBR partition table with 2 partitions"); empty
// when it holds nothing the program knows, or is a floppy of the source's
// own format (a FAT boot record of the same size and geometry on a disk of
// the same size), which a copy is made to replace.
std::vector<std::string> destroyedContents(BlockDevice& dev, const SourceFormat& source)
{
    const uint64_t sectors = dev.sectorCount();
    // Sectors 0-2: the boot record or master table, a GPT header, and an
    // ext superblock's magic number (1,080 bytes in).
    std::vector<uint8_t> start(3 * kSectorSize, 0);
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(sectors, 3));
    // One request; when it fails, sector 0 alone (what follows stays 0).
    if (wanted == 0 || (dev.read(0, wanted, start.data()) != uint64_t(wanted) * kSectorSize &&
                        dev.read(0, 1, start.data()) != kSectorSize))
        return {"what cannot be told (its first sector cannot be read)"};
    const format::Bytes sector0(start.data(), kSectorSize), sector1(start.data() + kSectorSize, kSectorSize);
    std::vector<std::string> found;

    const format::BootSector boot(sector0);
    const partition::Table master = partition::DecodeTable(sector0);
    auto read = [&](uint64_t lba, format::MutableBytes into) {
        return lba < sectors && dev.read(lba, 1, into.data()) == kSectorSize;
    };
    if (format::GptHeader(sector1).hasSignature() || (boot.hasSignature() && partition::IsProtectiveMaster(master))) {
        const partition::GptLayout gpt = partition::WalkGpt(read, sectors);
        found.push_back("a GUID partition table" +
                        (gpt.source == partition::GptSource::None
                             ? std::string()
                             : " with " + plural(gpt.partitions.size(), "partition", "partitions")));
    } else if (boot.hasSignature() && format::PlausiblePartitionTable(sector0, sectors)) {
        const partition::Layout layout = partition::WalkPartitions(read);
        const auto count = std::count_if(layout.partitions.begin(), layout.partitions.end(),
                                         [](const partition::FoundPartition& p) { return !p.extended; });
        found.push_back("an MBR partition table with " +
                        plural(static_cast<uint64_t>(count), "partition", "partitions"));
    }
    if (!found.empty()) return found;

    if (format::IsExfatBootSector(sector0)) {
        found.push_back("an exFAT file system");
    } else if (format::IsWholeDiskVolume(sector0, sectors)) {
        const format::FatBootProbe probe = format::ProbeFatBoot(sector0);
        const bool sameFormat = probe.bytesPerSector == kSectorSize && probe.totalSectors == source.totalSectors &&
                                boot.heads() == source.heads && boot.sectorsPerTrack() == source.sectorsPerTrack &&
                                sectors == source.sectors;
        if (!sameFormat) {
            const FatKind kind = BootRecordFatKind(sector0, kFatUnknown);
            const char* name = kind == kFat32 ? "FAT32" : kind == kFat16 ? "FAT16" : "FAT12";
            std::string what = std::string("a ") + name + " file system of " +
                               plural(probe.totalSectors, "sector", "sectors");
            if (probe.bytesPerSector != kSectorSize)
                what += " of " + std::to_string(probe.bytesPerSector) + " bytes";
            found.push_back(what);
        }
    } else if (format::IsNtfsBootSector(sector0)) {
        found.push_back("an NTFS file system");
    } else if (format::HasExtSuperblock(start)) {
        found.push_back("an ext2/3/4 file system");
    }
    return found;
}

class CopyRun {
public:
    CopyRun(const CopyRequest& request, std::stop_token stop, JobProgress& progress)
        : access_(*request.disk), messages_(*request.messages), s_(request), stop_(std::move(stop)),
          progress_(progress)
    {
    }
    CopyResult run();

private:
    // A stop asked for since the last one "Stop Operation?" answered No.
    bool stopRequested() const { return stop_.stop_requested() && progress_.stopRequests() > answeredStops_; }
    uint8_t* track(uint32_t cyl, uint32_t head)
    {
        return image_.data() + (uint64_t(cyl) * s_.heads + head) * s_.sectorsPerTrack * kSectorSize;
    }
    // One request of `count` sectors from sector `first` (0-based) of the
    // track, by cylinder/head/sector or by byte offset.
    bool transfer(bool write, uint32_t cyl, uint32_t head, uint32_t first, uint32_t count, uint8_t* buffer);
    bool readTrack(uint32_t cyl, uint32_t head, uint8_t* buffer);
    bool writeTrack(uint32_t cyl, uint32_t head, uint8_t* buffer);
    // "Stop Operation?": true for Yes; No clears the stop request.
    bool askStop();
    // One write phase onto the disk now in the drive; false to end the copy.
    bool writePhase();
    // Tells a refusal of the disk in the drive; false.
    bool refuse(const char* text);
    // Binds the target image the user chose. True when it is in the drive
    // now, else false after telling why nothing is written to it.
    bool insertTarget(const std::string& path);
    // Whether a disk of that size and geometry can take the copy; false
    // after telling why not.
    bool accepts(uint64_t sectors, DriveGeometry geometry);
    bool acceptsKeptDisk();
    void restoreSource();
    // What a write may cover: the whole disk now in the drive, its boot
    // sector included (none when there is no disk).
    WriteExtent targetExtent();
    // Before the first track goes to the disk now in the drive: a disk that
    // is larger than the floppy, or holds a partition table or a file
    // system other than a floppy of the source's format, is named in a
    // question with what it holds and its size. True when it may be
    // written (nothing to ask, or Yes).
    bool confirmTarget();
    // The failure box of a track, with the device's reason under it.
    ui::Answer askFailure(const char* text);

    ui::Answer ask(std::string_view text, ui::Buttons buttons)
    {
        return messages_.show(text, buttons, ui::DefaultIcon(text, buttons));
    }

    DiskAccess& access_;
    ui::MessageBox& messages_;
    const CopyRequest& s_;
    const std::stop_token stop_;
    JobProgress& progress_;
    uint64_t answeredStops_ = 0;
    std::vector<uint8_t> image_;  // the whole source disk
    CopyResult result_;
    bool rebound_ = false;
    bool madeTarget_ = false;  // the target image was made for this copy
    std::string failure_;      // the device's reason for the last failed transfer
    DriveConfig source_;
};

WriteExtent CopyRun::targetExtent()
{
    uint64_t sectors = 0;
    if (access_.Win9xBackEnd) {
        if (DodoDrive* bd = biosDriveOf(access_, s_.drive)) sectors = bd->sectorCount;
    } else if (BlockDevice* dev = handleOf(access_, s_.drive)) {
        sectors = dev->sectorCount();
    }
    return WriteExtent{sectors, {0, sectors}, true};
}

bool CopyRun::transfer(bool write, uint32_t cyl, uint32_t head, uint32_t first, uint32_t count,
                       uint8_t* buffer)
{
    int d = s_.drive;
    const uint64_t lba = (uint64_t(cyl) * s_.heads + head) * s_.sectorsPerTrack + first;
    if (write && CheckWrite(targetExtent(), {lba, count}) != WriteFit::Inside) return false;
    if (access_.Win9xBackEnd) {
        // Cylinders above 1023 and sector numbers above 63 have no
        // cylinder/head/sector form: such a request fails rather than wrap.
        uint32_t sector = first + 1;
        if (cyl > 1023 || sector > 63 || head > 0xFF) return false;
        auto fn = write ? access_.library.WriteDodo32 : access_.library.ReadDodo32;
        if (!fn) return false;
        return fn(static_cast<uint16_t>(d), static_cast<uint16_t>(cyl & 0xFF), static_cast<uint16_t>(head),
                  static_cast<uint16_t>(sector | ((cyl >> 2) & 0xC0)), static_cast<uint16_t>(count), buffer,
                  0, 0) != 0;
    }
    BlockDevice* dev = handleOf(access_, d);
    if (!dev) return false;
    uint64_t moved = write ? dev->write(lba, count, buffer) : dev->read(lba, count, buffer);
    if (moved == uint64_t(count) * kSectorSize) return true;
    failure_ = dev->failureReason();
    return false;
}

ui::Answer CopyRun::askFailure(const char* text)
{
    std::string detail;
    std::swap(detail, failure_);
    if (detail.empty()) return ask(text, ui::Buttons::AbortRetryIgnore);
    detail = DriveLabel(access_, static_cast<uint16_t>(s_.drive)) + ": " + detail + ".";
    return messages_.showDetailed(text, detail, ui::Buttons::AbortRetryIgnore,
                                                ui::DefaultIcon(text, ui::Buttons::AbortRetryIgnore));
}

bool CopyRun::readTrack(uint32_t cyl, uint32_t head, uint8_t* buffer)
{
    if (stopRequested()) return false;
    const uint32_t t = s_.sectorsPerTrack;
    for (;;) {
        if (transfer(false, cyl, head, 0, t, buffer)) return true;
        ui::Answer a = askFailure(kReadFailure);
        if (a == ui::Answer::Retry) {
            if (stopRequested()) return false;
            continue;
        }
        if (a == ui::Answer::Ignore) {
            for (uint32_t i = 0; i < t; ++i) transfer(false, cyl, head, i, 1, buffer + uint64_t(i) * kSectorSize);
            return true;
        }
        return false;
    }
}

bool CopyRun::writeTrack(uint32_t cyl, uint32_t head, uint8_t* buffer)
{
    if (stopRequested()) return false;
    const uint32_t t = s_.sectorsPerTrack;
    for (;;) {
        if (transfer(true, cyl, head, 0, t, buffer)) break;
        ui::Answer a = askFailure(kWriteFailure);
        if (a == ui::Answer::Retry) {
            if (stopRequested()) return false;
            continue;
        }
        if (a == ui::Answer::Ignore) {
            for (uint32_t i = 0; i < t; ++i) transfer(true, cyl, head, i, 1, buffer + uint64_t(i) * kSectorSize);
            break;
        }
        return false;
    }
    if (!s_.verify) return true;
    std::vector<uint8_t> check;
    try {
        check.assign(std::size_t(t) * kSectorSize, 0);
    } catch (const std::bad_alloc&) {
        ui::Tell(messages_, "Could not allocate Verify memory!");
        return false;
    }
    if (!readTrack(cyl, head, check.data()) || std::memcmp(check.data(), buffer, check.size()) != 0) {
        ui::Tell(messages_, "Compare failed!!");
        return false;
    }
    return true;
}

bool CopyRun::askStop()
{
    if (ask(kStopOperation, ui::Buttons::YesNo) == ui::Answer::Yes) return true;
    answeredStops_ = progress_.stopRequests();
    return false;
}

bool CopyRun::refuse(const char* text)
{
    ui::Tell(messages_, text);
    return false;
}

bool CopyRun::accepts(uint64_t sectors, DriveGeometry geometry)
{
    const uint64_t sourceSectors = s_.sourceBytes / kSectorSize;
    if (access_.Win9xBackEnd) {
        // Tracks are addressed in the target's own geometry: one of another
        // shape or size would have the source's tracks land elsewhere.
        if (sectors != sourceSectors || geometry.heads != s_.heads || geometry.sectorsPerTrack != s_.sectorsPerTrack)
            return refuse(kTargetGeometryDiffers);
        return true;
    }
    // Tracks go to their byte offsets: a larger disk takes them all.
    return sectors < sourceSectors ? refuse(kTargetTooSmall) : true;
}

bool CopyRun::acceptsKeptDisk()
{
    BlockDevice* dev = access_.deviceOf(static_cast<uint16_t>(s_.drive));
    if (!dev) return refuse(kBootNotAccessible);
    DriveGeometry g{s_.heads, s_.sectorsPerTrack};
    if (DodoDrive* bd = access_.Win9xBackEnd ? biosDriveOf(access_, s_.drive) : nullptr)
        g = DriveGeometry{bd->heads, bd->sectorsPerTrack};
    return accepts(dev->sectorCount(), g);
}

bool CopyRun::insertTarget(const std::string& path)
{
    int d = s_.drive;
    if (d < 0 || static_cast<std::size_t>(d) >= access_.drives.floppies.size()) return refuse(kBootNotAccessible);
    const DriveConfig& current = access_.drives.floppies[d];
    if (!rebound_) source_ = current;
    DriveConfig target;
    target.path = path;
    target.floppy = true;
    target.readOnly = source_.readOnly;
    // What the path itself names, a link not followed: only an image file
    // or a block device (a floppy drive, /dev/fd0) takes the copy; anything
    // else is left as it is, never replaced.
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return refuse(kBootNotAccessible);
    if (exists) {
        const std::string kind = refusedKind(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            ui::Tell(messages_, "Target " + path +
                               " is a symbolic link!  Name the image or device it points to.  Nothing written to it!");
            return false;
        }
        if (!kind.empty()) {
            ui::Tell(messages_, "Target " + path + " is " + kind + ", not a disk image or block device!  Nothing written to it!");
            return false;
        }
    }
    // A read-only run writes nothing, not even a new image file.
    madeTarget_ = !target.readOnly && !exists;
    if (madeTarget_ && CreateImageIfMissing(path, s_.sourceBytes)) return refuse(kBootNotAccessible);
    std::unique_ptr<BlockDevice> dev =
        FileDevice::open(path, target.readOnly, /*followSymlinks=*/false).value().value_or(nullptr);
    if (!dev) return refuse(kBootNotAccessible);
    // An image made for this copy has no format of its own yet: it takes the
    // source's. Any other has the geometry its size or boot sector gives.
    DriveGeometry g = madeTarget_ ? DriveGeometry{s_.heads, s_.sectorsPerTrack} : GuessGeometry(target, *dev);
    if (!accepts(dev->sectorCount(), g)) return false;
    if (!bindFloppy(access_, d, target, std::move(dev), g)) return refuse(kBootNotAccessible);
    rebound_ = true;
    return true;
}

bool CopyRun::confirmTarget()
{
    if (madeTarget_) return true;
    BlockDevice* dev = access_.deviceOf(static_cast<uint16_t>(s_.drive));
    if (!dev) return refuse(kBootNotAccessible);
    const uint64_t sourceSectors = s_.sourceBytes / kSectorSize;
    const uint64_t sectors = dev->sectorCount();
    const std::vector<std::string> holds =
        destroyedContents(*dev, SourceFormat{sourceSectors, s_.totalSectors, s_.heads, s_.sectorsPerTrack});
    const bool larger = sectors > sourceSectors;
    if (holds.empty() && !larger) return true;
    std::string text = DriveLabel(access_, static_cast<uint16_t>(s_.drive));
    if (!holds.empty()) {
        text += " holds ";
        for (std::size_t i = 0; i < holds.size(); ++i) text += (i ? " and " : "") + holds[i];
        text += " and";
    }
    text += " is " + bytesText(sectors * kSectorSize) + " (" + plural(sectors, "sector", "sectors") + ")";
    if (larger) text += ", larger than the " + bytesText(s_.sourceBytes) + " floppy";
    text += ".  Writing the copy over it destroys what it holds.  Go on?";
    const uint64_t written = uint64_t(s_.cylinders) * s_.heads * s_.sectorsPerTrack;
    const std::string detail = "The copy writes its sectors 0 to " + GroupedNumber(written - 1) + ".";
    return ui::AskYesNo(messages_, text, detail);
}

void CopyRun::restoreSource()
{
    if (!rebound_) return;
    rebound_ = false;
    if (!bindFloppy(access_, s_.drive, source_)) {
        // The source cannot be opened again: leave the drive without a disk
        // rather than behind the last target.
        access_.drives.floppies[s_.drive] = source_;
        if (!access_.Win9xBackEnd) access_.DriveHandleTable[s_.drive].reset();
    }
}

bool CopyRun::writePhase()
{
    // The source's drive as it was before any target was put in it.
    const std::string sourcePath = (rebound_ ? source_ : access_.drives.floppies[s_.drive]).path;
    const bool imageRequired = isImageFile(rebound_ ? source_ : access_.drives.floppies[s_.drive]);
    const std::optional<std::string> target =
        s_.insertTarget ? s_.insertTarget(kInsertTarget, s_.sourceBytes, imageRequired)
                        : (ui::Tell(messages_, kInsertTarget), std::optional<std::string>());
    bool accepted = true;
    if (!target) accepted = !imageRequired || refuse(kNoTargetImage);
    else if (imageRequired && sameFile(*target, sourcePath)) accepted = refuse(kTargetIsSource);
    else accepted = insertTarget(*target);
    if (!target) madeTarget_ = false;
    // A disk changed in the drive gets a fresh handle; a chosen image keeps
    // the one it was judged by.
    if (accepted && !target && !access_.Win9xBackEnd &&
        !ReopenLetteredDrive(access_, static_cast<uint16_t>(s_.drive)))
        accepted = refuse(kBootNotAccessible);
    // A disk changed in the drive is looked at as a chosen image is.
    if (accepted && !target) accepted = acceptsKeptDisk();
    // A target that takes no writes is told once, before any track.
    if (accepted) accepted = MayWriteDrive(access_, static_cast<uint16_t>(s_.drive));
    // Every track of the copy lands inside the disk now in the drive.
    const SectorRun copy{0, uint64_t(s_.cylinders) * s_.heads * s_.sectorsPerTrack};
    if (accepted && CheckWrite(targetExtent(), copy) != WriteFit::Inside) accepted = refuse(kTargetTooSmall);
    // What the disk holds is named before anything is written; No writes
    // nothing to it.
    if (accepted) accepted = confirmTarget();
    if (!accepted) return true;  // straight to "Copy over!"
    bool complete = true;
    for (uint32_t cyl = 0; cyl < s_.cylinders; ++cyl) {
        for (uint32_t head = 0; head < s_.heads; ++head) {
            if (!writeTrack(cyl, head, track(cyl, head))) {
                result_.failed = true;
                complete = false;
                if (askStop()) return false;
            }
        }
        progress_.position(cyl + 1);
    }
    progress_.position(0);
    if (!access_.Win9xBackEnd) access_.DriveHandleTable[s_.drive].reset();
    if (complete) ++result_.targetsWritten;
    return true;
}

CopyResult CopyRun::run()
{
    bool allocated = true;
    try {
        image_.assign(std::size_t(s_.totalSectors) * kSectorSize, 0);
    } catch (const std::bad_alloc&) {
        ui::Tell(messages_, "Could not allocate main memory!");
        allocated = false;
    }
    if (allocated) {
        progress_.range(s_.cylinders);
        bool end = false;
        for (uint32_t cyl = 0; cyl < s_.cylinders && !end; ++cyl) {
            for (uint32_t head = 0; head < s_.heads; ++head) {
                if (!readTrack(cyl, head, track(cyl, head))) {
                    result_.failed = true;
                    if (askStop()) {
                        end = true;
                        break;
                    }
                }
            }
            if (!end) progress_.position(cyl + 1);
        }
        if (!end) {
            progress_.position(0);
            while (writePhase()) {
                if (ask(kCopyOver, ui::Buttons::YesNo) != ui::Answer::Yes) break;
            }
        }
    }
    restoreSource();
    return result_;
}

}  // namespace

const char* ReadCopySource(DiskAccess& access, uint8_t* boot, CopyRequest* request)
{
    const int d = request->drive;
    bool read = false;
    uint64_t sourceSectors = 0;
    if (access.Win9xBackEnd) {
        read = access.library.ReadDodo32 && access.library.ReadDodo32(static_cast<uint16_t>(d), 0, 0, 1, 1, boot, 0, 0);
        if (DodoDrive* bd = biosDriveOf(access, d)) sourceSectors = bd->sectorCount;
    } else if (ReopenLetteredDrive(access, static_cast<uint16_t>(d))) {
        BlockDevice* dev = handleOf(access, d);
        read = dev->read(0, 1, boot) == kSectorSize;
        sourceSectors = dev->sectorCount();
    }
    if (!read) return kBootNotAccessible;
    const format::BootSector bootSector{format::Bytes(boot, kSectorSize)};
    request->sectorsPerTrack = bootSector.sectorsPerTrack();
    request->heads = bootSector.heads();
    request->totalSectors = bootSector.totalSectors16();
    if (request->sectorsPerTrack == 0 || request->heads == 0) return kZeroGeometry;
    request->cylinders = request->totalSectors / (uint32_t(request->heads) * request->sectorsPerTrack);
    if (request->cylinders == 0) return kNoWholeCylinder;
    if (request->totalSectors > sourceSectors) return kBootBeyondDisk;
    if (access.Win9xBackEnd) {
        // The library addresses tracks in the drive's geometry; a boot record
        // that disagrees would have every track copied from the wrong place.
        DodoDrive* bd = biosDriveOf(access, d);
        if (!bd || bd->heads != request->heads || bd->sectorsPerTrack != request->sectorsPerTrack)
            return kGeometryMismatch;
    }
    request->sourceBytes = sourceSectors * kSectorSize;
    return nullptr;
}

CopyResult RunFloppyCopy(const CopyRequest& request, std::stop_token stop, JobProgress& progress)
{
    return CopyRun(request, std::move(stop), progress).run();
}

std::optional<Failure> CreateImageIfMissing(const std::string& path, uint64_t bytes)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return std::nullopt;
    // O_EXCL: a name that exists by now (a link among them) is not opened.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return std::nullopt;
        return Failure{std::strerror(errno)};
    }
    std::optional<Failure> failure;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) failure = Failure{std::strerror(errno)};
    ::close(fd);
    if (failure) ::unlink(path.c_str());
    return failure;
}

}  // namespace quarnel
