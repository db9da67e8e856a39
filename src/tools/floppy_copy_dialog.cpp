/*
 * Connects the copy dialog's controls to a background job. A click on Copy checks the drive, reads
 * the source geometry and locks the controls before the job starts; the completion stores the
 * result and unlocks them. The handlers share program.tools.copy, while the job works from its own
 * request.
 */
#include "tools/floppy_copy_dialog.h"

#include <memory>
#include <new>
#include <vector>

#include "tools/tool_common.h"

namespace quarnel {

using namespace copy_ids;

namespace {

// The job's progress on the dialog's bar, which carries a worker's calls to
// its own thread.
class CopyProgress : public ProgressSink {
public:
    explicit CopyProgress(ui::ToolDialog& dialog) : dialog_(dialog) {}
    void range(int64_t total) override { dialog_.setRange(kProgress, 0, total); }
    void position(int64_t done) override { dialog_.setPosition(kProgress, done); }

private:
    ui::ToolDialog& dialog_;
};

// The copy's end, on the user-interface thread.
void copyEnded(Program& program, ui::ToolDialog& dialog, const CopyResult& r)
{
    CopyState& s = program.tools.copy;
    s.targetsWritten = r.targetsWritten;
    s.failed = r.failed;
    dialog.setEnabled(kDrive, true);
    dialog.setEnabled(kStop, false);
    dialog.setPosition(kProgress, 0);
    dialog.setEnabled(kCopy, true);
    dialog.setEnabled(kVerify, true);
    // Swapping with an empty vector gives the buffer's memory back, which clear() would not do.
    std::vector<uint8_t>().swap(s.bootSector);
}

}  // namespace

void CopyDialogOpen(Program& program, ui::ToolDialog& dialog)
{
    // Entries go in by drive order, so list index 0, shown as "Floppy Disk 1", is also drive
    // number 0 in the request.
    for (uint32_t n = 1; n <= program.disk.FloppyCount; ++n)
        dialog.addItem(kDrive, "Floppy Disk " + std::to_string(n));
    if (program.disk.FloppyCount > 0) dialog.selectItem(kDrive, 0);
    dialog.setEnabled(kStop, false);
}

void CopyClicked(Program& program, ui::ToolDialog& dialog)
{
    CopyState& s = program.tools.copy;
    DiskAccess& access = program.disk;
    // Stays true after the job returns until its completion has run, so another click cannot
    // overwrite state that is still in use.
    if (s.job.running()) return;
    s.verify = dialog.checked(kVerify);
    try {
        s.bootSector.assign(1000, 0);
    } catch (const std::bad_alloc&) {
        Tell(program, "Memory allocation error!");
        return;
    }
    auto refuse = [&](const char* text) {
        Tell(program, text);
        std::vector<uint8_t>().swap(s.bootSector);
    };
    int d = dialog.selectedItem(kDrive);
    // With a FloppyCount of 2, indexes 0 and 1 pass, while -1 and 2 are refused.
    if (d < 0 || static_cast<uint32_t>(d) >= access.FloppyCount || d >= 0x80) return refuse(kNoFloppyToCopy);
    s.drive = d;
    CopyRequest request;
    request.drive = d;
    if (const char* refusal = ReadCopySource(access, s.bootSector.data(), &request)) return refuse(refusal);
    s.sectorsPerTrack = request.sectorsPerTrack;
    s.heads = request.heads;
    s.totalSectors = request.totalSectors;
    s.cylinders = request.cylinders;
    s.sourceBytes = request.sourceBytes;
    s.targetsWritten = 0;
    s.failed = false;
    dialog.setEnabled(kCopy, false);
    dialog.setEnabled(kVerify, false);
    dialog.setEnabled(kDrive, false);
    dialog.setEnabled(kStop, true);

    request.disk = &access;
    request.messages = program.port.messages;
    request.verify = s.verify;
    ui::MessageBox* box = program.port.messages;
    // The job calls this after CopyClicked has returned, so the local box is captured by value;
    // the dialog is held by reference and must outlive the job.
    request.insertTarget = [&dialog, box](std::string_view text, uint64_t sourceBytes, bool imageRequired) {
        return dialog.insertTargetDisk(*box, text, sourceBytes, imageRequired);
    };
    auto shared = std::make_shared<const CopyRequest>(std::move(request));
    s.job.start<CopyResult>(
        [shared](std::stop_token stop, JobProgress& progress) { return RunFloppyCopy(*shared, std::move(stop), progress); },
        [&program, &dialog](CopyResult r) { copyEnded(program, dialog, r); }, std::make_shared<CopyProgress>(dialog),
        dialog.uiThreadPost());
}

void CopyStopClicked(Program& program) { program.tools.copy.job.requestStop(); }

bool CopyCloseRequested(Program& program)
{
    CopyState& s = program.tools.copy;
    if (s.job.running()) {
        Tell(program, "Disk Copying in progress!  Press X again after it ends!!");
        s.job.requestStop();
        return false;
    }
    // A posted completion can clear running() while the job's thread is still finishing, so the
    // thread is joined before the dialog may close.
    s.job.wait();
    return true;
}

// A completion already run through the post is not run again here, because the runner marks it as
// taken.
void CopyWait(Program& program) { program.tools.copy.job.wait(); }

bool CopyRunning(const Program& program) { return program.tools.copy.job.running(); }

}  // namespace quarnel
