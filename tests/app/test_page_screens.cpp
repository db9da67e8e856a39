// Every page kind in the window over the demo set: the tree selection builds
// the page, the list view draws the core's cells, Next steps a file's
// cluster page, a double click edits a byte and Write Changes writes it.
// With QUARNEL_SCREENSHOT_DIR set, each step is also saved as a picture of
// the window (run under Xvfb with QT_QPA_PLATFORM=xcb to see it as a user
// would).
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/demo.h"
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

// Call this before the command that opens the box: that command returns only once the box is
// closed. The zero timer fires in the box's own event loop, so act runs while the caller is still
// waiting. It looks once and does not try again: with no modal widget up at that moment, act is
// not run.
void WhenModal(std::function<void(QWidget*)> act)
{
    // act is captured by value because the timer fires after this function has returned. Whatever
    // act itself holds by reference must live until the box is closed.
    QTimer::singleShot(0, [act] {
        if (QWidget* dialog = QApplication::activeModalWidget()) act(dialog);
    });
}

}  // namespace

class PageScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, so all the tests share one window and run in the order they are declared. The
    // modes carry over: the goto test leaves Raw Sector Dumping on, the byte edit relies on it,
    // and the last test switches it off.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        // Taken before the table is moved into the application; the write test later reads this
        // file directly.
        floppyPath = table.floppies.at(0).path;
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    // Ends the window while the scripted messages and the image directory it uses still exist.
    void cleanupTestCase() { application.reset(); }

    void partitionTableAndBootRecord()
    {
        select(root("Hard Disk 1"));
        QCOMPARE(header(0), QString("Partition"));
        QCOMPARE(cell(0, 2), QString("Bootable"));
        // 6 is a FAT16 partition type, in agreement with the FAT16 page that the next test finds
        // under this partition.
        QCOMPARE(cell(4, 2), QString("6"));
        shot("01-partition-table");
        select(child(root("Hard Disk 1"), 0));
        QCOMPARE(header(0), QString("Field"));
        QCOMPARE(cell(0, 1), QString("MSWIN4.1"));
        QCOMPARE(rows(), 13);
        shot("02-boot-record");
    }

    void fatAndDirectoryPages()
    {
        QTreeWidgetItem* partition = child(root("Hard Disk 1"), 0);
        // Under a volume, child 0 is its first FAT and child 2 its root directory.
        select(child(partition, 0));
        QCOMPARE(header(0), QString("FAT Entry"));
        QCOMPARE(header(1), QString("0000"));
        // Entry 0 of a FAT16 table holds the media byte, F8 for a hard disk, with the upper bits
        // set: FFF8.
        QCOMPARE(cell(0, 1), QString("FFF8"));
        QCOMPARE(program().pages.PageMode, uint8_t(PageFat16));
        shot("03-fat16-page");
        QTreeWidgetItem* rootDir = child(partition, 2);
        select(rootDir);
        QCOMPARE(header(0), QString("MS-DOS Name"));
        // The name is padded to its full field: eight characters, the dot, then three blanks for
        // the extension, twelve in all.
        QCOMPARE(cell(0, 0), QString("DRIVE_C .   "));
        QCOMPARE(cell(0, 3), QString("V"));
        shot("04-root-directory");
        QTreeWidgetItem* programFiles = find(rootDir, "Program Files");
        QVERIFY(programFiles);
        select(programFiles);
        QCOMPARE(program().pages.PageMode, uint8_t(PageDirectory));
        QVERIFY(statusInfo().startsWith("Current Cluster Number: 0x"));
        shot("05-sub-directory");
    }

    void fileClusterPageSteppedWithNext()
    {
        QTreeWidgetItem* floppy = root("Floppy Disk 1");
        QTreeWidgetItem* rootDir = child(floppy, 2);
        QTreeWidgetItem* sectors = find(rootDir, "SECTORS.BIN");
        QVERIFY(sectors);
        select(sectors);
        QCOMPARE(program().pages.PageMode, uint8_t(PageCluster));
        QCOMPARE(frame().listView()->columnWidth(0), frame().listView()->scaledWidth(85));
        QVERIFY(frame().commandEnabled(kCmdNext));
        // The first cluster of the file has nothing before it, so Previous comes on only after a
        // step forward.
        QVERIFY(!frame().commandEnabled(kCmdPrevious));
        shot("06-file-cluster-page");
        QVERIFY(frame().runCommand(kCmdNext));
        // One step moves the page by 512 bytes, 200 in hexadecimal, and the first column shows
        // that offset.
        QCOMPARE(cell(0, 0), QString("00000200"));
        QCOMPARE(cell(0, 18), QString("B"));  // "Block 1 of 6."
        QVERIFY(frame().commandEnabled(kCmdPrevious));
        shot("07-file-cluster-page-after-next");
    }

    void sectorAndRawPagesWithGoto()
    {
        QTreeWidgetItem* floppy = root("Floppy Disk 1");
        select(child(floppy, 0));  // FAT 1
        // The command is a toggle: this run switches the mode on and the next one off again, so
        // that Raw Sector Dumping is the only mode left on.
        QVERIFY(frame().runCommand(kCmdSectorClusterDumping));
        QCOMPARE(program().pages.PageMode, uint8_t(PageSector));
        // Column 1 is the first byte of the sector. A FAT begins with the media byte, F0 on this
        // floppy, against F8 on the hard disk above.
        QCOMPARE(cell(0, 1), QString("F0"));
        shot("08-sector-page-of-fat");
        QVERIFY(frame().runCommand(kCmdSectorClusterDumping));
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        // The boxes and buttons carry their control id as object name: 1015 is the field for the
        // sector, 1 the button that accepts.
        WhenModal([](QWidget* dialog) {
            dialog->findChild<QLineEdit*>("1015")->setText("2000");
            dialog->findChild<QPushButton*>("1")->click();
        });
        QVERIFY(frame().runCommand(kCmdGotoSector));
        QCOMPARE(statusInfo(), QString("Current Sector Number: 2000"));
        QCOMPARE(program().pages.PageMode, uint8_t(PageRawSector));
        shot("09-raw-sector-page-after-goto");
    }

    void byteEditedByDoubleClickAndWritten()
    {
        QTreeWidgetItem* floppy = root("Floppy Disk 1");
        select(floppy);  // raw mode is still on: the boot sector
        QCOMPARE(program().pages.PageMode, uint8_t(PageSector));
        app::COskanView* view = frame().listView();
        view->scrollToBottom();
        QCoreApplication::processEvents();
        // A row shows 16 bytes, so a 512-byte sector fills rows 0 to 31, and row 31 starts at
        // offset 31 * 16 = 496. The list is scrolled to its end first, because the click needs a
        // point that lies inside the viewport.
        QRect rect = view->visualRect(view->listModel()->index(31, 1));
        QVERIFY(rect.isValid());
        bool opened = false;
        WhenModal([&opened](QWidget* dialog) {
            // Shows that the box really came up; without it a double click that opened nothing
            // would only be noticed later, in the cells.
            opened = true;
            dialog->findChild<QLineEdit*>("1014")->setText("aa");
            dialog->findChild<QLineEdit*>("1015")->setText("55");
            dialog->findChild<QPushButton*>("1")->click();
        });
        // A double click is a press and release, then the double-click press.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(opened);
        // Columns 1 to 16 are the bytes of the row, so 15 and 16 are offsets 510 and 511, the last
        // two of the sector.
        QCOMPARE(cell(31, 15), QString("AA"));
        QCOMPARE(cell(31, 16), QString("55"));
        shot("10-byte-edited");
        // The answer is queued first, as the question comes up while the command is running.
        messages.answers.push_back(ui::Answer::Yes);
        QVERIFY(frame().runCommand(kCmdWriteChanges));
        QCOMPARE(QString::fromStdString(messages.texts().back()), QString("Changes written successfully!"));
        // Read from the image file and not through the program, so a change held only in memory
        // would fail here.
        std::ifstream image(floppyPath, std::ios::binary);
        char tail[2];
        image.seekg(510).read(tail, 2);
        // char may be signed, in which case AA would be negative; the casts compare plain byte
        // values.
        QCOMPARE(uint8_t(tail[0]), uint8_t(0xAA));
        QCOMPARE(uint8_t(tail[1]), uint8_t(0x55));
        shot("11-written");
    }

    void doubleClickBelowTheRowsReachesTheEdit()
    {
        // Neither dumping mode: a double click anywhere in the list, even
        // below its last row, says that editing wants one.
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        // The goto test switched Sector/Cluster Dumping off again, so one more toggle of the raw
        // mode leaves both off.
        QVERIFY(!program().RawSectorDumping() && !program().SectorClusterDumping());
        select(child(root("Floppy Disk 1"), 2));
        QCOMPARE(program().pages.PageMode, uint8_t(PageDirectory));
        app::COskanView* view = frame().listView();
        // Twenty pixels under the bottom edge of the last row. The two checks that follow make
        // sure the point is inside the viewport and on no item; otherwise the clicks would test
        // something else.
        QPoint below(20, view->visualRect(view->listModel()->index(rows() - 1, 0)).bottom() + 20);
        QVERIFY(view->viewport()->rect().contains(below));
        QVERIFY(!view->indexAt(below).isValid());
        // Cleared so that the comparison below sees the message of this double click alone.
        messages.shown.clear();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, below);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, below);
        QCOMPARE(messages.texts(),
                 std::vector<std::string>{"Editing is possible only in Sector/Cluster dumping modes\n"
                                          "Select 'Action->Sector/Cluster Dumping or Raw Sector Dumping' from main menu"});
    }

private:
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }

    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* child(QTreeWidgetItem* item, int k) { return apptest::Child(item, k); }
    QTreeWidgetItem* find(QTreeWidgetItem* item, const QString& text) { return apptest::Find(item, text); }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item); }
    int rows() { return frame().listView()->listModel()->rowCount(); }
    QString header(int c) { return frame().listView()->listModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); }
    // Asks the model for the text, so a cell can be checked even when it is scrolled out of sight.
    QString cell(int r, int c) { return frame().listView()->listModel()->index(r, c).data().toString(); }
    // The information part of the status bar, as the window shows it.
    QString statusInfo() { return frame().statusPort()->infoPart()->text(); }
    // Does nothing unless a picture directory is set. Pending events are handled first, so that
    // the picture shows the state after the step.
    void shot(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        frame().grab().save(shots + "/" + name + ".png");
    }

    // Members are destroyed from last to first, so the application goes before the messages it
    // points to and the directory with its images.
    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    std::string floppyPath;
    QString shots;
};

QTEST_MAIN(PageScreensTest)
#include "test_page_screens.moc"
