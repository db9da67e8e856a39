#include "tools/undelete.h"

#include <algorithm>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/write_guard.h"
#include "tools/undelete_format.h"
#include "tree/gpt_tree.h"
#include "volume/free_run.h"

namespace quarnel {

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

std::string capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// How one write ended.
struct Outcome {
    enum class State { Written, Failed, NotTried } state = State::NotTried;
    std::string partly;  // of a failed one: PartlyWrittenText
};

// What is told when some of `writes` failed: what was written before the
// first failure, each failure, what was written after it and what was left
// unwritten, each name once (a name that failed is told by its failure).
std::string failureText(const std::vector<UndeleteWrite>& writes, const std::vector<Outcome>& outcomes)
{
    using State = Outcome::State;
    std::vector<std::string> failedNames, before, writtenAfter, notWritten;
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (outcomes[i].state == State::Failed) failedNames.push_back(writes[i].what);
    auto known = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    std::string failures;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const std::string& name = writes[i].what;
        switch (outcomes[i].state) {
        case State::Failed:
            failures += (failures.empty() ? "" : "  ") + writes[i].failure + outcomes[i].partly;
            break;
        case State::Written: {
            std::vector<std::string>& list = failures.empty() ? before : writtenAfter;
            if (!known(failedNames, name) && !known(before, name) && !known(list, name)) list.push_back(name);
            break;
        }
        case State::NotTried:
            if (!known(failedNames, name) && !known(notWritten, name)) notWritten.push_back(name);
            break;
        }
    }
    std::string text = failures;
    if (!before.empty()) {
        if (text.rfind("The ", 0) == 0) text[0] = 't';
        text = listed(before) + (before.size() == 1 ? " was" : " were") + " written; " + text;
    }
    if (!writtenAfter.empty())
        text += "  " + capitalised(listed(writtenAfter)) + (writtenAfter.size() == 1 ? " was" : " were") + " written.";
    if (!notWritten.empty())
        text += "  " + capitalised(listed(notWritten)) + (notWritten.size() == 1 ? " was" : " were") + " not written.";
    return capitalised(text);
}

// The one flow of Undelete, its format's differences asked of `format`.
bool undelete(Program& program, UndeleteFormat& format)
{
    if (UndeleteFormat::Stop stop = format.entry()) return *stop;
    const DiskItem page = program.pages.PageItem;
    auto end = [&](bool ok) {
        format.ended();
        return ok;
    };
    // A drive that takes no writes is told before anything is read or asked.
    if (!MayWriteDrive(program.disk, page.drive)) return end(false);
    if (UndeleteFormat::Stop stop = format.open()) return end(*stop);

    // The clusters the size needs, taken consecutively from the first
    // cluster for as long as they lie in the volume and are free.
    UndeleteRun run{format.firstCluster(), format.clustersNeeded(), 0};
    if (run.needed > 0) {
        if (UndeleteFormat::Stop stop = format.outside(run.first)) return end(*stop);
        if (format.occupied(run.first)) {
            Tell(program, "File Cluster already occupied by another file!!  Undelete not possible!");
            return end(false);
        }
        run.taken = FreeRunLength(run.first, run.needed, format.lastCluster(),
                                  [&](uint32_t c) { return format.free(c); });
        if (run.taken == 0) return end(true);
    }
    if (UndeleteFormat::Stop stop = format.check(run)) return end(*stop);
    if (!format.confirm(run)) return end(true);

    // Every run checked against the volume and its area before the first
    // write; a FAT's, besides, inside the FAT read.
    const std::vector<UndeleteWrite> writes = format.writes(run);
    for (const UndeleteWrite& w : writes) {
        const bool inside = CheckWrite(VolumeExtent(program.disk, page, w.structure), w.run) == WriteFit::Inside;
        const bool inFat = !w.fat || w.fat->holds(w.run.first - w.fatCopyStart, w.run.count);
        if (!inside || !w.placed || !inFat) {
            Tell(program, w.misplaced);
            return end(false);
        }
    }

    ForgetVolumeFats(program, page.drive);
    std::vector<Outcome> outcomes(writes.size());
    std::size_t written = 0;
    bool failed = false;
    for (std::size_t i = 0; i < writes.size() && (!failed || format.writesOnAfterAFailure()); ++i) {
        const UndeleteWrite& w = writes[i];
        DiskItem item = page;
        item.relativeSector = static_cast<uint32_t>(w.run.first);
        item.sectorCount = static_cast<uint32_t>(w.run.count);
        const std::vector<uint64_t> unwritten =
            w.fat ? w.fat->write(program.disk, page, static_cast<uint32_t>(w.fatCopyStart),
                                 static_cast<uint32_t>(w.run.first - w.fatCopyStart),
                                 static_cast<uint32_t>(w.run.count))
                  : WriteSectorsTellingFailures(program.disk, item, w.bytes);
        if (unwritten.empty()) {
            outcomes[i].state = Outcome::State::Written;
            ++written;
        } else {
            outcomes[i] = {Outcome::State::Failed, PartlyWrittenText(unwritten, w.run.count, page.drive)};
            failed = true;
        }
    }
    // One message says what was written and what was not, and of a run
    // written in part, which of its sectors failed.
    if (failed) Tell(program, failureText(writes, outcomes));
    const bool finished = format.finish(run, written, !failed);
    return end(!failed && finished);
}

}  // namespace

std::vector<uint64_t> WriteSectorsTellingFailures(DiskAccess& access, const DiskItem& item, const uint8_t* buffer)
{
    std::vector<uint64_t> failed;
    if (WriteSectors(access, item, buffer)) return failed;
    DiskItem one = item;
    one.sectorCount = 1;
    for (uint32_t i = 0; i < std::max<uint32_t>(item.sectorCount, 1); ++i) {
        one.relativeSector = item.relativeSector + i;
        if (item.sectorCount == 0 || !WriteSectors(access, one, buffer + std::size_t(i) * kSectorSize))
            failed.push_back(uint64_t(item.baseLba) + item.relativeSector + i);
    }
    return failed;
}

std::string PartlyWrittenText(const std::vector<uint64_t>& failed, uint64_t sectors, uint16_t drive)
{
    if (failed.empty() || failed.size() >= sectors) return "";
    constexpr std::size_t kNamed = 8;
    std::string list;
    const std::size_t named = std::min(failed.size(), kNamed);
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) list += i + 1 == named && failed.size() <= kNamed ? " and " : ", ";
        list += std::to_string(failed[i]);
    }
    if (failed.size() > kNamed) list += " and " + std::to_string(failed.size() - kNamed) + " more";
    return "  Of its " + std::to_string(sectors) + " sectors written, sector" + (failed.size() == 1 ? " " : "s ") +
           list + " of " + DriveName(drive) + " could not be written; the others were.";
}

bool Undelete(Program& program)
{
    std::vector<int> rows = program.port.list->selectedRows();
    if (rows.size() != 1) {
        Tell(program, "Only one file can be undeleted!");
        return false;
    }
    const int mode = program.pages.PageMode;
    if (rows[0] < 0 || (mode != PageDirectory && mode != PageExfatDirectory)) return true;
    const std::size_t row = static_cast<std::size_t>(rows[0]);
    const std::unique_ptr<UndeleteFormat> format =
        mode == PageExfatDirectory ? ExfatUndelete(program, row) : FatUndelete(program, row);
    return undelete(program, *format);
}

}  // namespace quarnel
