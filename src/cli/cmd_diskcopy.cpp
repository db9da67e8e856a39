// quarnel-cli diskcopy: the floppy copy onto one target image after another.
#include <deque>
#include <iostream>

#include "cli/cli.h"
#include "cli/tool_args.h"
#include "cli/tree_path.h"
#include "tools/floppy_copy_dialog.h"
#include "ui/tool_dialogs_memory.h"

namespace quarnel::cli {
namespace {

// Each "Insert the target disk ..." is answered by the next --target.
class TargetDialog : public ui::MemoryToolDialog {
public:
    // Shows the prompt as a plain message and takes the next path from the queue. An empty queue
    // gives nullopt, meaning that there is no further disk to insert.
    std::optional<std::string> insertTargetDisk(ui::MessageBox& box, std::string_view text, uint64_t sourceBytes,
                                                bool imageRequired) override
    {
        ui::Tell(box, text);
        (void)sourceBytes;
        (void)imageRequired;
        if (pending.empty()) return std::nullopt;
        std::string next = pending.front();
        pending.pop_front();
        std::cerr << "quarnel-cli: target " << next << "\n";
        return next;
    }
    std::deque<std::string> pending;
};

// The tool's message box, which keeps the detail of the box being answered
// (a track failure's reason), so that the answer hook can show it.
class DiskCopyMessageBox : public ToolMessageBox {
public:
    using ToolMessageBox::ToolMessageBox;
    ui::Answer showDetailed(std::string_view text, std::string_view detail, ui::Buttons buttons,
                            ui::Icon icon) override
    {
        // Stored before the base class handles the box, because the answer hook gets only text and
        // buttons and reads the detail from here. It is cleared afterwards so that a later box
        // cannot show an old reason.
        detail_ = detail;
        ui::Answer a = ToolMessageBox::showDetailed(text, detail, buttons, icon);
        detail_.clear();
        return a;
    }
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// Answers Retry to the same failure at most this many times in a row, so
// that --on-error retry cannot loop for ever on a track that never reads.
constexpr int kMaxRetries = 10;

// Drives the floppy copy dialog without a window: targets, answers and progress are hooked up
// first, then the dialog is opened, filled in, started and waited for.
int runDiskCopy(Context& ctx)
{
    using namespace copy_ids;
    std::vector<std::string>& args = ctx.args;
    bool verify = TakeFlag(args, "--verify");
    std::vector<std::string> targets;
    std::string target;
    bool missing = false;
    while (TakeOption(args, "--target", &target, &missing)) targets.push_back(target);
    // Checked after the loop, since a valueless option ends it by returning false: "--target a
    // --target" stores "a" and then sets missing.
    if (missing) return UsageError("diskcopy: --target wants a PATH");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("diskcopy: unknown option '" + a + "'");
    if (args.size() != 1) return UsageError("diskcopy wants FLOPPY (see quarnel-cli diskcopy --help)");
    if (targets.empty()) return UsageError("diskcopy wants at least one --target PATH");
    auto floppy = ToolDriveIndex(args[0], true);
    if (!floppy) return UsageError("diskcopy: '" + args[0] + "' names no floppy drive (fd1, fd2, ...)");

    ProgressLine progress;
    DiskCopyMessageBox box(ctx.messages, progress);
    TargetDialog dialog;
    dialog.pending.assign(targets.begin(), targets.end());
    int retries = 0;
    std::string lastFailure;
    // Returning true means *out holds the answer; returning false leaves *out alone and the box to
    // its usual handling. The lambda refers to locals, which therefore must outlive the copy.
    box.answer = [&](std::string_view text, ui::Buttons buttons, ui::Answer* out) {
        if (text == "Copy over!  Write to another disk?") {
            // The queue has already lost the target just written. With two targets, one is left
            // after the first copy, giving Yes, and none after the second, giving No.
            bool more = !dialog.pending.empty();
            std::cerr << "Quarnel: " << text << " -> " << (more ? "Yes" : "No") << "\n";
            *out = more ? ui::Answer::Yes : ui::Answer::No;
            return true;
        }
        if (buttons != ui::Buttons::AbortRetryIgnore) {
            // Any other question ends the run of retries, so the limit counts only failures that
            // follow each other directly.
            retries = 0;
            return false;
        }
        // A different text is taken for a different failure and starts a new count.
        if (text != lastFailure) retries = 0;
        lastFailure = std::string(text);
        // Asks the wrapped box, because asking box itself would lead back into this hook.
        ui::Answer a = box.inner().showDetailed(text, box.detail(), buttons, ui::DefaultIcon(text, buttons));
        // The count rises only on a Retry answer. Ten retries pass; the eleventh makes it 11 > 10
        // and becomes Abort, with the count back at 0 for the next failure.
        if (a == ui::Answer::Retry && ++retries > kMaxRetries) {
            std::cerr << "quarnel-cli: retried " << kMaxRetries << " times; aborting this track\n";
            a = ui::Answer::Abort;
            retries = 0;
        }
        *out = a;
        return true;
    };

    // Declared after box, dialog and progress, so it is destroyed before them and its pointers to
    // them stay valid throughout its life.
    auto program = std::make_unique<Program>(ui::Port{&box, &ctx.status, &ctx.tree, &ctx.list}, ctx.options.table);
    InitialiseDiskAccess(program->disk);
    if (!program->disk.DiskReady) return 1;
    CopyDialogOpen(*program, dialog);
    // The number of drives is known only once the dialog has been opened, so the range is checked
    // here. Indexes start at 0: with two floppies, fd3 is index 2 and is refused.
    if (*floppy >= dialog.itemCount(kDrive))
        return UsageError("no floppy drive '" + args[0] + "' (fd1 to fd" + std::to_string(dialog.itemCount(kDrive)) +
                          ")");
    dialog.selectItem(kDrive, *floppy);
    dialog.setChecked(kVerify, verify);
    int64_t cylinders = 0;
    int phase = 0;
    // Set before the copy starts so that no event is missed. A Range event brings the number of
    // cylinders, and Position events bring the current one.
    dialog.onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change == ui::MemoryToolDialog::Change::Range && e.id == kProgress) cylinders = e.value;
        if (e.change != ui::MemoryToolDialog::Change::Position || e.id != kProgress) return;
        // Position 1 marks the start of a pass: the first pass is shown as reading the source,
        // every later one as writing. Position 0 shows nothing.
        if (e.value == 1) ++phase;
        if (e.value > 0)
            progress.show(std::string(phase == 1 ? "Reading" : "Writing") + ": cylinder " + std::to_string(e.value) +
                          " of " + std::to_string(cylinders));
    };
    CopyClicked(*program, dialog);
    // A copy that was refused never starts, so there is nothing to wait for.
    if (!CopyRunning(*program)) return 1;  // refused, with its message
    CopyWait(*program);
    progress.finish();
    const CopyState& s = program->tools.copy;
    // The absence of a failure is not enough: with two targets given and one written, the status
    // is still 1.
    return !s.failed && s.targetsWritten == targets.size() ? 0 : 1;
}

}  // namespace

// The options are taken out before FLOPPY is read, so it may stand anywhere among them; the order
// of the --target options is the order of writing.
QUARNEL_CLI_COMMAND("diskcopy", "diskcopy FLOPPY --target PATH [--target PATH ...] [--verify]",
                    "copy a floppy track by track onto target images",
                    "Reads the floppy FLOPPY (fd1, fd2, ...) whole, track by track, with the\n"
                    "geometry of its boot sector, then writes it onto each target in turn: each\n"
                    "--target PATH answers \"Insert the target disk in drive and press OK\" and is\n"
                    "created at the source's size when it does not exist. Only whole cylinders\n"
                    "are copied. A target must be an image file or a block device (a symbolic\n"
                    "link is not followed); one larger than the floppy, or holding a partition\n"
                    "table or a file system other than a floppy of the source's format, is named\n"
                    "in a question first (--yes writes, unanswered nothing is written).\n"
                    "  --verify   read each written track back and compare it\n"
                    "Track failures ask Abort/Retry/Ignore (--on-error) and then \"Stop\n"
                    "Operation?\" (--yes / --no). Unanswered, a failure is Abort and \"Stop\n"
                    "Operation?\" Yes: the copy ends at the first failed track. Exit status 0\n"
                    "when every target was written whole.\n"
                    "Example: quarnel-cli --floppy a.img diskcopy fd1 --target b.img --verify\n",
                    runDiskCopy);

}  // namespace quarnel::cli
