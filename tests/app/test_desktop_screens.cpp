// The window on a desktop: a file's dump row fits whole in the window made
// for a 1280 x 900 screen (run with QT_SCALE_FACTOR=2 too), each drive's
// tooltip and status text, File > Open Disk Image... and Close Drive, an
// image dropped on the window, and the Linux line under the Windows-only
// Backup refusal. With QUARNEL_SCREENSHOT_DIR set, each step is saved as a
// picture of the window.
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/demo.h"
#include "imaging/imaging.h"

#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QScreen>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <memory>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "app/window_port.h"
#include "pages/drive_commands.h"
#include "pages/edits.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

#include "app_fixture.h"

using namespace quarnel;

namespace {

// Queues act on a zero timer, so it runs from the dialog's own event loop while the caller is
// still blocked inside the command. Arm it before opening the dialog; afterwards would be too
// late. If no modal widget is active when the timer fires, act is skipped without a word, so a
// caller that depends on it has to check for its effect.
void WhenModal(std::function<void(QWidget*)> act)
{
    QTimer::singleShot(0, [act] {
        if (QWidget* dialog = QApplication::activeModalWidget()) act(dialog);
    });
}

// Seeks to the last byte and writes one zero there, which gives a file of exactly the asked length
// that reads as zeros. For 1474560 bytes the seek goes to 1474559. The size must be at least 1,
// since 0 - 1 would wrap around.
std::string MakeImage(const QTemporaryDir& dir, const char* name, std::size_t bytes)
{
    std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(bytes - 1));
    out.put('\0');
    return path;
}

}  // namespace

// The tests share one window, made once in initTestCase and run in the order they are declared. A
// test that opens a drive therefore closes it again, and one that counts messages has to allow for
// those recorded earlier.
class DesktopScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        // Copied out before the table is moved into the application on the next line; the tooltip
        // test builds its expected text from it.
        floppyPath = table.floppies.at(0).path;
        // The application gets a pointer to the scripted box, so its messages are recorded in
        // messages.shown instead of stopping the run in a real dialog. messages must outlive the
        // application.
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        // The window as it opens on a 1280 x 900 screen.
        frame().fitToScreen(QSize(1280, 900));
        frame().show();
        // Later tests measure column and viewport widths, which are settled only once the window
        // is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        // Stays empty when the variable is not set, and the picture steps are then skipped.
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    // Destroys the window while the scripted messages and the image directory still exist.
    void cleanupTestCase() { application.reset(); }

    void columnScaleFollowsTheFont()
    {
        // 6 px was the design font's character; a narrower one keeps the widths.
        QCOMPARE(app::ColumnScale(6.0), 1.0);
        // 4.5 / 6 would be 0.75, but the scale does not drop below 1; the wider fonts below give
        // 7.5 / 6 = 1.25 and 12 / 6 = 2.
        QCOMPARE(app::ColumnScale(4.5), 1.0);
        QCOMPARE(app::ColumnScale(7.5), 1.25);
        QCOMPARE(app::ColumnScale(12.0), 2.0);
    }

    void aFilesDumpRowFitsWhole()
    {
        QTreeWidgetItem* floppy = root("Floppy Disk 1");
        QTreeWidgetItem* sectors = find(child(floppy, 2), "SECTORS.BIN");
        QVERIFY(sectors);
        select(sectors);
        QCOMPARE(program().pages.PageMode, uint8_t(PageCluster));
        app::COskanView* list = frame().listView();
        // One offset column, 16 byte columns (1 to 16), column 17 between the halves, and 16
        // character columns (18 to 33) make 34. The loops below rely on these positions.
        QCOMPARE(list->listModel()->columnCount(), 34);
        // Lets pending layout work finish, so that the widths read next belong to the page just
        // selected.
        QCoreApplication::processEvents();
        // Header to last character, without scrolling.
        QVERIFY2(list->horizontalHeader()->length() <= list->viewport()->width(),
                 qPrintable(QString("row %1 px, list %2 px (viewport %3), tree %4 px, window %5 px")
                                .arg(list->horizontalHeader()->length())
                                .arg(list->width())
                                .arg(list->viewport()->width())
                                .arg(frame().treeView()->width())
                                .arg(frame().width())));
        // A maximum of 0 means the scroll bar has no range: the list itself agrees that nothing
        // lies outside the viewport.
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        // Every cell holds its text in the list's font: "FF" in a byte
        // column, "W" in a character column, the 8-digit offset.
        QFontMetrics metrics(list->font());
        QVERIFY(list->columnWidth(0) >= metrics.horizontalAdvance(QStringLiteral("00000000")));
        // The 4 px here and the 2 px for characters are room beyond the bare glyphs, so text that
        // just touches the cell's edge fails too.
        for (int c = 1; c <= 16; ++c) QVERIFY(list->columnWidth(c) >= metrics.horizontalAdvance(QStringLiteral("FF")) + 4);
        for (int c = 18; c <= 33; ++c) QVERIFY(list->columnWidth(c) >= metrics.horizontalAdvance(QLatin1Char('W')) + 2);
        // The widths keep the pages' proportions: a byte column 1.5 times a
        // character column.
        QVERIFY(qAbs(list->columnWidth(1) * 2 - list->columnWidth(18) * 3) <= 3);
        // The drive's label can be read beside it.
        QVERIFY(frame().treeView()->width() >= 120);
        shot("01-file-dump-row");
    }

    void driveTooltipAndStatus()
    {
        QTreeWidgetItem* floppy = root("Floppy Disk 1");
        QVERIFY(floppy);
        // The numbers follow from the demo floppy's size: 2880 x 512 = 1474560 bytes, which is
        // 1.406 MiB and shown as 1.4.
        const QString summary = QString::fromStdString("Floppy Disk 1: " + floppyPath +
                                                       ", 2880 sectors (1.4 MiB), 512-byte sectors, read-write");
        QCOMPARE(floppy->data(0, Qt::ToolTipRole).toString(), summary);
        select(floppy);
        // Only the end is compared, so the status text may carry something ahead of the summary.
        // The second argument prints the real text when the check fails.
        QVERIFY2(frame().statusPort()->infoPart()->text().endsWith(summary),
                 qPrintable(frame().statusPort()->infoPart()->text()));
        // An item inside a drive has no such tooltip.
        QCOMPARE(child(floppy, 0)->data(0, Qt::ToolTipRole).toString(), QString());
        shot("02-drive-status");
        if (!shots.isEmpty()) {
            // The tooltip as the pointer over the item shows it.
            QPoint at = tree().viewport()->mapToGlobal(tree().visualItemRect(floppy).center());
            // Shown by hand, because no pointer moves in the test. The wait after it gives the
            // tooltip time to be painted, and the whole screen is taken because a tooltip is a
            // window of its own that a grab of the frame would miss.
            QToolTip::showText(at, floppy->data(0, Qt::ToolTipRole).toString(), tree().viewport());
            QTest::qWait(400);
            screenShot("02b-drive-tooltip");
            QToolTip::hideText();
        }
    }

    void openDiskImageAndCloseDrive()
    {
        const int roots = tree().topLevelItemCount();
        std::string image = MakeImage(dir, "extra.img", 1474560);
        QVERIFY(frame().commandEnabled(app::kCmdOpenDiskImage));
        // A QVERIFY inside the lambda returns from the lambda alone, and WhenModal may not call it
        // at all. This flag lets the test itself see that the dialog came up and was filled in.
        bool filled = false;
        WhenModal([&](QWidget* dialog) {
            auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("imagePath"));
            auto* hardDisk = dialog->findChild<QRadioButton*>(QStringLiteral("hardDisk"));
            QVERIFY(path && hardDisk);
            path->setText(QString::fromStdString(image));
            hardDisk->setChecked(true);  // a floppy's size, opened as a hard disk
            filled = true;
            if (!shots.isEmpty()) dialog->grab().save(shots + "/03-open-disk-image.png");
            // Clicked last, since it ends the dialog that runCommand is waiting in; the fields and
            // the picture have to be done by then.
            dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
        });
        QVERIFY(frame().runCommand(app::kCmdOpenDiskImage));
        QVERIFY(filled);
        QCOMPARE(tree().topLevelItemCount(), roots + 1);
        // The name shows that the chosen kind wins over the size: 1474560 bytes would fit a
        // floppy, yet the drive is listed as a hard disk.
        QTreeWidgetItem* added = root("Hard Disk 2");
        QVERIFY(added);
        QVERIFY(added->isSelected());
        QVERIFY(added->data(0, Qt::ToolTipRole).toString().contains(QString::fromStdString(image)));
        shot("04-opened-image");

        QVERIFY(frame().commandEnabled(app::kCmdCloseDrive));
        // Nothing is selected first: opening the image left the new drive selected, and Close
        // Drive acts on that one.
        QVERIFY(frame().runCommand(app::kCmdCloseDrive));
        QCOMPARE(tree().topLevelItemCount(), roots);
        QVERIFY(!root("Hard Disk 2"));
        // Inside a drive, Close Drive is off.
        select(child(root("Hard Disk 1"), 0));
        QVERIFY(!frame().commandEnabled(app::kCmdCloseDrive));
        // No earlier test clears messages, so this also says that nothing has raised a message
        // since the window was made.
        QVERIFY(messages.shown.empty());
    }

    // Unlike the dialog, a drop offers no choice of kind, so the file's length decides. The events
    // are sent straight to the window, the enter before the drop as in a real drag.
    void droppedImageOpensBySize()
    {
        const int roots = tree().topLevelItemCount();
        std::string image = MakeImage(dir, "dropped.img", 737280);  // 720 K: a floppy
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(image))});
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame(), &drop);
        QCOMPARE(tree().topLevelItemCount(), roots + 1);
        // value(0) gives null for an empty selection, which the next check reports, where indexing
        // would go out of range.
        QTreeWidgetItem* added = tree().selectedItems().value(0);
        QVERIFY(added);
        QVERIFY(added->text(0).startsWith(QStringLiteral("Floppy Disk ")));
        // 737280 / 512 = 1440 sectors, and 737280 / 1024 = 720.0 KiB.
        QVERIFY(added->data(0, Qt::ToolTipRole).toString().contains(QStringLiteral("1440 sectors (720.0 KiB)")));
        // A link that is no local file is not taken.
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.org/disk.img"))});
        QDragEnterEvent refused(QPoint(300, 300), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        // Starts the event as not accepted, so an accepted flag afterwards could come only from
        // its handling by the window.
        refused.setAccepted(false);
        QApplication::sendEvent(&frame(), &refused);
        QVERIFY(!refused.isAccepted());
        // The refused link opened nothing, so the selected drive is still the dropped image, and
        // closing it restores the count.
        QVERIFY(frame().runCommand(app::kCmdCloseDrive));
        QCOMPARE(tree().topLevelItemCount(), roots);
    }

    void readOnlyImageRefusesTheWrite()
    {
        std::string image = MakeImage(dir, "locked.img", 1474560);
        ::chmod(image.c_str(), 0444);
        // Mode bits do not bind root, so the real access is asked for. Skipping here comes before
        // any drive is opened, so nothing is left to close.
        if (::access(image.c_str(), W_OK) == 0) QSKIP("root writes a 0444 file: no read-only image here");
        QVERIFY(OpenDiskImage(program(), image, ImageKind::HardDisk));
        QTreeWidgetItem* added = tree().selectedItems().value(0);
        QVERIFY(added);
        QVERIFY(added->data(0, Qt::ToolTipRole).toString().contains(QStringLiteral("read-only: ")));
        // Leaves the list empty, so that the single message counted below can only come from the
        // steps that follow.
        messages.shown.clear();
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));  // the drive's sector 0 as a dump
        QVERIFY(program().pages.PageMode != PageNone);
        // The image is all zeros, so 0xAA in the first byte is a real difference and Write Changes
        // has something to write.
        EditRowCommand(program(), 0, [](std::array<uint8_t, 16>& bytes) {
            bytes[0] = 0xAA;
            return true;
        });
        QVERIFY(frame().runCommand(kCmdWriteChanges));
        QCOMPARE(messages.shown.size(), std::size_t(1));  // no question first
        // rfind with position 0 tests for a prefix: it matches only if the text starts with these
        // words.
        QVERIFY2(messages.shown[0].text.rfind("Nothing was written: ", 0) == 0, messages.shown[0].text.c_str());
        QVERIFY(messages.shown[0].text.find(image) != std::string::npos);
        boxShot("05-read-only-refusal", messages.shown[0]);
        messages.answers = {ui::Answer::No};  // discard the edit on leaving
        // The refused write left the edit pending, so leaving the page asks about it. The answer
        // has to be queued before this command runs, as the scripted box replies at once.
        QVERIFY(frame().runCommand(kCmdRawSectorDumping));
        QVERIFY(!PageHasChanges(program()));
        QVERIFY(frame().runCommand(app::kCmdCloseDrive));
        messages.shown.clear();
    }

    // Backup and Restore each give exactly one message, with the refusal as its text and the
    // advice as a separate detail. The list is cleared between them so that index 0 belongs to the
    // command just run.
    void backupOnTheDeviceBackEndSaysWhatToDo()
    {
        messages.shown.clear();
        QVERIFY(frame().runCommand(kCmdBackup));
        QCOMPARE(messages.shown.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(messages.shown[0].text),
                 QStringLiteral("Sorry Backup not possible in Windows NT, only possible in Windows 95/98!"));
        QCOMPARE(QString::fromStdString(messages.shown[0].detail),
                 QStringLiteral("Start Quarnel with --backend bios to back up or restore."));
        boxShot("06-backup-refusal", messages.shown[0]);
        messages.shown.clear();
        QVERIFY(frame().runCommand(kCmdRestore));
        QCOMPARE(messages.shown.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(messages.shown[0].text),
                 QStringLiteral("Sorry Restore not possible in Windows NT, only possible in Windows 95/98!"));
        QCOMPARE(QString::fromStdString(messages.shown[0].detail),
                 QStringLiteral("Start Quarnel with --backend bios to back up or restore."));
    }

private:
    // Valid only between initTestCase and cleanupTestCase; program() and tree() go through it and
    // share that limit.
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }
    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* child(QTreeWidgetItem* item, int k) { return apptest::Child(item, k); }
    QTreeWidgetItem* find(QTreeWidgetItem* item, const QString& text) { return apptest::Find(item, text); }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item); }
    // Grabs the frame alone, after pending events have run so that the picture shows the latest
    // state. Dialogs and tooltips are separate windows and need screenShot.
    void shot(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        frame().grab().save(shots + "/" + name + ".png");
    }

    // Window 0 stands for the whole screen. It does not test shots itself, so callers do that
    // first; with an empty directory the path would become "/name.png".
    void screenShot(const char* name)
    {
        QCoreApplication::processEvents();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(shots + "/" + name + ".png");
    }
    // The box the window would have shown, drawn over it and photographed.
    void boxShot(const char* name, const ui::ScriptedMessageBox::Shown& shown)
    {
        if (shots.isEmpty()) return;
        // Armed before ShowBox, which waits until the box is closed. The pause lets the box be
        // painted, and the click on its first push button then lets ShowBox return.
        WhenModal([this, name](QWidget* box) {
            QTest::qWait(300);
            screenShot(name);
            if (auto* ok = box->findChild<QPushButton*>()) ok->click();
        });
        app::WindowMessageBox::ShowBox(&frame(), app::ProgramText(shown.text), shown.buttons, shown.icon,
                                       app::ProgramText(shown.detail));
    }

    // Members are destroyed in reverse order, so the application goes before the messages it
    // points to and before the directory holding its images.
    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    std::string floppyPath;
    QString shots;
};

QTEST_MAIN(DesktopScreensTest)
#include "test_desktop_screens.moc"
