#include "app/map_panel.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItem>

#include <deque>

#include "app/CLeftView.h"
#include "app/window_port.h"
#include "paint/map_painter.h"
#include "tools/program.h"

namespace quarnel::app {

namespace {

// The side of a cell in logical pixels before the grid shrinks it to fit;
// the painter's device pixel ratio scales it at 200%.
constexpr qreal kCellSize = 8;
// A segment keeps at least this width so a tiny one can be seen and clicked.
constexpr qreal kMinSegmentWidth = 12;
// The panel's margin around what it draws.
constexpr qreal kMargin = 4;
// How often the progress of a build is drawn.
constexpr int kProgressMs = 100;
// How many tree items the search for a segment's partition looks at.
constexpr int kPartitionSearchLimit = 512;

// The build's percent, kept for the repaint timer to draw.
class PercentSink : public ProgressSink {
public:
    explicit PercentSink(std::shared_ptr<std::atomic<int>> percent) : percent_(std::move(percent)) {}
    void position(int64_t done) override { percent_->store(static_cast<int>(done), std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<int>> percent_;
};

bool showsLayoutBar(const DiskItem& r)
{
    switch (r.kind) {
    case HardDisk:
    case ExtendedPartition:
    case WholeDisk:
    case GptTable:
    case GptPartition: return true;
    default: return false;
    }
}

}  // namespace

MapPanel::MapPanel(Program& program, CLeftView& tree, QWidget* parent)
    : QWidget(parent), program_(program), tree_(tree)
{
    setObjectName(QStringLiteral("mapPanel"));
    setMouseTracking(true);
    setMinimumHeight(90);
    repaint_ = new QTimer(this);
    repaint_->setInterval(kProgressMs);
    connect(repaint_, &QTimer::timeout, this, [this] { update(); });
    connect(&tree_, &CLeftView::selectionReported, this, [this](const DiskItem*) {
        if (isVisible()) follow();
    });
}

MapPanel::~MapPanel() { stopWorker(); }

void MapPanel::stopWorker()
{
    ++generation_;  // a result still on its way is dropped
    job_.requestStop();
    job_.wait();
    repaint_->stop();
}

void MapPanel::clear()
{
    stopWorker();
    shows_ = Shows::Nothing;
    item_ = ui::kNoTreeItem;
    segments_.clear();
    segmentRects_.clear();
    input_.reset();
    map_ = {};
    ready_ = false;
    selectedSegment_ = -1;
    note_.clear();
    update();
}

void MapPanel::follow()
{
    const ui::TreeItem item = tree_.selected();
    const DiskItem* record = item == ui::kNoTreeItem ? nullptr : tree_.itemData(item);
    clear();
    item_ = item;
    if (!record) return;

    // What the panel reads while following the selection tells nothing: a
    // failure is drawn in the panel, not put in a box on every click (the
    // tree's own page reports the same trouble once).
    if (showsLayoutBar(*record)) {
        DiskItem disk = *record;
        disk.kind = HardDisk;
        disk.baseLba = 0;
        disk.relativeSector = 0;
        auto found = volume_map::ReadDiskSegments(program_, disk);
        if (found) {
            segments_ = std::move(*found);
            shows_ = Shows::LayoutBar;
        } else {
            note_ = QString::fromStdString(found.failure().message);
        }
    } else if (volume_map::InMappedVolume(*record)) {
        auto input = volume_map::ReadVolumeInput(program_, *record);
        if (input) {
            input_ = std::make_shared<const volume_map::VolumeInput>(std::move(*input));
            shows_ = Shows::ClusterMap;
        } else {
            note_ = QString::fromStdString(input.failure().message);
        }
    }
    // The transfers' "Wait...." ends with the reads, as after a page.
    program_.port.status->setMessage("");

    if (shows_ == Shows::LayoutBar) layoutSegments();
    if (shows_ == Shows::ClusterMap) startBuild();
    update();
}

QRectF MapPanel::contentArea() const
{
    return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

paint::MapGeometry MapPanel::geometry() const
{
    return paint::MapLayout(contentArea(), kCellSize, fontMetrics().height());
}

void MapPanel::layoutSegments()
{
    const paint::BarGeometry g = paint::BarLayout(contentArea(), fontMetrics().height());
    segmentRects_ = paint::LayoutBarRects(segments_, g.bar, kMinSegmentWidth);
}

void MapPanel::startBuild()
{
    stopWorker();
    if (!input_) return;
    ready_ = false;
    progress_->store(0);
    const uint32_t capacity = geometry().capacity();
    builtFor_ = capacity;
    const uint64_t generation = generation_;
    repaint_->start();
    // The completion is queued to the window's thread; Qt drops it if the
    // panel is deleted before it runs, and the runner, going with the
    // panel, stops and joins the build first.
    JobRunner::Post post = [this](std::function<void()> fn) {
        app::PostToThreadOf(this, std::move(fn));
    };
    job_.start<volume_map::MapJobResult>(
        volume_map::MapBuildJob({input_, capacity}),
        [this, generation](volume_map::MapJobResult result) { onBuilt(generation, std::move(result)); },
        std::make_shared<PercentSink>(progress_), std::move(post));
}

void MapPanel::onBuilt(uint64_t generation, volume_map::MapJobResult&& result)
{
    // Built for a selection or size no longer shown, or stopped.
    if (generation != generation_ || !result.built) return;
    repaint_->stop();
    map_ = std::move(result.map);
    ready_ = true;
    update();
    emit mapBuilt();
}

void MapPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const paint::MapColours colours = paint::ColoursFor(palette().color(QPalette::Window));
    p.fillRect(rect(), colours.background);
    const QRectF area = contentArea();
    p.setPen(colours.text);
    if (shows_ == Shows::LayoutBar) {
        const paint::BarGeometry g = paint::BarLayout(area, fontMetrics().height());
        paint::PaintLayoutBar(p, segments_, segmentRects_, colours, selectedSegment_);
        paint::PaintLayoutLegend(p, g.legend, segments_, colours);
        return;
    }
    if (shows_ == Shows::ClusterMap && input_) {
        if (ready_) {
            paint::PaintClusterMap(p, geometry(), *input_, map_, colours);
            return;
        }
        // Building: a bar of the progress so far.
        const QRectF bar(area.left(), area.center().y() - fontMetrics().height(), area.width() / 2,
                         fontMetrics().height() * 2);
        p.setPen(colours.frame);
        p.drawRect(bar);
        const int percent = progress_->load();
        p.fillRect(QRectF(bar.left() + 1, bar.top() + 1, (bar.width() - 2) * percent / 100.0, bar.height() - 2),
                   colours.used);
        p.setPen(colours.text);
        p.drawText(QRectF(bar.right() + 8, bar.top(), area.width() / 2 - 8, bar.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Building the cluster map: %1%").arg(percent));
        return;
    }
    const QString text = !note_.isEmpty() ? note_
                                          : QStringLiteral("Select a hard disk for its layout, or an item of a FAT "
                                                           "volume for its cluster map.");
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
}

void MapPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (shows_ == Shows::LayoutBar) layoutSegments();
    // The grid holds as many cells as the panel's size allows: a new
    // capacity needs new cells.
    if (shows_ == Shows::ClusterMap && geometry().capacity() != builtFor_) startBuild();
}

int MapPanel::cellUnder(const QPointF& at) const
{
    if (shows_ != Shows::ClusterMap || !ready_) return -1;
    return geometry().cellAt(at, static_cast<int>(map_.cells.size()));
}

int MapPanel::segmentUnder(const QPointF& at) const
{
    if (shows_ != Shows::LayoutBar) return -1;
    return paint::SegmentAt(segmentRects_, segments_, at);
}

QPointF MapPanel::cellCentre(int cell) const { return geometry().cellRect(cell).center(); }

QPointF MapPanel::segmentCentre(int segment) const
{
    if (segment < 0 || static_cast<std::size_t>(segment) >= segmentRects_.size()) return {};
    return segmentRects_[static_cast<std::size_t>(segment)].center();
}

QString MapPanel::textAt(const QPointF& at) const
{
    const int cell = cellUnder(at);
    if (cell >= 0) return paint::CellText(map_.cells[static_cast<std::size_t>(cell)]);
    const int segment = segmentUnder(at);
    if (segment >= 0) return paint::SegmentText(segments_[static_cast<std::size_t>(segment)]);
    return {};
}

bool MapPanel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = textAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void MapPanel::mouseMoveEvent(QMouseEvent* event)
{
    // A tooltip already up follows the mouse from cell to cell.
    if (QToolTip::isVisible()) {
        const QString text = textAt(event->position());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPosition().toPoint(), text, this);
    }
    QWidget::mouseMoveEvent(event);
}

ui::TreeItem MapPanel::partitionItem(const volume_map::Segment& s) const
{
    // The disk's item: the selection or the hard disk above it.
    ui::TreeItem disk = item_;
    for (int up = 0; up < 64 && disk != ui::kNoTreeItem; ++up) {
        const DiskItem* r = tree_.itemData(disk);
        if (r && r->kind == HardDisk) break;
        disk = tree_.parentOf(disk);
    }
    if (disk == ui::kNoTreeItem) return ui::kNoTreeItem;
    // Breadth first through the partition tables, opening each as needed:
    // a primary and the extended container are the disk's children, a
    // logical drive lies below the links of its chain.
    std::deque<ui::TreeItem> queue{disk};
    int looked = 0;
    while (!queue.empty() && looked < kPartitionSearchLimit) {
        const ui::TreeItem at = queue.front();
        queue.pop_front();
        if (QTreeWidgetItem* w = tree_.widgetItem(at); w && !w->isExpanded()) w->setExpanded(true);
        for (ui::TreeItem child : tree_.childrenOf(at)) {
            ++looked;
            const DiskItem* r = tree_.itemData(child);
            if (!r) continue;
            const bool container = r->kind == ExtendedPartition || r->kind == GptTable;
            const bool wanted = s.kind == volume_map::SegmentKind::Extended ? r->kind == ExtendedPartition
                                                                            : r->kind != ExtendedPartition;
            if (wanted && r->kind != WholeDisk && r->kind != GptTable && r->baseLba == s.first) return child;
            if (container) queue.push_back(child);
        }
    }
    return ui::kNoTreeItem;
}

ui::TreeItem MapPanel::gotoStart(uint64_t sector) const
{
    const DiskItem* record = tree_.itemData(item_);
    if (!record) return ui::kNoTreeItem;
    // The selection itself when Go to can reach the sector from it.
    if (record->kind != BootRecord && record->relativeSector <= sector) return item_;
    // Else an item of its volume that lies before every cluster: its first
    // FAT (the root directory when it has none listed).
    ui::TreeItem boot = item_;
    for (int up = 0; up < 4096 && boot != ui::kNoTreeItem; ++up) {
        const DiskItem* r = tree_.itemData(boot);
        if (r && r->kind == BootRecord) break;
        boot = tree_.parentOf(boot);
    }
    if (boot == ui::kNoTreeItem) return ui::kNoTreeItem;
    if (QTreeWidgetItem* w = tree_.widgetItem(boot); w && !w->isExpanded()) w->setExpanded(true);
    ui::TreeItem root = ui::kNoTreeItem;
    for (ui::TreeItem child : tree_.childrenOf(boot)) {
        const DiskItem* r = tree_.itemData(child);
        if (!r) continue;
        if (r->kind == Fat12 || r->kind == Fat16 || r->kind == Fat32 || r->kind == ExfatFat) return child;
        if (r->kind == RootDirectory && root == ui::kNoTreeItem) root = child;
    }
    return root;
}

void MapPanel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (const int segment = segmentUnder(at); segment >= 0) {
        const volume_map::Segment& s = segments_[static_cast<std::size_t>(segment)];
        if (s.kind == volume_map::SegmentKind::Free) return;
        const ui::TreeItem part = partitionItem(s);
        if (part == ui::kNoTreeItem) return;
        selectedSegment_ = segment;
        // The tree reports the selection to the pages and to this panel,
        // which then shows what the partition holds.
        tree_.select(part);
        emit treeChanged();
        return;
    }
    if (const int cell = cellUnder(at); cell >= 0 && input_) {
        const uint32_t c = map_.cells[static_cast<std::size_t>(cell)].firstCluster;
        const uint64_t sector = input_->clusterSector(c);
        const ui::TreeItem from = gotoStart(sector);
        if (from == ui::kNoTreeItem) return;
        volume_map::GoToVolumeSector(program_, from, sector);
        emit treeChanged();
    }
}

void MapPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const int cell = cellUnder(event->position());
    if (cell < 0 || !input_ || input_->chain.empty()) return;
    const volume_map::Cell& box = map_.cells[static_cast<std::size_t>(cell)];
    if (!box.chain) return;
    const DiskItem* record = tree_.itemData(item_);
    if (!record || (record->kind != DirEntry && record->kind != ExfatFile)) return;
    // The first cluster of the chain that lies in the cell.
    for (uint32_t c : input_->chain)
        if (c >= box.firstCluster && c <= box.lastCluster) {
            volume_map::ShowFileCluster(program_, item_, c);
            emit treeChanged();
            return;
        }
}

}  // namespace quarnel::app
