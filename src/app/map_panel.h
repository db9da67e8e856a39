// The map panel, docked below the tree and the list: the layout bar of the
// selected drive, or the cluster map of the volume the selected item lies
// in, with the item's own clusters highlighted. It follows the tree's
// selection while it is shown; a volume's cells are built as a job on the
// one runner (tools/job.h), its completion handed back to the Qt thread.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

#include "paint/map_painter.h"
#include "tools/job.h"
#include "tools/map_job.h"
#include "tools/volume_map.h"
#include "ui/port.h"

class QTimer;

namespace quarnel {
struct Program;
}

namespace quarnel::app {

class CLeftView;

class MapPanel : public QWidget {
    Q_OBJECT
public:
    MapPanel(Program& program, CLeftView& tree, QWidget* parent = nullptr);
    ~MapPanel() override;

    // Shows the map of the tree's current selection (nothing for an item
    // that is neither a hard disk's nor in a FAT or exFAT volume).
    void follow();
    // Drops what is shown (the records may be going away).
    void clear();

    enum class Shows { Nothing, LayoutBar, ClusterMap };
    Shows shows() const { return shows_; }
    bool building() const { return job_.running() && !ready_; }
    const std::vector<volume_map::Segment>& segments() const { return segments_; }
    const volume_map::ClusterMap& clusterMap() const { return map_; }
    // The point at the middle of a cell or segment, for tests and clicks.
    QPointF cellCentre(int cell) const;
    QPointF segmentCentre(int segment) const;
    QSize sizeHint() const override { return {600, 180}; }

signals:
    // The cells of a volume's map are ready (after follow()).
    void mapBuilt();
    // A click moved the tree's selection or the page (for the window's
    // command states).
    void treeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void startBuild();
    void stopWorker();
    void onBuilt(uint64_t generation, volume_map::MapJobResult&& result);
    void layoutSegments();
    QRectF contentArea() const;
    paint::MapGeometry geometry() const;
    int cellUnder(const QPointF& at) const;
    int segmentUnder(const QPointF& at) const;
    // The tooltip of a cell or segment ("" over neither).
    QString textAt(const QPointF& at) const;
    // The tree item of a segment's partition: the item below the disk
    // whose record starts at the segment's first sector.
    ui::TreeItem partitionItem(const volume_map::Segment& s) const;
    // The tree item of the volume to start a Go to sector from: the
    // selection when the sector lies at or after it, else the volume's
    // first FAT (its root directory when no FAT is listed).
    ui::TreeItem gotoStart(uint64_t sector) const;

    Program& program_;
    CLeftView& tree_;
    Shows shows_ = Shows::Nothing;
    ui::TreeItem item_ = ui::kNoTreeItem;

    std::vector<volume_map::Segment> segments_;
    std::vector<QRectF> segmentRects_;
    int selectedSegment_ = -1;
    QString note_;  // why nothing is drawn: the message of a read that failed

    std::shared_ptr<const volume_map::VolumeInput> input_;
    volume_map::ClusterMap map_;
    // The build's percent, set by the job's progress sink on its thread.
    std::shared_ptr<std::atomic<int>> progress_ = std::make_shared<std::atomic<int>>(0);
    bool ready_ = false;
    uint64_t generation_ = 0;
    uint32_t builtFor_ = 0;  // the cell capacity the cells were built for
    QTimer* repaint_ = nullptr;
    // Last: destroyed first, it stops and joins a build still running.
    JobRunner job_;
};

}  // namespace quarnel::app
