// Every image of the damaged-image corpus (corpus_images.h) through every
// command of quarnel-cli, as a user would run them: the tree to the bottom,
// pages in each mode with steps, searches that hit and miss, and, on copies,
// undelete (then Restore Name), backup, restore and diskcopy. Each run must end with exit status
// 0, 1 or 2 (no signal, no sanitizer report) within a time limit; read-only
// commands must leave every byte of the image as it was; and the sectors a
// writing command changed must lie inside the volume it acted on: for a
// floppy the floppy, for a hard disk the partition's extent as its partition
// table stores it (parsed here from the image's own bytes), for restore the
// partition tables and the partitions.
//
// QUARNEL_CORPUS_KEEP=DIR keeps the images and their copies in DIR;
// QUARNEL_CORPUS_STRIDE=N walks only every N-th image of each family (the
// sanitizer builds, whose every command costs several times more).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "corpus_images.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::Bytes;

// Images on which a write command is known to write outside its volume:
// their outside writes are reported, not failed, while a fix is under way.
// None now: restore refused the last of them (a number of FATs that put the
// root directory past the partition's end) once writes were checked against
// their volume.
const std::set<std::string> kKnownWriteFaults = {};

// Save once wrote every sector of its count, those past the drive's end as
// zeros; it stops at the drive's end now, so a larger file is a failure.
constexpr bool kSaveUnboundedKnown = false;

constexpr int kTimeoutSeconds = 60;

struct Outcome {
    bool exited = false, timedOut = false;
    int status = -1, signal = 0;
    std::string out, err;
};

std::string Slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Bytes ReadImage(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    Bytes b(fs::file_size(p));
    f.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}

// Writes bytes sparsely: all-zero blocks become holes.
void WriteImage(const fs::path& p, const Bytes& b)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << p;
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < b.size(); at += kBlock) {
        std::size_t n = std::min(kBlock, b.size() - at);
        bool zero = true;
        for (std::size_t i = 0; i < n && zero; ++i) zero = b[at + i] == 0;
        if (!zero) {
            ASSERT_EQ(::pwrite(fd, b.data() + at, n, off_t(at)), ssize_t(n));
        }
    }
    ASSERT_EQ(::ftruncate(fd, off_t(b.size())), 0);
    ::close(fd);
}

// Runs quarnel-cli with the arguments; standard input /dev/null.
Outcome RunCli(const std::vector<std::string>& args, const fs::path& dir)
{
    const std::string cli = std::string(QUARNEL_BIN_DIR) + "/quarnel-cli";
    const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
    std::vector<std::string> all{cli};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn, not fork: the test holds images of many megabytes, and a
    // forked copy of it would cost page faults on every command.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, cli.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        Outcome o;
        o.err = "posix_spawn failed";
        return o;
    }
    Outcome o;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    int st = 0;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            o.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    o.exited = !o.timedOut && WIFEXITED(st);
    if (o.exited) o.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);
    o.out = Slurp(outPath);
    o.err = Slurp(errPath);
    return o;
}

// ---- the partition tables, read from the image's own bytes ------------------

struct Extent {
    uint64_t start, count;
    bool holds(uint64_t lba) const { return lba >= start && lba - start < count; }
};

struct Layout {
    std::vector<Extent> volumes;  // primary and logical partitions
    std::vector<uint64_t> tables;  // the master table and every extended table
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Every slot with a type, whether or not the table has its signature: what
// the program may take for a partition is allowed to be written.
Layout ReadTables(const Bytes& image)
{
    Layout l;
    auto sector = [&](uint64_t lba) -> const uint8_t* {
        return (lba + 1) * 512 <= image.size() ? image.data() + lba * 512 : nullptr;
    };
    const uint8_t* mbr = sector(0);
    if (!mbr) return l;
    l.tables.push_back(0);
    // A GUID partition table: every header with the signature (at sector 1,
    // where its alternate field points, and at the last sector), whatever
    // its checksums, and in each of their arrays every entry with a type
    // counts as a partition; the headers and arrays as tables.
    const uint64_t diskSectors = image.size() / 512;
    std::set<uint64_t> headers;
    std::vector<uint64_t> candidates{1};
    if (diskSectors > 0) candidates.push_back(diskSectors - 1);
    for (std::size_t c = 0; c < candidates.size() && c < 8; ++c) {
        const uint8_t* h = sector(candidates[c]);
        if (!h || std::memcmp(h, "EFI PART", 8) != 0 || !headers.insert(candidates[c]).second) continue;
        l.tables.push_back(candidates[c]);
        candidates.push_back(Le64(h + 32));
        const uint64_t array = Le64(h + 72), count = std::min<uint64_t>(Le32(h + 80), 4096), size = Le32(h + 84);
        if (size < 128 || array >= diskSectors) continue;
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t at = array * 512 + k * size;
            if (at + 128 > image.size()) break;
            const uint8_t* e = image.data() + at;
            if (std::all_of(e, e + 16, [](uint8_t b) { return b == 0; })) continue;
            const uint64_t first = Le64(e + 32), last = Le64(e + 40);
            if (last >= first && first < diskSectors) l.volumes.push_back({first, last - first + 1});
        }
        for (uint64_t s = array; s < diskSectors && s * 512 < array * 512 + count * size; ++s) l.tables.push_back(s);
    }
    std::vector<uint64_t> extended;
    for (int k = 0; k < 4; ++k) {
        const uint8_t* s = mbr + 0x1BE + 16 * k;
        if (s[4] == 0) continue;
        // The protective slot of a GPT disk covers the whole disk: not a
        // volume of its own while a GPT header is there.
        if (s[4] == 0xEE && !headers.empty()) continue;
        if (IsExtended(s[4])) extended.push_back(Le32(s + 8));
        else l.volumes.push_back({Le32(s + 8), Le32(s + 12)});
    }
    // Every extended table any link names, and every slot of one as a
    // logical drive counted from that table (a slot typed extended may be
    // taken for one).
    std::set<uint64_t> seen{0};
    for (uint64_t start : extended) {
        std::vector<uint64_t> pending{start};
        while (!pending.empty() && seen.size() < 1000) {
            uint64_t ebr = pending.back();
            pending.pop_back();
            if (!seen.insert(ebr).second) continue;
            const uint8_t* t = sector(ebr);
            if (!t) continue;
            l.tables.push_back(ebr);
            for (int k = 0; k < 4; ++k) {
                const uint8_t* s = t + 0x1BE + 16 * k;
                if (s[4] == 0) continue;
                l.volumes.push_back({ebr + Le32(s + 8), Le32(s + 12)});
                if (IsExtended(s[4])) pending.push_back(start + Le32(s + 8));
            }
        }
    }
    return l;
}

// ---- one image's walk -----------------------------------------------------------

struct Item {
    std::string path;  // by child indices: hd1/#2/#1
    int level = 0;
    int kind = -1;
    unsigned attributes = 0;
    uint64_t baseLba = 0;
};

uint64_t RecordField(const std::string& record, const std::string& name)
{
    std::size_t at = record.find(" " + name + "=");
    if (at == std::string::npos) return 0;
    std::size_t v = record.find('=', at + 1) + 1;
    return std::strtoull(record.c_str() + v, nullptr, 0);
}

std::vector<Item> ParseTree(const std::string& out, const std::string& drive)
{
    std::vector<Item> items;
    std::vector<int> children{0};  // children seen so far at each level
    std::vector<std::string> paths{drive};
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::size_t spaces = line.find_first_not_of(' ');
        int level = std::min<int>(int(spaces / 2), int(paths.size()));
        Item it;
        it.level = level;
        if (level == 0) {
            it.path = drive;
            children.assign(1, 0);
            paths.assign(1, drive);
        } else {
            children.resize(level);
            paths.resize(level);
            int k = ++children[level - 1];
            it.path = paths[level - 1] + "/#" + std::to_string(k);
            children.push_back(0);
            paths.push_back(it.path);
        }
        std::string record = line.substr(tab + 1);
        it.kind = int(RecordField(record, "kind"));
        it.attributes = unsigned(RecordField(record, "attributes"));
        it.baseLba = RecordField(record, "baseLba");
        items.push_back(it);
    }
    return items;
}

std::string SectorList(const std::vector<uint64_t>& sectors)
{
    std::string s;
    for (std::size_t i = 0; i < sectors.size() && i < 6; ++i) s += (i ? "," : "") + std::to_string(sectors[i]);
    if (sectors.size() > 6) s += ",... (" + std::to_string(sectors.size()) + " sectors)";
    return s;
}

// Sectors that differ between two states of an image (a sector past the
// shorter one's end counts as changed).
std::vector<uint64_t> ChangedSectors(const Bytes& before, const Bytes& after)
{
    std::vector<uint64_t> out;
    std::size_t n = std::max(before.size(), after.size());
    for (std::size_t at = 0; at < n; at += 512) {
        std::size_t end = std::min(n, at + 512);
        bool same = end <= before.size() && end <= after.size() &&
                    std::equal(before.begin() + long(at), before.begin() + long(end), after.begin() + long(at));
        if (!same) out.push_back(at / 512);
    }
    return out;
}

class Walk {
public:
    Walk(const corpus::Image& image, const fs::path& dir) : image_(image), dir_(dir)
    {
        fs::create_directories(dir_);
        original_ = image.sectors ? image.sectors->bytes() : image.bytes;
        path_ = dir_ / (image.floppy ? "floppy.img" : "disk.img");
        WriteImage(path_, original_);
        drive_ = image.floppy ? "fd1" : "hd1";
        layout_ = ReadTables(original_);
    }

    void run()
    {
        readOnly();
        tools();
        undelete();
        if (image_.floppy) {
            diskcopy();
            backupOntoThisFloppy();
        } else {
            backupAndRestore();
        }
    }

    std::vector<std::string> failures, known;
    int commands = 0, writes = 0;  // writing commands that changed the image

private:
    std::vector<std::string> driveArgs(const fs::path& image) const
    {
        return {image_.floppy ? "--floppy" : "--disk", image.string()};
    }

    static void Append(std::vector<std::string>& a, const std::vector<std::string>& more)
    {
        a.insert(a.end(), more.begin(), more.end());
    }

    static std::vector<std::string> Bios()
    {
        return {"--backend", "bios", "--geometry",
                "hd1=" + std::to_string(corpus::kDiskHeads) + "/" + std::to_string(corpus::kDiskSectorsPerTrack)};
    }

    Outcome run(std::vector<std::string> args)
    {
        ++commands;
        auto t0 = std::chrono::steady_clock::now();
        Outcome o = RunCli(args, dir_);
        std::string what;
        for (auto& a : args) what += " " + a;
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (std::getenv("QUARNEL_CORPUS_SLOW") && secs > std::atof(std::getenv("QUARNEL_CORPUS_SLOW")))
            std::cout << "slow " << secs << " s: " << image_.name << what << "\n";
        if (o.timedOut) fail("no end within " + std::to_string(kTimeoutSeconds) + " s:" + what);
        else if (!o.exited) fail("signal " + std::to_string(o.signal) + ":" + what + "\n" + o.err.substr(0, 2000));
        else if (o.status > 2) fail("exit status " + std::to_string(o.status) + ":" + what + "\n" + o.err.substr(0, 2000));
        else if (o.err.find("Sanitizer") != std::string::npos || o.err.find("runtime error:") != std::string::npos)
            fail("sanitizer report:" + what + "\n" + o.err.substr(0, 4000));
        return o;
    }

    void fail(const std::string& text) { failures.push_back(image_.name + ": " + text); }

    void saveTooLarge(const std::string& text)
    {
        if (kSaveUnboundedKnown) known.push_back(image_.name + ": " + text);
        else fail(text);
    }

    // Reports a write outside its volume, as known while the image is listed.
    void outside(const std::string& text)
    {
        if (kKnownWriteFaults.count(image_.name)) known.push_back(image_.name + ": " + text);
        else fail(text);
    }

    void checkWithin(const Bytes& before, const fs::path& image, const std::vector<Extent>& allowed,
                     const std::string& what)
    {
        Bytes after = ReadImage(image);
        if (after.size() != before.size())
            outside(what + " changed the image's size from " + std::to_string(before.size()) + " to " +
                    std::to_string(after.size()));
        std::vector<uint64_t> bad, changed = ChangedSectors(before, after);
        if (!changed.empty()) ++writes;
        for (uint64_t s : changed) {
            bool in = false;
            for (const Extent& e : allowed) in = in || e.holds(s);
            if (!in) bad.push_back(s);
        }
        if (!bad.empty()) outside(what + " wrote outside its volume: sectors " + SectorList(bad));
    }

    void readOnly()
    {
        auto d = driveArgs(path_);
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> a = d;
            a.insert(a.end(), extra.begin(), extra.end());
            return a;
        };
        Outcome tree = run(with({"tree", "--depth", "99", "--records"}));
        items_ = ParseTree(tree.out, drive_);
        {
            std::vector<std::string> a = d;
            if (!image_.floppy) Append(a, Bios());
            else a.insert(a.end(), {"--backend", "bios"});
            a.insert(a.end(), {"tree", "--depth", "99"});
            run(a);
        }

        // The items to page: the drive, its partitions, the first FATs and
        // root directories, and a few entries (directories first).
        std::vector<const Item*> pick, entries;
        int partitions = 0, fats = 0, roots = 0;
        for (const Item& it : items_) {
            if (it.level == 0) pick.push_back(&it);
            else if ((it.kind == 1 || it.kind == 2) && partitions < 4) ++partitions, pick.push_back(&it);
            else if ((it.kind == 3 || it.kind == 4 || it.kind == 9) && fats < 2) ++fats, pick.push_back(&it);
            else if ((it.kind == 5 || (it.kind == 34 && it.level <= 2)) && roots < 3) ++roots, pick.push_back(&it);
            else if (it.kind == 6 || it.kind == 34 || it.kind == 35) entries.push_back(&it);
            else if (it.kind == 20 || it.kind == 21 || it.kind == 22 || it.kind == 30 || it.kind == 31 ||
                     it.kind == 32 || it.kind == 33)
                pick.push_back(&it);
        }
        std::stable_partition(entries.begin(), entries.end(),
                          [](const Item* i) { return (i->attributes & 0x10) || i->kind == 34; });
        for (std::size_t i = 0; i < entries.size() && i < 4; ++i) pick.push_back(entries[i]);
        if (!entries.empty()) pick.push_back(entries.back());

        int dumps = 0;
        const Item* searchFrom = nullptr;
        for (const Item* it : pick) {
            bool directory = it->kind == 5 || it->kind == 34 || (it->kind == 6 && (it->attributes & 0x10));
            Outcome own = run(with({"page", it->path, "--tsv"}));
            if (directory) directories_.push_back({it, own.out});
            if (it->kind >= 3 && !searchFrom) searchFrom = it;
            if (it->level > 0 && dumps < 5) {
                ++dumps;
                run(with({"page", it->path, "--mode", "sector", "--next", "3"}));
                if (dumps <= 3) run(with({"page", it->path, "--mode", "raw", "--next", "2"}));
            }
        }
        if (items_.size() > 1) run(with({"page", items_.back().path, "--mode", "raw", "--goto", "4294967295"}));
        if (searchFrom) {
            run(with({"search", searchFrom->path, "--text", "QUARNELCORPUS"}));
            run(with({"search", searchFrom->path, "--hex", "DE AD BE EF 51 52 53 54 55 56 57 58 59 5A 5B 5C"}));
            run(with({"search", searchFrom->path, "--hex", "00", "--from", "4294967295"}));
        }
        Bytes after = ReadImage(path_);
        std::vector<uint64_t> changed = ChangedSectors(original_, after);
        if (!changed.empty()) fail("read-only commands changed sectors " + SectorList(changed));
    }

    // Disk Information, Scan Disks, the map, Find, Copy and Save, as a user
    // runs them: none may change a byte of the image; Copy must write inside
    // its folder alone, and neither it nor Save more than the disk holds.
    void tools()
    {
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> a = driveArgs(path_);
            a.insert(a.end(), extra.begin(), extra.end());
            return a;
        };
        run(with({"info", drive_}));
        std::vector<const Item*> volumes;  // partitions, or the floppy
        for (const Item& it : items_)
            if ((it.level == 1 && it.kind != 20 && it.kind != 21) || (it.level == 2 && it.kind == 1)) volumes.push_back(&it);
        if (image_.floppy && !items_.empty()) volumes.assign(1, &items_.front());
        for (std::size_t i = 0; i < volumes.size() && i < 4; ++i) {
            if (i < 2) run(with({"info", volumes[i]->path}));
            run(with({"scan", volumes[i]->path}));
            // The cluster map reads the boot record, the FAT (and on exFAT
            // the bitmap) as the damage left them.
            if (i < 2) run(with({"map", volumes[i]->path, "--cells", "64"}));
        }
        if (!image_.floppy) run(with({"map", drive_}));
        Outcome found = run(with({"find", drive_, "*", "--deleted"}));
        run(with({"find", "*.TXT"}));

        // Copy: each volume's root, a few of the hits (deleted ones too),
        // into a scratch folder inside a folder that must stay empty.
        const fs::path fence = dir_ / "fence", dest = fence / "copy";
        fs::create_directories(dest);
        std::vector<std::pair<std::string, bool>> sources;  // path, deleted
        for (const Item& it : items_)
            if ((it.kind == 5 || (it.kind == 34 && it.level <= 2)) && sources.size() < 3) sources.push_back({it.path, false});
        {
            std::istringstream in(found.out);
            std::string line;
            int live = 0, gone = 0;
            while (std::getline(in, line)) {
                std::vector<std::string> f;
                std::istringstream cols(line);
                for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
                if (f.size() < 5) continue;
                bool deleted = f[4] == "deleted";
                if (deleted ? gone++ < 3 : live++ < 3) sources.push_back({f[0], deleted});
            }
        }
        const uint64_t limit = 4 * uint64_t(original_.size()) + (1u << 20);
        std::set<std::string> beside{"stdout", "stderr"};
        for (const fs::directory_entry& e : fs::directory_iterator(dir_)) beside.insert(e.path().filename().string());
        for (auto& [source, deleted] : sources) {
            std::vector<std::string> a = with({"--yes", "--on-error", "ignore", "copy", source, dest.string()});
            if (deleted) a.push_back("--deleted");
            run(a);
            uint64_t bytes = 0;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(fence, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                const fs::path p = it->path();
                const std::string rel = p.lexically_relative(dest).string();
                if (rel.empty() || rel == ".." || rel.rfind("../", 0) == 0)
                    if (p != dest) fail("copy " + source + " wrote outside its folder: " + p.string());
                if (it->is_symlink()) fail("copy " + source + " made a link: " + p.string());
                else if (it->is_regular_file()) bytes += it->file_size();
            }
            for (const fs::directory_entry& e : fs::directory_iterator(dir_))
                if (!beside.count(e.path().filename().string()))
                    fail("copy " + source + " wrote beside its folder: " + e.path().string());
            if (bytes > limit)
                fail("copy " + source + " wrote " + std::to_string(bytes) + " bytes from a disk of " +
                     std::to_string(original_.size()));
        }
        fs::remove_all(fence);

        // Save: the drive's first sectors, each raw item a user may pick
        // (partitions, Whole Disk, GPT items, FATs) with no count: never more
        // than the disk holds.
        const fs::path saved = dir_ / "saved.bin";
        std::vector<std::string> raws{drive_};
        for (const Item& it : items_)
            if (it.level > 0 && raws.size() < 8 &&
                (it.kind == 1 || it.kind == 3 || it.kind == 4 || it.kind == 9 || (it.kind >= 20 && it.kind <= 24) ||
                 it.kind == 30 || it.kind == 31))
                raws.push_back(it.path);
        for (std::size_t i = 0; i < raws.size(); ++i) {
            fs::remove(saved);
            std::vector<std::string> a = with({"--yes", "save", raws[i], saved.string()});
            if (i == 0) a.insert(a.end(), {"--count", "64"});
            // While Save writes whatever count a boot record gives (up to
            // 2^32 sectors of zeros), the count is the disk's and a little.
            else if (kSaveUnboundedKnown)
                a.insert(a.end(), {"--count", std::to_string(original_.size() / 512 + 8)});
            run(a);
            if (fs::exists(saved) && fs::file_size(saved) > original_.size() + 512)
                saveTooLarge("save " + raws[i] + " wrote " + std::to_string(fs::file_size(saved)) +
                             " bytes from a disk of " + std::to_string(original_.size()));
        }
        fs::remove(saved);
        {
            fs::remove(saved);
            // A count past the drive's end (by a little: the output is
            // held in memory here).
            const std::string past = std::to_string(original_.size() / 512 + 1000);
            run(with({"--yes", "save", drive_, saved.string(), "--count", past}));
            if (fs::exists(saved) && fs::file_size(saved) > original_.size() + 512)
                saveTooLarge("save --count " + past + " wrote " + std::to_string(fs::file_size(saved)) + " bytes");
            fs::remove(saved);
        }

        std::vector<uint64_t> changed = ChangedSectors(original_, ReadImage(path_));
        if (!changed.empty()) fail("info, scan, find, copy or save changed sectors " + SectorList(changed));
    }

    // The volume an item belongs to: the floppy, or the partition the table
    // lists at the item's volume start.
    std::vector<Extent> volumeOf(const Item& it) const
    {
        if (image_.floppy || image_.wholeDiskVolume) return {{0, (original_.size() + 511) / 512}};
        std::vector<Extent> out;
        for (const Extent& e : layout_.volumes)
            if (e.start == it.baseLba) out.push_back(e);
        return out;
    }

    void undelete()
    {
        fs::path copy = dir_ / "undelete.img";
        WriteImage(copy, original_);
        auto d = driveArgs(copy);
        int runs = 0;
        bool refusals = false;
        for (auto& [item, page] : directories_) {
            std::vector<int> rows;
            std::istringstream in(page);
            std::string line;
            std::getline(in, line);  // the headers
            for (int row = 0; std::getline(in, line) && line.rfind("#status", 0) != 0; ++row)
                if (line.find("Deleted") != std::string::npos) rows.push_back(row);
            if (!refusals) {
                refusals = true;
                rows.push_back(0);
                rows.push_back(4096);
            }
            for (int row : rows) {
                if (runs++ >= 5) return;
                Bytes before = ReadImage(copy);
                std::vector<std::string> a = d;
                a.insert(a.end(), {"--yes", "--on-error", "ignore", "undelete", item->path, std::to_string(row)});
                run(a);
                std::vector<Extent> allowed = volumeOf(*item);
                checkWithin(before, copy, allowed,
                            "undelete " + item->path + " " + std::to_string(row) +
                                (allowed.empty() ? " (its volume at LBA " + std::to_string(item->baseLba) +
                                                       " is in no partition table)"
                                                 : ""));
                // Then the name, which writes the directory sectors alone.
                Bytes undeleted = ReadImage(copy);
                a.insert(a.end(), {"--restore-name", "--first-char", "Z"});
                run(a);
                checkWithin(undeleted, copy, allowed, "undelete --restore-name " + item->path + " " + std::to_string(row));
            }
        }
    }

    void diskcopy()
    {
        fs::path source = dir_ / "source.img", target = dir_ / "target.img";
        WriteImage(source, original_);
        fs::remove(target);
        run({"--floppy", source.string(), "--no", "--on-error", "ignore", "diskcopy", "fd1", "--target",
             target.string(), "--verify"});
        std::vector<uint64_t> changed = ChangedSectors(original_, ReadImage(source));
        if (!changed.empty()) fail("diskcopy changed its source: sectors " + SectorList(changed));
        if (fs::exists(target) && fs::file_size(target) > original_.size())
            fail("diskcopy made a target larger than its source: " + std::to_string(fs::file_size(target)));
    }

    // The disk's partition tables and partitions, and poison over every other
    // sector of a copy, so that a restore writing there shows.
    static std::vector<Extent> RestoreArea(const Layout& l)
    {
        std::vector<Extent> out = l.volumes;
        for (uint64_t t : l.tables) out.push_back({t, 1});
        return out;
    }

    static Bytes Poisoned(Bytes b, const std::vector<Extent>& keep)
    {
        for (uint64_t s = 0; s * 512 < b.size(); ++s) {
            bool kept = false;
            for (const Extent& e : keep) kept = kept || e.holds(s);
            if (!kept)
                for (std::size_t i = s * 512; i < std::min(b.size(), std::size_t(s * 512 + 512)); ++i) b[i] = 0xC7;
        }
        return b;
    }

    void restoreOnto(const Bytes& disk, const fs::path& floppy, const std::string& what)
    {
        Layout l = ReadTables(disk);
        if (image_.wholeDiskVolume) l.volumes.push_back({0, (disk.size() + 511) / 512});
        std::vector<Extent> area = RestoreArea(l);
        Bytes poisoned = Poisoned(disk, area);
        fs::path target = dir_ / "restore-disk.img";
        WriteImage(target, poisoned);
        Bytes floppyBefore = ReadImage(floppy);
        std::vector<std::string> a{"--floppy", floppy.string(), "--disk", target.string()};
        Append(a, Bios());
        a.insert(a.end(), {"--yes", "--on-error", "ignore", "restore", "fd1", "hd1"});
        run(a);
        checkWithin(poisoned, target, area, what);
        if (ReadImage(floppy) != floppyBefore) fail("restore changed its backup floppy");
    }

    void backupAndRestore()
    {
        fs::path floppy = dir_ / "backup-floppy.img", disk = dir_ / "backup-disk.img";
        Bytes blank = corpus::BlankFloppy();
        WriteImage(floppy, blank);
        WriteImage(disk, original_);
        std::vector<std::string> a{"--floppy", floppy.string(), "--disk", disk.string()};
        Append(a, Bios());
        a.insert(a.end(), {"--yes", "--on-error", "ignore", "backup", "fd1", "hd1", "--verify"});
        run(a);
        std::vector<uint64_t> changed = ChangedSectors(original_, ReadImage(disk));
        if (!changed.empty()) fail("backup changed the hard disk: sectors " + SectorList(changed));
        if (fs::file_size(floppy) != blank.size()) fail("backup changed the floppy's size");
        restoreOnto(original_, floppy, "restore");
    }

    // A damaged floppy as a backup's target, and as the backup restored.
    void backupOntoThisFloppy()
    {
        Bytes good = corpus::GoodDisk()->bytes();
        fs::path floppy = dir_ / "backup-floppy.img", disk = dir_ / "backup-disk.img";
        WriteImage(floppy, original_);
        WriteImage(disk, good);
        std::vector<std::string> a{"--floppy", floppy.string(), "--disk", disk.string()};
        Append(a, Bios());
        a.insert(a.end(), {"--yes", "--on-error", "ignore", "backup", "fd1", "hd1"});
        run(a);
        std::vector<uint64_t> changed = ChangedSectors(good, ReadImage(disk));
        if (!changed.empty()) fail("backup changed the hard disk: sectors " + SectorList(changed));
        if (fs::file_size(floppy) != original_.size()) fail("backup changed the floppy's size");
        fs::path saved = dir_ / "saved-floppy.img";
        WriteImage(saved, original_);
        restoreOnto(good, saved, "restore from this floppy");
    }

    const corpus::Image& image_;
    fs::path dir_, path_;
    Bytes original_;
    std::string drive_;
    Layout layout_;
    std::vector<Item> items_;
    std::vector<std::pair<const Item*, std::string>> directories_;
};

class Corpus : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Images, Corpus, ::testing::ValuesIn(corpus::Families()),
                         [](const auto& info) { return info.param; });

TEST_P(Corpus, EveryCommandEndsCleanlyAndWritesOnlyItsVolume)
{
    const char* keep = std::getenv("QUARNEL_CORPUS_KEEP");
    // In memory where it can be: the writing commands flush every write.
    fs::path tmp = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path root = keep ? fs::path(keep) / GetParam()
                         : tmp / ("quarnel-corpus-" + std::to_string(::getpid()) + "-" + GetParam());
    std::vector<corpus::Image> images = corpus::FamilyImages(GetParam());
    std::set<std::string> names;
    int commands = 0, writes = 0;
    auto started = std::chrono::steady_clock::now();
    const char* strideText = std::getenv("QUARNEL_CORPUS_STRIDE");
    const std::size_t stride = strideText ? std::max(1, std::atoi(strideText)) : 1;
    std::size_t walked = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const corpus::Image& image = images[i];
        ASSERT_TRUE(names.insert(image.name).second) << "two images named " << image.name;
        if (i % stride != 0) continue;
        ++walked;
        {
            Walk walk(image, root / image.name);
            walk.run();
            commands += walk.commands;
            writes += walk.writes;
            for (const std::string& f : walk.failures) ADD_FAILURE() << f;
            for (const std::string& k : walk.known) std::cout << "known, being fixed: " << k << "\n";
            if (kKnownWriteFaults.count(image.name) && walk.known.empty())
                std::cout << "listed as a known write fault but none seen: " << image.name << "\n";
        }
        if (!keep) fs::remove_all(root / image.name);
    }
    if (!keep) fs::remove_all(root);
    std::cout << GetParam() << ": " << walked << " of " << images.size() << " images, " << commands << " commands (" << writes
              << " writes that changed an image) in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
}

}  // namespace
}  // namespace quarnel
