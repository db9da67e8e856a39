// Disk Information and Scan Disks in the window, on the demo set with its
// second floppy replaced by a damaged volume: the commands need a selected
// item, the information lists the hard disk's partitions, the scan lists
// its findings and choosing one shows its sector. With QUARNEL_SCREENSHOT_DIR
// set, the dialogs are saved as pictures there.
// The builders first: Qt's "slots" macro would rename one of their fields.
#include "imaging/demo.h"
#include "imaging/imaging.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "app/window_port.h"
#include "tools/program.h"
#include "tools/scan_volume.h"
#include "ui/memory_port.h"

#include "app_fixture.h"

using namespace quarnel;

namespace {

constexpr int kScanDisks = 32787;
// The tree menu test uses the same number as a literal 32792, so the two must change together.
constexpr int kDiskInformation = 32792;

// A floppy whose file's chain loops and whose long name lost its entry.
imaging::FatVolume DamagedFloppy()
{
    // Builds the volume whole first and damages it afterwards, since loopChain and entryOffset
    // look the files up by name. README.TXT is left intact.
    imaging::FatVolume v(imaging::FatFormat::Floppy1440());
    v.file("README.TXT", "hello\r\n")
        .file("Long File Name Example.txt", std::string(4000, 'x'))
        .file("Notes/A file that is kept.txt", "kept");
    v.loopChain("Long File Name Example.txt");
    // 0xE5 in the first byte marks a FAT directory entry as deleted. The long name's own entries
    // stay in place without the short entry they belong to, which the scan reports as
    // lfn-orphaned.
    v.poke(v.entryOffset("Notes/A file that is kept.txt"), {0xE5});
    return v;
}

// A device whose every read takes a while: a scan long enough to stop.
class SlowDevice : public BlockDevice {
public:
    // Takes ownership of the real device, which lives as long as this wrapper.
    explicit SlowDevice(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    // True whatever the inner device says, in keeping with write, which stores nothing and reports
    // 0 sectors.
    bool readOnly() const override { return true; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        // The delay is per call, not per sector: 100 reads take at least 3 seconds, however many
        // sectors each one asks for.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return inner_->read(lba, count, buffer);
    }
    uint64_t write(uint64_t, uint32_t, const uint8_t*) override { return 0; }

private:
    std::unique_ptr<BlockDevice> inner_;
};

}  // namespace

// Each test gets its own application and a freshly written demo set from init, so changes to the
// selection or the drives do not carry over. The directory is shared, and the images in it are
// written again each time.
class DiskCheckDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the demo images must exist before one is replaced, and the table must be
    // complete before it is moved into the application.
    void init()
    {
        QVERIFY(dir.isValid());
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        // Kept as a member because the scan test later asks this same volume which sector the
        // looped file starts at.
        damaged = DamagedFloppy();
        // Overwrites the image at the path the table already holds, so the second floppy's entry
        // needs no change.
        const std::optional<Failure> written = imaging::WriteFileAtomically(table.floppies.at(1).path, damaged.bytes());
        QVERIFY2(!written, written ? written->message.c_str() : "");
        // The demo's hard disk once more, as Hard Disk 2, behind slow reads.
        DriveConfig slow = table.disks.at(0);
        // The opener captures its own copy of the path, as it may be called after init and its
        // local variables are gone.
        const std::string path = slow.path;
        slow.opener = [path]() -> Result<std::unique_ptr<BlockDevice>> {
            Result<std::unique_ptr<FileDevice>> dev = FileDevice::open(path, true);
            // A failed open is passed on as it is; only a device that did open is wrapped.
            if (!dev) return dev.failure();
            return std::unique_ptr<BlockDevice>(std::make_unique<SlowDevice>(std::move(*dev)));
        };
        // Added behind the demo's own hard disk, which is why the tree lists it as Hard Disk 2.
        table.disks.push_back(slow);
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1100, 700);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        // Drops whatever was recorded during startup, so lastMessage speaks of the test's own
        // commands.
        messages.shown.clear();
    }
    void cleanup() { application.reset(); }

    void commandsNeedASelectedItem()
    {
        frame().treeView()->select(ui::kNoTreeItem);
        // Called by hand so that the menu states match the selection at once.
        frame().updateCommandStates();
        QVERIFY(!frame().menuAction(kScanDisks)->isEnabled());
        QVERIFY(!frame().menuAction(kDiskInformation)->isEnabled());
        // runCommand itself turns the command down and returns false, so the rule holds beyond the
        // greyed menu entry.
        QVERIFY(!frame().runCommand(kScanDisks));
        select(root("Hard Disk 1"));
        frame().updateCommandStates();
        QVERIFY(frame().menuAction(kScanDisks)->isEnabled());
        QVERIFY(frame().menuAction(kDiskInformation)->isEnabled());
        // A hard disk holds no volume of its own to scan.
        QVERIFY(frame().runCommand(kScanDisks));
        // The command is enabled and runCommand returns true, yet no scan starts: a selected drive
        // without a volume is answered with a message.
        QCOMPARE(lastMessage(), QString(kScanNeedsVolume));
    }

    void diskInformationOfTheDemoHardDisk()
    {
        select(root("Hard Disk 1"));
        QStringList rows;
        // Armed before the command because runCommand returns only after d.reject(). That is also
        // why rows can be captured by reference and read straight afterwards.
        whileModal("DiskInformation", [&](QDialog& d) {
            auto* list = d.findChild<QTreeWidget*>("rows");
            QVERIFY(list);
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                rows << list->topLevelItem(i)->text(0) + "\t" + list->topLevelItem(i)->text(1);
            shotScreen(d, "disk-information");
            d.reject();
        });
        QVERIFY(frame().runCommand(kDiskInformation));
        // Each row was stored as name, tab, value, so one search string checks that a value stands
        // beside the right name.
        const QString all = rows.join("\n");
        // The demo disk's layout, as it is built: 255/63, C: at 63, the
        // extended partition from cylinder 2 with D: and E: in it.
        QVERIFY2(all.contains("Partition scheme\tMBR"), qPrintable(all));
        // A cylinder is 255 x 63 = 16065 sectors. 63 + 32067 = 32130 ends the first partition at
        // cylinder 2; the next starts 63 sectors on, at 32193, and ends at 64260, cylinder 4; the
        // last starts at 64260 + 63 = 64323.
        QVERIFY2(all.contains("Partition 1\tstart 63, length 32067 sectors, type 0x06"), qPrintable(all));
        QVERIFY2(all.contains("Partition 3\tstart 32193, length 32067 sectors, type 0x06"), qPrintable(all));
        QVERIFY2(all.contains("Partition 5\tstart 64323, length 80262 sectors, type 0x0C"), qPrintable(all));
        QVERIFY2(all.contains("BIOS geometry\t255 heads, 63 sectors per track"), qPrintable(all));
        // The volume's sector is the start of partition 5 above, so the partition list and the
        // volume list agree.
        QVERIFY2(all.contains("Volume at sector 64323\tFAT32"), qPrintable(all));
    }

    void diskInformationFromTheTreeMenuIsOfItsItem()
    {
        // The menu opened on the floppy while the hard disk is selected: the
        // floppy's information, and the selection stays where it was.
        QTreeWidgetItem* disk = root("Hard Disk 1");
        select(disk);
        QTreeWidgetItem* floppy = root("Floppy Disk 1");
        const auto entries = frame().treeView()->contextMenuEntries(floppy);
        // Entries are pairs of label and command number, so this fails if either one changes.
        QVERIFY(std::find(entries.begin(), entries.end(), std::pair<QString, int>{"Disk Information", 32792}) !=
                entries.end());
        QStringList rows;
        whileModal("DiskInformation", [&](QDialog& d) {
            auto* list = d.findChild<QTreeWidget*>("rows");
            QVERIFY(list);
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                rows << list->topLevelItem(i)->text(0) + "\t" + list->topLevelItem(i)->text(1);
            d.reject();
        });
        // Stands in for choosing the entry in the popup menu: the signal carries the command and
        // the handle of the item the menu was opened on. rows is read right after it, so the test
        // relies on the dialog being run and closed before emit returns.
        emit frame().treeView()->itemCommandRequested(32792, static_cast<quintptr>(frame().treeView()->handleOf(floppy)));
        const QString all = rows.join("\n");
        QVERIFY2(all.contains("Drive\tFloppy Disk 1"), qPrintable(all));
        QVERIFY2(all.contains("Partition scheme\tnone (a floppy holds one volume)"), qPrintable(all));
        // The command worked on the floppy through its handle, without moving the selection there.
        QCOMPARE(frame().treeView()->currentItem(), disk);
    }

    void scanDisksListsTheDamageAndShowsItsSector()
    {
        select(root("Floppy Disk 2"));
        QStringList kinds;
        whileModal("ScanDisks", [&](QDialog& d) {
            auto* close = d.findChild<QPushButton*>("close");
            QVERIFY(close);
            // Close becomes enabled when the scan has ended, so the findings are complete when
            // they are read below. The wait keeps events running, for up to 10 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled(), 10000);
            auto* list = d.findChild<QTreeWidget*>("findings");
            for (int i = 0; i < list->topLevelItemCount(); ++i) kinds << list->topLevelItem(i)->text(0);
            shotScreen(d, "scan-disks-findings");
            // Choose the loop: its cluster's sector is shown behind the dialog.
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (list->topLevelItem(i)->text(0) == "chain-loops") list->setCurrentItem(list->topLevelItem(i));
            // The dialog is still open when this is clicked, so the window behind it has to change
            // page while the modal loop runs.
            QTest::mouseClick(d.findChild<QPushButton*>("goto"), Qt::LeftButton);
            QCoreApplication::processEvents();
            shotScreen(d, "scan-disks-jumped");
            // Closes the dialog last, which lets runCommand return to the checks below.
            QTest::mouseClick(close, Qt::LeftButton);
        });
        QVERIFY(frame().runCommand(kScanDisks));
        QVERIFY2(kinds.contains("chain-loops"), qPrintable(kinds.join(",")));
        QVERIFY2(kinds.contains("lfn-orphaned"), qPrintable(kinds.join(",")));
        QVERIFY(program().RawSectorDumping());
        // The expected sector is worked out from the volume as built: the first cluster of the
        // looped file, turned into a sector number. The status line must name the same one.
        const uint32_t sector = damaged.clusterSector(damaged.firstCluster("Long File Name Example.txt"));
        QCOMPARE(statusInfo(), QString("Current Sector Number: %1").arg(sector));
    }

    // Uses the slow copy of the hard disk, so that the scan is still reading when Stop is pressed.
    void stopEndsTheScan()
    {
        QTreeWidgetItem* disk = root("Hard Disk 2");
        QVERIFY(disk);
        // The tree is opened one level at a time, with events run in between, so that the children
        // are there before they are asked for.
        disk->setExpanded(true);
        QCoreApplication::processEvents();
        QTreeWidgetItem* extended = disk->child(1);
        QVERIFY(extended);
        extended->setExpanded(true);
        QCoreApplication::processEvents();
        select(extended->child(0));  // the logical drive D:
        QString state;
        whileModal("ScanDisks", [&](QDialog& d) {
            auto* stop = d.findChild<QPushButton*>("stop");
            auto* close = d.findChild<QPushButton*>("close");
            QVERIFY(stop && close);
            QVERIFY(stop->isEnabled());
            QVERIFY(!close->isEnabled());  // the dialog stays while the worker reads
            QTest::mouseClick(stop, Qt::LeftButton);
            // Stop is a request: the worker may still be inside a read, so the end shows only when
            // Close is enabled. The text is copied before the dialog is closed.
            QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled(), 20000);
            state = d.findChild<QLabel*>("state")->text();
            QTest::mouseClick(close, Qt::LeftButton);
        });
        QVERIFY(frame().runCommand(kScanDisks));
        QVERIFY2(state.contains("Stopped."), qPrintable(state));
        // The text has to name the drive as well, which shows that the slow disk was the one
        // scanned.
        QVERIFY2(state.contains("Hard Disk 2"), qPrintable(state));
    }

private:
    // Runs body on the modal dialog named `name` once it is shown.
    void whileModal(const char* name, std::function<void(QDialog&)> body)
    {
        // The timer may fire before the dialog is up, so it polls: 500 rounds of at most 10 ms
        // each, about 5 seconds. Call this before the command that opens the dialog, as that
        // command blocks until body has closed it.
        QTimer::singleShot(0, this, [name, body]() {
            QDialog* d = nullptr;
            for (int i = 0; i < 500 && !d; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                // Another modal dialog may be active; one with a different object name is ignored
                // and the polling goes on.
                if (d && d->objectName() != name) d = nullptr;
            }
            // body is not run in this case, so what the caller meant to collect stays empty and
            // its later checks fail.
            if (!d) {
                qWarning("no dialog %s", name);
                return;
            }
            (void)QTest::qWaitForWindowExposed(d);
            body(*d);
        });
    }
    // Saves up to three pictures per step: for "disk-information" the dialog as
    // disk-information.png, the frame as disk-information-window.png and the screen as
    // disk-information-screen.png.
    void shotScreen(QDialog& d, const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        d.grab().save(shots + "/" + name + ".png");
        frame().grab().save(shots + "/" + name + "-window.png");
        // The whole screen (under Xvfb): the dialog over the window.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(shots + "/" + name + "-screen.png");
    }
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    QTreeWidgetItem* root(const QString& text) { return apptest::Root(*frame().treeView(), text); }
    void select(QTreeWidgetItem* item) { apptest::Select(*frame().treeView(), item, apptest::Scroll::No); }
    QString lastMessage()
    {
        auto t = messages.texts();
        // With no message recorded it gives an empty string, as back() may not be called on an
        // empty list.
        return t.empty() ? QString() : QString::fromStdString(t.back());
    }
    QString statusInfo() { return frame().statusPort()->infoPart()->text(); }

    // Declared before the application, so the directory is removed only after the application that
    // uses its images is gone.
    QTemporaryDir dir;
    QString shots;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;
    // Starts as an undamaged floppy because the volume needs a format to be constructed; init
    // replaces it before each test.
    imaging::FatVolume damaged{imaging::FatFormat::Floppy1440()};
};

QTEST_MAIN(DiskCheckDialogsTest)
#include "test_disk_check_dialogs.moc"
