// Painting the disk's layout bar and a volume's cluster map with QPainter:
// the window's map panel paints on screen, quarnel-cli's map --png into an
// image, the same way. Only drawing lives here; what is drawn comes from
// tools/volume_map.h.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <vector>

#include "tools/volume_map.h"

namespace quarnel::paint {

// Colours that can be told apart in light and dark themes and by people
// with any common colour-vision deficiency (the Okabe-Ito palette), with
// patterns where a colour alone would carry the meaning (bad, free).
struct MapColours {
    QColor background, text, frame;
    QColor free, used, mixed, bad, chain;
    QColor fat12, fat16, fat32, exfat, extended, other, gap;
    QColor reserved, fatArea, rootArea;
};
MapColours ColoursFor(const QColor& windowBackground);

// ---- the layout bar ----------------------------------------------------------

// The bar and, below it, its legend, inside a panel's area.
struct BarGeometry {
    QRectF bar, legend;
};
BarGeometry BarLayout(const QRectF& area, qreal lineHeight);
// The swatch and name of each kind the segments hold.
void PaintLayoutLegend(QPainter& p, const QRectF& legend, const std::vector<volume_map::Segment>& segments,
                       const MapColours& colours);

// Where each segment of a layout is drawn inside area: depth-0 segments
// across the bar's top row, each logical drive below its container.
// Segments keep at least minWidth pixels so a small one can be seen and
// clicked.
std::vector<QRectF> LayoutBarRects(const std::vector<volume_map::Segment>& segments, const QRectF& area,
                                   qreal minWidth);
// The segment under a point, or -1 (a logical drive before its container).
int SegmentAt(const std::vector<QRectF>& rects, const std::vector<volume_map::Segment>& segments,
              const QPointF& at);
void PaintLayoutBar(QPainter& p, const std::vector<volume_map::Segment>& segments,
                    const std::vector<QRectF>& rects, const MapColours& colours, int selected = -1);
// "32-Bit FAT Disk, sectors 2048-206847 (100.0 MiB)": a segment's tooltip.
QString SegmentText(const volume_map::Segment& s);

// ---- the cluster map ---------------------------------------------------------

// The panel's parts for a map: the strip of the volume's areas, the grid of
// cells and the legend below.
struct MapGeometry {
    QRectF strip, grid, legend;
    int columns = 1, rows = 1;
    qreal cellSize = 1;
    // How many cells the grid holds.
    uint32_t capacity() const { return static_cast<uint32_t>(columns) * static_cast<uint32_t>(rows); }
    QRectF cellRect(int i) const;
    int cellAt(const QPointF& at, int cellCount) const;
};
// cellSize: the side of a cell in pixels, before it shrinks to fit.
MapGeometry MapLayout(const QRectF& area, qreal cellSize, qreal lineHeight);

void PaintClusterMap(QPainter& p, const MapGeometry& g, const volume_map::VolumeInput& input,
                     const volume_map::ClusterMap& map, const MapColours& colours);
// "Clusters 0x00000002-0x00000041: 12 free, 52 in use": a cell's tooltip.
QString CellText(const volume_map::Cell& c);
// The colour a cell is drawn in.
QColor CellColour(const volume_map::Cell& c, const MapColours& colours);

}  // namespace quarnel::paint
