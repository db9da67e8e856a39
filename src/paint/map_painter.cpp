/*
 * Turns segment lists and cluster maps into rectangles and paints them, with legends, on any
 * QPainter. Each picture is made in two steps: a layout function computes the geometry, then a
 * paint function draws into it. The same rectangles answer which segment or cell lies at a point,
 * so hits agree with the picture as long as the caller keeps the geometry it painted with.
 * Rectangles are matched to segments, and grid places to cells, by index alone, so both lists must
 * keep their order between the calls. Colours come from one MapColours value made from the
 * window's background.
 */
#include "paint/map_painter.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace quarnel::paint {

using volume_map::Cell;
using volume_map::Segment;
using volume_map::SegmentKind;

MapColours ColoursFor(const QColor& windowBackground)
{
    // Only the text, frame, free and gap colours depend on this choice; the others are the same on
    // both kinds of window.
    const bool dark = windowBackground.lightnessF() < 0.5;
    MapColours c;
    c.background = windowBackground;
    c.text = dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x20, 0x20, 0x20);
    c.frame = dark ? QColor(0x90, 0x90, 0x90) : QColor(0x50, 0x50, 0x50);
    // Okabe-Ito: blue, sky blue, vermillion, orange, bluish green, reddish
    // purple, yellow, grey; mid-tones that read on a light and a dark window
    // alike.
    c.free = dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xFF, 0xFF, 0xFF);
    c.used = QColor(0x00, 0x72, 0xB2);
    // Also the colour of fat16 below. The two don't meet, since the cell colours belong to the
    // cluster map and the file system colours to the layout bar; the same holds for used and
    // fat32.
    c.mixed = QColor(0x56, 0xB4, 0xE9);
    c.bad = QColor(0xD5, 0x5E, 0x00);
    c.chain = QColor(0xE6, 0x9F, 0x00);
    c.fat12 = QColor(0x00, 0x9E, 0x73);
    c.fat16 = QColor(0x56, 0xB4, 0xE9);
    c.fat32 = QColor(0x00, 0x72, 0xB2);
    c.exfat = QColor(0xF0, 0xE4, 0x42);
    c.extended = QColor(0xCC, 0x79, 0xA7);
    c.other = QColor(0x99, 0x99, 0x99);
    // Used twice: as the hatch of unpartitioned stretches in the bar and as the ground under the
    // cluster cells, so a change shows in both pictures.
    c.gap = dark ? QColor(0x6A, 0x6A, 0x6A) : QColor(0xB0, 0xB0, 0xB0);
    c.reserved = QColor(0x99, 0x99, 0x99);
    c.fatArea = QColor(0xCC, 0x79, 0xA7);
    c.rootArea = QColor(0x00, 0x9E, 0x73);
    return c;
}

namespace {

QColor segmentColour(SegmentKind k, const MapColours& c)
{
    switch (k) {
    case SegmentKind::Fat12: return c.fat12;
    case SegmentKind::Fat16: return c.fat16;
    case SegmentKind::Fat32: return c.fat32;
    case SegmentKind::Exfat: return c.exfat;
    case SegmentKind::Extended: return c.extended;
    case SegmentKind::Other: return c.other;
    case SegmentKind::Free: return c.gap;
    }
    // Reached only by a value outside the enumerators. Without a default case in the switch, a
    // compiler can warn about a kind added without a colour.
    return c.other;
}

// Counts in sectors of 512 bytes and divides by 1024 until the value is below that or the unit is
// TiB. So 1 sector gives "512 bytes", 3 give "1.5 KiB" and 2048 give "1.0 MiB".
QString sizeText(uint64_t sectors)
{
    const double bytes = double(sectors) * 512.0;
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = bytes;
    int u = 0;
    while (v >= 1024.0 && u < 4) {
        v /= 1024.0;
        ++u;
    }
    return u == 0 ? QStringLiteral("%1 bytes").arg(qulonglong(bytes))
                  : QStringLiteral("%1 %2").arg(v, 0, 'f', 1).arg(QLatin1String(units[u]));
}

// Widths of n stretches of the given sizes across width pixels, each at
// least minWidth (less when they cannot all have it), in proportion else.
std::vector<qreal> shareWidths(const std::vector<uint64_t>& sizes, qreal width, qreal minWidth)
{
    const std::size_t n = sizes.size();
    std::vector<qreal> w(n, 0);
    if (n == 0 || width <= 0) return w;
    // Ten stretches across 100 pixels with a minimum of 12 would need 120, so the minimum drops to
    // 10 and the row still fits.
    minWidth = std::min(minWidth, width / qreal(n));
    double total = 0;
    for (uint64_t s : sizes) total += double(s);
    // Sizes that are all zero have no proportions to follow, and dividing by their total would
    // fail, so the stretches share the row equally.
    if (total <= 0) {
        std::fill(w.begin(), w.end(), width / qreal(n));
        return w;
    }
    // Stretches below the minimum get it; the others share what is left in
    // proportion to their sizes. Repeated, since a share can fall below it.
    std::vector<bool> fixed(n, false);
    // Sizes 1, 99 and 900 across 100 pixels with a minimum of 12: the first pass gives 0.1, 9.9
    // and 90 and fixes the first two. The second has 76 pixels left for the 900 alone and gives
    // 12, 12 and 76. Nothing new falls short, so the loop ends.
    for (int pass = 0; pass < 8; ++pass) {
        // Both sums are complete before any width is computed, so every stretch in a pass is
        // judged by the same share, whatever its place in the row.
        qreal left = width;
        double rest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i])
                left -= minWidth;
            else
                rest += double(sizes[i]);
        }
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i]) {
                w[i] = minWidth;
                continue;
            }
            w[i] = rest > 0 ? left * double(sizes[i]) / rest : 0;
            if (w[i] < minWidth) {
                // The minimum itself is written in the next pass, which also takes it off what the
                // others share.
                fixed[i] = true;
                changed = true;
            }
        }
        if (!changed) break;
    }
    return w;
}

// Places segments (indexes into all) side by side across row.
void placeRow(const std::vector<Segment>& all, const std::vector<std::size_t>& row, const QRectF& area,
              qreal minWidth, std::vector<QRectF>& rects)
{
    std::vector<uint64_t> sizes;
    for (std::size_t i : row) sizes.push_back(all[i].count);
    std::vector<qreal> w = shareWidths(sizes, area.width(), minWidth);
    qreal x = area.left();
    for (std::size_t k = 0; k < row.size(); ++k) {
        // Written at the segment's own index, not its place in the row, so that rects stays
        // parallel to the full segment list.
        rects[row[k]] = QRectF(x, area.top(), w[k], area.height());
        x += w[k];
    }
}

// One swatch and its name; returns the x after it.
qreal swatch(QPainter& p, qreal x, qreal y, qreal h, const QColor& fill, Qt::BrushStyle pattern,
             const QString& name, const MapColours& c)
{
    QRectF box(x, y + h * 0.2, h * 0.6, h * 0.6);
    p.fillRect(box, fill);
    // The hatch goes over the fill, which stays visible between its lines.
    if (pattern != Qt::SolidPattern) p.fillRect(box, QBrush(c.text, pattern));
    p.setPen(c.frame);
    p.drawRect(box);
    p.setPen(c.text);
    // The width of 1000 is only room enough not to cut the name; the x returned is measured from
    // the text itself.
    QRectF label(box.right() + 4, y, 1000, h);
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, name);
    return label.left() + p.fontMetrics().horizontalAdvance(name) + 14;
}

}  // namespace

QString SegmentText(const Segment& s)
{
    return QStringLiteral("%1, sectors %2-%3 (%4)")
        .arg(QString::fromStdString(s.label))
        .arg(qulonglong(s.first))
        .arg(qulonglong(s.last()))
        .arg(sizeText(s.count));
}

// Gives one rectangle for each segment, in the same order. A segment that is placed in no row,
// such as one of depth 1 outside every Extended segment, keeps an empty rectangle, which the
// painter skips and SegmentAt can't hit.
std::vector<QRectF> LayoutBarRects(const std::vector<Segment>& segments, const QRectF& area, qreal minWidth)
{
    std::vector<QRectF> rects(segments.size());
    const QRectF bar = area;
    bool logicals = std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.depth > 0; });
    // One nested segment is enough to shrink the whole top row: a bar 100 high gives 40 to the top
    // row and 60 to the logical drives.
    const qreal topHeight = logicals ? bar.height() * 0.4 : bar.height();
    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].depth == 0) top.push_back(i);
    // Must come before the loop below, which takes each container's left edge and width from the
    // rectangles placed here.
    placeRow(segments, top, QRectF(bar.left(), bar.top(), bar.width(), topHeight), minWidth, rects);
    // Each container's logical drives below it, across its width.
    for (std::size_t c : top) {
        if (segments[c].kind != SegmentKind::Extended) continue;
        const Segment& box = segments[c];
        std::vector<std::size_t> inner;
        // Membership goes by the first sector alone, with both ends of the container included.
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (segments[i].depth == 1 && segments[i].first >= box.first && segments[i].first <= box.last())
                inner.push_back(i);
        QRectF under(rects[c].left(), bar.top() + topHeight, rects[c].width(), bar.height() - topHeight);
        // A container may itself be narrow, so the minimum is at most a quarter of its width:
        // under one 20 pixels wide, 12 becomes 5.
        placeRow(segments, inner, under, std::min(minWidth, under.width() / 4), rects);
    }
    return rects;
}

// Returns the index of the segment at the point, or -1. Where rectangles overlap or touch, the
// greater depth wins; at equal depth the earlier one stays, which settles a point on the edge two
// neighbours share.
int SegmentAt(const std::vector<QRectF>& rects, const std::vector<Segment>& segments, const QPointF& at)
{
    int found = -1;
    for (std::size_t i = 0; i < rects.size() && i < segments.size(); ++i) {
        if (!rects[i].contains(at)) continue;
        if (found < 0 || segments[i].depth > segments[static_cast<std::size_t>(found)].depth)
            found = static_cast<int>(i);
    }
    return found;
}

BarGeometry BarLayout(const QRectF& area, qreal lineHeight)
{
    const qreal legend = std::min(lineHeight * 1.6, area.height() / 3);
    return {QRectF(area.left(), area.top(), area.width(), area.height() - legend - 2),
            QRectF(area.left(), area.bottom() - legend, area.width(), legend)};
}

void PaintLayoutLegend(QPainter& p, const QRectF& legend, const std::vector<Segment>& segments,
                       const MapColours& c)
{
    p.save();
    qreal x = legend.left();
    for (SegmentKind k : {SegmentKind::Fat12, SegmentKind::Fat16, SegmentKind::Fat32, SegmentKind::Exfat,
                          SegmentKind::Extended, SegmentKind::Other, SegmentKind::Free}) {
        // Kinds that don't occur get no swatch and take no room; the order is that of this list,
        // not of the disk.
        if (std::none_of(segments.begin(), segments.end(), [k](const Segment& s) { return s.kind == k; })) continue;
        const bool gap = k == SegmentKind::Free;
        x = swatch(p, x, legend.top(), legend.height(), gap ? c.background : segmentColour(k, c),
                   gap ? Qt::BDiagPattern : Qt::SolidPattern,
                   gap ? QStringLiteral("unpartitioned") : QString::fromLatin1(volume_map::SegmentKindName(k)), c);
    }
    p.restore();
}

void PaintLayoutBar(QPainter& p, const std::vector<Segment>& segments,
                    const std::vector<QRectF>& rects, const MapColours& c, int selected)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetricsF fm(p.font());
    for (std::size_t i = 0; i < segments.size() && i < rects.size(); ++i) {
        const Segment& s = segments[i];
        // One pixel off each side keeps the frames of neighbours apart. A stretch too small to
        // survive this is not drawn at all.
        const QRectF r = rects[i].adjusted(1, 1, -1, -1);
        if (r.width() <= 0 || r.height() <= 0) continue;
        QColor fill = segmentColour(s.kind, c);
        if (s.kind == SegmentKind::Free) {
            p.fillRect(r, c.background);
            p.fillRect(r, QBrush(fill, Qt::BDiagPattern));
        } else {
            p.fillRect(r, fill);
        }
        // An index that matches no segment, such as -1, leaves every frame thin.
        p.setPen(QPen(static_cast<int>(i) == selected ? c.chain : c.frame, static_cast<int>(i) == selected ? 3 : 1));
        p.drawRect(r);
        // The label and size where they fit.
        const QString label = QString::fromStdString(s.label);
        const QString size = sizeText(s.count);
        // The name needs to be readable on the fill: black on a light one, white on a dark one.
        // Free stretches show the window's background, so they take its text colour instead.
        const bool light = s.kind == SegmentKind::Free || fill.lightnessF() > 0.55;
        p.setPen(s.kind == SegmentKind::Free ? c.text : (light ? QColor(Qt::black) : QColor(Qt::white)));
        const QRectF inner = r.adjusted(3, 2, -3, -2);
        // Label and size together need two lines of height, but only the label's width is tested
        // here. Failing that, the size stands alone on one line, and a stretch too small for that
        // stays blank.
        if (fm.horizontalAdvance(label) <= inner.width() && fm.height() * 2 <= inner.height()) {
            p.drawText(inner, Qt::AlignCenter, label + QLatin1Char('\n') + size);
        } else if (fm.horizontalAdvance(size) <= inner.width() && fm.height() <= inner.height()) {
            p.drawText(inner, Qt::AlignCenter, size);
        }
    }
    p.restore();
}

MapGeometry MapLayout(const QRectF& area, qreal cellSize, qreal lineHeight)
{
    MapGeometry g;
    const qreal stripHeight = lineHeight * 1.6;
    const qreal legend = lineHeight * 3.2;
    g.strip = QRectF(area.left(), area.top(), area.width(), stripHeight);
    g.legend = QRectF(area.left(), area.bottom() - legend, area.width(), legend);
    g.grid = QRectF(area.left(), g.strip.bottom() + 4, area.width(),
                    std::max<qreal>(cellSize, g.legend.top() - g.strip.bottom() - 8));
    // At least 1, since the column and row counts, and later cellAt, divide by it.
    g.cellSize = std::max<qreal>(1, cellSize);
    g.columns = std::max(1, static_cast<int>(g.grid.width() / g.cellSize));
    g.rows = std::max(1, static_cast<int>(g.grid.height() / g.cellSize));
    return g;
}

QRectF MapGeometry::cellRect(int i) const
{
    // Cells run left to right, then down: with 99 columns, cell 200 is in column 2 of row 2, both
    // counted from 0.
    const int col = i % columns, row = i / columns;
    return QRectF(grid.left() + col * cellSize, grid.top() + row * cellSize, cellSize, cellSize);
}

int MapGeometry::cellAt(const QPointF& at, int cellCount) const
{
    // Besides refusing points outside, this keeps both differences below from being negative, so
    // that the casts round down.
    if (!grid.contains(at)) return -1;
    const int col = static_cast<int>((at.x() - grid.left()) / cellSize);
    const int row = static_cast<int>((at.y() - grid.top()) / cellSize);
    // The grid can be wider than its whole columns. Without this test a point in the strip left
    // over at the right would count as the first cell of the next row.
    if (col >= columns) return -1;
    const int i = row * columns + col;
    // The last row may be only partly filled; the places after the last cell hold nothing.
    return i < cellCount ? i : -1;
}

QColor CellColour(const Cell& cell, const MapColours& c)
{
    // The order decides: a single bad cluster colours the whole cell, however many free or used
    // ones it stands for. Mixed is what remains when both counts are above 0.
    if (cell.bad) return c.bad;
    if (cell.used == 0) return c.free;
    if (cell.free == 0) return c.used;
    return c.mixed;
}

QString CellText(const Cell& cell)
{
    // Eight digits with leading zeros, so cluster 2 reads 00000002; the decimal numbers follow in
    // brackets.
    auto hex = [](uint32_t v) { return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0')); };
    QString text = QStringLiteral("Clusters 0x%1-0x%2 (%3-%4): %5 free, %6 in use")
                       .arg(hex(cell.firstCluster), hex(cell.lastCluster))
                       .arg(cell.firstCluster)
                       .arg(cell.lastCluster)
                       .arg(cell.free)
                       .arg(cell.used);
    if (cell.bad) text += QStringLiteral(", %1 bad").arg(cell.bad);
    // Added to the counts rather than replacing them, since belonging to the selected item says
    // nothing about the cell's state.
    if (cell.chain) text += QStringLiteral("; holds clusters of the selected item");
    return text;
}

void PaintClusterMap(QPainter& p, const MapGeometry& g, const volume_map::VolumeInput& input,
                     const volume_map::ClusterMap& map, const MapColours& c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetricsF fm(p.font());

    // The areas before the clusters, each wide enough for its name, then the
    // data area over the rest of the strip.
    {
        std::vector<QString> names;
        qreal used = 0;
        for (const auto& a : input.areas) {
            names.push_back(QString::fromStdString(a.name));
            used += fm.horizontalAdvance(names.back()) + 12;
        }
        qreal x = g.strip.left();
        // The areas together take at most 60% of the strip, so the data area keeps the rest: names
        // needing 600 pixels on a strip of 500 are scaled by 0.5 to 300. Names that no longer fit
        // are elided.
        const qreal scale = used > g.strip.width() * 0.6 ? g.strip.width() * 0.6 / used : 1.0;
        for (std::size_t i = 0; i < input.areas.size(); ++i) {
            const auto& a = input.areas[i];
            const qreal w = (fm.horizontalAdvance(names[i]) + 12) * scale;
            QRectF r(x, g.strip.top(), w, g.strip.height());
            // The names are compared as exact text, and any name not listed gets the FAT colour,
            // so a renamed area changes colour without an error.
            QColor fill = a.name == "Reserved" || a.name == "Boot Region" ? c.reserved : a.name == "Root Directory" ? c.rootArea : c.fatArea;
            p.fillRect(r.adjusted(1, 1, -1, -1), fill);
            p.setPen(QColor(Qt::black));
            p.drawText(r, Qt::AlignCenter, fm.elidedText(names[i], Qt::ElideRight, r.width() - 2));
            x += w;
        }
        QRectF data(x, g.strip.top(), g.strip.right() - x, g.strip.height());
        p.fillRect(data.adjusted(1, 1, -1, -1), c.free);
        p.setPen(c.frame);
        p.drawRect(data.adjusted(1, 1, -1, -1));
        p.setPen(c.text);
        p.drawText(data, Qt::AlignCenter,
                   QStringLiteral("Data: clusters 2-%1, %2 sector%3 each")
                       .arg(input.lastCluster)
                       .arg(input.sectorsPerCluster)
                       .arg(input.sectorsPerCluster == 1 ? QString() : QStringLiteral("s")));
    }

    // The cells, on a ground that shows between them, so that free cells
    // stand out from the window around the grid.
    const qreal gap = g.cellSize >= 5 ? 1 : 0;
    if (!map.cells.empty()) {
        const int n = static_cast<int>(map.cells.size());
        // The ground covers only places that have a cell: 250 cells in 99 columns are 2 full rows
        // and 52 places in a third.
        const int fullRows = n / g.columns, rest = n % g.columns;
        const QColor ground = c.gap;
        if (fullRows)
            p.fillRect(QRectF(g.grid.left(), g.grid.top(), g.columns * g.cellSize, fullRows * g.cellSize), ground);
        if (rest)
            p.fillRect(QRectF(g.grid.left(), g.grid.top() + fullRows * g.cellSize, rest * g.cellSize, g.cellSize),
                       ground);
    }
    for (std::size_t i = 0; i < map.cells.size(); ++i) {
        const Cell& cell = map.cells[i];
        // The gap comes off the right and bottom edges only, so cells keep their pitch and cellAt
        // still finds them. Cells under 5 pixels have none, as it would take too much of them.
        const QRectF r = g.cellRect(static_cast<int>(i)).adjusted(0, 0, -gap, -gap);
        p.fillRect(r, cell.chain ? c.chain : CellColour(cell, c));
        // Drawn over the selection colour too, so a bad cell is hatched whether selected or not.
        if (cell.bad) p.fillRect(r, QBrush(c.text, Qt::DiagCrossPattern));
        if (cell.chain && g.cellSize >= 4) {
            // The chain's own colour, edged in the cell's state, so that a
            // selected cell still tells free from used from bad.
            p.setPen(QPen(CellColour(cell, c), 1));
            // A frame one pixel wide is drawn along the right and bottom edges just outside its
            // rectangle; the pixel taken off keeps it within the cell.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }

    // The legend and the totals.
    const qreal line = g.legend.height() / 2;
    qreal x = g.legend.left();
    const qreal y = g.legend.top();
    x = swatch(p, x, y, line, c.free, Qt::SolidPattern, QStringLiteral("Free"), c);
    x = swatch(p, x, y, line, c.used, Qt::SolidPattern, QStringLiteral("In use"), c);
    x = swatch(p, x, y, line, c.mixed, Qt::SolidPattern, QStringLiteral("Free and in use"), c);
    x = swatch(p, x, y, line, c.bad, Qt::DiagCrossPattern, QStringLiteral("Bad"), c);
    swatch(p, x, y, line, c.chain, Qt::SolidPattern, QStringLiteral("Selected item"), c);
    QString totals = QStringLiteral("%1 clusters: %2 free, %3 in use, %4 bad; %5 per cell")
                         .arg(qulonglong(map.totals.free + map.totals.used + map.totals.bad))
                         .arg(qulonglong(map.totals.free))
                         .arg(qulonglong(map.totals.used))
                         .arg(qulonglong(map.totals.bad))
                         .arg(map.clustersPerCell);
    if (!map.chainRuns.empty()) {
        uint64_t n = 0;
        // Both ends of a run belong to it, so 5 to 9 counts 5 clusters. The sum is made in 64
        // bits, where adding 1 can't wrap.
        for (const auto& r : map.chainRuns) n += uint64_t(r.last) - r.first + 1;
        totals += QStringLiteral(".  Selected item: %1 clusters in %2 run%3").arg(qulonglong(n)).arg(map.chainRuns.size())
                      .arg(map.chainRuns.size() == 1 ? QString() : QStringLiteral("s"));
    }
    p.setPen(c.text);
    // Elided at the right, so in a narrow picture the part about the selected item is lost first
    // and the volume's totals last.
    p.drawText(QRectF(g.legend.left(), y + line, g.legend.width(), line), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(totals, Qt::ElideRight, g.legend.width()));
    p.restore();
}

}  // namespace quarnel::paint
