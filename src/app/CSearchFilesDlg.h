// The Search Files or Folders dialog (32794): a name pattern, where to
// look, whether deleted entries count; the hits (path, size, date,
// deleted) come in while the search job runs (tools/find_job.h: the
// volumes opened here, on the window's thread, walked on the job's), Stop
// ends it, and choosing a hit selects it in the tree or its folder's page
// row.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CLeftView.h"
#include "app/window_port.h"
#include "tools/fat_walk.h"
#include "tools/find_files.h"
#include "tools/find_job.h"
#include "tools/job.h"
#include "tools/program.h"

namespace quarnel {

// The Search Files or Folders dialog.
class CSearchFilesDlg : public QDialog {
public:
    CSearchFilesDlg(QWidget* parent, Program& program, app::CLeftView& tree)
        : QDialog(parent), program_(program), tree_(tree)
    {
        setWindowTitle(tr("Search Files or Folders"));
        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel(tr("&Name:")), 0, 0);
        pattern_ = new QLineEdit(QStringLiteral("*"));
        grid->addWidget(pattern_, 0, 1);
        grid->addWidget(new QLabel(tr("&Look in:")), 1, 0);
        where_ = new QComboBox;
        grid->addWidget(where_, 1, 1);
        deleted_ = new QCheckBox(tr("Include &deleted entries"));
        grid->addWidget(deleted_, 2, 1);
        qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->setBuddy(pattern_);
        qobject_cast<QLabel*>(grid->itemAtPosition(1, 0)->widget())->setBuddy(where_);

        hits_ = new QTreeWidget;
        hits_->setRootIsDecorated(false);
        hits_->setHeaderLabels({tr("Path"), tr("Size"), tr("Date"), tr("Deleted")});
        hits_->header()->setStretchLastSection(false);
        hits_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        hits_->header()->resizeSection(1, 80);
        hits_->header()->resizeSection(2, 150);
        hits_->header()->resizeSection(3, 70);
        state_ = new QLabel;
        auto* buttons = new QDialogButtonBox;
        search_ = buttons->addButton(tr("&Search"), QDialogButtonBox::ActionRole);
        stop_ = buttons->addButton(tr("S&top"), QDialogButtonBox::ActionRole);
        close_ = buttons->addButton(tr("&Close"), QDialogButtonBox::RejectRole);
        stop_->setEnabled(false);
        search_->setDefault(true);

        auto* layout = new QVBoxLayout(this);
        layout->addLayout(grid);
        layout->addWidget(hits_, 1);
        layout->addWidget(state_);
        layout->addWidget(buttons);
        resize(760, 420);

        // Where to look: all drives, each drive, and the tree's selection
        // when it is a volume or a folder below one.
        where_->addItem(tr("All drives"), QVariant::fromValue<qulonglong>(ui::kNoTreeItem));
        for (ui::TreeItem drive : tree_.childrenOf(ui::kNoTreeItem))
            where_->addItem(label(drive), QVariant::fromValue<qulonglong>(drive));
        const ui::TreeItem chosen = tree_.selected();
        const DiskItem* record = tree_.itemData(chosen);
        if (record && tree_.parentOf(chosen) != ui::kNoTreeItem &&
            (record->kind == BootRecord || record->kind == RootDirectory ||
             (record->kind == DirEntry && (record->attributes & format::dir::kDirectory)))) {
            where_->addItem(pathOf(chosen), QVariant::fromValue<qulonglong>(chosen));
            where_->setCurrentIndex(where_->count() - 1);
        }

        connect(search_, &QPushButton::clicked, this, [this] { start(); });
        connect(stop_, &QPushButton::clicked, this, [this] {
            stop_flag_ = true;
            job_.requestStop();
        });
        connect(close_, &QPushButton::clicked, this, [this] { reject(); });
        connect(hits_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { choose(item); });
        connect(hits_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { choose(item); });
        connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
    }
    ~CSearchFilesDlg() override { finish(); }

    void reject() override
    {
        finish();
        QDialog::reject();
    }

    // Runs a search at once (the screenshot test and a scripted start).
    void startWith(const QString& pattern, bool deleted)
    {
        pattern_->setText(pattern);
        deleted_->setChecked(deleted);
        start();
    }
    void waitForEnd()
    {
        // After settle the worker is joined and can queue nothing more, so this drain takes every
        // hit still waiting and goes through the branch that ends the search.
        settle();
        drain();
    }
    QTreeWidget* hits() const { return hits_; }
    void chooseRow(int row) { choose(hits_->topLevelItem(row)); }

private:
    QString label(ui::TreeItem item) const
    {
        QTreeWidgetItem* w = tree_.widgetItem(item);
        return w ? w->data(0, Qt::DisplayRole).toString() : QString();
    }
    // Climbs from the item to its drive and puts each label in front of what it has: C, then B/C,
    // then A/B/C. The guard ends the climb after 1000 levels, so a loop among the parents could
    // not hang the dialog.
    QString pathOf(ui::TreeItem item) const
    {
        QString path;
        for (int guard = 0; item != ui::kNoTreeItem && guard < 1000; ++guard) {
            path = path.isEmpty() ? label(item) : label(item) + QLatin1Char('/') + path;
            item = tree_.parentOf(item);
        }
        return path;
    }

    void start()
    {
        finish();
        hits_->clear();
        found_.clear();
        FindRequest request;
        request.pattern = pattern_->text().toStdString();
        request.deleted = deleted_->isChecked();
        request.where = static_cast<ui::TreeItem>(where_->currentData().toULongLong());
        // The volumes are found and opened here: finding them expands the
        // tree, and the tree keeps what is opened.
        request.roots = FindRoots(program_, request.where);
        for (const FindRoot& root : request.roots) rootPaths_[root.item] = pathOf(root.item);
        auto job = std::make_shared<FindJobRequest>(PrepareFind(program_, request));
        stop_flag_ = false;
        search_->setEnabled(false);
        stop_->setEnabled(true);
        state_->setText(tr("Searching..."));
        job->found = [this](const FoundFile& hit) {
            std::lock_guard lock(mutex_);
            incoming_.push_back(hit);
        };
        // The folder searched and the hits are taken by the timer; the
        // completion, on this thread, ends the search.
        job_.start<FindJobResult>(
            [job](std::stop_token stop, JobProgress& progress) { return RunFind(*job, std::move(stop), progress); },
            [](FindJobResult) {}, std::make_shared<FolderSink>(*this),
            [this](std::function<void()> fn) { app::PostToThreadOf(this, std::move(fn)); });
        timer_.start(100);
    }

    void drain()
    {
        std::vector<FoundFile> batch;
        std::string folder;
        {
            std::lock_guard lock(mutex_);
            batch.swap(incoming_);
            folder = folder_;
        }
        for (FoundFile& hit : batch) {
            auto* row = new QTreeWidgetItem;
            row->setText(0, rootPaths_[hit.root] + QLatin1Char('/') + QString::fromStdString(hit.path));
            row->setText(1, hit.directory ? QString() : QString::number(hit.size));
            row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            row->setText(2, QString::fromStdString(DosDateTimeText(hit.writeDate, hit.writeTime)));
            row->setText(3, hit.deleted ? tr("Deleted") : QString());
            row->setData(0, Qt::UserRole, static_cast<int>(found_.size()));
            found_.push_back(std::move(hit));
            hits_->addTopLevelItem(row);
        }
        if (job_.running()) {
            state_->setText(tr("Searching %1 ... %2 found").arg(QString::fromStdString(folder)).arg(found_.size()));
            return;
        }
        settle();
        timer_.stop();
        search_->setEnabled(true);
        stop_->setEnabled(false);
        state_->setText(tr("%1 found%2").arg(found_.size()).arg(stop_flag_ ? tr(" (stopped)") : QString()));
    }

    // Waits for the job while this thread carries out its calls (the status
    // bar's texts, the completion posted here).
    void settle()
    {
        while (job_.running()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        job_.wait();
    }

    void finish()
    {
        stop_flag_ = true;
        job_.requestStop();
        settle();
        timer_.stop();
        search_->setEnabled(true);
        stop_->setEnabled(false);
    }

    void choose(QTreeWidgetItem* item)
    {
        if (!item) return;
        const int k = item->data(0, Qt::UserRole).toInt();
        if (k < 0 || static_cast<std::size_t>(k) >= found_.size()) return;
        // The tree is expanded on this thread only: a search that runs
        // ends first.
        if (job_.running()) {
            finish();
            drain();
        }
        SelectFound(program_, found_[static_cast<std::size_t>(k)]);
    }

    Program& program_;
    app::CLeftView& tree_;
    QLineEdit* pattern_;
    QComboBox* where_;
    QCheckBox* deleted_;
    QTreeWidget* hits_;
    QLabel* state_;
    QPushButton* search_;
    QPushButton* stop_;
    QPushButton* close_;
    // The folder being searched, kept for the timer (any thread).
    class FolderSink : public ProgressSink {
    public:
        explicit FolderSink(CSearchFilesDlg& dialog) : dialog_(dialog) {}
        void line(std::string_view text) override
        {
            std::lock_guard lock(dialog_.mutex_);
            dialog_.folder_.assign(text);
        }

    private:
        CSearchFilesDlg& dialog_;
    };

    QTimer timer_;
    bool stop_flag_ = false;
    std::mutex mutex_;
    std::vector<FoundFile> incoming_;
    std::string folder_;
    std::vector<FoundFile> found_;
    std::map<ui::TreeItem, QString> rootPaths_;
    // Last of the members: its end stops and waits for a job still running,
    // before what the job's functions reach goes.
    JobRunner job_;
};


}  // namespace quarnel
