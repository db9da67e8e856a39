#include "app/copy_find_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

#include "app/CLeftView.h"
#include "app/CSearchFilesDlg.h"
#include "app/window_port.h"
#include "tools/copy_job.h"
#include "tools/copy_out.h"
#include "tools/job.h"
#include "tools/fat_walk.h"
#include "tools/find_files.h"
#include "tools/program.h"

namespace quarnel {

namespace {

// A copy's bytes (a save's sectors) done of the total, kept for the
// progress dialog's timer (any thread).
class BytesSink : public ProgressSink {
public:
    void range(int64_t t) override { total = t; }
    void position(int64_t d) override { done = d; }
    std::atomic<int64_t> done{0}, total{0};
};

// Runs a copy or save job while a progress dialog shows done of total; its
// Cancel button is Stop. The job's completion, on this thread, tells its
// failure and ends the dialog. The result once the job has ended.
CopyJobResult RunCopyJob(QWidget* parent, Program& program, const QString& title, Job<CopyJobResult> job)
{
    auto sink = std::make_shared<BytesSink>();
    QProgressDialog progress(title, QObject::tr("S&top"), 0, 1000, parent);
    progress.setWindowTitle(QStringLiteral("Quarnel"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    CopyJobResult result;
    QTimer timer;
    // Last: its end waits for a job still running before what it reaches goes.
    JobRunner runner;
    runner.start<CopyJobResult>(
        std::move(job),
        [&](CopyJobResult r) {
            TellCopyFailure(program, r);
            result = std::move(r);
            progress.done(0);
        },
        sink, [&progress](std::function<void()> fn) { app::PostToThreadOf(&progress, std::move(fn)); });
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const uint64_t t = static_cast<uint64_t>(sink->total.load()), d = static_cast<uint64_t>(sink->done.load());
        progress.setValue(t ? static_cast<int>(d * 1000 / t) : 0);
        progress.setLabelText(title + QStringLiteral("\n%1 of %2 bytes").arg(d).arg(t));
    });
    QObject::connect(&progress, &QProgressDialog::canceled, [&] { runner.requestStop(); });
    timer.start(100);
    // The question before a copied file is replaced is carried to this
    // thread while the progress dialog runs its loop.
    while (runner.running()) {
        progress.exec();
        if (runner.running()) runner.requestStop();
    }
    runner.wait();
    return result;
}

}  // namespace

// Looks at the tree's selection alone, not at the list's rows; with nothing selected the record is
// null and the answer is false.
bool CopyHasSource(Program& program)
{
    const DiskItem* record = program.port.tree->itemData(program.port.tree->selected());
    return record && (record->kind == DirEntry || record->kind == RootDirectory || record->kind == ExfatDirectory ||
                      record->kind == ExfatFile || IsRawItem(*record));
}

void RunCopy(QWidget* parent, Program& program, bool listHasFocus, ui::TreeItem item)
{
    const ui::TreeItem selected = item != ui::kNoTreeItem ? item : program.port.tree->selected();
    const DiskItem* record = program.port.tree->itemData(selected);
    std::vector<CopyChoice> choices;
    if (listHasFocus && (program.pages.PageMode == PageDirectory || program.pages.PageMode == PageExfatDirectory) &&
        !program.port.list->selectedRows().empty()) {
        choices = PageCopyChoices(program);
        if (choices.empty()) return;
    } else if (record && IsRawItem(*record)) {
        const DiskItem item = *record;
        bool ok = false;
        const uint64_t standard = DefaultSaveCount(program, item);
        const QString count = QInputDialog::getText(parent, QStringLiteral("Quarnel"),
                                                    QObject::tr("Sectors to save from the item's first sector:"),
                                                    QLineEdit::Normal, QString::number(standard), &ok);
        if (!ok) return;
        const uint64_t n = count.trimmed().toULongLong(&ok);
        if (!ok) {
            Tell(program, "The count of sectors is no decimal number!");
            return;
        }
        const QString file = QFileDialog::getSaveFileName(parent, QObject::tr("Save Sectors to a File"), QString(),
                                                          QString(), nullptr, QFileDialog::DontConfirmOverwrite);
        if (file.isEmpty()) return;
        // The folder is opened, and a file of the name asked about, here;
        // the job reads and writes the sectors.
        std::optional<SaveJobRequest> request = PrepareSave(program, item, n, file.toStdString());
        if (!request) return;
        auto save = std::make_shared<const SaveJobRequest>(std::move(*request));
        const CopyJobResult result =
            RunCopyJob(parent, program, QObject::tr("Saving sectors..."),
                       [save](std::stop_token stop, JobProgress& p) { return RunSaveSectors(*save, std::move(stop), p); });
        if (result.ok) program.port.status->setMessage(result.outcome.summary);
        return;
    } else if (!TreeCopyChoices(program, selected, &choices)) {
        return;
    }
    if (choices.empty()) return;
    const QString folder = QFileDialog::getExistingDirectory(parent, QObject::tr("Copy to Folder"));
    if (folder.isEmpty()) return;
    const std::string destination = folder.toStdString();
    // The folder and the volume are opened here, on the window's thread;
    // the job copies over them.
    std::optional<CopyJobRequest> request = PrepareCopy(program, choices, destination);
    if (!request) return;
    auto copy = std::make_shared<const CopyJobRequest>(std::move(*request));
    const CopyJobResult result =
        RunCopyJob(parent, program, QObject::tr("Copying..."),
                   [copy](std::stop_token stop, JobProgress& p) { return RunCopyOut(*copy, std::move(stop), p); });
    if (result.ok) program.port.status->setMessage(result.outcome.summary);
}

void RunSearchFiles(QWidget* parent, Program& program, app::CLeftView& tree)
{
    CSearchFilesDlg dialog(parent, program, tree);
    dialog.exec();
}

}  // namespace quarnel
