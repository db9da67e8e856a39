#include "tools/copy_out.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "disk/disk_access.h"
#include "disk/write_extent.h"
#include "format/crc32.h"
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
// The longest name a Linux folder takes (NAME_MAX), in bytes; a folder
// that says it takes fewer (fpathconf) gets fewer.
constexpr std::size_t kNameMax = 255;
// What counts as an extension kept when a name is cut or numbered: the
// last dot and what follows, up to this many bytes.
constexpr std::size_t kMaxExtension = 16;
// Numbers tried for an entry whose name is taken, before it is given up.
constexpr unsigned kMaxNumber = 10'000;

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
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Where a name may be cut at or before `at` without splitting a UTF-8
// character (a byte sequence that is no UTF-8 is cut at most 3 bytes back).
std::size_t CharCut(const std::string& s, std::size_t at)
{
    if (at >= s.size()) return s.size();
    std::size_t i = at;
    while (i > 0 && at - i < 3 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// Where a name's extension begins (its size when it has none): the last
// dot, when it is not the first character and what follows is short.
std::size_t ExtensionAt(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtension) return name.size();
    return dot;
}

// stem + tail + extension in at most limit bytes: the stem is cut first;
// the extension, then the tail, go only when nothing of the stem would stay.
std::string ComposeName(const std::string& stem, std::string tail, std::string extension, std::size_t limit)
{
    if (tail.size() + extension.size() >= limit) extension.clear();
    if (tail.size() >= limit) tail.clear();
    const std::size_t room = limit - tail.size() - extension.size();
    return stem.substr(0, CharCut(stem, room)) + tail + extension;
}

// A name in lower case, for finding names a folder that does not tell the
// cases apart takes for one: ASCII always, other characters as the C.UTF-8
// locale lowers them; bytes that are no UTF-8 stay.
std::string FoldCase(const std::string& name)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const uint8_t b = static_cast<uint8_t>(name[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
            ++i;
            continue;
        }
        const std::size_t n = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        uint32_t c = n == 4 ? b & 0x07u : n == 3 ? b & 0x0Fu : b & 0x1Fu;
        bool valid = n != 0 && i + n <= name.size();
        for (std::size_t k = 1; valid && k < n; ++k) {
            const uint8_t cont = static_cast<uint8_t>(name[i + k]);
            valid = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3Fu);
        }
        if (!valid || !utf8) {
            out += name[i++];
            continue;
        }
        const uint32_t low = static_cast<uint32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
        if (low < 0x80) out += static_cast<char>(low);
        else if (low < 0x800) {
            out += static_cast<char>(0xC0 | (low >> 6));
            out += static_cast<char>(0x80 | (low & 0x3F));
        } else if (low < 0x10000) {
            out += static_cast<char>(0xE0 | (low >> 12));
            out += static_cast<char>(0x80 | ((low >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (low & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (low >> 18));
            out += static_cast<char>(0x80 | ((low >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((low >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (low & 0x3F));
        }
        i += n;
    }
    return out;
}

// The longest name the folder fd takes, in bytes.
std::size_t NameMaxOf(int fd)
{
    const long n = ::fpathconf(fd, _PC_NAME_MAX);
    return n > 0 && static_cast<unsigned long>(n) < kNameMax ? static_cast<std::size_t>(n) : kNameMax;
}

// Failures after which a copy cannot go on: the destination is full, read
// only or broken, whatever the name. Any other ends one entry only.
bool EndsTheCopy(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO;
}

// What stands under a name in a folder. A file or a link may be replaced
// after a Yes (a link by the new file, its target untouched); a folder, a
// device, a named pipe or a socket never: kind names it.
enum class Existing { None, Replaceable, NoFile };
Existing Examine(int folder, const std::string& name, std::string* kind)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Existing::None;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return Existing::Replaceable;
    *kind = S_ISDIR(st.st_mode)    ? "a folder"
            : S_ISCHR(st.st_mode)  ? "a character device"
            : S_ISBLK(st.st_mode)  ? "a block device"
            : S_ISFIFO(st.st_mode) ? "a named pipe"
            : S_ISSOCK(st.st_mode) ? "a socket"
                                   : "something that is no file";
    return Existing::NoFile;
}

// Flushes a folder's entries to the disk: 0 or errno. A folder that cannot
// be flushed by itself (EINVAL) is flushed with its file system's next sync.
int FlushFolder(int fd)
{
    if (::fsync(fd) == 0 || errno == EINVAL) return 0;
    return errno;
}

using Identity = std::pair<dev_t, ino_t>;

// A file written under a temporary name in its folder and put under its
// own only when whole and flushed; removed when it goes before that.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { discard(); }

    // Makes the temporary in folder: 0 or errno.
    int open(int folder)
    {
        static std::atomic<unsigned> counter{0};
        folder_ = folder;
        for (int tries = 0; tries < 100; ++tries) {
            temp_ = ".quarnel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
            fd_ = Fd(::openat(folder, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd_.ok()) return 0;
            if (errno != EEXIST) break;
        }
        const int error = errno;
        temp_.clear();
        return error;
    }
    int fd() const { return fd_.get(); }

    // 0 or errno; a write that takes nothing is a full disk.
    int write(const uint8_t* data, std::size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::write(fd_.get(), data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : ENOSPC;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return 0;
    }

    // Flushes the bytes to the disk and closes the file: 0 or errno (a
    // failed flush is a failed write).
    int finish()
    {
        struct stat st {};
        if (::fsync(fd_.get()) != 0 || ::fstat(fd_.get(), &st) != 0) return errno;
        identity_ = {st.st_dev, st.st_ino};
        if (::close(fd_.release()) != 0) return errno;
        return 0;
    }

    // Renames it to name: over what is there when replace (a file or a
    // link), else only while nothing has that name. 0 or errno.
    int place(const std::string& name, bool replace)
    {
        fd_ = Fd();
        int r = 0;
        if (replace) {
            r = ::renameat(folder_, temp_.c_str(), folder_, name.c_str());
        } else {
            r = ::renameat2(folder_, temp_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE);
            if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
                // A file system without the flag: asked once more just before.
                struct stat st {};
                if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    errno = EEXIST;
                    r = -1;
                } else {
                    r = ::renameat(folder_, temp_.c_str(), folder_, name.c_str());
                }
            }
        }
        if (r != 0) return errno;
        temp_.clear();
        return 0;
    }

    Identity identity() const { return identity_; }

    void discard()
    {
        fd_ = Fd();
        if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
        temp_.clear();
    }

private:
    int folder_ = -1;
    std::string temp_;
    Fd fd_;
    Identity identity_{};
};

// A host folder entries are copied into: the names this copy gave out in
// it and what it put there.
struct HostFolder {
    int fd = -1;
    std::string path;  // as messages show it; "" for the destination itself
    std::size_t nameMax = kNameMax;
    std::vector<std::string> names;                 // given out, in order
    std::multimap<std::string, std::size_t> folded;  // FoldCase of each, to its index
    std::map<Identity, std::string> made;           // what the copy put there, by its inode
    int foldsCase = -1;    // whether it takes "aB" for "Ab"; -1: not asked yet
    bool changed = false;  // an entry was made in it: flushed at the end
    std::string join(const std::string& name) const { return path.empty() ? name : path + "/" + name; }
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
    Copier(DiskAccess& disk, ui::MessageBox* messages, CopyControl control, CopyOutcome& outcome)
        : disk_(disk), messages_(messages), control_(std::move(control)), out_(outcome)
    {
    }

    bool stopped() const
    {
        return (control_.stop && control_.stop->load()) || control_.token.stop_requested();
    }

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
        // A deleted folder has no chain: it is read from the free clusters
        // from its first (on FAT, by the entries found; on exFAT, by its size).
        bytes = reader_.readDirectory(node.entry.record, deleted, node.entry.size, &walked_, &why);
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
        // number, so that neither replaces the other (the names messages of
        // the plan show; the copy gives out the names in each folder).
        const std::string base = name;
        for (unsigned n = 2; !names.insert(name).second; ++n) name = NumberedHostName(base, n, SIZE_MAX);
        return name;
    }

    // Opens the volume of the folder the choices lie in; that folder counts
    // as walked, so that an entry below that leads back to it is not.
    bool openReader(DiskAccess& disk, const WalkVolume& volume, const DiskItem& dir)
    {
        if (!volume) return false;
        reader_ = VolumeReader(disk, volume);
        std::vector<uint32_t> clusters = reader_.directoryClusters(dir);
        walked_.enterChain(clusters);
        return true;
    }

    // Copies node into folder; false when the copy must end (a write
    // failed, the destination is full or read only, or Stop).
    bool copy(HostFolder& folder, const Node& node)
    {
        if (stopped()) return false;
        if (node.entry.isDirectory()) return copyDirectory(folder, node);
        return copyFile(folder, node);
    }

    bool copyChildren(HostFolder& folder, const Node& node)
    {
        for (const Node& child : node.children)
            if (!copy(folder, child)) return false;
        return true;
    }

    uint64_t total_ = 0;
    std::string failure;  // why the copy ended, when a write failed

private:
    // Whether the name is taken in folder by a name given out before (other
    // says which): the same text, the same to a folder that does not tell
    // the cases apart, or a name that opens what the copy put there.
    bool taken(HostFolder& folder, const std::string& name, std::string* other)
    {
        if (control_.sameName) {
            for (const std::string& n : folder.names)
                if (n == name || control_.sameName(n, name)) {
                    *other = n;
                    return true;
                }
        } else {
            const auto range = folder.folded.equal_range(FoldCase(name));
            for (auto it = range.first; it != range.second; ++it) {
                const std::string& n = folder.names[it->second];
                if (n == name || foldsCase(folder)) {
                    *other = n;
                    return true;
                }
            }
        }
        struct stat st {};
        if (!folder.made.empty() && ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const auto it = folder.made.find({st.st_dev, st.st_ino});
            if (it != folder.made.end()) {
                *other = it->second;
                return true;
            }
        }
        return false;
    }

    // Asked of the folder once: a probe file "...aB" is made, and whether
    // "...Ab" opens it tells. A folder that cannot be asked is taken to
    // fold (a number too many loses no file).
    bool foldsCase(HostFolder& folder)
    {
        if (folder.foldsCase < 0) {
            static std::atomic<unsigned> counter{0};
            const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
            const std::string probe = ".quarnel-case-" + tag + "-aB", swapped = ".QUARNEL-CASE-" + tag + "-Ab";
            Fd fd(::openat(folder.fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.ok()) {
                folder.foldsCase = 1;
            } else {
                struct stat st {};
                folder.foldsCase = ::fstatat(folder.fd, swapped.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
                ::unlinkat(folder.fd, probe.c_str(), 0);
            }
        }
        return folder.foldsCase == 1;
    }

    // Gives out a name in folder for an entry that wants `wanted`: fitted to
    // the folder's longest, numbered while taken. Empty when no number is
    // free; why says what made the name another.
    std::string giveName(HostFolder& folder, const std::string& wanted, std::string* why)
    {
        const std::string fitted = FitHostName(wanted, folder.nameMax);
        std::string clash;
        for (unsigned n = 1; n <= kMaxNumber; ++n) {
            const std::string name = n == 1 ? fitted : NumberedHostName(fitted, n, folder.nameMax);
            std::string other;
            if (taken(folder, name, &other)) {
                if (clash.empty()) clash = other;
                continue;
            }
            folder.folded.emplace(FoldCase(name), folder.names.size());
            folder.names.push_back(name);
            why->clear();
            if (fitted != wanted)
                *why = "the name is longer than the folder takes (" + std::to_string(wanted.size()) + " bytes, " +
                       std::to_string(folder.nameMax) + " at most)";
            if (!clash.empty())
                *why += (why->empty() ? "" : "; ") +
                        (clash == fitted ? std::string("another entry has the same name on the host")
                                         : "the folder does not tell the name from " + clash);
            return name;
        }
        return {};
    }

    // giveName's name for an entry that wants `wanted`; empty once the
    // entry is listed as not copied, every numbered name being taken.
    std::string nameFor(HostFolder& folder, const std::string& wanted, std::string* why)
    {
        const std::string name = giveName(folder, wanted, why);
        if (name.empty())
            out_.problems.push_back(folder.join(wanted) + ": not copied, every numbered name for it is taken");
        return name;
    }

    void renamed(const HostFolder& folder, const std::string& wanted, const std::string& name, const std::string& why)
    {
        if (name != wanted) out_.renamed.push_back(folder.join(wanted) + ": copied as " + name + ", " + why);
    }

    bool copyDirectory(HostFolder& folder, const Node& node)
    {
        std::string why;
        const std::string wanted = HostSafeName(node.entry.name);
        const std::string name = nameFor(folder, wanted, &why);
        if (name.empty()) return true;
        const std::string path = folder.join(name);
        if (::mkdirat(folder.fd, name.c_str(), 0777) == 0) {
            folder.changed = true;
        } else if (errno != EEXIST) {
            const int error = errno;
            if (EndsTheCopy(error)) {
                failure = "Cannot make the folder " + path + ": " + std::strerror(error);
                return false;
            }
            out_.problems.push_back(path + ": not copied, the folder cannot be made: " + std::strerror(error));
            return true;
        }
        // An existing folder is copied into; a link or a file of that name is
        // not followed or replaced.
        Fd fd(::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok()) {
            out_.problems.push_back(path + ": not copied, something that is no folder has its name");
            return true;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0) folder.made[{st.st_dev, st.st_ino}] = name;
        ++out_.directories;
        renamed(folder, wanted, name, why);
        HostFolder inner;
        inner.fd = fd.get();
        inner.path = path;
        inner.nameMax = NameMaxOf(fd.get());
        if (!copyChildren(inner, node)) return false;
        SetTime(fd.get(), node.entry);
        if (inner.changed) {
            if (const int error = FlushFolder(fd.get())) {
                failure = "Cannot write the folder " + path + ": " + std::strerror(error);
                return false;
            }
        }
        return true;
    }

    // A failed write of the file path: the copy ends, unless only this file
    // is too large for the destination.
    bool writeFailed(const std::string& path, int error)
    {
        if (error == EFBIG) {
            out_.problems.push_back(path + ": not copied, " + std::strerror(error));
            return true;
        }
        failure = "Cannot write the file " + path + ": " + std::strerror(error);
        return false;
    }

    void zeroRange(const std::string& path, uint64_t from, uint64_t length, const char* why)
    {
        out_.zeroBytes += length;
        const uint64_t end = from + length;
        // A range that continues the one before it is one line: its first
        // byte, this one's last.
        std::size_t line = out_.problems.size();
        if (lastZero_.line < out_.problems.size() && lastZero_.path == path && lastZero_.end == from &&
            lastZero_.why == why) {
            from = lastZero_.from;
            line = lastZero_.line;
        } else {
            out_.problems.emplace_back();
        }
        lastZero_ = {path, from, end, why, line};
        out_.problems[line] = path + ": bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + " " + why +
                              ", written as zeros";
    }
    struct {
        std::string path;
        uint64_t from = 0, end = 0;
        std::string why;
        std::size_t line = SIZE_MAX;  // its line among the problems
    } lastZero_;

    void report(uint64_t add)
    {
        done_ += add;
        if (control_.progress) control_.progress(done_, total_);
    }

    bool copyFile(HostFolder& folder, const Node& node)
    {
        std::string why;
        const std::string wanted = HostSafeName(node.entry.name);
        const std::string name = nameFor(folder, wanted, &why);
        if (name.empty()) return true;
        const std::string path = folder.join(name);
        std::string kind;
        const Existing there = Examine(folder.fd, name, &kind);
        if (there == Existing::NoFile) {
            out_.problems.push_back(path + ": not copied, " + kind + " has its name" +
                                    (kind == "a folder" ? "" : " and is left as it is"));
            return true;
        }
        if (there == Existing::Replaceable &&
            (!messages_ || !ui::AskYesNo(*messages_, path + " already exists.  Replace it?"))) {
            out_.problems.push_back(path + ": not copied, the file there was kept");
            return true;
        }
        NewFile file;
        if (const int error = file.open(folder.fd)) {
            if (EndsTheCopy(error)) {
                failure = "Cannot make the file " + path + ": " + std::strerror(error);
                return false;
            }
            out_.problems.push_back(path + ": not copied, the file cannot be made: " + std::strerror(error));
            return true;
        }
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
            if (!ReadSectors(disk_, run, buffer.data())) {
                // Sector by sector: what can be read is kept, the rest is 0.
                const uint64_t sectors = (want + kSectorSize - 1) / kSectorSize;
                DiskItem one = run;
                one.sectorCount = 1;
                for (uint64_t s = 0; s < sectors; ++s) {
                    one.relativeSector = static_cast<uint32_t>(run.relativeSector + s);
                    uint8_t* at = buffer.data() + s * kSectorSize;
                    if (!ReadSectors(disk_, one, at)) {
                        std::memset(at, 0, kSectorSize);
                        const uint64_t from = written + s * kSectorSize;
                        zeroRange(path, from, std::min<uint64_t>(kSectorSize, e.size - from), "unreadable");
                    }
                }
            }
            if (e.validSize < written + want) {
                // Past the valid data length nothing was written: it reads as zeros.
                const uint64_t from = e.validSize > written ? e.validSize - written : 0;
                std::memset(buffer.data() + from, 0, static_cast<std::size_t>(want - from));
            }
            if (const int error = file.write(buffer.data(), static_cast<std::size_t>(want))) return writeFailed(path, error);
            written += want;
            report(want);
            i += n;
        }
        if (!ended && written < e.size) {
            // The chain (or a deleted file's run of free clusters) ends
            // before the size: the rest has no cluster to come from. The
            // copy ends there rather than make it up; a size a damaged
            // entry claims cannot fill the host's disk with zeros.
            out_.problems.push_back(path + ": bytes " + std::to_string(written) + "-" + std::to_string(e.size - 1) +
                                    (e.deleted ? " lie past the free clusters after the start" : " lie past the end of the chain") +
                                    ", the copy ends at byte " + std::to_string(written));
            report(e.size - written);
        }
        // A file cut short by Stop is not left behind as if it were whole
        // (the temporary goes with `file`).
        if (ended) return false;
        SetTime(file.fd(), e);
        if (const int error = file.finish()) return writeFailed(path, error);
        // What stands there is asked again just before the rename: a device
        // or a folder that came meanwhile is not replaced either.
        const Existing now = Examine(folder.fd, name, &kind);
        if (now == Existing::NoFile) {
            out_.problems.push_back(path + ": not copied, " + kind + " has its name and is left as it is");
            return true;
        }
        if (const int error = file.place(name, now == Existing::Replaceable)) {
            if (EndsTheCopy(error)) {
                failure = "Cannot make the file " + path + ": " + std::strerror(error);
                return false;
            }
            out_.problems.push_back(path + ": not copied, " +
                                    (error == EEXIST ? std::string("something took its name while it was written")
                                                     : "the file cannot be made: " + std::string(std::strerror(error))));
            return true;
        }
        folder.changed = true;
        folder.made[file.identity()] = name;
        renamed(folder, wanted, name, why);
        ++out_.files;
        out_.bytes += written;
        return true;
    }

    DiskAccess& disk_;
    ui::MessageBox* messages_;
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
    auto list = [&](const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i < lines.size() && i < kMaxListed; ++i) text += "\n" + lines[i];
        if (lines.size() > kMaxListed) text += "\n... and " + std::to_string(lines.size() - kMaxListed) + " more";
    };
    list(outcome.problems);
    if (!outcome.renamed.empty()) {
        text += "\nUnder new names:";
        list(outcome.renamed);
    }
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
    if (!OpenVolumeReader(reader, program, pages.PageItem)) return choices;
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
    if (!OpenVolumeReader(reader, program, *record)) return false;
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
    if (!OpenVolumeReader(reader, program, dir)) return false;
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

CopyDestination::~CopyDestination()
{
    if (fd_ >= 0) ::close(fd_);
}

std::optional<CopyJobRequest> PrepareCopy(Program& program, const std::vector<CopyChoice>& choices,
                                          const std::string& destination)
{
    CopyJobRequest request;
    request.disk = &program.disk;
    request.messages = program.port.messages;
    request.choices = choices;
    request.destination = destination;
    if (choices.empty()) return request;
    Fd folder = OpenDestination(program, destination);
    if (!folder.ok()) return std::nullopt;
    request.folder = std::make_shared<const CopyDestination>(folder.release());
    std::optional<WalkVolume> volume = OpenWalkVolume(program, choices.front().directory);
    if (!volume) return std::nullopt;
    request.volume = std::move(*volume);
    return request;
}

void TellCopyFailure(Program& program, const CopyJobResult& result)
{
    if (result.failure) Tell(program, result.failure->message);
}

CopyJobResult RunCopyOut(const CopyJobRequest& request, std::stop_token stop, JobProgress& progress)
{
    CopyControl control;
    control.token = std::move(stop);
    control.sameName = request.sameName;
    int64_t lastTotal = -1;
    control.progress = [&progress, &lastTotal](uint64_t done, uint64_t total) {
        if (static_cast<int64_t>(total) != lastTotal) {
            lastTotal = static_cast<int64_t>(total);
            progress.range(lastTotal);
        }
        progress.position(static_cast<int64_t>(done));
    };
    return RunCopyOut(request, std::move(control));
}

CopyJobResult RunCopyOut(const CopyJobRequest& request, CopyControl control)
{
    CopyJobResult result;
    CopyOutcome& out = result.outcome;
    const std::vector<CopyChoice>& choices = request.choices;
    const std::string& destination = request.destination;
    if (choices.empty()) {
        result.ok = true;
        return result;
    }
    auto fail = [&](std::string text) {
        result.failure = Failure{std::move(text)};
        return result;
    };
    if (!request.disk || !request.folder || request.folder->fd() < 0) return result;
    Copier copier(*request.disk, request.messages, std::move(control), out);
    if (!copier.openReader(*request.disk, request.volume, choices.front().directory)) return result;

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

    HostFolder top;
    top.fd = request.folder->fd();
    top.nameMax = NameMaxOf(top.fd);
    bool ok = true;
    for (const Node& node : nodes)
        if (!(ok = copier.copy(top, node))) break;
    if (top.changed) {
        // What the copy made is on the disk before it says so.
        if (const int error = FlushFolder(top.fd); error != 0 && ok) {
            copier.failure = "Cannot write the folder " + destination + ": " + std::strerror(error);
            ok = false;
        }
    }
    out.stopped = copier.stopped();
    out.summary = Plural(out.files, "file", "files") + ", " + Plural(out.directories, "folder", "folders") + ", " +
                  Plural(out.bytes, "byte", "bytes") + " copied to " + destination;
    if (out.renamed.size() == 1) out.summary += ", 1 of them under a new name";
    if (out.renamed.size() > 1) out.summary += ", " + std::to_string(out.renamed.size()) + " of them under new names";
    if (out.stopped) return fail("Copy stopped: " + out.summary + ".");
    if (!ok) return fail(copier.failure + "\n" + out.summary + ".");
    if (!out.problems.empty()) return fail(ProblemsText(out));
    result.ok = true;
    return result;
}

bool CopyOut(Program& program, const std::vector<CopyChoice>& choices, const std::string& destination,
             CopyControl control, CopyOutcome* outcome)
{
    if (outcome) *outcome = {};
    std::optional<CopyJobRequest> request = PrepareCopy(program, choices, destination);
    if (!request) return false;
    if (control.sameName) request->sameName = control.sameName;
    CopyJobResult result = RunCopyOut(*request, std::move(control));
    TellCopyFailure(program, result);
    if (outcome) *outcome = std::move(result.outcome);
    return result.ok;
}

std::string FitHostName(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit) return name;
    char tag[16];
    std::snprintf(tag, sizeof tag, "~%08X",
                  format::Crc32(format::Bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size())));
    const std::size_t at = ExtensionAt(name);
    return ComposeName(name.substr(0, at), tag, name.substr(at), limit);
}

std::string NumberedHostName(const std::string& name, unsigned n, std::size_t limit)
{
    const std::size_t at = ExtensionAt(name);
    return ComposeName(name.substr(0, at), " (" + std::to_string(n) + ")", name.substr(at), limit);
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

std::optional<SaveJobRequest> PrepareSave(Program& program, const DiskItem& item, uint64_t count,
                                          const std::string& path)
{
    // The folder the file goes to and its name there: the file is written
    // beside its name and renamed over it when whole.
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Fd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) {
        Tell(program, "Cannot make the file " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::string kind = "a folder";
    const bool namesFolder = name.empty() || name == "." || name == "..";
    const Existing there = namesFolder ? Existing::NoFile : Examine(folder.get(), name, &kind);
    if (there == Existing::NoFile) {
        Tell(program, path + " is " + kind + ", not a file: it was left as it is, nothing saved.");
        return std::nullopt;
    }
    if (there == Existing::Replaceable && !ui::AskYesNo(*program.port.messages, path + " already exists.  Replace it?")) {
        Tell(program, path + " was kept: nothing saved.");
        return std::nullopt;
    }
    SaveJobRequest request;
    request.disk = &program.disk;
    request.item = item;
    request.count = count;
    request.driveSectors = DriveSectors(program.disk, item.drive);
    request.path = path;
    request.name = name;
    request.folder = std::make_shared<const CopyDestination>(folder.release());
    return request;
}

CopyJobResult RunSaveSectors(const SaveJobRequest& request, std::stop_token stop, JobProgress& progress)
{
    CopyJobResult result;
    CopyOutcome& out = result.outcome;
    const std::string& path = request.path;
    auto fail = [&](std::string text) {
        result.failure = Failure{std::move(text)};
        return result;
    };
    if (!request.disk || !request.folder || request.folder->fd() < 0) return result;
    DiskAccess& disk = *request.disk;
    const DiskItem& item = request.item;
    const int folder = request.folder->fd();
    std::string kind = "a folder";
    NewFile file;
    if (const int error = file.open(folder)) return fail("Cannot make the file " + path + ": " + std::strerror(error));
    constexpr uint32_t kChunk = 128;  // sectors of one read: 64 KiB, as Copy reads
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(std::size_t(kChunk) * kSectorSize, 0);
    } catch (const std::bad_alloc&) {
        return fail("Fatal Error!  Not able to allocate a Buffer!");
    }
    // Only sectors that exist are saved: a count past the drive's end (a
    // boot record's claim, or the user's) stops there, and says so, rather
    // than filling the host's disk with zeros for sectors there are none of.
    const uint64_t first = uint64_t(item.baseLba) + item.relativeSector;
    const uint64_t available = request.driveSectors > first ? request.driveSectors - first : 0;
    const uint64_t asked = request.count;
    const uint64_t count = std::min(asked, available);
    progress.range(static_cast<int64_t>(count));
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
        if (stop.stop_requested()) {
            out.stopped = true;
            break;
        }
        const uint64_t sector = uint64_t(item.relativeSector) + done;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, count - done));
        DiskItem run = item;
        run.relativeSector = static_cast<uint32_t>(std::min<uint64_t>(sector, 0xFFFFFFFFu));
        run.sectorCount = n;
        const bool fits = sector + n <= 0x100000000ull;
        if (!fits || !ReadSectors(disk, run, buffer.data())) {
            DiskItem one = run;
            one.sectorCount = 1;
            for (uint32_t s = 0; s < n; ++s) {
                uint8_t* at = buffer.data() + std::size_t(s) * kSectorSize;
                one.relativeSector = static_cast<uint32_t>(sector + s);
                if (sector + s > 0xFFFFFFFFu || !ReadSectors(disk, one, at)) {
                    std::memset(at, 0, kSectorSize);
                    zeros(done + s, 1);
                }
            }
        }
        const std::size_t bytes = std::size_t(n) * kSectorSize;
        // A failed write leaves nothing behind: the temporary goes with `file`.
        if (const int error = file.write(buffer.data(), bytes))
            return fail("Cannot write the file " + path + ": " + std::strerror(error));
        done += n;
        out.bytes += bytes;
        progress.position(static_cast<int64_t>(done));
    }
    // Flushed, then put under its name (what Stop leaves is saved as far as
    // it came, as the message says), then the folder's entry flushed.
    if (const int error = file.finish()) return fail("Cannot write the file " + path + ": " + std::strerror(error));
    const Existing now = Examine(folder, request.name, &kind);
    if (now == Existing::NoFile) return fail(path + " is " + kind + ", not a file: it was left as it is, nothing saved.");
    if (const int error = file.place(request.name, now == Existing::Replaceable))
        return fail("Cannot make the file " + path + ": " + std::strerror(error));
    if (const int error = FlushFolder(folder)) return fail("Cannot write the file " + path + ": " + std::strerror(error));
    out.files = 1;
    out.summary = Plural(done, "sector", "sectors") + " saved to " + path;
    if (asked > count && !out.stopped)
        out.problems.push_back("the drive ends after " + Plural(count, "sector", "sectors") + " from the item's first: " +
                               std::to_string(asked - count) + " of the " + std::to_string(asked) +
                               " asked for do not exist and were not saved");
    if (out.stopped) return fail("Save stopped: " + out.summary + ".");
    if (!out.problems.empty()) return fail(ProblemsText(out));
    result.ok = true;
    return result;
}

}  // namespace quarnel
