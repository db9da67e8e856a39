/*
 * Runs Copy and the file search for the main window. Copy first settles what is meant, list rows,
 * a raw item's sectors or a tree item, then asks for a destination, and only then starts the work.
 * The work runs on a second thread under a modal progress dialog, and its summary reaches the
 * status bar when it reports success. The search is left to its own dialog.
 */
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
#include <mutex>
#include <thread>

#include "app/CLeftView.h"
#include "app/CSearchFilesDlg.h"
#include "tools/copy_out.h"
#include "tools/fat_walk.h"
#include "tools/find_files.h"
#include "tools/program.h"

namespace quarnel {

namespace {

// Runs work on a worker while a progress dialog shows done of total; its
// Cancel button is Stop. Returns work's result once the worker has ended.
bool RunWithProgress(QWidget* parent, const QString& title,
                     const std::function<bool(CopyControl)>& work)
{
    // The worker writes these and the timer reads them, hence the atomics. result is a plain bool
    // because it is read only after join.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> done{0}, total{0};
    std::atomic<bool> finished{false};
    bool result = false;
    CopyControl control;
    control.stop = &stop;
    control.progress = [&](uint64_t d, uint64_t t) {
        done = d;
        total = t;
    };
    QProgressDialog progress(title, QObject::tr("S&top"), 0, 1000, parent);
    progress.setWindowTitle(QStringLiteral("Quarnel"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    std::thread worker([&] {
        result = work(control);
        finished = true;
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const uint64_t t = total.load(), d = done.load();
        // Scales to the bar's 1000 steps whatever the size: 512 of 2048 bytes gives 250. Until a
        // total is known it is 0, and the test avoids dividing by it.
        progress.setValue(t ? static_cast<int>(d * 1000 / t) : 0);
        progress.setLabelText(title + QStringLiteral("\n%1 of %2 bytes").arg(d).arg(t));
        if (finished) progress.done(0);
    });
    QObject::connect(&progress, &QProgressDialog::canceled, [&] { stop = true; });
    timer.start(100);
    // The message boxes of the worker are carried to this thread while the
    // progress dialog runs its loop.
    while (!finished) {
        // Stop closes the dialog before the worker has noticed the flag, so it is opened again
        // until the work has really ended. Closing it in another way counts as Stop too.
        progress.exec();
        if (!finished) stop = true;
    }
    worker.join();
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

// An item passed in takes the place of the tree's selection; kNoTreeItem means use the selection.
// Selected list rows come first, but only with the focus in the list and a directory page shown.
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
        // The whole text must be a number: " 64 " is taken as 64, while "64k" clears ok and ends
        // with the message.
        const uint64_t n = count.trimmed().toULongLong(&ok);
        if (!ok) {
            Tell(program, "The count of sectors is no decimal number!");
            return;
        }
        const QString file = QFileDialog::getSaveFileName(parent, QObject::tr("Save Sectors to a File"), QString(),
                                                          QString(), nullptr, QFileDialog::DontConfirmOverwrite);
        if (file.isEmpty()) return;
        CopyOutcome outcome;
        const std::string path = file.toStdString();
        if (RunWithProgress(parent, QObject::tr("Saving sectors..."), [&](CopyControl c) {
                return SaveSectors(program, item, n, path, c, &outcome);
            }))
            program.port.status->setMessage(outcome.summary);
        return;
    } else if (!TreeCopyChoices(program, selected, &choices)) {
        return;
    }
    if (choices.empty()) return;
    const QString folder = QFileDialog::getExistingDirectory(parent, QObject::tr("Copy to Folder"));
    if (folder.isEmpty()) return;
    const std::string destination = folder.toStdString();
    CopyOutcome outcome;
    if (RunWithProgress(parent, QObject::tr("Copying..."), [&](CopyControl c) {
            return CopyOut(program, choices, destination, c, &outcome);
        }))
        program.port.status->setMessage(outcome.summary);
}

void RunSearchFiles(QWidget* parent, Program& program, app::CLeftView& tree)
{
    CSearchFilesDlg dialog(parent, program, tree);
    dialog.exec();
}

}  // namespace quarnel
