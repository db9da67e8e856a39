// An SD card's exFAT volume in the window: the tree below the partition,
// the root directory page with one row per entry set and a file's row with
// its times. The card is made by sfdisk and mkfs.exfat and written through
// mount.exfat-fuse over a loop device; without root, loop devices or FUSE
// the test says so and skips. Then the map panel over the card: the layout
// bar's exFAT partition, a photo's chain on the cluster map, a click on a
// cell landing on its sector and a double click on the photo's cluster
// page. With QUARNEL_SCREENSHOT_DIR set, each step is
// saved as a picture of the window (run under Xvfb with QT_QPA_PLATFORM=xcb
// to see it as a user would).
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "app/map_panel.h"
#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

#include "app_fixture.h"

using namespace quarnel;

class ExfatScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const std::string d = dir.path().toStdString();
        if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse") || !std::filesystem::exists("/dev/loop-control") ||
            std::system("command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null") != 0)
            QSKIP("an exFAT card needs mkfs.exfat, mount.exfat-fuse, root, loop devices and FUSE");
        std::ofstream(d + "/make.sh")
            << "set -e; cd '" << d << "'; truncate -s 64M sd.img;"
            << " printf 'label: dos\\nstart=2048, type=7\\n' | sfdisk -q sd.img;"
            << " L=$(losetup -f --show -o 1048576 sd.img); trap 'umount m 2>/dev/null || true; losetup -d $L' EXIT;"
            << " mkfs.exfat -L CAMERA $L >/dev/null; mkdir m; mount.exfat-fuse -o sync $L m >/dev/null 2>&1;"
            << " mkdir -p m/DCIM/100CANON m/MISC; head -c 150000 /dev/urandom > m/DCIM/100CANON/IMG_0001.JPG;"
            << " head -c 90000 /dev/urandom > m/DCIM/100CANON/IMG_0002.JPG;"
            << " echo 'holiday notes' > 'm/Notes from the holiday in the mountains.txt';"
            << " touch -d '2024-07-14 09:30:15.37' 'm/Notes from the holiday in the mountains.txt';"
            << " echo menu > 'm/Caf\u00e9 menu.txt';"
            << " head -c 30000 /dev/urandom > m/IMG_0003.JPG; rm m/IMG_0003.JPG; sync\n";
        if (std::system(("sh '" + d + "/make.sh' >/dev/null 2>&1").c_str()) != 0)
            QSKIP("the exFAT card could not be made through a loop device and FUSE");
        DriveTable table;
        DriveConfig c;
        c.path = d + "/sd.img";
        table.disks.push_back(c);
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    void cleanupTestCase() { application.reset(); }

    void rootDirectoryAndAFilesTimes()
    {
        QTreeWidgetItem* volume = find(root("Hard Disk 1"), "exFAT Disk");
        QVERIFY(volume);
        QTreeWidgetItem* rootDir = find(volume, "Root Directory");
        QVERIFY(rootDir);
        find(rootDir, "DCIM");
        select(rootDir);
        QCOMPARE(program().pages.PageMode, uint8_t(PageExfatDirectory));
        QCOMPARE(header(0), QString("Name"));
        QCOMPARE(header(6), QString("Created"));
        int notes = -1, gone = -1;
        for (int r = 0; r < rows(); ++r) {
            if (cell(r, 0) == "Notes from the holiday in the mountains.txt") notes = r;
            if (cell(r, 0) == "IMG_0003.JPG") gone = r;
        }
        QVERIFY(notes >= 0);
        bool cafe = false;
        for (int r = 0; r < rows(); ++r) cafe = cafe || cell(r, 0) == QString::fromUtf8("Caf\u00e9 menu.txt");
        QVERIFY(cafe);
        QVERIFY(find(rootDir, QString::fromUtf8("Caf\u00e9 menu.txt")));
        QVERIFY(gone >= 0);
        QCOMPARE(cell(gone, 1), QString("A-Deleted"));
        // The odd second lies in the 10-ms part (exfat-fuse keeps whole seconds).
        QVERIFY2(cell(notes, 7).startsWith("2024-07-14 09:30:15."), qPrintable(cell(notes, 7)));
        QCOMPARE(cell(notes, 9), QString("matches"));
        QCOMPARE(cell(notes, 10), QString("matches"));
        shot("01-exfat-root-directory");
        frame().listView()->selectRow(notes);
        // Scrolled to the right: the three times and both checks.
        frame().listView()->horizontalScrollBar()->setValue(frame().listView()->horizontalScrollBar()->maximum());
        shot("02-exfat-file-row-times");
    }

    void mapOfTheCard()
    {
        using app::MapPanel;
        QVERIFY(frame().runCommand(app::kCmdMap));
        QCoreApplication::processEvents();
        frame().resizeDocks({frame().mapDock()}, {260}, Qt::Vertical);
        select(root("Hard Disk 1"));
        QCOMPARE(panel().shows(), MapPanel::Shows::LayoutBar);
        const auto& segments = panel().segments();
        QCOMPARE(segments.size(), std::size_t(2));  // the gap before it, the card's partition
        QCOMPARE(segments[1].first, uint64_t(2048));
        QCOMPARE(segments[1].kind, volume_map::SegmentKind::Exfat);
        QCOMPARE(QString::fromStdString(segments[1].label), QString("exFAT Disk"));
        shot("03-exfat-layout-bar");

        QTreeWidgetItem* photo =
            find(find(find(find(root("Hard Disk 1"), "exFAT Disk"), "Root Directory"), "DCIM"), "100CANON");
        QVERIFY(photo);
        photo = find(photo, "IMG_0001.JPG");
        QVERIFY(photo);
        select(photo);
        QVERIFY(waitBuilt());
        const volume_map::ClusterMap& map = panel().clusterMap();
        // 150,000 bytes in clusters of 4 KiB (mkfs.exfat's for 63 MiB): 37.
        uint64_t chained = 0;
        for (const volume_map::Run& r : map.chainRuns) chained += r.last - r.first + 1;
        QCOMPARE(chained, uint64_t(37));
        QVERIFY(map.totals.used >= 37 && map.totals.bad == 0);
        int highlighted = -1;
        for (std::size_t i = 0; i < map.cells.size() && highlighted < 0; ++i)
            if (map.cells[i].chain) highlighted = static_cast<int>(i);
        QVERIFY(highlighted >= 0);
        shot("04-exfat-cluster-map");

        // The last cell: the raw dump at its first cluster's sector.
        const int last = static_cast<int>(map.cells.size()) - 1;
        const uint32_t cluster = map.cells.back().firstCluster;
        // Where the card's boot sector puts it: ClusterHeapOffset (byte 88)
        // and SectorsPerClusterShift (byte 109), from the volume's sector 0.
        std::ifstream card(dir.filePath("sd.img").toStdString(), std::ios::binary);
        unsigned char boot[512] = {};
        card.seekg(2048 * 512);
        card.read(reinterpret_cast<char*>(boot), sizeof boot);
        const uint64_t heap = boot[88] | boot[89] << 8 | boot[90] << 16 | uint64_t(boot[91]) << 24;
        const uint64_t sector = heap + (uint64_t(cluster) - 2) * (uint64_t(1) << boot[109]);
        QTest::mouseClick(&panel(), Qt::LeftButton, {}, panel().cellCentre(last).toPoint());
        QCOMPARE(program().pages.PageMode, uint8_t(PageRawSector));
        QCOMPARE(uint64_t(program().pages.PageItem.relativeSector + program().pages.PageIndex), sector);
        shot("05-exfat-cell-click-raw-sector");

        // The photo's cell: its cluster page.
        const QPoint at = panel().cellCentre(highlighted).toPoint();
        select(photo);
        QVERIFY(waitBuilt());
        QTest::mouseDClick(&panel(), Qt::LeftButton, {}, at);
        QCOMPARE(program().pages.PageMode, uint8_t(PageCluster));
        QCOMPARE(tree().selected(), tree().handleOf(photo));
        QVERIFY(frame().statusPort()->infoPart()->text().startsWith("Current Cluster Number: 0x"));
        shot("06-exfat-double-click-cluster-page");
    }

private:
    app::MapPanel& panel() { return *frame().mapPanel(); }
    bool waitBuilt() { return apptest::WaitMapBuilt(panel()); }
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }
    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* find(QTreeWidgetItem* item, const QString& text)
    {
        return apptest::Find(item, text, apptest::Match::Exact);
    }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item); }
    int rows() { return frame().listView()->listModel()->rowCount(); }
    QString header(int c) { return frame().listView()->listModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); }
    QString cell(int r, int c) { return frame().listView()->listModel()->index(r, c).data().toString(); }
    void shot(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        frame().grab().save(shots + "/" + name + ".png");
    }

    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    QString shots;
};

QTEST_MAIN(ExfatScreensTest)
#include "test_exfat_screens.moc"
