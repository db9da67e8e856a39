#include "tools/copy_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <set>

#include "disk/disk_access.h"
#include "disk/write_extent.h"
#include "tools/tool_common.h"

namespace quarnel {

namespace {

// A folder of the tree below a directory that is not copied: deeper than
// this, the walk stops (a directory that contains itself through a damaged
// entry is caught earlier by the set of directories walked).
constexpr int kMaxDepth = 64;
// Entries of one copy in all; a damaged volume cannot make a plan without end.
constexpr uint64_t kMaxEntries = 1'000'000;
// Lines of the closing message that lists what was not copied whole.
constexpr std::size_t kMaxListed = 20;

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

struct Node {
    WalkEntry entry;
    std::string hostName;     // made safe, unique in its folder
    std::string path;         // shown in messages, from the destination
    std::vector<Node> children;
};

// The local time a DOS date and time stand for (as the systems that wrote
// them kept it); nullopt for date 0 or a date that names no day.
std::optional<timespec> DosTime(uint16_t date, uint16_t time)
{
    if (date == 0) return std::nullopt;
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0) return std::nullopt;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return timespec{t, 0};
}

// An exFAT modification time: the DOS-like date and time with its 10-ms
// part; with a valid UTC offset (bit 7, then 15-minute steps as a signed
// 7-bit number) the time is that of its zone, else local time.
std::optional<timespec> ExfatModifiedTime(const WalkEntry& e)
{
    std::optional<timespec> t = DosTime(e.writeDate, e.writeTime);
    if (!t) return t;
    if (e.writeUtcOffset & 0x80) {
        std::tm tm{};
        tm.tm_year = 80 + (e.writeDate >> 9);
        tm.tm_mon = ((e.writeDate >> 5) & 15) - 1;
        tm.tm_mday = e.writeDate & 31;
        tm.tm_hour = e.writeTime >> 11;
        tm.tm_min = (e.writeTime >> 5) & 63;
        tm.tm_sec = (e.writeTime & 31) * 2;
        const int steps = (e.writeUtcOffset & 0x40) ? int(e.writeUtcOffset & 0x7F) - 128 : int(e.writeUtcOffset & 0x7F);
        const std::time_t utc = ::timegm(&tm);
        if (utc == static_cast<std::time_t>(-1)) return std::nullopt;
        t = timespec{utc - std::time_t(steps) * 15 * 60, 0};
    }
    if (e.writeTenMs < 200) {
        t->tv_sec += e.writeTenMs / 100;
        t->tv_nsec = long(e.writeTenMs % 100) * 10'000'000L;
    }
    return t;
}

void SetTime(int fd, const WalkEntry& e)
{
    const std::optional<timespec> t = e.record.fatType == FatKind::Exfat ? ExfatModifiedTime(e)
                                                                         : DosTime(e.writeDate, e.writeTime);
    if (!t) return;
    const timespec times[2] = {{0, UTIME_OMIT}, *t};
    ::futimens(fd, times);
}

class Copier {
public:
    Copier(Program& program, CopyControl control, CopyOutcome& outcome)
        : program_(program), control_(std::move(control)), out_(outcome)
    {
    }

    bool stopped() const { return control_.stop && control_.stop->load(); }

    // Builds the nodes of a directory's tree below it.
    void plan(Node& node, int depth)
    {
        if (!node.entry.isDirectory() || stopped()) return;
        if (node.entry.startCluster < 2) return;  // no clusters: an empty folder
        if (depth >= kMaxDepth) {
            out_.problems.push_back(node.path + ": folders deeper than " + std::to_string(kMaxDepth) + " not copied");
            return;
        }
        if (walked_.entered(node.entry.startCluster)) {
            out_.problems.push_back(node.path + ": a directory that contains itself, not walked again");
            return;
        }
        const bool deleted = node.entry.deleted;
        std::optional<std::vector<uint8_t>> bytes;
        VolumeReader::DeletedDirectory why = VolumeReader::DeletedDirectory::Read;
        // A deleted FAT folder has no chain and no size: it is read from the
        // free clusters after its first; a deleted exFAT folder by its size.
        bytes = deleted && !reader_.isExfat() ? reader_.readDeletedDirectory(node.entry.record, &why, &walked_)
                                              : reader_.readDirectory(node.entry.record, deleted, node.entry.size, &walked_);
        if (!bytes) {
            using D = VolumeReader::DeletedDirectory;
            out_.problems.push_back(
                node.path + (!deleted               ? ": the directory cannot be read"
                             : why == D::InUse      ? ": the deleted folder's first cluster is in use again, "
                                                      "nothing in it copied"
                             : why == D::NoDirectory ? ": the deleted folder's first cluster holds no folder "
                                                       "entries any more, nothing in it copied"
                                                     : ": the deleted folder's first cluster cannot be read, "
                                                       "nothing in it copied"));
            return;
        }
        // A deleted folder's entries are deleted with it, whatever their
        // first byte says: the FAT holds no chain of theirs any more, so
        // each is read from its free clusters as a deleted file is.
        std::vector<WalkEntry> entries = reader_.entries(node.entry.record, *bytes, deleted);
        if (deleted)
            for (WalkEntry& e : entries) e.deleted = true;
        std::set<std::string> names;
        for (WalkEntry& e : entries) {
            if (++planned_ > kMaxEntries) {
                if (planned_ == kMaxEntries + 1)
                    out_.problems.push_back(node.path + ": more than " + std::to_string(kMaxEntries) +
                                            " entries in all, the rest not copied");
                return;
            }
            Node child;
            child.entry = std::move(e);
            child.hostName = unique(names, HostSafeName(child.entry.name));
            child.path = node.path + "/" + child.hostName;
            if (!child.entry.isDirectory()) total_ += child.entry.size;
            node.children.push_back(std::move(child));
        }
        for (Node& child : node.children) plan(child, depth + 1);
    }

    static std::string unique(std::set<std::string>& names, std::string name)
    {
        // Two entries whose names became one on the host: the later gets a
        // number, so that neither replaces the other.
        std::string base = name;
        for (unsigned n = 2; !names.insert(name).second; ++n) name = base + "~" + std::to_string(n);
        return name;
    }

    // Opens the volume of the folder the choices lie in; that folder counts
    // as walked, so that an entry below that leads back to it is not.
    bool openReader(const DiskItem& dir)
    {
        if (!reader_.open(program_, dir)) return false;
        std::vector<uint32_t> clusters = reader_.directoryClusters(dir);
        walked_.enterChain(clusters);
        return true;
    }

    // Copies node into the folder fd; false when the copy must end (a write
    // failed, or Stop).
    bool copy(int folder, const Node& node)
    {
        if (stopped()) return false;
        if (node.entry.isDirectory()) return copyDirectory(folder, node);
        return copyFile(folder, node);
    }

    bool copyChildren(int folder, const Node& node)
    {
        for (const Node& child : node.children)
            if (!copy(folder, child)) return false;
        return true;
    }

    uint64_t total_ = 0;
    std::string failure;  // why the copy ended, when a write failed

private:
    bool copyDirectory(int folder, const Node& node)
    {
        if (::mkdirat(folder, node.hostName.c_str(), 0777) != 0 && errno != EEXIST) {
            failure = "Cannot make the folder " + node.path + ": " + std::strerror(errno);
            return false;
        }
        // An existing folder is copied into; a link or a file of that name is
        // not followed or replaced.
        Fd fd(::openat(folder, node.hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok()) {
            out_.problems.push_back(node.path + ": not copied, something that is no folder has its name");
            return true;
        }
        ++out_.directories;
        if (!copyChildren(fd.get(), node)) return false;
        SetTime(fd.get(), node.entry);
        return true;
    }

    // Opens a new file name in folder; asks before an existing one is
    // replaced. An invalid fd with no failure: the user kept the old file.
    Fd create(int folder, const Node& node)
    {
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        Fd fd(::openat(folder, node.hostName.c_str(), flags, 0666));
        if (fd.ok() || errno != EEXIST) {
            if (!fd.ok()) failure = "Cannot make the file " + node.path + ": " + std::strerror(errno);
            return fd;
        }
        struct stat st {};
        if (::fstatat(folder, node.hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            out_.problems.push_back(node.path + ": not copied, a folder has its name");
            return Fd();
        }
        if (!ui::AskYesNo(*program_.port.messages, node.path + " already exists.  Replace it?")) {
            out_.problems.push_back(node.path + ": not copied, the file there was kept");
            return Fd();
        }
        // The old name goes first: a link there is removed, not written through.
        if (::unlinkat(folder, node.hostName.c_str(), 0) != 0 && errno != ENOENT) {
            failure = "Cannot replace the file " + node.path + ": " + std::strerror(errno);
            return Fd();
        }
        Fd again(::openat(folder, node.hostName.c_str(), flags, 0666));
        if (!again.ok()) failure = "Cannot make the file " + node.path + ": " + std::strerror(errno);
        return again;
    }

    bool writeAll(int fd, const uint8_t* data, std::size_t n, const std::string& path)
    {
        while (n > 0) {
            const ssize_t w = ::write(fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failure = "Cannot write the file " + path + ": " + std::strerror(w < 0 ? errno : ENOSPC);
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    void zeroRange(const std::string& path, uint64_t from, uint64_t length, const char* why)
    {
        out_.zeroBytes += length;
        // A range that continues the one before it is one line.
        if (!out_.problems.empty() && lastZero_.path == path && lastZero_.end == from && lastZero_.why == why) {
            out_.problems.pop_back();
            from = lastZero_.from;
        }
        lastZero_ = {path, from, from + length, why};
        out_.problems.push_back(path + ": bytes " + std::to_string(from) + "-" + std::to_string(from + length - 1) +
                                " " + why + ", written as zeros");
    }
    struct {
        std::string path;
        uint64_t from = 0, end = 0;
        std::string why;
    } lastZero_;

    void report(uint64_t add)
    {
        done_ += add;
        if (control_.progress) control_.progress(done_, total_);
    }

    bool copyFile(int folder, const Node& node)
    {
        Fd fd = create(folder, node);
        if (!fd.ok()) return failure.empty();
        const WalkEntry& e = node.entry;
        const std::vector<uint32_t> clusters = reader_.fileClusters(e);
        const uint64_t clusterBytes = reader_.clusterBytes();
        const uint32_t perCluster = static_cast<uint32_t>(clusterBytes / kSectorSize);
        std::vector<uint8_t> buffer;
        // Runs of clusters that follow each other on the disk are read at
        // once, up to 64 KiB: large enough for the disk's speed, small
        // enough that Stop and the progress answer soon on a floppy.
        const std::size_t maxRun = std::max<uint64_t>(1, (uint64_t(64) << 10) / std::max<uint64_t>(clusterBytes, 1));
        try {
            buffer.assign(maxRun * clusterBytes, 0);
        } catch (const std::bad_alloc&) {
            failure = "Fatal Error!  Not able to allocate a Buffer!";
            return false;
        }
        uint64_t written = 0;
        bool ended = false;
        for (std::size_t i = 0; i < clusters.size() && written < e.size;) {
            if (stopped()) {
                ended = true;
                break;
            }
            std::size_t n = 1;
            while (i + n < clusters.size() && n < maxRun && clusters[i + n] == clusters[i + n - 1] + 1) ++n;
            DiskItem run = e.record;
            run.relativeSector = static_cast<uint32_t>(e.record.relativeSector + uint64_t(clusters[i] - 2) * perCluster);
            run.sectorCount = static_cast<uint32_t>(n * perCluster);
            const uint64_t want = std::min<uint64_t>(uint64_t(n) * clusterBytes, e.size - written);
            if (!ReadSectors(program_.disk, run, buffer.data())) {
                // Sector by sector: what can be read is kept, the rest is 0.
                const uint64_t sectors = (want + kSectorSize - 1) / kSectorSize;
                DiskItem one = run;
                one.sectorCount = 1;
                for (uint64_t s = 0; s < sectors; ++s) {
                    one.relativeSector = static_cast<uint32_t>(run.relativeSector + s);
                    uint8_t* at = buffer.data() + s * kSectorSize;
                    if (!ReadSectors(program_.disk, one, at)) {
                        std::memset(at, 0, kSectorSize);
                        const uint64_t from = written + s * kSectorSize;
                        zeroRange(node.path, from, std::min<uint64_t>(kSectorSize, e.size - from), "unreadable");
                    }
                }
            }
            if (e.validSize < written + want) {
                // Past the valid data length nothing was written: it reads as zeros.
                const uint64_t from = e.validSize > written ? e.validSize - written : 0;
                std::memset(buffer.data() + from, 0, static_cast<std::size_t>(want - from));
            }
            if (!writeAll(fd.get(), buffer.data(), static_cast<std::size_t>(want), node.path)) return false;
            written += want;
            report(want);
            i += n;
        }
        if (!ended && written < e.size) {
            // The chain (or a deleted file's run of free clusters) ends
            // before the size: the rest has no cluster to come from. The
            // copy ends there rather than make it up; a size a damaged
            // entry claims cannot fill the host's disk with zeros.
            out_.problems.push_back(node.path + ": bytes " + std::to_string(written) + "-" + std::to_string(e.size - 1) +
                                    (e.deleted ? " lie past the free clusters after the start" : " lie past the end of the chain") +
                                    ", the copy ends at byte " + std::to_string(written));
            report(e.size - written);
        }
        if (ended) {
            // A file cut short by Stop is not left behind as if it were whole.
            ::unlinkat(folder, node.hostName.c_str(), 0);
            return false;
        }
        SetTime(fd.get(), e);
        ++out_.files;
        out_.bytes += written;
        return true;
    }

    Program& program_;
    CopyControl control_;
    CopyOutcome& out_;
    VolumeReader reader_;
    DirectoryLoopGuard walked_;
    uint64_t planned_ = 0;
    uint64_t done_ = 0;
};

// The message that ends a copy that did not copy everything whole.
std::string ProblemsText(const CopyOutcome& outcome)
{
    std::string text = outcome.summary + ".  Not everything was copied whole:";
    for (std::size_t i = 0; i < outcome.problems.size() && i < kMaxListed; ++i) text += "\n" + outcome.problems[i];
    if (outcome.problems.size() > kMaxListed)
        text += "\n... and " + std::to_string(outcome.problems.size() - kMaxListed) + " more";
    return text;
}

std::string Plural(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

Fd OpenDestination(Program& program, const std::string& destination)
{
    Fd fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) Tell(program, "The folder " + destination + " cannot be opened: " + std::strerror(errno));
    return fd;
}

// The name bytes of a page row ("NAME    .EXT") as the 11 stored bytes.
std::array<uint8_t, 11> RowShortName(const DirectoryRow& row)
{
    std::array<uint8_t, 11> out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(row.name[i]);
    for (int i = 0; i < 3; ++i) out[8 + i] = static_cast<uint8_t>(row.name[9 + i]);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<CopyChoice> PageCopyChoices(Program& program)
{
    std::vector<CopyChoice> choices;
    const PageState& pages = program.pages;
    if (pages.PageMode != PageDirectory && pages.PageMode != PageExfatDirectory) return choices;
    std::vector<int> rows = program.port.list->selectedRows();
    if (rows.empty()) return choices;
    VolumeReader reader;
    if (!reader.open(program, pages.PageItem)) return choices;
    std::optional<std::vector<uint8_t>> bytes = reader.readDirectory(pages.PageItem);
    if (!bytes) {
        Tell(program, "Not able to load the sub-directory");
        return choices;
    }
    const std::vector<WalkEntry> entries = reader.entries(pages.PageItem, *bytes, true);
    if (pages.PageMode == PageExfatDirectory) {
        // The rows of entry sets, by their place in the directory.
        for (int r : rows) {
            if (r < 0 || static_cast<std::size_t>(r) >= pages.ExfatRows.size()) continue;
            const format::ExfatEntrySet& row = pages.ExfatRows[static_cast<std::size_t>(r)];
            for (const WalkEntry& e : entries)
                if (e.setIndex == row.index && e.startCluster == row.firstCluster && e.size == row.dataLength)
                    choices.push_back({pages.PageItem, e});
        }
        return choices;
    }
    std::vector<bool> taken(entries.size(), false);
    for (int r : rows) {
        const DirectoryRow* row = r >= 0 ? pages.DirectoryRowAt(static_cast<std::size_t>(r)) : nullptr;
        if (!row) continue;
        const std::array<uint8_t, 11> name = RowShortName(*row);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const WalkEntry& e = entries[k];
            if (taken[k] || e.shortName != name || e.startCluster != row->startCluster || e.size != row->size) continue;
            taken[k] = true;
            choices.push_back({pages.PageItem, e});
            break;
        }
    }
    return choices;
}

bool TreeCopyChoices(Program& program, ui::TreeItem item, std::vector<CopyChoice>* choices)
{
    choices->clear();
    const DiskItem* record = program.port.tree->itemData(item);
    if (!record || (record->kind != DirEntry && record->kind != RootDirectory && record->kind != ExfatDirectory &&
                    record->kind != ExfatFile)) {
        Tell(program, "Only a file or a folder can be copied!");
        return false;
    }
    VolumeReader reader;
    if (!reader.open(program, *record)) return false;
    if (VolumeReader::IsRoot(*record)) {
        std::optional<std::vector<uint8_t>> bytes = reader.readDirectory(*record);
        if (!bytes) {
            Tell(program, "Root Directory not fully accessible!");
            return false;
        }
        for (WalkEntry& e : reader.entries(*record, *bytes, false)) choices->push_back({*record, std::move(e)});
        return true;
    }
    // A file or directory: its entry, at its place among its parent's children.
    const ui::TreeItem parent = program.port.tree->parentOf(item);
    const DiskItem* dir = program.port.tree->itemData(parent);
    const std::vector<ui::TreeItem> siblings = program.port.tree->childrenOf(parent);
    const auto at = std::find(siblings.begin(), siblings.end(), item);
    if (!dir || at == siblings.end()) {
        Tell(program, "The folder this entry lies in cannot be found!");
        return false;
    }
    const int position = static_cast<int>(at - siblings.begin());
    std::optional<std::vector<uint8_t>> bytes = reader.readDirectory(*dir);
    if (!bytes) {
        Tell(program, "Not able to load the sub-directory");
        return false;
    }
    for (WalkEntry& e : reader.entries(*dir, *bytes, false)) {
        if (e.treePosition != position) continue;
        if (e.startCluster != record->startCluster || e.record.attributes != record->attributes) break;
        choices->push_back({*dir, std::move(e)});
        return true;
    }
    Tell(program, "The entry has changed on the disk: Refresh the tree first!");
    return false;
}

bool DeletedCopyChoice(Program& program, const DiskItem& dir, const std::string& name, CopyChoice* choice)
{
    VolumeReader reader;
    if (!reader.open(program, dir)) return false;
    std::optional<std::vector<uint8_t>> bytes = reader.readDirectory(dir);
    if (!bytes) {
        Tell(program, "Not able to load the sub-directory");
        return false;
    }
    int found = 0;
    for (WalkEntry& e : reader.entries(dir, *bytes, true)) {
        if (!e.deleted || !EqualNoCase(e.name, name)) continue;
        if (found++ == 0) *choice = {dir, std::move(e)};
    }
    if (found == 1) return true;
    Tell(program, found == 0 ? "No deleted entry " + name + " in this folder!"
                             : "More than one deleted entry is named " + name + "!");
    return false;
}

bool CopyOut(Program& program, const std::vector<CopyChoice>& choices, const std::string& destination,
             CopyControl control, CopyOutcome* outcome)
{
    CopyOutcome local;
    CopyOutcome& out = outcome ? *outcome : local;
    out = {};
    if (choices.empty()) return true;
    Fd folder = OpenDestination(program, destination);
    if (!folder.ok()) return false;
    Copier copier(program, control, out);
    if (!copier.openReader(choices.front().directory)) return false;

    // The plan first, for the progress' total.
    std::vector<Node> nodes;
    std::set<std::string> names;
    for (const CopyChoice& c : choices) {
        Node node;
        node.entry = c.entry;
        node.hostName = Copier::unique(names, HostSafeName(c.entry.name));
        node.path = node.hostName;
        if (!node.entry.isDirectory()) copier.total_ += node.entry.size;
        nodes.push_back(std::move(node));
    }
    for (Node& node : nodes) copier.plan(node, 0);

    bool ok = true;
    for (const Node& node : nodes)
        if (!(ok = copier.copy(folder.get(), node))) break;
    out.stopped = copier.stopped();
    out.summary = Plural(out.files, "file", "files") + ", " + Plural(out.directories, "folder", "folders") + ", " +
                  Plural(out.bytes, "byte", "bytes") + " copied to " + destination;
    if (out.stopped) {
        Tell(program, "Copy stopped: " + out.summary + ".");
        return false;
    }
    if (!ok) {
        Tell(program, copier.failure + "\n" + out.summary + ".");
        return false;
    }
    if (!out.problems.empty()) {
        Tell(program, ProblemsText(out));
        return false;
    }
    return true;
}

bool IsRawItem(const DiskItem& item)
{
    switch (item.kind) {
    case HardDisk:
    case BootRecord:
    case ExtendedPartition:
    case Fat12:
    case Fat16:
    case Fat32: return true;
    default: return static_cast<uint16_t>(item.kind) == 20;  // the whole-disk item
    }
}

uint64_t DefaultSaveCount(Program& program, const DiskItem& item)
{
    switch (item.kind) {
    case Fat12:
    case Fat16:
    case Fat32: return item.sectorCount;
    case BootRecord:
    case ExtendedPartition: {
        const uint64_t volume = VolumeSectorsOf(program.disk, item);
        return volume > item.relativeSector ? volume - item.relativeSector : 0;
    }
    default: return DriveSectors(program.disk, item.drive);
    }
}

bool SaveSectors(Program& program, const DiskItem& item, uint64_t count, const std::string& path,
                 CopyControl control, CopyOutcome* outcome)
{
    CopyOutcome local;
    CopyOutcome& out = outcome ? *outcome : local;
    out = {};
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::open(path.c_str(), flags, 0666));
    if (!fd.ok() && errno == EEXIST) {
        if (!ui::AskYesNo(*program.port.messages, path + " already exists.  Replace it?")) {
            Tell(program, path + " was kept: nothing saved.");
            return false;
        }
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) fd = Fd(::open(path.c_str(), flags, 0666));
    }
    if (!fd.ok()) {
        Tell(program, "Cannot make the file " + path + ": " + std::strerror(errno));
        return false;
    }
    constexpr uint32_t kChunk = 128;  // sectors of one read: 64 KiB, as Copy reads
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(std::size_t(kChunk) * kSectorSize, 0);
    } catch (const std::bad_alloc&) {
        Tell(program, "Fatal Error!  Not able to allocate a Buffer!");
        return false;
    }
    // Only sectors that exist are saved: a count past the drive's end (a
    // boot record's claim, or the user's) stops there, and says so, rather
    // than filling the host's disk with zeros for sectors there are none of.
    const uint64_t first = uint64_t(item.baseLba) + item.relativeSector;
    const uint64_t drive = DriveSectors(program.disk, item.drive);
    const uint64_t available = drive > first ? drive - first : 0;
    const uint64_t asked = count;
    count = std::min(count, available);
    // Each read goes by the item's own address, from its first sector on.
    uint64_t done = 0;
    uint64_t zeroFrom = 0, zeroEnd = 0;  // the last range of unreadable sectors
    auto zeros = [&](uint64_t first, uint64_t n) {
        out.zeroBytes += n * kSectorSize;
        if (!out.problems.empty() && zeroEnd == first) {
            out.problems.pop_back();
            first = zeroFrom;
            n = zeroEnd + n - zeroFrom;
        }
        zeroFrom = first;
        zeroEnd = first + n;
        out.problems.push_back("sector " + std::to_string(first) + (n > 1 ? "-" + std::to_string(first + n - 1) : "") +
                               ": unreadable, written as zeros");
    };
    while (done < count) {
        if (control.stop && control.stop->load()) {
            out.stopped = true;
            break;
        }
        const uint64_t sector = uint64_t(item.relativeSector) + done;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, count - done));
        DiskItem run = item;
        run.relativeSector = static_cast<uint32_t>(std::min<uint64_t>(sector, 0xFFFFFFFFu));
        run.sectorCount = n;
        const bool fits = sector + n <= 0x100000000ull;
        if (!fits || !ReadSectors(program.disk, run, buffer.data())) {
            DiskItem one = run;
            one.sectorCount = 1;
            for (uint32_t s = 0; s < n; ++s) {
                uint8_t* at = buffer.data() + std::size_t(s) * kSectorSize;
                one.relativeSector = static_cast<uint32_t>(sector + s);
                if (sector + s > 0xFFFFFFFFu || !ReadSectors(program.disk, one, at)) {
                    std::memset(at, 0, kSectorSize);
                    zeros(done + s, 1);
                }
            }
        }
        const std::size_t bytes = std::size_t(n) * kSectorSize;
        const uint8_t* data = buffer.data();
        std::size_t left = bytes;
        while (left > 0) {
            const ssize_t w = ::write(fd.get(), data, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                Tell(program, "Cannot write the file " + path + ": " + std::strerror(w < 0 ? errno : ENOSPC));
                return false;
            }
            data += w;
            left -= static_cast<std::size_t>(w);
        }
        done += n;
        out.bytes += bytes;
        if (control.progress) control.progress(done, count);
    }
    out.files = 1;
    out.summary = Plural(done, "sector", "sectors") + " saved to " + path;
    if (asked > count && !out.stopped)
        out.problems.push_back("the drive ends after " + Plural(count, "sector", "sectors") + " from the item's first: " +
                               std::to_string(asked - count) + " of the " + std::to_string(asked) +
                               " asked for do not exist and were not saved");
    if (out.stopped) {
        Tell(program, "Save stopped: " + out.summary + ".");
        return false;
    }
    if (!out.problems.empty()) {
        Tell(program, ProblemsText(out));
        return false;
    }
    return true;
}

}  // namespace quarnel
