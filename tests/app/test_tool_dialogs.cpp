// The tool dialogs in the window over the demo set: their controls by id,
// starting states and refusals, a search that finds, a search stopped
// half-way, the close guard, a floppy copy onto a chosen target image, and
// backup and restore on the BIOS back-end. With QUARNEL_SCREENSHOT_DIR set,
// the dialogs are also saved as pictures (run under Xvfb with
// QT_QPA_PLATFORM=xcb to see them as a user would).
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/demo.h"
#include "imaging/imaging.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/CBackupDlg.h"
#include "app/CCopyFloppyDlg.h"
#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "app/CRestoreDlg.h"
#include "app/CSearchBytesDlg.h"
#include "app/tool_dialog_controls.h"
#include "app/tool_dialogs.h"
#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "tools/backup.h"
#include "tools/floppy_copy_dialog.h"
#include "tools/search_dialog.h"
#include "ui/memory_port.h"

#include "app_fixture.h"

using namespace quarnel;

namespace {

// A device that takes its time over every read, so that a search is still
// running when the test presses Stop or the close box.
class SlowDevice : public BlockDevice {
public:
    // Takes over the inner device, which lives as long as this one.
    explicit SlowDevice(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    bool readOnly() const override { return inner_->readOnly(); }
    // The wait is 5 ms for each call, whatever the count, so the length of a search depends on how
    // many reads it makes and not on how many sectors it covers.
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return inner_->read(lba, count, buffer);
    }
    // Writes are passed on without a wait; only reads have to be slow for these tests.
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        return inner_->write(lba, count, buffer);
    }

private:
    std::unique_ptr<BlockDevice> inner_;
};

// Reads the file whole and in binary mode, so that two images can be compared byte for byte. A
// file that cannot be opened gives an empty vector and no error.
std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// Unlike a suite with one shared window, each test here calls start or startWithSlowDisk for a
// window of its own, and cleanup takes it down. The dialogs are locals of the test functions, so
// they are gone before cleanup destroys the frame and the program they refer to. The image
// directory is shared by all the tests.
class ToolDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(dir.isValid());
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }
    // Runs after every test, a failed one too. The application goes first, so that texts it might
    // still raise while closing are cleared with the rest and do not reach the next test.
    void cleanup()
    {
        application.reset();
        messages.shown.clear();
        messages.answers.clear();
    }

    void searchDialogControlsAndRefusal()
    {
        start(Backend::Device);
        // Raw Sector Dumping off: refused, never shown.
        select(child(root("Floppy Disk 1"), 0));
        // The command itself succeeds; the refusal shows only in the message. Two conditions are
        // tried one after the other: the raw mode must be on, and the selected item must not be
        // the drive itself.
        QVERIFY(frame().runCommand(kCmdSearchRawDisk));
        QCOMPARE(lastMessage(), QString("You can only search in Raw Sector Dumping Mode!  Select it from Action menu!"));
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        select(root("Floppy Disk 1"));
        QVERIFY(frame().runCommand(kCmdSearchRawDisk));
        QCOMPARE(lastMessage(), QString("You cannot search from this level!!  Try a child level!"));

        select(child(root("Floppy Disk 1"), 0));  // FAT 1: sector 1 of the volume
        CSearchBytesDlg dlg(&frame(), program());
        QVERIFY(dlg.initialise());
        QCOMPARE(dlg.windowTitle(), QString("Search Bytes"));
        // The start box takes the sector of the selected item: the boot sector is 0, so FAT 1 lies
        // at 1.
        QCOMPARE(text<QLineEdit>(dlg, search_ids::kStartBox), QString("1"));
        QVERIFY(control<QRadioButton>(dlg, search_ids::kHexadecimal)->isChecked());
        QCOMPARE(control<QRadioButton>(dlg, search_ids::kHexadecimal)->text(), QString("&Hexadecimal Search"));
        QCOMPARE(control<QRadioButton>(dlg, search_ids::kString)->text(), QString("St&ring Search"));
        // Hexadecimal is the starting choice, so the string box is off and all the byte fields are
        // on; the click on String Search below turns this round.
        QVERIFY(!control<QLineEdit>(dlg, search_ids::kStringBox)->isEnabled());
        for (int id : search_ids::kByteFields) QVERIFY(control<QLineEdit>(dlg, id)->isEnabled());
        QCOMPARE(control<QLabel>(dlg, search_ids::kProgressText)->text(), QString("1"));
        QVERIFY(control<QProgressBar>(dlg, search_ids::kProgress));
        QCOMPARE(control<QPushButton>(dlg, search_ids::kSearch)->text(), QString("&Search"));
        QVERIFY(control<QPushButton>(dlg, search_ids::kSearch)->isDefault());
        QVERIFY(!control<QPushButton>(dlg, search_ids::kStop)->isEnabled());
        QCOMPARE(control<QPushButton>(dlg, search_ids::kClose)->text(), QString("&Close"));
        // The byte fields lie in two rows of eight, left to right.
        QVERIFY(control<QLineEdit>(dlg, 1026)->x() < control<QLineEdit>(dlg, 1033)->x());
        // The ids do not follow the layout throughout: 1026 to 1033 are the upper row, 1034 starts
        // the lower one straight below 1026, and 1016, though a smaller number, lies in the lower
        // row as well.
        QCOMPARE(control<QLineEdit>(dlg, 1034)->x(), control<QLineEdit>(dlg, 1026)->x());
        QVERIFY(control<QLineEdit>(dlg, 1016)->y() > control<QLineEdit>(dlg, 1033)->y());
        // String Search switches the inputs.
        QTest::mouseClick(control<QRadioButton>(dlg, search_ids::kString), Qt::LeftButton);
        QVERIFY(control<QLineEdit>(dlg, search_ids::kStringBox)->isEnabled());
        QVERIFY(!control<QLineEdit>(dlg, 1026)->isEnabled());
        QVERIFY(!control<QRadioButton>(dlg, search_ids::kHexadecimal)->isChecked());
    }

    void searchThatFinds()
    {
        start(Backend::Device);
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        select(child(root("Floppy Disk 1"), 0));
        CSearchBytesDlg dlg(&frame(), program());
        QVERIFY(dlg.initialise());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(control<QRadioButton>(dlg, search_ids::kString), Qt::LeftButton);
        QTest::keyClicks(control<QLineEdit>(dlg, search_ids::kStringBox), "QUARNEL");
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kSearch), Qt::LeftButton);
        // The search runs on a worker, so the test has to keep the event loop turning while it
        // waits; this macro does so and gives up after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!SearchRunning(program()), 10000);
        // One more turn after the running state has ended, for updates that are still queued for
        // the window.
        QCoreApplication::processEvents();
        QCOMPARE(lastMessage(), QString("Search String Found!"));
        QCOMPARE(statusInfo(), QString("Current Sector Number: 19"));
        // The page counts from the selected item: FAT 1 at sector 1 plus a page index of 18 gives
        // sector 19, the number in the status bar.
        QCOMPARE(program().pages.PageIndex, 18u);
        // Column 0 holds the offset, 1 to 16 the bytes and 18 to 33 the characters, so this is the
        // first character of the sector.
        QCOMPARE(cell(0, 18), QString("Q"));
        // The row of the hit is selected; the dialog is idle again.
        QList<QModelIndex> selected = frame().listView()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        // The hit begins at byte 0 of the sector, which is in row 0.
        QCOMPARE(selected.front().row(), 0);
        QVERIFY(control<QPushButton>(dlg, search_ids::kSearch)->isEnabled());
        QVERIFY(control<QPushButton>(dlg, search_ids::kClose)->isEnabled());
        QVERIFY(!control<QPushButton>(dlg, search_ids::kStop)->isEnabled());
        // Going idle must bring back the inputs of the chosen search kind only: String Search is
        // still selected, so the byte fields stay off.
        QVERIFY(control<QLineEdit>(dlg, search_ids::kStringBox)->isEnabled());
        QVERIFY(!control<QLineEdit>(dlg, 1026)->isEnabled());
        shot(dlg, "search-found-dialog");
        shotWindow("search-found-window");
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kClose), Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
    }

    void searchHitMarkedWithTheDialogAsideAndFindNext()
    {
        start(Backend::Device);
        frame().resize(1000, 700);
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        select(child(root("Floppy Disk 1"), 0));
        CSearchBytesDlg dlg(&frame(), program());
        QVERIFY(dlg.initialise());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* list = frame().listView();
        // The dialog put over the list's first rows, where the hit will be.
        const QPoint listTop = list->viewport()->mapToGlobal(QPoint(0, 0));
        // Twenty pixels in and ten above the top of the list, so the dialog lies over row 0.
        // Without this the later check that it moved aside could pass without any move.
        dlg.move(listTop.x() + 20, listTop.y() - 10);
        QCoreApplication::processEvents();
        // Ignoring case has a meaning for text only, so the box is off until String Search is
        // chosen.
        QVERIFY(!control<QCheckBox>(dlg, search_ids::kIgnoreCase)->isEnabled());
        QTest::mouseClick(control<QRadioButton>(dlg, search_ids::kString), Qt::LeftButton);
        QVERIFY(control<QCheckBox>(dlg, search_ids::kIgnoreCase)->isEnabled());
        QCOMPARE(control<QPushButton>(dlg, search_ids::kFindNext)->text(), QString("Find &Next"));
        // Typed in lower case on purpose: the text on the disk is in capitals, so the search can
        // reach sector 19 only if it ignores case.
        QTest::keyClicks(control<QLineEdit>(dlg, search_ids::kStringBox), "quarnel");
        control<QCheckBox>(dlg, search_ids::kIgnoreCase)->setChecked(true);
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kSearch), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!SearchRunning(program()), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(lastMessage(), QString("Search String Found!"));
        QCOMPARE(program().tools.search.foundSector, 19u);
        QCOMPARE(program().tools.search.foundByte, 0u);
        // The hit's seven bytes are marked in both the byte and the character
        // columns, nothing beside them.
        auto* model = list->listModel();
        // Seven letters from byte 0 on cover byte columns 1 to 7 and character columns 18 to 24.
        for (int c : {1, 7, 18, 24}) QVERIFY(model->cellMarked(model->index(0, c)));
        // The neighbours on both sides: 8 and 25 come right after the hit, 0 and 17 right before
        // it.
        for (int c : {8, 25, 0, 17}) QVERIFY(!model->cellMarked(model->index(0, c)));
        QVERIFY(!model->cellMarked(model->index(1, 1)));
        // The dialog no longer covers the row.
        const QRect row = list->visualRect(model->index(0, 0));
        // The dialog is a window of its own and the row belongs to the list's viewport, so both
        // are brought to screen coordinates before they are compared.
        const int top = list->viewport()->mapToGlobal(row.topLeft()).y();
        const int bottom = list->viewport()->mapToGlobal(row.bottomLeft()).y();
        // Either side will do, as long as the dialog is wholly above or wholly below the row.
        QVERIFY(dlg.frameGeometry().bottom() < top || dlg.frameGeometry().top() > bottom);
        shotWindow("search-hit-dialog-aside");
        // Find Next goes on past the hit: another one later, or none.
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kFindNext), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!SearchRunning(program()), 10000);
        QCoreApplication::processEvents();
        // The test does not fix whether the text occurs again, so both endings are accepted. A
        // second hit has to lie further on.
        if (lastMessage() == QString("Search String Found!")) {
            const SearchState& s = program().tools.search;
            // Compared as a byte position on the volume: the first hit is at 19 * 512 = 9728, so a
            // later hit in the same sector counts too. The cast comes before the product, which
            // could otherwise overflow 32 bits.
            QVERIFY(uint64_t(s.foundSector) * 512 + s.foundByte > 19u * 512);
        } else {
            QCOMPARE(lastMessage(), QString("Search String not found!"));
        }
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kClose), Qt::LeftButton);
    }

    void searchStoppedHalfWayAndTheCloseGuard()
    {
        startWithSlowDisk();
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        // The slow copy is added after the demo set's own hard disk and so becomes Hard Disk 2.
        QTreeWidgetItem* partition = child(root("Hard Disk 2"), 0);
        select(child(partition, 0));  // FAT 1 of the first partition
        // Smaller reads mean more of them, and each waits 5 ms in SlowDevice, which leaves time to
        // press the buttons while the search runs.
        program().tools.search.chunksPerRead = 1;
        CSearchBytesDlg dlg(&frame(), program());
        QVERIFY(dlg.initialise());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        control<QLineEdit>(dlg, 1026)->setText("DE");
        control<QLineEdit>(dlg, 1027)->setText("AD");
        control<QLineEdit>(dlg, 1028)->setText("77");
        auto* bar = control<QProgressBar>(dlg, search_ids::kProgress);

        // The close box while the search runs: a warning, a stop, the dialog stays.
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kSearch), Qt::LeftButton);
        // Checked straight after the click, with no turn of the event loop between: the running
        // state and the switched buttons must be in place when the click returns.
        QVERIFY(SearchRunning(program()));
        QVERIFY(!control<QPushButton>(dlg, search_ids::kSearch)->isEnabled());
        QVERIFY(!control<QPushButton>(dlg, search_ids::kClose)->isEnabled());
        QVERIFY(control<QPushButton>(dlg, search_ids::kStop)->isEnabled());
        // Waits for the first progress, so that the close request falls in the middle of a search
        // that is really reading.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 10000);
        dlg.close();
        // The close request is refused while the search runs; it only asks the worker to stop.
        QVERIFY(dlg.isVisible());
        // The messages were cleared when the window opened, so the warning is number 0; the text
        // about the interruption follows once the worker has ended.
        QCOMPARE(messageAt(0), QString("Search in progress!  Press X again after it ends now!!"));
        QTRY_VERIFY_WITH_TIMEOUT(!SearchRunning(program()), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(lastMessage(), QString("Search Interrupted by user!"));

        // Stop half-way: the progress shows where the search had come to.
        messages.shown.clear();
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kSearch), Qt::LeftButton);
        // A third of the way is far enough to show progress and leaves enough of the disk for Stop
        // to come before the end; the next check confirms that the search is still running.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > bar->maximum() / 3, 20000);
        QVERIFY(SearchRunning(program()));
        // Copied, because the label goes on changing while the search runs.
        QString scanning = control<QLabel>(dlg, search_ids::kProgressText)->text();
        QVERIFY2(scanning.contains(" of ") && scanning.endsWith("% Completed"), qPrintable(scanning));
        shot(dlg, "search-running-half-way");
        QTest::mouseClick(control<QPushButton>(dlg, search_ids::kStop), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!SearchRunning(program()), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(lastMessage(), QString("Search Interrupted by user!"));
        // A stopped search sets the bar back to its start, as a finished copy does.
        QCOMPARE(bar->value(), 0);
        QVERIFY(control<QPushButton>(dlg, search_ids::kSearch)->isEnabled());
        shot(dlg, "search-stopped");
        // The worker's many updates reached the window in fewer deliveries.
        QVERIFY(dlg.controls().deliveries() > 0);
        // Once the search has ended the close box closes the dialog.
        dlg.close();
        // The same close request that was refused above is now accepted, as no search is running.
        QVERIFY(!dlg.isVisible());
    }

    void copyDialogOntoAChosenImage()
    {
        start(Backend::Device);
        CCopyFloppyDlg dlg(&frame(), program());
        QVERIFY(dlg.initialise());
        QCOMPARE(dlg.windowTitle(), QString("Copy Floppy Disk"));
        auto* drive = control<QComboBox>(dlg, copy_ids::kDrive);
        QCOMPARE(drive->count(), 2);
        QCOMPARE(drive->itemText(0), QString("Floppy Disk 1"));
        QCOMPARE(drive->currentIndex(), 0);
        // A fixed list, unlike the drive boxes of backup and restore, which take typed text.
        QVERIFY(!drive->isEditable());
        QCOMPARE(control<QCheckBox>(dlg, copy_ids::kVerify)->text(), QString("&Verify Write"));
        QVERIFY(!control<QCheckBox>(dlg, copy_ids::kVerify)->isChecked());
        QCOMPARE(control<QPushButton>(dlg, copy_ids::kCopy)->text(), QString("&Copy"));
        QVERIFY(!control<QPushButton>(dlg, copy_ids::kStop)->isEnabled());
        QVERIFY(control<QProgressBar>(dlg, copy_ids::kProgress));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        shot(dlg, "copy-dialog");

        QString target = dir.filePath("target.img");
        // Stands in for the file chooser and returns the path at once, so no further dialog has to
        // be answered. The path is captured by value, as the hook is kept in the dialog's
        // controls.
        dlg.controls().chooseImage = [target](QWidget*) { return std::optional<QString>(target); };
        bool boxSeen = false;
        // The "Insert the target disk" box: Choose Image, then OK.
        std::function<void()> answerBox = [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || box->objectName() != "insertTargetDisk") {
                QTimer::singleShot(20, answerBox);
                return;
            }
            boxSeen = true;
            // The demo floppy is an image file: OK waits for a target image.
            QVERIFY(!box->findChild<QPushButton*>("ok")->isEnabled());
            QVERIFY(box->findChild<QLabel*>("targetImage")->text().contains("choose an image"));
            box->findChild<QPushButton*>("chooseImage")->click();
            // The click on Choose Image runs the hook before it returns, so OK can be checked on
            // the very next line.
            QVERIFY(box->findChild<QPushButton*>("ok")->isEnabled());
            QVERIFY(box->findChild<QLabel*>("targetImage")->text().contains(target));
            shot(*box, "copy-insert-target-disk");
            box->findChild<QPushButton*>("ok")->click();
        };
        // Started before the click on Copy, so that the polling is already under way whenever the
        // box comes up.
        QTimer::singleShot(20, answerBox);
        control<QCheckBox>(dlg, copy_ids::kVerify)->setChecked(true);
        QTest::mouseClick(control<QPushButton>(dlg, copy_ids::kCopy), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!CopyRunning(program()), 20000);
        QCoreApplication::processEvents();
        QVERIFY(boxSeen);
        QCOMPARE(lastMessage(), QString("Copy over!  Write to another disk?"));
        // The whole files are compared, so a target of another length fails as well.
        QCOMPARE(FileBytes(target.toStdString()), FileBytes(floppyPath));
        QVERIFY(control<QPushButton>(dlg, copy_ids::kCopy)->isEnabled());
        // The dialog is idle again: Copy on, Stop off and the bar at its start.
        QVERIFY(!control<QPushButton>(dlg, copy_ids::kStop)->isEnabled());
        QCOMPARE(control<QProgressBar>(dlg, copy_ids::kProgress)->value(), 0);
        dlg.close();
        QVERIFY(!dlg.isVisible());
    }

    // Closing the "Insert the target disk" box of an image-backed floppy
    // without an image writes nothing: the source image is never the target.
    void copyDialogWithoutATargetImageWritesNothing()
    {
        start(Backend::Device);
        CCopyFloppyDlg dlg(&frame(), program());
        QVERIFY(dlg.initialise());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Taken before Copy is pressed, to prove at the end that the source image is unchanged.
        const std::vector<char> before = FileBytes(floppyPath);
        bool boxSeen = false;
        // Polls in the same way as in the test above, but leaves the box with Escape and never
        // chooses an image.
        std::function<void()> closeBox = [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || box->objectName() != "insertTargetDisk") {
                QTimer::singleShot(20, closeBox);
                return;
            }
            boxSeen = true;
            QVERIFY(!box->findChild<QPushButton*>("ok")->isEnabled());
            QTest::keyClick(box, Qt::Key_Escape);
        };
        QTimer::singleShot(20, closeBox);
        QTest::mouseClick(control<QPushButton>(dlg, copy_ids::kCopy), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!CopyRunning(program()), 20000);
        QCoreApplication::processEvents();
        QVERIFY(boxSeen);
        // The refusal comes just before the closing question. With a single message the index 1 -
        // 2 wraps round to a huge value, messageAt returns an empty string and the comparison
        // fails without reading past the end.
        QCOMPARE(messageAt(messages.texts().size() - 2), QString(kNoTargetImage));
        QCOMPARE(lastMessage(), QString("Copy over!  Write to another disk?"));
        // The closing question is the same as after a good copy, so the count of written targets
        // is what tells the two apart.
        QCOMPARE(program().tools.copy.targetsWritten, 0u);
        QVERIFY(FileBytes(floppyPath) == before);
        dlg.close();
    }

    void backupAndRestoreOnTheBiosBackEnd()
    {
        // On this back-end the backup is refused with a message; the rest of the test needs the
        // BIOS one.
        start(Backend::Device);
        QVERIFY(frame().runCommand(kCmdBackup));
        QCOMPARE(lastMessage(), QString("Sorry Backup not possible in Windows NT, only possible in Windows 95/98!"));
        // The old window goes before the new one is built. The assignment in open alone would
        // create the second application while the first still existed.
        application.reset();

        start(Backend::Bios);
        CBackupDlg backup(&frame(), program());
        QVERIFY(backup.initialise());
        QCOMPARE(backup.windowTitle(), QString("Backup Drives"));
        auto* floppy = control<QComboBox>(backup, backup_ids::kFloppy);
        QVERIFY(floppy->isEditable());
        QCOMPARE(floppy->itemText(1), QString("Floppy Disk 2"));
        QCOMPARE(control<QComboBox>(backup, backup_ids::kDisk)->currentText(), QString("Hard Disk 1"));
        QCOMPARE(control<QCheckBox>(backup, backup_ids::kVerify)->text(), QString("&Verify while backup"));
        QVERIFY(!control<QCheckBox>(backup, backup_ids::kVerify)->isChecked());
        floppy->setCurrentIndex(1);  // the blank formatted floppy
        control<QCheckBox>(backup, backup_ids::kVerify)->setChecked(true);
        backup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backup));
        QTest::mouseClick(control<QPushButton>(backup, backup_ids::kBackup), Qt::LeftButton);
        // Checked right after the click without waiting: the backup is over when the click
        // returns, unlike search and copy, which run on a worker.
        QCOMPARE(lastMessage(), QString("Backup completed successfully!"));
        QCOMPARE(control<QLabel>(backup, backup_ids::kStatus)->text(), QString());
        shot(backup, "backup-dialog");
        QTest::mouseClick(control<QPushButton>(backup, backup_ids::kClose), Qt::LeftButton);
        QVERIFY(!backup.isVisible());
        // Closing only hides the dialog, which is a local object here, so its Verify setting can
        // still be read.
        QVERIFY(backup.verify());

        CRestoreDlg restore(&frame(), program());
        QVERIFY(restore.initialise());
        QCOMPARE(restore.windowTitle(), QString("Restore Drives"));
        for (int id : {restore_ids::kPartitionTable, restore_ids::kBootRecords, restore_ids::kFats,
                       restore_ids::kRootDirectory})
            QVERIFY(control<QCheckBox>(restore, id)->isChecked());
        QCOMPARE(control<QCheckBox>(restore, restore_ids::kFats)->text(), QString("&File Allocation Tables"));
        QCOMPARE(restore.findChild<QGroupBox*>()->title(), QString("Restore Areas"));
        // The same floppy that the backup above was written to. The restore reads that backup, so
        // the two halves of this test cannot change places.
        control<QComboBox>(restore, restore_ids::kFloppy)->setCurrentIndex(1);
        restore.show();
        QVERIFY(QTest::qWaitForWindowExposed(&restore));
        QTest::mouseClick(control<QPushButton>(restore, restore_ids::kRestore), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("Restore completed successfully!"));
        shot(restore, "restore-dialog");
        // Text typed into a drive box that names no entry: the first read fails.
        control<QComboBox>(restore, restore_ids::kFloppy)->setEditText("Floppy Disk 7");
        QTest::mouseClick(control<QPushButton>(restore, restore_ids::kRestore), Qt::LeftButton);
        QCOMPARE(lastMessage(), QString("Floppy disk boot sector not accessible!"));
        QTest::mouseClick(control<QPushButton>(restore, restore_ids::kClose), Qt::LeftButton);
        QVERIFY(!restore.isVisible());
    }

    void windowCommandsOpenTheDialogs()
    {
        start(Backend::Device);
        // Each command opens its dialog modally; Escape closes it.
        for (int command : {kCmdDiskCopy}) {
            bool opened = false;
            // Looks once after 50 ms, from within the event loop of the dialog, as runCommand
            // returns only when Escape has closed it. If no modal widget is up by then, opened
            // stays false.
            QTimer::singleShot(50, [&opened] {
                if (QWidget* d = QApplication::activeModalWidget()) {
                    opened = d->property("resourceId").toInt() == CCopyFloppyDlg::kResourceId;
                    QTest::keyClick(d, Qt::Key_Escape);
                }
            });
            QVERIFY(frame().runCommand(command));
            QVERIFY(opened);
        }
        // About is not one of the tool dialogs, so the function reports that it did not handle the
        // command.
        QVERIFY(!RunToolDialog(kCmdAbout, &frame(), program()));
    }

private:
    // Attaches the demo set and opens the window on the given back-end. A failed QVERIFY in a
    // helper leaves only the helper, and the test function that called it goes on.
    void start(Backend backend)
    {
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        table.backend = backend;
        table.biosLibraryPath = QUARNEL_BIN_DIR "/libdodo32.so";
        // Must be read before the table is moved away on the next line.
        floppyPath = table.floppies.at(0).path;
        open(std::move(table));
    }
    // The demo set, and its hard disk a second time behind a slow device.
    void startWithSlowDisk()
    {
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        // A copy of the first disk's entry, so both drives read the same image file. It is marked
        // read only, so nothing reaches the shared image through the second drive.
        DriveConfig slow = table.disks.at(0);
        slow.readOnly = true;
        std::string path = slow.path;
        // The path is captured by value because the opener is kept in the table and called after
        // this function has ended. Every call opens the file anew and wraps it in its own
        // SlowDevice.
        slow.opener = [path]() -> Result<std::unique_ptr<BlockDevice>> {
            Result<std::unique_ptr<FileDevice>> dev = FileDevice::open(path, true);
            // A failure to open is passed on as it is, so the caller sees what the file device
            // reported.
            if (!dev) return dev.failure();
            return std::unique_ptr<BlockDevice>(std::make_unique<SlowDevice>(std::move(*dev)));
        };
        table.disks.push_back(slow);
        open(std::move(table));
    }
    void open(DriveTable table)
    {
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1100, 640);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        // Drops what was said during the start, so that messageAt(0) is the first message of the
        // test itself.
        messages.shown.clear();
    }

    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }

    // Finds a control by its id, which is its object name in decimal. A missing one gives null and
    // a warning with the id, so the log tells which control it was.
    template <typename W>
    W* control(QWidget& dialog, int id)
    {
        W* w = dialog.findChild<W*>(QString::number(id));
        if (!w) qWarning("no control %d", id);
        return w;
    }
    template <typename W>
    QString text(QWidget& dialog, int id)
    {
        W* w = control<W>(dialog, id);
        return w ? w->text() : QString();
    }
    // With no message yet this is an empty string, so a comparison with an expected text fails in
    // the ordinary way.
    QString lastMessage()
    {
        auto t = messages.texts();
        return t.empty() ? QString() : QString::fromStdString(t.back());
    }
    // An index past the end gives an empty string; the callers rely on this when they count back
    // from the last message.
    QString messageAt(std::size_t i)
    {
        auto t = messages.texts();
        return i < t.size() ? QString::fromStdString(t[i]) : QString();
    }
    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* child(QTreeWidgetItem* item, int k) { return apptest::Child(item, k); }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item, apptest::Scroll::No); }
    QString cell(int r, int c) { return frame().listView()->listModel()->index(r, c).data().toString(); }
    QString statusInfo() { return frame().statusPort()->infoPart()->text(); }
    // Renders the one widget by itself. For a dialog together with the window behind it use
    // shotWindow, which takes the screen.
    void shot(QWidget& w, const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        w.grab().save(shots + "/" + name + ".png");
    }
    void shotWindow(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        // The whole screen: the window with the dialog over it.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(shots + "/" + name + ".png");
    }

    // Members are destroyed in reverse order, so an application still alive goes before the
    // messages it points to and the directory that holds its images.
    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    std::string floppyPath;
    QString shots;
};

QTEST_MAIN(ToolDialogsTest)
#include "test_tool_dialogs.moc"
