// A FAT32 volume written over a whole disk without a partition table (a USB
// stick as mkfs.fat leaves it) in the window: the tree shows the volume as
// the disk's one partition, then Whole Disk, whose raw dump Go to moves
// over drive sectors with a box of ten characters. With
// QUARNEL_SCREENSHOT_DIR set, each step is saved as a picture of the window.
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/imaging.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <memory>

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

// Runs act on the modal dialog that the next call opens. It must be called before that call, which
// blocks until the dialog closes: the zero timer fires inside the dialog's own event loop. With no
// modal widget active at that moment, act is never run.
void WhenModal(std::function<void(QWidget*)> act)
{
    QTimer::singleShot(0, [act] {
        if (QWidget* dialog = QApplication::activeModalWidget()) act(dialog);
    });
}

}  // namespace

// Both tests share one application, built once in initTestCase. Qt Test runs them in the order
// they are declared, and the second takes the disk's children as the first left them, expanded.
class DiskScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The volume is 80000 sectors long, so 79999 is its last one, the number typed into Go to
        // below.
        imaging::FatFormat f = imaging::FatFormat::Fat32(80000);
        f.label = "USB STICK";
        imaging::FatVolume stick(f);
        stick.file("README.TXT", "A stick without a partition table.\r\n")
            .file("Holiday photos 2024.txt", "sea, sand\r\n")
            .mkdir("Documents")
            .file("Documents/Letter to the bank.txt", "Dear Sir,\r\n");
        std::string path = dir.path().toStdString() + "/stick.img";
        // The stream is a temporary, so the image is flushed and closed at the end of this
        // statement, before the application gets its path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stick.bytes().data()), static_cast<std::streamsize>(stick.bytes().size()));
        DriveTable table;
        DriveConfig c;
        c.path = path;
        table.disks.push_back(c);
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    void cleanupTestCase() { application.reset(); }

    void volumeWithoutPartitionTable()
    {
        QTreeWidgetItem* disk = root("Hard Disk 1");
        QVERIFY(disk);
        // Events are run after each expansion and before the children are read, so that work
        // queued by the expansion is done by then.
        disk->setExpanded(true);
        QCoreApplication::processEvents();
        QCOMPARE(disk->childCount(), 2);
        QCOMPARE(disk->child(0)->text(0), QString("32-Bit FAT Disk"));
        QCOMPARE(disk->child(1)->text(0), QString("Whole Disk"));
        QTreeWidgetItem* volume = disk->child(0);
        volume->setExpanded(true);
        QCoreApplication::processEvents();
        QCOMPARE(volume->childCount(), 3);
        // The third child is the root directory: selecting it further down gives a PageDirectory
        // page.
        QTreeWidgetItem* rootDir = volume->child(2);
        rootDir->setExpanded(true);
        QCoreApplication::processEvents();
        for (int i = 0; i < rootDir->childCount(); ++i) rootDir->child(i)->setExpanded(true);
        select(volume);
        QCOMPARE(rows(), 23);
        // Rows count from 0, so this is the twentieth of the 23.
        QCOMPARE(cell(19, 1), QString("FAT32"));
        shot("disks-01-superfloppy-boot-record");
        select(rootDir);
        QCOMPARE(program().pages.PageMode, uint8_t(PageDirectory));
        shot("disks-02-superfloppy-root-directory");
    }

    void wholeDiskDumpAndGoto()
    {
        QTreeWidgetItem* whole = root("Hard Disk 1")->child(1);
        select(whole);
        QCOMPARE(program().pages.PageMode, uint8_t(PageSector));
        // With no partition table in front, sector 0 is the volume's own boot sector, whose first
        // byte is the EB of a jump. Column 1 holds a row's first byte.
        QCOMPARE(cell(0, 1), QString("EB"));
        shot("disks-03-whole-disk-sector-0");
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        // Starting from 0 makes the comparison with 10 fail if the dialog never appeared.
        int maxLength = 0;
        WhenModal([&maxLength](QWidget* dialog) {
            // The dialog's widgets are found by object names that are numbers: 1015 is the edit
            // box, 1 the button that accepts the number.
            auto* box = dialog->findChild<QLineEdit*>("1015");
            maxLength = box->maxLength();
            box->setText("79999");
            dialog->findChild<QPushButton*>("1")->click();
        });
        QVERIFY(frame().runCommand(kCmdGotoSector));
        QCOMPARE(maxLength, 10);
        QCOMPARE(statusInfo(), QString("Current Sector Number: 79999"));
        // On the last of the 80000 sectors there is one before it but none after.
        QVERIFY(frame().commandEnabled(kCmdPrevious));
        QVERIFY(!frame().commandEnabled(kCmdNext));
        shot("disks-04-whole-disk-after-goto");
    }

private:
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }

    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item); }
    int rows() { return frame().listView()->listModel()->rowCount(); }
    QString cell(int r, int c) { return frame().listView()->listModel()->index(r, c).data().toString(); }
    QString statusInfo() { return frame().statusPort()->infoPart()->text(); }
    // Does nothing unless a picture directory is set. Pending events are run first so that the
    // picture shows the window's latest state.
    void shot(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        frame().grab().save(shots + "/" + name + ".png");
    }

    // Members are destroyed in reverse order, so the application goes before the message box it
    // holds a pointer to and before the directory with its image.
    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    QString shots;
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
QTEST_MAIN(DiskScreensTest)
#include "test_disk_screens.moc"
