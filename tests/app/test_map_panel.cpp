// The map panel in the window over the demo set: View, Map shows it with a
// check mark; the hard disk's layout bar, a click on a segment selecting
// its partition; the FAT32 logical drive's cluster map with a file's chain,
// a click on a cell landing on the cell's sector and a double click on the
// file's cell showing its cluster page. And a 4 M-cluster volume whose map
// is built while the event loop keeps turning. With QUARNEL_SCREENSHOT_DIR
// set, the steps are saved as pictures (run under Xvfb with
// QT_QPA_PLATFORM=xcb, and QT_SCALE_FACTOR=2 for 200%).
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/demo.h"
#include "imaging/imaging.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
using app::MapPanel;

class MapPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        // A fourth drive: a FAT32 volume of 4,194,304 clusters of one sector
        // behind a master table, sparse on disk.
        const uint32_t clusters = 4u << 20;
        const uint32_t fatSectors = (clusters + 2) * 4 / 512 + 1;
        imaging::FatFormat f = imaging::FatFormat::Fat32(32 + 2 * fatSectors + clusters, 1);
        f.hiddenSectors = 2048;
        f.reservedSectors = 32;
        f.sectorsPerFat = fatSectors;
        imaging::FatVolume volume(f);
        volume.fileOfSize("BIG.BIN", 512 * 100);
        imaging::DiskBuilder disk(2048 + uint64_t(f.totalSectors) + 2048);
        disk.primary(0x0C, 2048, f.totalSectors, volume);
        const std::string big = dir.filePath("big.img").toStdString();
        const std::optional<Failure> written = disk.image()->writeFile(big);
        QVERIFY2(!written, written ? written->message.c_str() : "");
        DriveConfig bigDisk;
        bigDisk.path = big;
        table.disks.push_back(bigDisk);
        // A fifth: a 16 GiB volume of 33.5 M clusters without a partition
        // table (a FAT of 128 MiB a copy), made by mkfs.fat, sparse on disk.
        const std::string huge = dir.filePath("huge.img").toStdString();
        const std::string text = dir.filePath("a.txt").toStdString();
        hugeMade = std::system(("truncate -s 16G '" + huge + "' && mkfs.fat -F 32 -s 1 -S 512 '" + huge +
                                "' >/dev/null 2>&1 && echo text > '" + text + "' && mcopy -i '" + huge + "' '" +
                                text + "' ::A.TXT")
                                   .c_str()) == 0;
        if (hugeMade) {
            DriveConfig hugeDisk;
            hugeDisk.path = huge;
            table.disks.push_back(hugeDisk);
        }

        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    void cleanupTestCase() { application.reset(); }

    void viewMapShowsAndHidesThePanel()
    {
        QVERIFY(frame().mapDock()->isHidden());
        QVERIFY(!frame().commandChecked(app::kCmdMap));
        QVERIFY(frame().runCommand(app::kCmdMap));
        QVERIFY(!frame().mapDock()->isHidden());
        QVERIFY(frame().commandChecked(app::kCmdMap));
        QVERIFY(frame().menuAction(app::kCmdMap)->isChecked());
        QCOMPARE(frame().menuAction(app::kCmdMap)->text(), QString("&Map"));
        QVERIFY(frame().runCommand(app::kCmdMap));
        QVERIFY(frame().mapDock()->isHidden());
        QVERIFY(!frame().menuAction(app::kCmdMap)->isChecked());
        QVERIFY(frame().runCommand(app::kCmdMap));
        QCoreApplication::processEvents();
        frame().resizeDocks({frame().mapDock()}, {260}, Qt::Vertical);
        QCoreApplication::processEvents();
    }

    void layoutBarClickSelectsThePartition()
    {
        select(root("Hard Disk 1"));
        QCOMPARE(panel().shows(), MapPanel::Shows::LayoutBar);
        // Gap, FAT16, extended, and in it gap, FAT16, gap, FAT32.
        const auto& s = panel().segments();
        QCOMPARE(s.size(), std::size_t(7));
        QCOMPARE(s[6].first, uint64_t(64323));
        QCOMPARE(s[6].kind, volume_map::SegmentKind::Fat32);
        shot("01-layout-bar");
        QTest::mouseClick(&panel(), Qt::LeftButton, {}, panel().segmentCentre(6).toPoint());
        const DiskItem* picked = tree().itemData(tree().selected());
        QVERIFY(picked);
        QCOMPARE(picked->kind, BootRecord);
        QCOMPARE(picked->baseLba, 64323u);
        // The panel follows: the logical drive's cluster map.
        QVERIFY(waitBuilt());
        QCOMPARE(panel().shows(), MapPanel::Shows::ClusterMap);
        QVERIFY(panel().clusterMap().totals.used > 0);
        // The extended container's segment selects the extended item.
        select(root("Hard Disk 1"));
        QTest::mouseClick(&panel(), Qt::LeftButton, {}, panel().segmentCentre(2).toPoint());
        QCOMPARE(tree().itemData(tree().selected())->kind, ExtendedPartition);
    }

    void cellClickLandsOnItsSectorAndDoubleClickOnTheCluster()
    {
        QTreeWidgetItem* logical = findPartition(64323);
        QVERIFY(logical);
        QTreeWidgetItem* rootDir = find(logical, "Root Directory");
        QVERIFY(rootDir);
        rootDir->setExpanded(true);
        QCoreApplication::processEvents();
        // The root directory's first file.
        QTreeWidgetItem* file = nullptr;
        for (int i = 0; i < rootDir->childCount() && !file; ++i) {
            const DiskItem* r = tree().itemData(tree().handleOf(rootDir->child(i)));
            if (r && r->kind == DirEntry && !(r->attributes & 0x10) && r->startCluster >= 2) file = rootDir->child(i);
        }
        QVERIFY(file);
        select(file);
        QVERIFY(waitBuilt());
        const volume_map::ClusterMap& map = panel().clusterMap();
        QVERIFY(!map.chainRuns.empty());
        int highlighted = -1;
        for (std::size_t i = 0; i < map.cells.size() && highlighted < 0; ++i)
            if (map.cells[i].chain) highlighted = static_cast<int>(i);
        QVERIFY(highlighted >= 0);
        shot("02-cluster-map-file-highlighted");

        // A click on a free cell near the end: the raw dump at its sector.
        const int cell = static_cast<int>(map.cells.size()) - 1;
        const uint32_t cluster = map.cells.back().firstCluster;
        QTest::mouseClick(&panel(), Qt::LeftButton, {}, panel().cellCentre(cell).toPoint());
        QCOMPARE(program().pages.PageMode, uint8_t(PageRawSector));
        // The demo's FAT32 drive: 32 reserved sectors, two FATs of 627
        // sectors, one sector per cluster (quarnel-cli page of its boot
        // record), so cluster c lies at sector 1286 + c - 2.
        const uint64_t sector = 1286 + uint64_t(cluster) - 2;
        QCOMPARE(uint64_t(program().pages.PageItem.relativeSector + program().pages.PageIndex), sector);
        QCOMPARE(statusInfo(), QString("Current Sector Number: %1").arg(sector));
        shot("03-cell-click-raw-sector");

        // A double click on the file's cell: its cluster page at that cluster.
        const QPoint at = panel().cellCentre(highlighted).toPoint();
        QTest::mouseClick(&panel(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(&panel(), Qt::LeftButton, {}, at);
        QCOMPARE(program().pages.PageMode, uint8_t(PageCluster));
        QCOMPARE(tree().selected(), tree().handleOf(file));
        QVERIFY(statusInfo().startsWith("Current Cluster Number: 0x"));
        shot("04-double-click-cluster-page");
    }

    void aFourMegaClusterMapBuildsWhileTheWindowTurns()
    {
        QTreeWidgetItem* disk = root("Hard Disk 2");
        QVERIFY(disk);
        QTreeWidgetItem* volume = child(disk, 0);
        QVERIFY(volume);
        QSignalSpy built(&panel(), &MapPanel::mapBuilt);
        QElapsedTimer clock;
        clock.start();
        // Selected without turning the event loop: the build must still be
        // under way on its worker when the selection returns, and the map
        // handed over only by the loop.
        tree().select(tree().handleOf(volume));
        QCOMPARE(panel().shows(), MapPanel::Shows::ClusterMap);
        int turns = 0;
        bool sawBuilding = panel().building();
        while (built.isEmpty() && clock.elapsed() < 60000) {
            sawBuilding = sawBuilding || panel().building();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ++turns;
        }
        QCOMPARE(built.size(), 1);
        QVERIFY(sawBuilding);
        QVERIFY2(turns >= 1, "the event loop did not turn while the map was built");
        const volume_map::ClusterMap& map = panel().clusterMap();
        // 4,194,304 clusters: the file's 100 and the root directory's one in use.
        QCOMPARE(map.totals.free + map.totals.used + map.totals.bad, uint64_t(4u << 20));
        QCOMPARE(map.totals.used, uint64_t(101));
        QCOMPARE(map.totals.bad, uint64_t(0));
        QVERIFY(map.clustersPerCell > 1);
        // The FAT's read is over: its "Wait...." is not left in the status bar.
        QCOMPARE(frame().statusPort()->messagePart()->text(), QString());
        qInfo("map of 4 M clusters: %lld ms, %d turns of the event loop", static_cast<long long>(clock.elapsed()),
              turns);
        shot("05-four-mega-clusters");
    }

    // Selecting a volume whose FAT is 128 MiB with the map on: the selection
    // returns at once (no FAT is read whole on the window's thread), the
    // event loop answers a timer every few milliseconds while the map is
    // built, and the window's memory does not grow by the FAT's size.
    void aHugeVolumesMapKeepsTheWindowAnswering()
    {
        if (!hugeMade) QSKIP("mkfs.fat or mtools is not installed");
        QTreeWidgetItem* volume = child(root("Hard Disk 3"), 0);
        QVERIFY(volume);
        select(root("Hard Disk 1"));
        const long before = residentKiB();
        QSignalSpy built(&panel(), &MapPanel::mapBuilt);
        QElapsedTimer clock, sinceTick;
        qint64 longestGap = 0;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        clock.start();
        tree().select(tree().handleOf(volume));
        const qint64 selection = clock.elapsed();
        sinceTick.start();
        ticks.start();
        while (built.isEmpty() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ticks.stop();
        QCOMPARE(built.size(), 1);
        const volume_map::ClusterMap& map = panel().clusterMap();
        QCOMPARE(map.totals.used, uint64_t(2));  // the root directory's cluster and A.TXT's
        qInfo("map of %llu clusters: selection %lld ms, built in %lld ms, longest wait for the loop %lld ms, "
              "memory +%ld KiB",
              static_cast<unsigned long long>(map.totals.free + map.totals.used + map.totals.bad),
              static_cast<long long>(selection), static_cast<long long>(clock.elapsed()),
              static_cast<long long>(longestGap), residentKiB() - before);
        QVERIFY2(selection < 100, "the selection waited on the FAT");
        QVERIFY2(longestGap < 100, "the window did not answer within 100 ms while the map was built");
        QVERIFY2(residentKiB() - before < 64 * 1024, "the map held the FAT whole");
    }

    void aNewSelectionDropsABuildUnderWay()
    {
        QTreeWidgetItem* volume = child(root("Hard Disk 2"), 0);
        select(root("Hard Disk 1"));
        QSignalSpy built(&panel(), &MapPanel::mapBuilt);
        tree().select(tree().handleOf(volume));
        // Straight away, before the worker can be done: another selection.
        tree().select(tree().handleOf(root("Hard Disk 1")));
        QCOMPARE(panel().shows(), MapPanel::Shows::LayoutBar);
        QTest::qWait(300);
        QCOMPARE(built.size(), 0);
        QCOMPARE(panel().shows(), MapPanel::Shows::LayoutBar);
    }

private:
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }
    MapPanel& panel() { return *frame().mapPanel(); }

    bool waitBuilt() { return apptest::WaitMapBuilt(panel()); }
    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* child(QTreeWidgetItem* item, int k) { return apptest::Child(item, k); }
    QTreeWidgetItem* find(QTreeWidgetItem* item, const QString& text)
    {
        return apptest::Find(item, text, apptest::Match::Trimmed);
    }
    // The partition item whose record starts at lba, anywhere below Hard Disk 1.
    QTreeWidgetItem* findPartition(uint32_t lba)
    {
        std::vector<QTreeWidgetItem*> queue{root("Hard Disk 1")};
        for (std::size_t i = 0; i < queue.size() && i < 64; ++i) {
            queue[i]->setExpanded(true);
            QCoreApplication::processEvents();
            for (int k = 0; k < queue[i]->childCount(); ++k) {
                QTreeWidgetItem* c = queue[i]->child(k);
                const DiskItem* r = tree().itemData(tree().handleOf(c));
                if (!r) continue;
                if (r->kind == BootRecord && r->baseLba == lba) return c;
                if (r->kind == ExtendedPartition) queue.push_back(c);
            }
        }
        return nullptr;
    }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item); }
    QString statusInfo() { return frame().statusPort()->infoPart()->text(); }
    void shot(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        frame().grab().save(shots + "/" + name + ".png");
    }

    // The process's resident memory, from /proc/self/statm.
    static long residentKiB()
    {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(f);
        }
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    }

    QTemporaryDir dir;
    bool hugeMade = false;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    QString shots;
};

QTEST_MAIN(MapPanelTest)
#include "test_map_panel.moc"
