// Copy and Search Files or Folders in the window over the demo set: when the
// commands are enabled, the search dialog's hits, and choosing a hit, live
// or deleted; a folder copied and a raw item's sectors saved, each by a job. With QUARNEL_SCREENSHOT_DIR set, the window and the dialog
// with a hit chosen are saved as pictures.
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/demo.h"
#include "imaging/imaging.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "app/CSearchFilesDlg.h"
#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

#include "app_fixture.h"

using namespace quarnel;

class CopyFindDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    // Ends the application while the message box and the image folder still exist, and before
    // QApplication is torn down, as its widgets require.
    void cleanupTestCase() { application.reset(); }

    void copyIsEnabledWhenThereIsSomethingToCopy()
    {
        QVERIFY(frame().commandEnabled(32794));
        // Clears the selection, then lets pending events run, so that the question about Copy is
        // asked of a window that has settled with nothing selected.
        tree().select(ui::kNoTreeItem);
        QCoreApplication::processEvents();
        QVERIFY(!frame().commandEnabled(32800));
        QTreeWidgetItem* floppy = root("Floppy Disk 1");
        select(floppy);
        QVERIFY(frame().commandEnabled(32800));  // a raw item: its sectors are saved
        // Names from the disk are shown padded to eight characters before the dot: README has six
        // letters and so gets two spaces. The lookup is exact, so the spaces belong to the name.
        select(find(child(floppy, 2), "README  .TXT"));
        QVERIFY(frame().commandEnabled(32800));
    }

    void searchListsHitsAndChoosingOneSelectsIt()
    {
        tree().select(ui::kNoTreeItem);
        QCoreApplication::processEvents();
        CSearchFilesDlg dialog(&frame(), program(), tree());
        dialog.startWith("*notes*", true);
        // The hits are read only after the search has ended; before that the list could still be
        // incomplete.
        dialog.waitForEnd();
        QTreeWidget* hits = dialog.hits();
        QStringList paths;
        for (int i = 0; i < hits->topLevelItemCount(); ++i) paths << hits->topLevelItem(i)->text(0);
        const int live = paths.indexOf("Floppy Disk 1/Root Directory/Docs/NOTES.TXT");
        const int gone = paths.indexOf("Floppy Disk 1/Root Directory/Docs/_LDNOTES.TXT");
        // indexOf gives -1 for a path that was not found, and both indexes are used as rows below.
        // The failure text prints all the paths found.
        QVERIFY2(live >= 0 && gone >= 0, qPrintable(paths.join("\n")));
        QCOMPARE(hits->topLevelItem(live)->text(1), QString("32"));
        QCOMPARE(hits->topLevelItem(live)->text(3), QString());
        QCOMPARE(hits->topLevelItem(gone)->text(3), QString("Deleted"));

        dialog.chooseRow(live);
        QCoreApplication::processEvents();
        QCOMPARE(selectedText(), QString("NOTES   .TXT"));

        // A deleted file ends up selected differently from a live one: the tree goes to its
        // folder, Docs, and the file itself is the single selected row in the list. The row number
        // is then used as an index into DirectoryRows to confirm that the record is a deleted one.
        dialog.chooseRow(gone);
        QCoreApplication::processEvents();
        QCOMPARE(selectedText(), QString("Docs"));
        QCOMPARE(program().pages.PageMode, uint8_t(PageDirectory));
        const std::vector<int> rows = frame().listView()->selectedRows();
        QCOMPARE(rows.size(), std::size_t(1));
        QVERIFY(program().pages.DirectoryRows[static_cast<std::size_t>(rows[0])].deleted());

        if (!shots.isEmpty()) {
            hits->setCurrentItem(hits->topLevelItem(gone));
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCoreApplication::processEvents();
            frame().grab().save(shots + "/search-files-window.png");
            dialog.grab().save(shots + "/search-files-dialog.png");
            // Under an X server, the screen as a user sees it, dialog over window.
            if (QGuiApplication::platformName() == "xcb") {
                dialog.move(frame().geometry().center() - dialog.rect().center());
                QTest::qWait(500);
                std::system(("import -window root " + shots.toStdString() + "/search-files-screen.png").c_str());
            }
        }
    }

    void copyOfAFolderGoesToTheChosenFolder()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QTreeWidgetItem* docs = find(child(root("Floppy Disk 1"), 2), "Docs");
        select(docs);
        QVERIFY(frame().commandEnabled(32800));
        // Queued before the command, because Copy waits inside the folder chooser. The callback
        // runs in the chooser's own event loop and does nothing if the active dialog is of another
        // kind.
        QTimer::singleShot(0, [&] {
            if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                chooser->setDirectory(out.path());
                chooser->selectFile(out.path());
                // accept is a protected slot of QFileDialog, so it is invoked by name. Queuing it
                // lets this callback finish before the chooser closes.
                QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
            }
        });
        QVERIFY(frame().runCommand(32800));
        const QFileInfo notes(out.path() + "/Docs/NOTES.TXT");
        QVERIFY(notes.exists());
        // The size equals the 32 shown for the same file in the search hits, and the date must be
        // the one recorded on the disk, not the day of the copy. The picture one folder down shows
        // that the copy descends.
        QCOMPARE(notes.size(), qint64(32));
        QCOMPARE(notes.lastModified().date(), QDate(2001, 4, 15));
        QVERIFY(QFileInfo(out.path() + "/Docs/Pictures/Holiday picture.bmp").exists());
        QVERIFY(!QFileInfo(out.path() + "/Docs/_LDNOTES.TXT").exists());  // deleted: only when chosen
        QCOMPARE(messages.texts(), std::vector<std::string>{});
    }

    void copyFromTheTreeMenuTakesItsItem()
    {
        // The menu opened on a folder while a drive is selected: the folder
        // is copied, and the selection stays on the drive.
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QTreeWidgetItem* disk = root("Hard Disk 1");
        select(disk);
        QTreeWidgetItem* docs = find(child(root("Floppy Disk 1"), 2), "Docs");
        QVERIFY(docs);
        QTimer::singleShot(0, [&] {
            if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                chooser->setDirectory(out.path());
                chooser->selectFile(out.path());
                QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
            }
        });
        // The item is handed over by its handle, so the command works on Docs and not on the
        // selected drive. Going through the selection would copy the wrong item or move the
        // selection, and the last checks would notice either.
        QVERIFY(frame().runItemCommand(32800, tree().handleOf(docs)));
        QVERIFY(QFileInfo(out.path() + "/Docs/NOTES.TXT").exists());
        QCOMPARE(tree().currentItem(), disk);
        QCOMPARE(messages.texts(), std::vector<std::string>{});
    }

    void saveOfARawItemRunsAsAJobAndWritesItsSectors()
    {
        // Copy on FAT 1 of the floppy: the count asked for (its own nine
        // sectors are offered), the file chosen, the sectors saved by a job
        // while the progress dialog runs, the summary in the status bar.
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QTreeWidgetItem* fat1 = apptest::Find(root("Floppy Disk 1"), "FAT 1", apptest::Match::Trimmed);
        select(fat1);
        QVERIFY(frame().commandEnabled(32800));
        const QString path = out.filePath("fat1.bin");
        QString offered;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* count = qobject_cast<QInputDialog*>(modal)) {
                offered = count->textValue();
                QMetaObject::invokeMethod(count, "accept", Qt::QueuedConnection);
            } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                // The name typed where the dialog takes it (selectFile leaves
                // a name box that has the focus as it is).
                chooser->setDirectory(out.path());
                if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText("fat1.bin");
                else chooser->selectFile(QStringLiteral("fat1.bin"));
                QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
            }
        });
        answer.start(20);
        QVERIFY(frame().runCommand(32800));
        answer.stop();
        QCOMPARE(offered, QString("9"));
        // The 1.44 MB floppy's first FAT: the nine sectors after its boot sector.
        QFile image(dir.filePath("fd1.img"));
        QVERIFY(image.open(QIODevice::ReadOnly));
        const QByteArray expected = image.read(10 * 512).mid(512);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), expected);
        QCOMPARE(frame().statusPort()->messagePart()->text(), QString("9 sectors saved to " + path));
        QCOMPARE(messages.texts(), std::vector<std::string>{});
    }

private:
    app::CMainFrame& frame() { return *application->mainFrame(); }
    app::CLeftView& tree() { return *frame().treeView(); }
    Program& program() { return frame().program(); }
    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* child(QTreeWidgetItem* item, int k) { return apptest::Child(item, k); }
    QTreeWidgetItem* find(QTreeWidgetItem* item, const QString& text)
    {
        return apptest::Find(item, text, apptest::Match::Exact);
    }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item, apptest::Scroll::No); }
    QString selectedText()
    {
        // The selected handle may lead to no widget item, and the answer is then an empty string,
        // which makes a comparison fail where a null pointer would crash.
        QTreeWidgetItem* item = tree().widgetItem(tree().selected());
        return item ? item->text(0) : QString();
    }

    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    QString shots;
};

QTEST_MAIN(CopyFindDialogsTest)
#include "test_copy_find_dialogs.moc"
