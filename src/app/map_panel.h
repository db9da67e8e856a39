// The map panel, docked below the tree and the list: the layout bar of the
// selected drive, or the cluster map of the volume the selected item lies
// in, with the item's own clusters highlighted. It follows the tree's
// selection while it is shown; a volume's cells are built on a worker.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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
    // that is neither a hard disk's nor in a FAT volume).
    void follow();
    // Drops what is shown (the records may be going away).
    void clear();

    enum class Shows { Nothing, LayoutBar, ClusterMap };
    Shows shows() const { return shows_; }
    bool building() const { return worker_.joinable() && !ready_; }
    const std::vector<volume_map::Segment>& segments() const { return segments_; }
    const volume_map::ClusterMap& clusterMap() const { return map_; }
    // The point at the middle of a cell or segment, for tests and clicks.
    QPointF cellCentre(int cell) const;
    QPointF segmentCentre(int segment) const;
    QSize sizeHint() const override { return {600, 180}; }

signals:
    // The cells of a volume's map are ready (after follow()).
    void mapBuilt();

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
    void onBuilt(uint64_t generation);
    QRectF contentArea() const;
    int cellUnder(const QPointF& at) const;
    int segmentUnder(const QPointF& at) const;
    // The tree item of the volume to start a Go to from: the selection, or
    // its volume's root directory when the selection is the boot record.
    ui::TreeItem gotoStart() const;

    Program& program_;
    CLeftView& tree_;
    Shows shows_ = Shows::Nothing;
    ui::TreeItem item_ = ui::kNoTreeItem;

    std::vector<volume_map::Segment> segments_;
    std::vector<QRectF> segmentRects_;

    std::shared_ptr<const volume_map::VolumeInput> input_;
    volume_map::ClusterMap map_;
    std::unique_ptr<volume_map::ClusterMap> result_;  // the worker's, handed over on the window's thread
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> progress_{0};
    bool ready_ = false;
    uint64_t generation_ = 0;
    uint32_t builtFor_ = 0;  // the cell capacity the cells were built for
    QTimer* repaint_ = nullptr;
};

}  // namespace quarnel::app
