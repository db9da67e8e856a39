// The window's questions before a write that would lose data, with the
// window's own message boxes: the backup's question over a floppy that
// holds files (No leaves the floppy as it was), and Restore Name's prompt
// for the first character and its question (the entry gets the name). With
// QUARNEL_SCREENSHOT_DIR set the screen is saved while each box is up (run
// under Xvfb with QT_QPA_PLATFORM=xcb to see them as a user would).
#include "imaging/demo.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <memory>

#include "app/CBackupDlg.h"
#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "tools/backup.h"
#include "tools/program.h"
#include "tools/restore_name.h"

using namespace quarnel;

namespace {

std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

class SafetyScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(dir.isValid());
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }
    void cleanup() { application.reset(); }

    void backupAsksBeforeWritingOverAFloppyWithFiles()
    {
        start(Backend::Bios);
        const auto before = FileBytes(floppyPath);
        CBackupDlg backup(&frame(), program());
        QVERIFY(backup.initialise());
        backup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backup));
        // Floppy Disk 1 of the demo set holds files.
        QCOMPARE(backup.findChild<QComboBox*>(QString::number(backup_ids::kFloppy))->currentText(),
                 QString("Floppy Disk 1"));
        QString asked;
        answerWhenShown<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            shotScreen("backup-question");
            box->button(QMessageBox::No)->click();
        });
        QTest::mouseClick(backup.findChild<QPushButton*>(QString::number(backup_ids::kBackup)), Qt::LeftButton);
        QCOMPARE(asked, QString("Floppy Disk 1 holds files. Backing up to it destroys them. Go on?"));
        QVERIFY(FileBytes(floppyPath) == before);
        backup.close();
    }

    void restoreNamePromptsForTheFirstCharacterThenAsks()
    {
        start(Backend::Device);
        selectRoot();
        // Row 4 of the demo floppy's root directory: LOSTFILE.TXT, deleted.
        QCOMPARE(frame().listView()->listModel()->index(4, 0).data().toString(), QString::fromLatin1("\xE5OSTFILE.TXT"));
        program().port.list->selectRow(4);
        QVERIFY(frame().runCommand(kCmdUndelete));
        QString prompt, question;
        answerWhenShown<QInputDialog>([&](QInputDialog* box) {
            prompt = box->labelText();
            QCOMPARE(box->textValue(), QString("_"));
            box->setTextValue("L");
            shotScreen("restore-name-prompt");
            answerWhenShown<QMessageBox>([&](QMessageBox* q) {
                question = q->text();
                shotScreen("restore-name-question");
                q->button(QMessageBox::Yes)->click();
            });
            box->accept();
        });
        QVERIFY(frame().runCommand(kCmdRestoreName));
        QCOMPARE(prompt, QString("First character of the name of the deleted file ?OSTFILE.TXT:"));
        QCOMPARE(question, QString("Give the deleted file ?OSTFILE.TXT its name LOSTFILE.TXT back on Floppy Disk 1?"));
        QCOMPARE(frame().listView()->listModel()->index(4, 0).data().toString(), QString("LOSTFILE.TXT"));
        shotScreen("restore-name-done");
        // On the disk: the entry's first byte.
        const auto after = FileBytes(floppyPath);
        QVERIFY(std::search(after.begin(), after.end(), std::begin("LOSTFILETXT"), std::end("LOSTFILETXT") - 1) !=
                after.end());
    }

private:
    void start(Backend backend)
    {
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        table.backend = backend;
        table.biosLibraryPath = QUARNEL_BIN_DIR "/libdodo32.so";
        floppyPath = table.floppies.at(0).path;
        application = std::make_unique<app::COskanApp>(std::move(table));  // the window's message boxes
        application->InitInstance();
        frame().resize(1100, 640);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
    }
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    void selectRoot()
    {
        app::CLeftView& tree = *frame().treeView();
        QTreeWidgetItem* floppy = tree.topLevelItem(0);
        QVERIFY(floppy);
        floppy->setExpanded(true);
        QCoreApplication::processEvents();
        QTreeWidgetItem* root = nullptr;
        for (int i = 0; i < floppy->childCount(); ++i)
            if (floppy->child(i)->text(0) == "Root Directory") root = floppy->child(i);
        QVERIFY(root);
        tree.select(tree.handleOf(root));
        QCoreApplication::processEvents();
    }
    // Runs fn on the first modal box of type W once it is up (polling, as
    // the box's own event loop runs).
    template <typename W>
    void answerWhenShown(std::function<void(W*)> fn)
    {
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [fn, poll] {
            W* box = qobject_cast<W*>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                QTest::qWait(50);
                fn(box);
                return;
            }
            QTimer::singleShot(20, *poll);
        };
        QTimer::singleShot(20, *poll);
    }
    void shotScreen(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(shots + "/" + name + ".png");
    }

    QTemporaryDir dir;
    std::unique_ptr<app::COskanApp> application;
    std::string floppyPath;
    QString shots;
};

QTEST_MAIN(SafetyScreensTest)
#include "test_safety_screens.moc"
