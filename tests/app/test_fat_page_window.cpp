// The FAT page of a large volume in the window: a 16 GiB FAT32 volume in
// clusters of one sector (a FAT of 128 MiB, the file sparse on disk, made
// by mkfs.fat). Selecting FAT 1 and scrolling its list to the last row
// leave the window answering a posted event within 100 ms, and the
// process's resident memory within 64 MiB of what it held before.
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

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

// The process's resident memory in bytes, from /proc/self/statm.
uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(::sysconf(_SC_PAGESIZE));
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
        QCOMPARE(std::system(("truncate -s 16G '" + image + "' && mkfs.fat -F 32 -s 1 '" + image + "' >/dev/null 2>&1")
                                 .c_str()),
                 0);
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

    void fatOneOfAHundredAndTwentyEightMegabyteFatKeepsTheWindowAnswering()
    {
        QTreeWidgetItem* volume = apptest::Child(apptest::Root(tree(), "Hard Disk 1"), 0);
        QVERIFY(volume);
        QTreeWidgetItem* fat1 = apptest::Find(volume, "FAT 1", apptest::Match::Trimmed);
        QVERIFY(fat1);
        const DiskItem* item = tree().itemData(tree().handleOf(fat1));
        QVERIFY(item);
        QVERIFY2(uint64_t(item->sectorCount) * 512 >= uint64_t(64) << 20, "the fixture's FAT is 64 MiB or more");
        QCoreApplication::processEvents();
        const uint64_t before = ResidentBytes();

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
        QCoreApplication::processEvents();
        const uint64_t after = ResidentBytes();

        qInfo("FAT 1 of %d rows: a posted event answered in %lld ms after the selection, %lld ms after the scroll "
              "to the end; resident memory %+lld KB",
              rows, static_cast<long long>(selected), static_cast<long long>(scrolled),
              static_cast<long long>((int64_t(after) - int64_t(before)) / 1024));
        QVERIFY2(selected >= 0 && selected < 100, qPrintable(QString::number(selected) + " ms"));
        QVERIFY2(scrolled >= 0 && scrolled < 100, qPrintable(QString::number(scrolled) + " ms"));
        QVERIFY2(after < before + (uint64_t(64) << 20),
                 qPrintable(QString::number((int64_t(after) - int64_t(before)) / 1024) + " KB more"));
        QCOMPARE(frame().statusPort()->messagePart()->text(), QString());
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
