// The order of a check: the format's boot records and FAT copies, the
// directory tree from the root with every chain it names, the count of the
// clusters against what the walk claimed, the format's last checks; then
// the findings that met a claimed cluster learn whose it was, stopped or not.
#include "tools/scan_engine.h"

#include <algorithm>
#include <memory>
#include <new>

#include "volume/fat_cache.h"

namespace quarnel {

void ScanEngine::progress(uint64_t step)
{
    done_ += step;
    if (control_.progress && (done_ - shown_ >= total_ / 200 + 1 || done_ >= total_)) {
        shown_ = done_;
        control_.progress(std::min(done_, total_), total_);
    }
}

void ScanEngine::add(const char* kind, ScanFinding::Place place, uint64_t at, std::string path, std::string text)
{
    if (report_.findings.size() >= ScanReport::kMaxFindings) {
        report_.truncated = true;
        return;
    }
    report_.findings.push_back({kind, place, at, std::move(path), std::move(text)});
}

void ScanEngine::openFat(FatKind kind, uint64_t start, uint32_t sectors)
{
    const ScanEngine* self = this;
    auto readFat = [self, start](uint32_t first, uint32_t count, uint8_t* out) {
        self->readRun(start + first, count, out, [](uint32_t) {});
        return true;
    };
    constexpr uint64_t kBudget = uint64_t(8) << 20;
    fat_ = FatTable(kind, std::make_shared<const FatCache>(sectors, readFat, kBudget));
}

Claimed ScanEngine::claim(ScanFormat& format, const ClaimOf& who)
{
    Claimed r;
    if (claims_.size() >= kNoClaim - 1) return r;
    r.claim = static_cast<uint32_t>(claims_.size());
    // A parent is claimed before its children, so a walk up ends.
    claims_.push_back({who.path, who.parent < r.claim ? who.parent : kNoClaim, who.first, 0, who.run, who.folder});
    for (uint32_t c = who.first, previous = 0;;) {
        if (!format.enters(*this, who, c, previous)) break;
        if (claimed_.test(c)) {
            // Its own cluster (a loop), a folder above (a directory loop) or
            // another's (a cross-link): nameOwners tells.
            const std::size_t at = report_.findings.size();
            atCluster("cross-link", c, who.path, "");
            if (report_.findings.size() > at) meetings_.push_back({at, c, r.claim});
            break;
        }
        claimed_.set(c);
        if (who.list && who.list->size() < who.listLimit) who.list->push_back(c);
        if (r.count == who.mark) r.atMark = c;
        claims_[r.claim].count = ++r.count;
        r.last = c;
        progress(1);
        if (r.count == who.limit) break;
        previous = c;
        if (who.run) {
            ++c;
            continue;
        }
        const uint32_t v = value(c);
        const ScanFormat::Link link = format.follows(*this, who, c, v);
        if (link != ScanFormat::Link::Next) {
            r.ended = link == ScanFormat::Link::End;
            break;
        }
        c = v;
    }
    return r;
}

bool ScanEngine::isAncestor(uint32_t maybe, uint32_t claim) const
{
    for (uint32_t n = claim; n != kNoClaim; n = claims_[n].parent)
        if (n == maybe) return true;
    return false;
}

void ScanEngine::nameOwners(const ScanFormat& format)
{
    if (meetings_.empty()) return;
    // Each cluster was claimed once: a run's clusters lie between its first
    // and its count, a chain's are walked again in the FAT.
    std::vector<uint32_t> asked;
    for (const Meeting& m : meetings_) asked.push_back(m.cluster);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    std::vector<uint32_t> owner(asked.size(), kNoClaim);
    std::size_t named = 0;
    auto name = [&](uint32_t c, uint32_t who) {
        const auto at = std::lower_bound(asked.begin(), asked.end(), c);
        if (at == asked.end() || *at != c || owner[at - asked.begin()] != kNoClaim) return;
        owner[at - asked.begin()] = who;
        ++named;
    };
    for (std::size_t i = 0; i < claims_.size() && named < asked.size(); ++i) {
        const Claimant& k = claims_[i];
        const uint32_t who = static_cast<uint32_t>(i);
        if (k.run) {
            for (auto at = std::lower_bound(asked.begin(), asked.end(), k.first);
                 at != asked.end() && *at - uint64_t(k.first) < k.count; ++at)
                name(*at, who);
            continue;
        }
        uint32_t c = k.first;
        for (uint64_t n = 0; n < k.count; ++n, c = value(c)) name(c, who);
    }
    for (const Meeting& m : meetings_) {
        ScanFinding& f = report_.findings[m.finding];
        const uint32_t o = owner[std::lower_bound(asked.begin(), asked.end(), m.cluster) - asked.begin()];
        if (m.claim == kNoClaim) {
            if (o != kNoClaim) f.path = claims_[o].path;
            continue;
        }
        const Claimant& self = claims_[m.claim];
        if (o == m.claim)
            format.word(f, ScanFormat::Met::Loop, m.cluster, "");
        else if (o == kNoClaim)
            // The FAT read differently the second time: the owner is not known.
            format.word(f, ScanFormat::Met::Unknown, m.cluster, "");
        else if (self.folder && claims_[o].folder && m.cluster == self.first && isAncestor(o, m.claim))
            format.word(f, ScanFormat::Met::DirectoryLoop, m.cluster, claims_[o].path);
        else
            format.word(f, ScanFormat::Met::CrossLink, m.cluster, claims_[o].path);
    }
}

void ScanEngine::walk(ScanFormat& format)
{
    // Each directory is read once: one whose first cluster is claimed
    // already is never queued, so the list of pending ones ends.
    while (!pending_.empty()) {
        if (stopped()) return;
        ScanDirectory d;
        if (format.newestFirst()) {
            d = std::move(pending_.back());
            pending_.pop_back();
        } else {
            d = std::move(pending_.front());
            pending_.pop_front();
        }
        if (d.depth > format.maxDepth()) continue;
        format.scanDirectory(*this, d);
    }
}

void ScanEngine::count(ScanFormat& format)
{
    using State = ScanFormat::State;
    constexpr uint32_t kBatch = 65536;
    std::vector<State> states(kBatch);
    // The clusters no claim took are the rest of the work.
    uint64_t unclaimed = 0;
    // The run of clusters whose state and claim disagree, while one is open.
    bool open = false, openClaimed = false;
    uint32_t openFrom = 0;
    for (uint64_t from = 2; from <= last_; from += kBatch) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBatch, last_ - from + 1));
        format.states(*this, static_cast<uint32_t>(from), n, states.data());
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t c = static_cast<uint32_t>(from + k);
            const bool mine = claimed_.test(c);
            if (!mine && ++unclaimed == 65536) {
                progress(unclaimed);
                unclaimed = 0;
                if (stopped()) return;
            }
            const State s = states[k];
            if (s == State::Free)
                ++report_.freeClusters;
            else if (s == State::Bad)
                ++report_.badClusters;
            else
                ++report_.usedClusters;
            const bool differs = s == State::Used ? !mine : s == State::Free && mine;
            if (open && (!differs || mine != openClaimed)) {
                format.disagree(*this, openClaimed, openFrom, c - 1);
                open = false;
            }
            if (differs && !open) {
                open = true;
                openClaimed = mine;
                openFrom = c;
            }
        }
    }
    if (open) format.disagree(*this, openClaimed, openFrom, last_);
    progress(unclaimed);
}

bool ScanEngine::run(ScanFormat& format)
{
    total_ = format.fatSteps() + last_;
    try {
        claimed_ = ClusterBits(uint64_t(last_) + 1);
        if (!format.checkFats(*this)) return false;
        if (stopped()) return true;
        format.startWalk(*this);
        walk(format);
        if (!stopped() && format.counts()) count(format);
        if (!stopped()) format.finish(*this);
        nameOwners(format);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (stopped()) return true;
    done_ = total_;
    if (control_.progress) control_.progress(total_, total_);
    return true;
}

}  // namespace quarnel
