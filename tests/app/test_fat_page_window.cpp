// The FAT page of a FAT32 volume at its largest in the window: a 1 TiB
// volume in clusters of 4 KiB (267.9 M clusters, a FAT of 1 GiB and 16.7 M
// rows of 16 entries on its page; made by mkfs.fat, its holes dug again, so
// sparse on disk). Selecting FAT 1, scrolling its list to the last row and
// selecting that row leave the window answering a posted event within
// 100 ms, and the process's memory, at its peak while it did so, within
// 64 MiB of what it held before: neither the list's model nor its view
// keeps anything per row.
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

#include "app_fixture.h"

using namespace quarnel;

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when missing.
uint64_t StatusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    return 0;
}

// The process's resident memory now, and the peak from here on made what
// it is now (the kernel's high-water mark reset); false when the mark
// cannot be reset, and the peak is then the process's whole one.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// An object that notes when a posted event reaches it.
class Probe : public QObject {
public:
    static QEvent::Type Type()
    {
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }
    bool event(QEvent* e) override
    {
        if (e->type() != Type()) return QObject::event(e);
        answeredAt = clock.elapsed();
        return true;
    }
    // Posts the event now; answeredAt is then -1 until it arrives.
    void post()
    {
        answeredAt = -1;
        clock.start();
        QCoreApplication::postEvent(this, new QEvent(Type()));
    }
    // Turns the event loop until the event has arrived (at most 30 s); the
    // milliseconds from the post to its arrival.
    qint64 wait()
    {
        QElapsedTimer limit;
        limit.start();
        while (answeredAt < 0 && limit.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return answeredAt;
    }
    QElapsedTimer clock;
    qint64 answeredAt = -1;
};

}  // namespace

class FatPageWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (std::system("command -v mkfs.fat >/dev/null 2>&1") != 0) QSKIP("mkfs.fat (dosfstools) missing");
        QVERIFY(dir.isValid());
        const std::string image = dir.filePath("big.img").toStdString();
        QCOMPARE(std::system(("truncate -s 1T '" + image + "' && mkfs.fat -F 32 -s 8 '" + image + "' >/dev/null 2>&1")
                                 .c_str()),
                 0);
        // mkfs.fat writes both FATs whole, 2 GiB of zeros: made holes again
        // where fallocate can.
        (void)std::system(("fallocate --dig-holes '" + image + "' >/dev/null 2>&1").c_str());
        DriveTable table;
        DriveConfig disk;
        disk.path = image;
        table.disks.push_back(disk);
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
    }

    void cleanupTestCase() { application.reset(); }

    void fatOneOfAOneGigabyteFatKeepsTheWindowAnsweringAndItsMemoryBounded()
    {
        QTreeWidgetItem* volume = apptest::Child(apptest::Root(tree(), "Hard Disk 1"), 0);
        QVERIFY(volume);
        QTreeWidgetItem* fat1 = apptest::Find(volume, "FAT 1", apptest::Match::Trimmed);
        QVERIFY(fat1);
        const DiskItem* item = tree().itemData(tree().handleOf(fat1));
        QVERIFY(item);
        QVERIFY2(uint64_t(item->sectorCount) * 512 >= uint64_t(1000) << 20, "the fixture's FAT is 1000 MiB or more");
        QCoreApplication::processEvents();
        const bool peakReset = ResetPeak();
        const uint64_t before = StatusBytes("VmRSS");

        // The selection builds the page on the window's thread: the event
        // posted just before it is answered once the selection returns.
        Probe probe;
        probe.post();
        tree().select(tree().handleOf(fat1));
        const qint64 selected = probe.wait();
        QCOMPARE(program().pages.PageMode, uint8_t(PageFat32));
        const int rows = list().model()->rowCount();
        QCOMPARE(uint64_t(rows), uint64_t(item->sectorCount) * 8);

        // Drawn, then scrolled to the last row and drawn there.
        list().repaint();
        probe.post();
        list().scrollToBottom();
        list().repaint();
        const qint64 scrolled = probe.wait();
        const QModelIndex last = list().model()->index(rows - 1, 0);
        QCOMPARE(list().model()->data(last).toString(), QString::asprintf("%08X", 16u * unsigned(rows - 1)));
        QCOMPARE(list().model()->data(list().model()->index(0, 1)).toString(), QStringLiteral("0FFFFFF8"));
        QCOMPARE(list().model()->data(list().model()->index(rows - 1, 16)).toString(), QStringLiteral("00000000"));
        QVERIFY(list().indexAt(list().viewport()->rect().bottomLeft() - QPoint(0, 4)).row() > rows - 100);

        // The last row selected, as Go to or a search's hit selects it: in
        // view, and the one row the list says is selected.
        list().selectRow(rows - 1);
        list().repaint();
        QCOMPARE(list().selectedRows(), std::vector<int>{rows - 1});
        QVERIFY(list().viewport()->rect().contains(list().visualRect(last)));
        QCoreApplication::processEvents();
        const uint64_t after = StatusBytes("VmRSS");
        const uint64_t peak = peakReset ? std::max(StatusBytes("VmHWM"), after) : after;

        qInfo("FAT 1 of %d rows: a posted event answered in %lld ms after the selection, %lld ms after the scroll "
              "to the end; resident memory %+lld KB, at its peak %+lld KB",
              rows, static_cast<long long>(selected), static_cast<long long>(scrolled),
              static_cast<long long>((int64_t(after) - int64_t(before)) / 1024),
              static_cast<long long>((int64_t(peak) - int64_t(before)) / 1024));
        QVERIFY2(selected >= 0 && selected < 100, qPrintable(QString::number(selected) + " ms"));
        QVERIFY2(scrolled >= 0 && scrolled < 100, qPrintable(QString::number(scrolled) + " ms"));
        QVERIFY2(peak < before + (uint64_t(64) << 20),
                 qPrintable(QString::number((int64_t(peak) - int64_t(before)) / 1024) + " KB more at the peak"));
        QCOMPARE(frame().statusPort()->messagePart()->text(), QString());
    }

    void theHugePageIsWalkedByKeysAndClicksAsAnyList()
    {
        // FAT 1 is still shown. The list's keys and clicks over its 16.7 M
        // rows: a click selects a row, Down and Page Down move from it,
        // Ctrl+End takes the focus to the last row and shows it, Shift+Up
        // selects it and the row before,
        // Ctrl+Home goes back to the top, Ctrl+A selects every row, a click
        // and a Shift click a run of rows.
        QCOMPARE(program().pages.PageMode, uint8_t(PageFat32));
        app::COskanView& view = list();
        const int rows = view.model()->rowCount();
        QVERIFY(rows > 16'000'000);
        frame().activateWindow();
        QApplication::setActiveWindow(&frame());
        QVERIFY(QTest::qWaitForWindowActive(&frame()));
        view.setFocus();
        view.scrollToTop();
        QCoreApplication::processEvents();
        const int page = view.viewport()->height() / view.rowHeight();
        auto rowPoint = [&](int row) { return view.visualRect(view.model()->index(row, 1)).center(); };
        // Whole in the viewport's height (End goes to the last column too,
        // and scrolls there).
        auto shown = [&](int row) {
            const QRect r = view.visualRect(view.model()->index(row, 0));
            return r.top() >= 0 && r.bottom() < view.viewport()->height();
        };

        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowPoint(2));
        QCOMPARE(view.selectedRows(), std::vector<int>{2});
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.currentIndex().row(), 3);
        QTest::keyClick(&view, Qt::Key_PageDown);
        QCOMPARE(view.currentIndex().row(), 3 + page);
        QVERIFY(shown(3 + page));
        QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view.currentIndex().row(), rows - 1);
        QVERIFY(shown(rows - 1));
        QCOMPARE(view.selectedRows(), std::vector<int>{3 + page});  // Ctrl moves the focus alone
        // The one range of rows selected (rows() would list millions).
        auto range = [&] {
            const QItemSelection selection = view.selectionModel()->selection();
            return selection.size() == 1 ? std::pair(selection.front().top(), selection.front().bottom())
                                         : std::pair(-1, -1);
        };
        QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(view.currentIndex().row(), rows - 2);
        QCOMPARE(range(), std::pair(rows - 2, rows - 1));
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view.currentIndex().row(), 0);
        QVERIFY(shown(0));
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(range(), std::pair(0, rows - 1));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowPoint(1));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(4));
        QCOMPARE(view.selectedRows(), (std::vector<int>{1, 2, 3, 4}));
        QCOMPARE(messages.texts(), std::vector<std::string>{});
    }

private:
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }
    app::COskanView& list() { return *frame().listView(); }

    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
};

QTEST_MAIN(FatPageWindowTest)
#include "test_fat_page_window.moc"
