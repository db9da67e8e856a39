// libquarnel-map-png.so: the map panel's painting into an image, saved as
// PNG, for quarnel-cli map --png.
#include "paint/map_image.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <iostream>
#include <memory>

#include "paint/map_painter.h"

namespace quarnel::paint {
namespace {

// Painting needs a GUI application for its fonts, never a display: the
// offscreen platform unless the caller chose one.
struct Painting {
    Painting()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt's notes on the platform (a missing runtime folder) are not
        // the command's output.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << text.toStdString() << "\n";
        });
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    int argc = 1;
    char name[12] = "quarnel-cli";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
};

const MapColours& colours()
{
    static const MapColours c = ColoursFor(QColor(Qt::white));
    return c;
}

QImage blank(int width, int height)
{
    QImage image(QSize(width, height), QImage::Format_ARGB32);
    image.fill(colours().background);
    return image;
}

bool layoutBar(const std::vector<volume_map::Segment>& segments, int width, int height, const char* file)
{
    Painting painting;
    QImage image = blank(width, height);
    QPainter p(&image);
    const BarGeometry g = BarLayout(QRectF(4, 4, width - 8, height - 8), QFontMetricsF(p.font()).height());
    PaintLayoutBar(p, segments, LayoutBarRects(segments, g.bar, 12), colours());
    PaintLayoutLegend(p, g.legend, segments, colours());
    p.end();
    return image.save(QFile::decodeName(file), "PNG");
}

bool clusterMap(const volume_map::VolumeInput& input, int width, int height, const char* file,
                const std::function<const volume_map::ClusterMap&(uint32_t cells)>& build)
{
    Painting painting;
    QImage image = blank(width, height);
    QPainter p(&image);
    const MapGeometry g = MapLayout(QRectF(4, 4, width - 8, height - 8), 8, QFontMetricsF(p.font()).height());
    PaintClusterMap(p, g, input, build(g.capacity()), colours());
    p.end();
    return image.save(QFile::decodeName(file), "PNG");
}

const MapPngCalls kCalls{layoutBar, clusterMap};

}  // namespace
}  // namespace quarnel::paint

extern "C" __attribute__((visibility("default"))) const quarnel::paint::MapPngCalls* quarnel_map_png_calls_v1()
{
    return &quarnel::paint::kCalls;
}
