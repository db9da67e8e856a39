/*
 * Finds entries by name pattern in directory trees and leads a chosen hit back to its place on
 * screen. PrepareFind does the work that needs the tree: it collects the roots and opens a volume
 * for each. RunFind then walks those volumes depth first without touching the tree and hands out
 * hits as they turn up; FindFiles chains the two on one thread. A hit therefore carries child
 * positions instead of a tree item, and SelectFound replays them, expanding level by level.
 */
#include "tools/find_files.h"

#include "pages/pages.h"
#include "tools/fat_walk.h"
#include "tree/tree.h"

namespace quarnel {

namespace {

// A tree's top is depth 0. A folder at depth 65 can still be a hit, but its contents are not read.
constexpr int kMaxDepth = 64;
// Items of the tree looked at for volumes: a partition chain is bounded by
// the tree's own guard, this bounds the rest.
constexpr int kMaxTreeItems = 100000;

// Folds ASCII letters only and ignores the locale; bytes from 0x80 up compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Goes down in tree order and stops at the first directory on each branch. The budget is shared by
// reference, so it bounds the whole collection and not one branch.
void CollectRoots(Program& program, ui::TreeItem item, int depth, int& budget, std::vector<FindRoot>& roots)
{
    if (--budget < 0 || depth > 32) return;
    const DiskItem* record = program.port.tree->itemData(item);
    // kNoTreeItem is the level above the drives and has no record to judge, so its children are
    // taken directly.
    if (item != ui::kNoTreeItem) {
        if (!record) return;
        if (VolumeReader::IsDirectory(*record)) {
            roots.push_back({item, *record});
            // Going further would add subfolders as roots of their own and search them twice.
            return;
        }
        if (record->kind != HardDisk && record->kind != ExtendedPartition && record->kind != BootRecord &&
            record->kind != GptTable)
            return;
        if (!ExpandTreeItem(program, item)) return;
    }
    for (ui::TreeItem child : program.port.tree->childrenOf(item)) CollectRoots(program, child, depth + 1, budget, roots);
}

struct Walk {
    const FindJobRequest& request;
    const std::function<bool()>& stop;
    JobProgress& progress;
    VolumeReader reader;
    // Every directory cluster is read once: an entry that leads back into a
    // folder walked already (its own, one above, the root) is a hit but is
    // not gone into.
    DirectoryLoopGuard walked;
    uint64_t hits = 0;
    ui::TreeItem root = ui::kNoTreeItem;

    bool stopped() const { return stop && stop(); }

    // positions: from root to dir; live: dir and every folder above it are
    // live (shown in the tree). holder: for a folder that is not, the
    // deleted folder (of the last live one's page) the hits lie in.
    void directory(const DiskItem& dir, const std::string& path, std::vector<int>& positions, bool deletedDir,
                   const FoundFile* holder, int depth, uint64_t dirBytes = 0)
    {
        if (stopped() || depth > kMaxDepth) return;
        if (dir.kind != RootDirectory && walked.entered(dir.startCluster)) return;
        progress.line(path.empty() ? "/" : path);
        std::optional<std::vector<uint8_t>> bytes = reader.readDirectory(dir, deletedDir, dirBytes, &walked);
        // An unreadable folder ends only its own branch; the caller's loop goes on with the next
        // entry.
        if (!bytes) return;
        for (const WalkEntry& e : reader.entries(dir, *bytes, request.deleted)) {
            if (stopped()) return;
            // Filled in before the name is tested, because the descent below needs its path, and a
            // deleted folder's hit becomes the holder of all that lies in it.
            FoundFile hit;
            hit.root = root;
            hit.path = path.empty() ? e.name : path + "/" + e.name;
            hit.size = e.size;
            hit.writeDate = e.writeDate;
            hit.writeTime = e.writeTime;
            hit.deleted = e.deleted;
            hit.directory = e.isDirectory();
            // With a deleted folder OLD in the live folder at positions {2}, the hits for OLD,
            // OLD/A and OLD/A/B.TXT all get positions {2} and the row of OLD, the nearest thing a
            // page can show.
            if (holder) {
                hit.positions = holder->positions;
                hit.selectsRow = true;
                hit.rowName = holder->rowName;
                hit.rowCluster = holder->rowCluster;
                hit.rowSet = holder->rowSet;
            } else if (e.deleted) {
                hit.positions = positions;
                hit.selectsRow = true;
                hit.rowName = e.shortName;
                hit.rowCluster = e.startCluster;
                hit.rowSet = e.setIndex;
            } else {
                hit.positions = positions;
                // A live entry has a tree item of its own: treePosition 5 in the folder at {2}
                // gives {2, 5}, and selectsRow stays false.
                hit.positions.push_back(e.treePosition);
            }
            if (NameFits(request.pattern, e.name)) {
                ++hits;
                if (request.found) request.found(hit);
            }
            // Data clusters are numbered from 2, so a lower start gives no directory to read. A
            // folder is gone into whether or not its own name fits.
            if (!e.isDirectory() || e.startCluster < 2) continue;
            if (holder || e.deleted) {
                // Passing &hit is sound because the recursion returns before this iteration's hit
                // ends. positions stays as it is, since a deleted folder is no step in the tree.
                directory(e.record, hit.path, positions, e.deleted, holder ? holder : &hit, depth + 1, e.size);
            } else {
                positions.push_back(e.treePosition);
                directory(e.record, hit.path, positions, false, nullptr, depth + 1, e.size);
                // One vector serves the whole recursion; without this the next sibling would
                // inherit this folder's step.
                positions.pop_back();
            }
        }
    }
};

}  // namespace

bool NameFits(std::string_view pattern, std::string_view name)
{
    // Greedy match with one point to come back to: linear in practice, and
    // never worse than pattern x name.
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and retries. For "*ab" on "aab", 'b'
            // fails at the second 'a', so the star takes the first 'a' and "ab" then fits the
            // rest.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The whole name must fit, with only stars left over: "*.*" does not fit README, which has no
    // dot.
    return p == pattern.size();
}

std::vector<FindRoot> FindRoots(Program& program, ui::TreeItem where)
{
    std::vector<FindRoot> roots;
    int budget = kMaxTreeItems;
    CollectRoots(program, where, 0, budget, roots);
    return roots;
}

FindJobRequest PrepareFind(Program& program, const FindRequest& request)
{
    FindJobRequest job;
    job.disk = &program.disk;
    job.pattern = request.pattern;
    job.deleted = request.deleted;
    job.found = request.found;
    // Roots given beforehand win; the tree is then not expanded to look for them.
    const std::vector<FindRoot> roots = request.roots.empty() ? FindRoots(program, request.where) : request.roots;
    for (const FindRoot& root : roots) {
        std::optional<WalkVolume> volume = OpenWalkVolume(program, root.record);
        if (volume) job.targets.push_back({root, std::move(*volume)});
    }
    return job;
}

// Volumes are let go along the way, so a request serves one run.
FindJobResult RunFind(FindJobRequest& request, const std::function<bool()>& stopped, JobProgress& progress)
{
    FindJobResult result;
    for (FindTarget& target : request.targets) {
        if (stopped && stopped()) break;
        if (!request.disk || !target.volume) continue;
        const DiskItem dir = target.root.record;
        // The values follow Walk's field order. Each target gets a fresh guard, because cluster
        // numbers repeat from volume to volume.
        Walk walk{request, stopped, progress, VolumeReader(*request.disk, target.volume), {}, 0, target.root.item};
        std::vector<int> positions;
        walk.directory(dir, "", positions, false, nullptr, 0);
        result.hits += walk.hits;
        // The walk's volume (its FAT runs, an exFAT bitmap) is let go before
        // the next is read; the tree keeps what it keeps.
        walk.reader = VolumeReader();
        target.volume = {};
    }
    // Also true when the stop came just after the last folder; hits counts what was found until
    // then.
    result.stopped = stopped && stopped();
    return result;
}

FindJobResult RunFind(FindJobRequest& request, std::stop_token stop, JobProgress& progress)
{
    const std::function<bool()> stopped = [&stop] { return stop.stop_requested(); };
    return RunFind(request, stopped, progress);
}

namespace {

// The folder being searched, to a FindRequest's function.
class SearchingSink : public ProgressSink {
public:
    explicit SearchingSink(const std::function<void(const std::string&)>& fn) : fn_(fn) {}
    void line(std::string_view text) override
    {
        if (fn_) fn_(std::string(text));
    }

private:
    // Held by reference: the function must outlive the sink, as FindFiles's request does.
    const std::function<void(const std::string&)>& fn_;
};

}  // namespace

uint64_t FindFiles(Program& program, const FindRequest& request)
{
    FindJobRequest job = PrepareFind(program, request);
    SearchingSink sink(request.searching);
    JobProgress progress(&sink, nullptr);
    std::atomic<bool>* flag = request.stop;
    // Without a flag the search cannot be stopped.
    const std::function<bool()> stopped = [flag] { return flag && flag->load(); };
    return RunFind(job, stopped, progress).hits;
}

bool SelectFound(Program& program, const FoundFile& hit)
{
    ui::TreeItem item = hit.root;
    for (int position : hit.positions) {
        ExpandTreeItem(program, item);
        const std::vector<ui::TreeItem> children = program.port.tree->childrenOf(item);
        // Also catches an item that has no children after the expansion above.
        if (position < 0 || static_cast<std::size_t>(position) >= children.size()) {
            Tell(program, "The entry is no longer where it was found: search again!");
            return false;
        }
        item = children[static_cast<std::size_t>(position)];
    }
    const DiskItem* record = program.port.tree->itemData(item);
    if (!record) return false;
    program.port.tree->select(item);
    if (!hit.selectsRow) return true;
    // The folder's page: built by the selection in the window; made here
    // when the tree pane builds none.
    PageState& pages = program.pages;
    if (record->fatType == FatKind::Exfat) {
        // An exFAT folder's page: the row of the entry set found.
        if (pages.PageMode != PageExfatDirectory || pages.PageItem.startCluster != record->startCluster ||
            pages.PageItem.drive != record->drive || pages.PageItem.baseLba != record->baseLba) {
            const DiskItem shown = *record;
            SelectionChanged(program, &shown);
        }
        // The mode is tested again because the selection may have left another page showing; then
        // no row is chosen.
        for (std::size_t r = 0; r < pages.ExfatRows.size() && pages.PageMode == PageExfatDirectory; ++r) {
            if (pages.ExfatRows[r].index != hit.rowSet || pages.ExfatRows[r].firstCluster != hit.rowCluster) continue;
            program.port.list->selectRow(static_cast<int>(r));
            break;
        }
        return true;
    }
    // Cluster numbers repeat between volumes, hence drive and baseLba; kind keeps a root apart
    // from a folder with the same startCluster.
    if (pages.PageMode != PageDirectory || pages.PageItem.startCluster != record->startCluster ||
        pages.PageItem.kind != record->kind || pages.PageItem.drive != record->drive ||
        pages.PageItem.baseLba != record->baseLba) {
        const DiskItem shown = *record;
        SelectionChanged(program, &shown);
    }
    for (std::size_t r = 0; r < pages.DirectoryRows.size() && pages.PageMode == PageDirectory; ++r) {
        const DirectoryRow& row = pages.DirectoryRows[r];
        bool same = row.startCluster == hit.rowCluster;
        // Compared as unsigned bytes: where char is signed, the 0xE5 of a deleted entry would read
        // as -27 and never equal 229.
        for (int i = 0; i < 8 && same; ++i) same = static_cast<uint8_t>(row.name[i]) == hit.rowName[i];
        // row.name has one more character between base and extension, so its index 9 pairs with
        // rowName's 8.
        for (int i = 0; i < 3 && same; ++i) same = static_cast<uint8_t>(row.name[9 + i]) == hit.rowName[8 + i];
        if (!same) continue;
        program.port.list->selectRow(static_cast<int>(r));
        return true;
    }
    // The folder itself is selected, so a row that is not found still counts as success.
    return true;
}

}  // namespace quarnel
