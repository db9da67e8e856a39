// A GPT disk in the window: sfdisk lays out an EFI System Partition (FAT32,
// files put by mtools) and a Linux filesystem partition. The GPT item's
// page shows the header with both CRCs matching and the entries; the EFI
// System Partition's root directory lists the files. With
// QUARNEL_SCREENSHOT_DIR set, each page is saved as a picture of the window.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

#include "app_fixture.h"

using namespace quarnel;

// Drives the main window over one partitioned disk image, built once and shared by both page
// tests. Each test walks down from the disk's tree item by child position, selects an item through
// the fixture and reads the resulting page back as text from the list view's model. Window and
// scripted message box are shared too, so a message raised in the first page test would still be
// there in the second. Qt Test runs the setup first, and a skip or failure there keeps the page
// tests from running.
class GptScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        if (std::system("command -v sfdisk >/dev/null && command -v mkfs.fat >/dev/null && "
                        "command -v mcopy >/dev/null") != 0)
            QSKIP("sfdisk, dosfstools or mtools missing");
        const std::string image = dir.filePath("gpt.img").toStdString();
        const std::string q = "'" + image + "'";
        const std::string small = dir.filePath("small.txt").toStdString();
        // The tools must agree on where the partition lies: it starts at sector 2048, which
        // mkfs.fat takes in sectors and mtools in bytes after the @@, 2048 x 512 = 1048576. The
        // 65536 blocks of 1 KiB are the partition's 64M. The shell's m stays unquoted so that it
        // splits into the option and its image argument.
        const std::string script =
            "set -e; truncate -s 100M " + q +
            "; printf 'label: gpt\\nstart=2048, size=64M, type=uefi, name=\"EFI system partition\"\\n"
            "type=linux, name=\"root\"\\n' | sfdisk -q " + q +
            "; mkfs.fat -F 32 -n ESP -g 255/63 -h 2048 --offset 2048 " + q + " 65536 >/dev/null 2>&1" +
            "; printf 'hello\\r\\n' > '" + small + "'; m='-i " + image + "@@1048576'" +
            "; mmd $m ::/EFI ::/EFI/BOOT; mcopy $m '" + small + "' ::/STARTUP.NSH" +
            "; mcopy $m '" + small + "' '::/EFI/BOOT/BOOTX64.EFI'";
        // A missing tool has already skipped the test, so a non-zero status here is a real
        // failure; set -e stops the script at the first command that fails.
        QCOMPARE(std::system(script.c_str()), 0);
        DriveTable table;
        DriveConfig disk;
        disk.path = image;
        table.disks.push_back(disk);
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    void cleanupTestCase() { application.reset(); }

    void headerPage()
    {
        QTreeWidgetItem* gpt = child(root("Hard Disk 1"), 0);
        QVERIFY(gpt);
        QCOMPARE(gpt->text(0), QString("GUID Partition Table"));
        select(gpt);
        QCOMPARE(header(0), QString("Entry"));
        QCOMPARE(cell(1, 1), QString("Signature"));
        QCOMPARE(cell(1, 2), QString("EFI PART"));
        QVERIFY(cell(4, 2).endsWith("(matches)"));
        QVERIFY(cell(13, 2).endsWith("(matches)"));
        // From here the rows belong to the first partition entry: type, first sector and name must
        // come back as they were given to sfdisk.
        QCOMPARE(cell(14, 2), QString("C12A7328-F81F-11D2-BA4B-00A0C93EC93B (EFI System)"));
        QCOMPARE(cell(16, 2), QString("2048"));
        QCOMPARE(cell(19, 2), QString("EFI system partition"));
        shot("gpt-header");
    }

    void espRootDirectory()
    {
        QTreeWidgetItem* gpt = child(root("Hard Disk 1"), 0);
        QTreeWidgetItem* esp = child(gpt, 0);
        QVERIFY(esp);
        QCOMPARE(esp->text(0), QString("EFI System"));
        QCOMPARE(child(gpt, 1)->text(0), QString("Linux filesystem"));
        QTreeWidgetItem* rootDir = child(esp, 2);
        QVERIFY(rootDir);
        QCOMPARE(rootDir->text(0), QString("Root Directory"));
        rootDir->setExpanded(true);
        select(rootDir);
        QCOMPARE(program().pages.PageMode, uint8_t(PageDirectory));
        QCOMPARE(header(0), QString("MS-DOS Name"));
        // Rows follow the order of creation: the label from mkfs.fat -n, the directory from mmd,
        // then the copied file. Names are padded to eight characters, a point and three more.
        QCOMPARE(cell(0, 0), QString("ESP     .   "));
        QCOMPARE(cell(1, 0), QString("EFI     .   "));
        QCOMPARE(cell(2, 0), QString("STARTUP .NSH"));
        QVERIFY(messages.texts().empty());
        shot("gpt-esp-root-directory");
    }

private:
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }

    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* child(QTreeWidgetItem* item, int k) { return apptest::Child(item, k); }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item); }
    QString header(int c)
    {
        return frame().listView()->listModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QString cell(int r, int c) { return frame().listView()->listModel()->index(r, c).data().toString(); }
    void shot(const char* name)
    {
        // Without a picture directory this does nothing; otherwise pending events are handled
        // first so that the grab shows the page just selected.
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        frame().grab().save(shots + "/" + name + ".png");
    }

    // Members are destroyed from the last to the first, so the image's directory and the message
    // box outlive the application that uses them.
    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    QString shots;
};

QTEST_MAIN(GptScreensTest)
#include "test_gpt_screens.moc"
