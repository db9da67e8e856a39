// The Disk Information and Scan Disks dialogs. Each asks the core for its
// rows or findings and shows them; the scan runs as a job on the one runner
// (tools/job.h) with a progress bar and Stop, its completion handed back to
// the window's thread, and the dialog stays modal until the job has ended,
// so no other command reaches the drives while it reads them.
#include "app/disk_check_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "app/window_port.h"
#include "tools/disk_info.h"
#include "tools/program.h"
#include "tools/job.h"
#include "tools/scan_gpt.h"
#include "tools/scan_job.h"
#include "tools/scan_volume.h"

namespace quarnel {

namespace {

// Both dialogs start from the record behind a tree item and leave early when it gives them nothing
// to work on. The information dialog is filled once, before it opens. The scan dialog opens with
// an empty list while a worker checks the volume: progress and the final report reach the window
// as queued calls, and Stop reaches the worker through a shared flag. Once the report is in, a
// chosen row leads back through its stored index to the finding whose sector is shown.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// The scan's progress, carried to the bar on the window's thread: queued
// only when the bar's value changes, so the job never waits for the screen.
class BarSink : public ProgressSink {
public:
    explicit BarSink(QProgressBar* bar) : bar_(bar) {}
    void range(int64_t total) override { total_ = total; }
    void position(int64_t done) override
    {
        const int value = total_ > 0 ? static_cast<int>(done * 1000 / total_) : 0;
        if (value == shown_) return;
        shown_ = value;
        // Dropped when the bar goes before the call runs.
        app::PostToThreadOf(bar_, [bar = bar_, value]() { bar->setValue(value); });
    }

private:
    QProgressBar* bar_;
    int64_t total_ = 0;  // touched by the job's thread alone
    int shown_ = -1;
};

// Gives nullptr when nothing is selected, so callers test the result before using it.
const DiskItem* SelectedRecord(Program& program)
{
    ui::TreePane* tree = program.port.tree;
    ui::TreeItem item = tree->selected();
    return item == ui::kNoTreeItem ? nullptr : tree->itemData(item);
}

}  // namespace

void RunDiskInformation(QWidget* parent, Program& program, ui::TreeItem item)
{
    // An item passed in wins over the selection, which is only the fallback.
    const DiskItem* record = item != ui::kNoTreeItem ? program.port.tree->itemData(item) : SelectedRecord(program);
    if (!record) return;
    std::optional<DiskInfo> info = GatherDiskInfo(program, *record);
    if (!info) return;
    QDialog dialog(parent);
    dialog.setObjectName("DiskInformation");
    dialog.setWindowTitle("Disk Information");
    auto* layout = new QVBoxLayout(&dialog);
    auto* rows = new QTreeWidget(&dialog);
    rows->setObjectName("rows");
    rows->setColumnCount(2);
    rows->setHeaderLabels({"Item", "Value"});
    rows->setRootIsDecorated(false);
    for (const InfoRow& row : DiskInfoRows(*info))
        new QTreeWidgetItem(rows, {Latin1(row.label), Latin1(row.value)});
    rows->resizeColumnToContents(0);
    rows->resizeColumnToContents(1);
    layout->addWidget(rows);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // The Close button has the reject role, so its click arrives as rejected(); without this
    // connection it would not end the dialog.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(1000, 560);
    dialog.exec();
}

void RunScanDisks(QWidget* parent, Program& program)
{
    const DiskItem* record = SelectedRecord(program);
    Result<ScanJobRequest> request =
        record ? PrepareScan(program, *record) : Result<ScanJobRequest>(Failure{kScanNeedsVolume});
    if (!request) {
        Tell(program, request.failure().message);
        return;
    }
    const DiskItem volumeItem = request->item;
    const VolumePlace place = request->place;
    // Read here, on the window's thread; the report puts them first.
    const std::vector<ScanFinding> gptFindings = GptEntryFindings(program, place);

    QDialog dialog(parent);
    dialog.setObjectName("ScanDisks");
    dialog.setWindowTitle("Scan Disks");
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(&dialog);
    heading->setObjectName("state");
    const QString where = QString("the volume at sector %1 of %2")
                              .arg(place.bootLba)
                              .arg(place.drive < 0x80 ? QString("Floppy Disk %1").arg(place.drive + 1)
                                                       : QString("Hard Disk %1").arg(place.drive - 0x7F));
    heading->setText("Checking " + where + "... (nothing is changed)");
    layout->addWidget(heading);
    auto* progress = new QProgressBar(&dialog);
    progress->setObjectName("progress");
    progress->setRange(0, 1000);
    layout->addWidget(progress);
    auto* findings = new QTreeWidget(&dialog);
    findings->setObjectName("findings");
    findings->setColumnCount(4);
    findings->setHeaderLabels({"Finding", "Where", "File or directory", "What is wrong"});
    findings->setRootIsDecorated(false);
    layout->addWidget(findings);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* stop = buttons->addButton("Stop", QDialogButtonBox::ActionRole);
    stop->setObjectName("stop");
    QPushButton* go = buttons->addButton("Go To", QDialogButtonBox::ActionRole);
    go->setObjectName("goto");
    go->setEnabled(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName("close");
    close->setEnabled(false);
    layout->addWidget(buttons);
    dialog.resize(900, 480);

    // The job's result, set by its completion on this thread.
    std::optional<ScanReport> report;

    auto showReport = [&](Result<ScanReport> scanned) {
        stop->setEnabled(false);
        close->setEnabled(true);
        progress->setValue(1000);
        if (!scanned) {
            heading->setText("Cannot check " + where + ": " + Latin1(scanned.failure().message) + ".");
            return;
        }
        report = std::move(*scanned);
        // What the partition table says of the partition comes first.
        report->findings.insert(report->findings.begin(), gptFindings.begin(), gptFindings.end());
        const ScanReport& r = *report;
        for (const ScanFinding& f : r.findings) {
            auto* item = new QTreeWidgetItem(findings, {Latin1(f.kind), Latin1(FindingPlaceText(f)),
                                                        Latin1(f.path.empty() ? "-" : f.path), Latin1(f.text)});
            item->setData(0, Qt::UserRole, static_cast<int>(findings->topLevelItemCount() - 1));
        }
        for (int c = 0; c < 3; ++c) findings->resizeColumnToContents(c);
        QString state = r.findings.empty() ? "No errors found." : QString("%1 findings.").arg(r.findings.size());
        if (r.truncated) state += QString(" Only the first %1 are listed.").arg(ScanReport::kMaxFindings);
        if (r.stopped) state = "Stopped. " + state;
        heading->setText(where.left(1).toUpper() + where.mid(1) + ": " + state +
                         (r.findings.empty() ? "" : " Choose a finding to see its sector.") + " Nothing was changed.");
        if (!r.findings.empty()) {
            findings->setCurrentItem(findings->topLevelItem(0));
            go->setEnabled(true);
        }
    };
    auto jump = [&]() {
        QTreeWidgetItem* item = findings->currentItem();
        if (!item || !report) return;
        int index = item->data(0, Qt::UserRole).toInt();
        if (index < 0 || index >= static_cast<int>(report->findings.size())) return;
        ShowFindingSector(program, volumeItem, *report, report->findings[index]);
    };
    JobRunner runner;
    QObject::connect(stop, &QPushButton::clicked, &dialog, [&]() {
        runner.requestStop();
        stop->setEnabled(false);
    });
    QObject::connect(go, &QPushButton::clicked, &dialog, jump);
    QObject::connect(findings, &QTreeWidget::itemActivated, &dialog, [&](QTreeWidgetItem*, int) { jump(); });
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);

    // The completion is queued to the window's thread; one still queued
    // when the dialog goes is dropped with it.
    JobRunner::Post post = [&dialog](std::function<void()> fn) {
        app::PostToThreadOf(&dialog, std::move(fn));
    };
    bool closed = false;
    runner.start<Result<ScanReport>>(
        ScanJob(std::move(*request)),
        [&](Result<ScanReport> scanned) {
            if (!closed) showReport(std::move(scanned));
        },
        std::make_shared<BarSink>(progress), std::move(post));
    dialog.exec();
    // Closed while the job runs (Escape, the window's close button): it is
    // stopped, and the drives are left to the window once it has ended.
    closed = true;
    runner.requestStop();
    runner.wait();
}

}  // namespace quarnel
