// The main window as a user meets it: which commands are enabled, what the
// keys reach, the mode toggles, the title, the toolbar and the close.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>

#include "app/COskanView.h"
#include "app/window_port.h"
#include "app_fixture.h"
#include "pages/pages.h"

using namespace quarnel;
using quarnel::apptest::Start;
using quarnel::apptest::Window;

// Declares the key type to Qt's metatype system, so that the key table can keep a QKeyCombination
// in a test column and QFETCH can take it out again by its type.
Q_DECLARE_METATYPE(QKeyCombination)

namespace {

// The disk commands: greyed until drive enumeration has been reached.
const int kDiskCommands[] = {32774, 32775, 32780, 32778, 32776, 32777, 32781, 32794};
// Commands that do not need the disks.
const int kFreeCommands[] = {32783, 32784, 32793, 32782, 57664};
// Menu items without a handler: always greyed.
// Copy (32800) has a handler, and nothing to act on until an item is selected.
const int kDisabledCommands[] = {32806, 32788, 32791, 32800, 32799,
                                 32798, 32801, 32803, 32804, 32797};

}  // namespace

// Drives a whole main window through the routes a user has, which are key events, menu and toolbar
// actions and commands routed by the panes, and reads the outcome from the widgets and from the
// program behind them. Every test builds its own Window, so no selection, mode or open handle
// passes from one to the next. Signal spies count page reports and commands run, and a commandHook
// on the frame catches a command before its handler. Counters such as resets() keep growing, so
// tests compare a value taken before the action with one taken after it.
class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void diskCommandsGreyedWhenTheLibraryIsMissing();
    void diskCommandsEnabledAfterANormalStart_data();
    void diskCommandsEnabledAfterANormalStart();
    void titleAfterStartUp();
    void rawSectorDumpingToggledTwice();
    void keysReachTheirCommands_data();
    void keysReachTheirCommands();
    void altF7ChangesNothing();
    void f6MovesTheFocusBetweenThePanes();
    void refreshListsTheDrivesAgain();
    void toolbarButtonsAndTheirRules();
    void viewTogglesAndTheirCheckMarks();
    void treeContextMenuRoutesToTheFrame();
    void usageOpensTheGuideInAWindowOfItsOwn();
    void aboutBox();
    void exitRunsTheCloseSequence();
};

// A start without the library must still give a usable window: one message, DiskReady at 0 and an
// empty tree. The disk commands are checked twice, as greyed menu items and through runCommand,
// because a command can arrive by a way that never looks at the menu item.
void ShellTest::diskCommandsGreyedWhenTheLibraryIsMissing()
{
    Window w(Start::BiosLibraryMissing);
    QCOMPARE(w.messages.texts(), std::vector<std::string>{"Dodo32.DLL not found"});
    QCOMPARE(w.program().disk.DiskReady, 0);
    QCOMPARE(w.tree().topLevelItemCount(), 0);
    for (int id : kDiskCommands) {
        QVERIFY2(!w.frame().menuAction(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(!w.frame().runCommand(id));  // a greyed command is ignored from anywhere
    }
    // The free commands must stay enabled although the start failed, which shows that the greying
    // follows each command's need for disks and not the failure as a whole.
    for (int id : kFreeCommands) QVERIFY2(w.frame().menuAction(id)->isEnabled(), qPrintable(QString::number(id)));
    for (int id : kDisabledCommands) QVERIFY(!w.frame().menuAction(id)->isEnabled());
    // The mode marks stay as they were.
    QVERIFY(!w.frame().menuAction(32780)->isChecked());
    QVERIFY(!w.program().RawSectorDumping());
}

// The start is stored as an int, a type Qt's test tables already know, and the test casts it back
// to Start. A new row here needs no other change as long as its drives are the same two.
void ShellTest::diskCommandsEnabledAfterANormalStart_data()
{
    QTest::addColumn<int>("start");
    QTest::newRow("device back-end") << int(Start::Device);
    QTest::newRow("BIOS back-end") << int(Start::Bios);
}

// Both back-ends have to end in the same state, so one body serves the two rows. The roots are
// looked up by name first and then counted, and the count of 2 catches an extra or doubled drive
// that the lookups would miss.
void ShellTest::diskCommandsEnabledAfterANormalStart()
{
    QFETCH(int, start);
    Window w(static_cast<Start>(start));
    QCOMPARE(w.messages.texts(), std::vector<std::string>{});
    QCOMPARE(w.program().disk.DiskReady, 1);
    QVERIFY(w.root("Floppy Disk 1"));
    QVERIFY(w.root("Hard Disk 1"));
    QCOMPARE(w.tree().topLevelItemCount(), 2);
    for (int id : kDiskCommands) QVERIFY2(w.frame().menuAction(id)->isEnabled(), qPrintable(QString::number(id)));
    for (int id : kFreeCommands) QVERIFY(w.frame().menuAction(id)->isEnabled());
    for (int id : kDisabledCommands) QVERIFY(!w.frame().menuAction(id)->isEnabled());
}

void ShellTest::titleAfterStartUp()
{
    Window w;
    QCOMPARE(w.frame().windowTitle(),
             QStringLiteral("Quarnel 4.0, for Windows 95/98, Windows NT, Windows 2000"));
    QVERIFY(w.frame().isVisible());
}

// Follows one selected disk through raw mode on and off again. The mark, the program's mode, the
// page reports and the tree's selection are all checked, because a toggle touches the first three
// and has to leave the last alone.
void ShellTest::rawSectorDumpingToggledTwice()
{
    Window w;
    QVERIFY(w.activate());
    QTreeWidgetItem* disk = w.root("Hard Disk 1");
    QVERIFY(disk);
    // The spy is connected before the selection, so the report made by selecting the disk is
    // caught as well. That first report supplies the record which the later ones are compared
    // with.
    QSignalSpy pages(&w.tree(), &app::CLeftView::selectionReported);
    int resetsBefore = w.frame().listView()->resets();
    w.tree().setCurrentItem(disk);  // the user selects the hard disk
    QCOMPARE(pages.count(), 1);
    // The signal carries a pointer to the record behind the tree item. It is kept because the
    // reports after the toggles must hold the same address, which would fail if a toggle listed
    // the drives anew.
    const auto* record = pages.at(0).at(0).value<const DiskItem*>();
    QVERIFY(record && record->kind == HardDisk);
    int resetsPerPage = w.frame().listView()->resets() - resetsBefore;
    QVERIFY(resetsPerPage >= 1);  // the partition-table page was built

    // Drops the report from the selection, so that the count of 2 further down belongs to the two
    // F4 presses alone.
    pages.clear();
    int resetsAfterSelection = w.frame().listView()->resets();
    QAction* raw = w.frame().menuAction(32780);
    QVERIFY(!raw->isChecked());
    QTest::keyClick(&w.frame(), Qt::Key_F4);
    QVERIFY(raw->isChecked());
    QVERIFY(w.program().RawSectorDumping());
    QTest::keyClick(&w.frame(), Qt::Key_F4);
    QVERIFY(!raw->isChecked());
    QVERIFY(!w.program().RawSectorDumping());

    // Each toggle rebuilt the right pane for the same item, nothing else.
    QCOMPARE(pages.count(), 2);
    QCOMPARE(pages.at(0).at(0).value<const DiskItem*>(), record);
    QCOMPARE(pages.at(1).at(0).value<const DiskItem*>(), record);
    // Two rebuilds give at least two resets. The bound is a lower one, which leaves room for a
    // page that resets the list more than once while it is built.
    QVERIFY(w.frame().listView()->resets() - resetsAfterSelection >= 2);
    QCOMPARE(w.tree().currentItem(), disk);
    QVERIFY(disk->isSelected());
}

void ShellTest::keysReachTheirCommands_data()
{
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<int>("withDisks");     // the command reached after a normal start, 0: none
    QTest::addColumn<int>("withoutDisks");  // the same with the disk library missing

    // A bare Qt::Key is wrapped by hand, because a row's value must have exactly the column's
    // type. Combining a modifier with a key, as in the Ctrl rows, already gives a QKeyCombination.
    QTest::newRow("F1 Usage") << QKeyCombination(Qt::Key_F1) << 32782 << 32782;
    QTest::newRow("F2 Backup") << QKeyCombination(Qt::Key_F2) << 32776 << 0;
    QTest::newRow("Ctrl+F2 Restore") << (Qt::CTRL | Qt::Key_F2) << 32777 << 0;
    QTest::newRow("F3 Search") << QKeyCombination(Qt::Key_F3) << 32784 << 32784;
    // The key its label names, which the original table leaves unbound.
    QTest::newRow("Ctrl+F3 Search Files") << (Qt::CTRL | Qt::Key_F3) << 32794 << 0;
    QTest::newRow("F4 Raw Sector Dumping") << QKeyCombination(Qt::Key_F4) << 32780 << 0;
    QTest::newRow("Ctrl+F4 Sector/Cluster Dumping") << (Qt::CTRL | Qt::Key_F4) << 32775 << 0;
    QTest::newRow("F5 Refresh") << QKeyCombination(Qt::Key_F5) << 32774 << 0;
    // Scan Disks and Disk Information act on the tree's selection: with none
    // (as after these starts) they are greyed (test_disk_check_dialogs).
    QTest::newRow("Ctrl+F6 Scan Disks") << (Qt::CTRL | Qt::Key_F6) << 0 << 0;
    QTest::newRow("F9 Disk Copy") << QKeyCombination(Qt::Key_F9) << 32783 << 32783;
    QTest::newRow("Ctrl+G Go to a Sector") << (Qt::CTRL | Qt::Key_G) << 32781 << 0;
    // Keys bound to commands without a handler, or to disabled ones.
    QTest::newRow("F7") << QKeyCombination(Qt::Key_F7) << 0 << 0;
    QTest::newRow("Alt+F7") << (Qt::ALT | Qt::Key_F7) << 0 << 0;
    QTest::newRow("Ctrl+Shift+F7") << (Qt::CTRL | Qt::SHIFT | Qt::Key_F7) << 0 << 0;
    QTest::newRow("Ctrl+Alt+Shift+F7") << (Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_F7) << 0 << 0;
    QTest::newRow("F8") << QKeyCombination(Qt::Key_F8) << 0 << 0;
    QTest::newRow("Ctrl+C") << (Qt::CTRL | Qt::Key_C) << 0 << 0;
    QTest::newRow("Ctrl+V") << (Qt::CTRL | Qt::Key_V) << 0 << 0;
    QTest::newRow("Ctrl+X") << (Qt::CTRL | Qt::Key_X) << 0 << 0;
    QTest::newRow("Ctrl+Z") << (Qt::CTRL | Qt::Key_Z) << 0 << 0;
    QTest::newRow("Alt+Enter") << (Qt::ALT | Qt::Key_Return) << 0 << 0;
    // Shortcut labels of menu items that no accelerator binds.
    QTest::newRow("Ctrl+S label only") << (Qt::CTRL | Qt::Key_S) << 0 << 0;
    QTest::newRow("Alt+F8 label only") << (Qt::ALT | Qt::Key_F8) << 0 << 0;
}

// Each row is run under both starts, with a fresh window for each. For the F2 row the device start
// must record {32776}, and the start without the library must record an empty list, since the
// expected 0 adds nothing to want.
void ShellTest::keysReachTheirCommands()
{
    QFETCH(QKeyCombination, keys);
    QFETCH(int, withDisks);
    QFETCH(int, withoutDisks);
    for (Start start : {Start::Device, Start::BiosLibraryMissing}) {
        Window w(start);
        QVERIFY(w.activate());
        std::vector<int> reached;
        // Record the command and skip its handler, so that no dialog opens.
        w.frame().commandHook = [&](int id) {
            reached.push_back(id);
            return true;
        };
        // Puts the focus in the same place for each case, since whether a Qt shortcut applies can
        // depend on the widget that has the focus.
        w.tree().setFocus();
        QTest::keyClick(&w.frame(), keys.key(), keys.keyboardModifiers());
        int expected = start == Start::Device ? withDisks : withoutDisks;
        std::vector<int> want;
        if (expected) want.push_back(expected);
        // Whole lists are compared, so a key that reached its command twice fails just as one that
        // reached nothing or the wrong command.
        QCOMPARE(reached, want);
    }
}

// Takes a picture of everything the key might disturb, presses it once and compares. The spies and
// counters are set up after the disk is selected, so the page built by that selection is not
// counted against the key.
void ShellTest::altF7ChangesNothing()
{
    Window w;
    QVERIFY(w.activate());
    // These two checks are the premise of the test: the menu names the key and the accelerator
    // table has an entry for it. The silence afterwards is therefore a property of the command's
    // routing and not of a key nobody bound.
    QVERIFY(w.frame().menuAction(32793)->text().endsWith(QStringLiteral("\tAlt+F7")));
    QVERIFY(w.frame().accelerator(Qt::ALT | Qt::Key_F7));
    w.tree().setCurrentItem(w.root("Hard Disk 1"));
    QSignalSpy ran(&w.frame(), &app::CMainFrame::commandRan);
    QSignalSpy pages(&w.tree(), &app::CLeftView::selectionReported);
    int resets = w.frame().listView()->resets();
    int rows = w.frame().listView()->rowCount();
    auto messages = w.messages.texts();

    QTest::keyClick(&w.frame(), Qt::Key_F7, Qt::AltModifier);

    QCOMPARE(ran.count(), 0);
    QCOMPARE(pages.count(), 0);
    QCOMPARE(w.frame().listView()->resets(), resets);
    QCOMPARE(w.frame().listView()->rowCount(), rows);
    QCOMPARE(w.messages.texts(), messages);
    // A dialog left open would show up here as the active modal widget, even if it had changed
    // neither the list nor the messages.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!w.program().RawSectorDumping() && !w.program().SectorClusterDumping());
}

// With two panes the next one and the previous one are the same, so F6 and Shift+F6 must each go
// from tree to list and back. Both keys are pressed from both panes to show that neither direction
// gets stuck.
void ShellTest::f6MovesTheFocusBetweenThePanes()
{
    Window w;
    // The window has to be active first, because hasFocus() is true only for the application's
    // focus widget, and a widget in an inactive window is not that.
    QVERIFY(w.activate());
    w.tree().setFocus();
    QVERIFY(w.tree().hasFocus());
    QTest::keyClick(&w.frame(), Qt::Key_F6);
    QVERIFY(w.frame().listView()->hasFocus());
    QTest::keyClick(&w.frame(), Qt::Key_F6);
    QVERIFY(w.tree().hasFocus());
    QTest::keyClick(&w.frame(), Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(w.frame().listView()->hasFocus());
    QTest::keyClick(&w.frame(), Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(w.tree().hasFocus());
}

void ShellTest::refreshListsTheDrivesAgain()
{
    Window w;
    QVERIFY(w.activate());
    // Selects the floppy on purpose: if refresh left the selection alone, the later check for the
    // hard disk would fail. The spy comes after this line, so the floppy's own page is not in its
    // count.
    w.tree().setCurrentItem(w.root("Floppy Disk 1"));
    QSignalSpy pages(&w.tree(), &app::CLeftView::selectionReported);
    std::size_t handles = w.program().disk.openHandleCount();
    QTest::keyClick(&w.frame(), Qt::Key_F5);
    QStringList roots;
    for (int i = 0; i < w.tree().topLevelItemCount(); ++i) roots << w.tree().topLevelItem(i)->text(0);
    // The list is compared in order and in full, so drives appended a second time, or listed in
    // another order, fail here.
    QCOMPARE(roots, (QStringList{"Floppy Disk 1", "Hard Disk 1"}));
    // The last hard disk is selected, and its page built, once.
    QCOMPARE(w.tree().currentItem(), w.root("Hard Disk 1"));
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).value<const DiskItem*>()->kind, HardDisk);
    QCOMPARE(w.program().disk.HardDiskCount, 1u);
    QCOMPARE(w.program().disk.openHandleCount(), handles);  // reopened, not doubled
}

void ShellTest::toolbarButtonsAndTheirRules()
{
    Window w;
    QToolBar* bar = w.frame().toolBar();
    QStringList seen;
    // Turns the toolbar into a list of words, with a bar for each separator and the object name
    // for each button. The object names are the command numbers as text, so order, grouping and
    // routing are checked in one comparison.
    for (QAction* a : bar->actions()) seen << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
    QCOMPARE(seen, (QStringList{"59411", "|", "32772", "32773", "|", "57664"}));
    const std::pair<int, const char*> tips[] = {
        {59411, "Details"}, {32772, "Previous Sector/Cluster"}, {32773, "Next Sector/Cluster"}, {57664, "About"}};
    for (const auto& [id, tip] : tips) {
        QCOMPARE(w.frame().toolbarAction(id)->toolTip(), QString::fromLatin1(tip));
        QVERIFY(!w.frame().toolbarAction(id)->icon().isNull());
    }
    // Details shows as selected: the list is in report view.
    QVERIFY(w.frame().toolbarAction(59411)->isChecked());
    // Triggering a plain checkable action that is on would switch it off. Details has to stay
    // checked, because the list remains in report view however often the button is pressed.
    w.frame().toolbarAction(59411)->trigger();
    QVERIFY(w.frame().toolbarAction(59411)->isChecked());

    // Previous and Next follow PreviousAllowed and NextAllowed, looked at
    // again while the window is idle.
    QVERIFY(!w.frame().toolbarAction(32772)->isEnabled());
    QVERIFY(!w.frame().toolbarAction(32773)->isEnabled());
    w.program().pages.NextAllowed = true;
    // The flag is set directly in the program, with no signal to the toolbar, so the check has to
    // let the event loop run until the idle update has seen it. A plain QVERIFY here would look
    // too early.
    QTRY_VERIFY(w.frame().toolbarAction(32773)->isEnabled());
    QVERIFY(!w.frame().toolbarAction(32772)->isEnabled());
    // Swaps the two flags, so that one button must come on and the other go off. This shows that
    // the update also disables a button and that the two are not tied together.
    w.program().pages.PreviousAllowed = true;
    w.program().pages.NextAllowed = false;
    QTRY_VERIFY(w.frame().toolbarAction(32772)->isEnabled());
    QTRY_VERIFY(!w.frame().toolbarAction(32773)->isEnabled());
}

// Each toggle is triggered twice and so ends where it began. The widget and its check mark are
// read after each step, because the two could drift apart if only one of them followed the
// command.
void ShellTest::viewTogglesAndTheirCheckMarks()
{
    Window w;
    const std::pair<int, QWidget*> toggles[] = {{59392, w.frame().toolBar()},
                                                {59393, w.frame().statusBar()}};
    for (const auto& [id, widget] : toggles) {
        QAction* item = w.frame().menuAction(id);
        QVERIFY(item->isChecked());
        QVERIFY(widget->isVisible());
        item->trigger();
        QVERIFY(!widget->isVisible());
        QVERIFY(!item->isChecked());
        item->trigger();
        QVERIFY(widget->isVisible());
        QVERIFY(item->isChecked());
    }
    // The mode marks are the program's: a menu shows them as they are when
    // it opens.
    w.program().checks.setChecked(32775, true);
    QMenu* action = w.frame().menuBar()->findChild<QMenu*>(QStringLiteral("Action"));
    QVERIFY(action);
    // Sends the signal a menu gives on opening, without popping the menu up and having to close it
    // again. The mark was set in the program alone, so the menu item can have it only through this
    // refresh.
    emit action->aboutToShow();
    QVERIFY(w.frame().menuAction(32775)->isChecked());
}

// The entries depend on the item: the floppy offers Disk Copy as well as Disk Information, the
// hard disk only the latter, and a click beside all items, passed as nullptr, gives an empty menu.
void ShellTest::treeContextMenuRoutesToTheFrame()
{
    Window w;
    QTreeWidgetItem* floppy = w.root("Floppy Disk 1");
    QTreeWidgetItem* disk = w.root("Hard Disk 1");
    using Entries = std::vector<std::pair<QString, int>>;
    QCOMPARE(w.tree().contextMenuEntries(floppy), (Entries{{"Disk Copy", 32783}, {"Disk Information", 32792}}));
    QCOMPARE(w.tree().contextMenuEntries(disk), (Entries{{"Disk Information", 32792}}));
    QCOMPARE(w.tree().contextMenuEntries(nullptr), Entries{});

    // A right click leaves the selection where it was.
    w.tree().setCurrentItem(disk);
    // visualItemRect answers in the coordinates of the viewport, so the click is sent to the
    // viewport and not to the tree widget around it.
    QRect place = w.tree().visualItemRect(floppy);
    QTest::mouseClick(w.tree().viewport(), Qt::RightButton, {}, place.center());
    QCOMPARE(w.tree().currentItem(), disk);

    // A chosen entry is routed as the frame's command.
    std::vector<int> reached;
    w.frame().commandHook = [&](int id) {
        reached.push_back(id);
        return true;
    };
    emit w.tree().commandRequested(32783);
    QCOMPARE(reached, std::vector<int>{32783});
    // Of the list's entries only Copy has a handler: routed, the rest run nothing.
    auto listEntries = w.frame().listView()->contextMenuEntries();
    QCOMPARE(listEntries.size(), std::size_t(6));
    QCOMPARE(listEntries.back(), (std::pair<QString, int>{"D&oomed Delete", 32804}));
    // Sends all six entries through the same route. The recorded list grows from {32783} to
    // {32783, 32800}, so five of the six were stopped before the hook.
    for (const auto& [text, id] : listEntries) emit w.frame().listView()->commandRequested(id);
    QCOMPARE(reached, (std::vector<int>{32783, 32800}));
}

// The guide must be usable beside the main window, hence a visible top-level window that is not
// modal and has no parent. Having no parent, it is not closed by Qt along with a parent widget,
// which is why the end of the test checks that closing the frame takes it away.
void ShellTest::usageOpensTheGuideInAWindowOfItsOwn()
{
    Window w;
    QVERIFY(w.frame().runCommand(32782));
    app::UsageWindow* guide = w.frame().usageWindow();
    QVERIFY(guide);
    QVERIFY(guide->isVisible());
    QVERIFY(guide->isWindow());
    QCOMPARE(guide->parentWidget(), nullptr);
    QVERIFY(!guide->isModal());
    QCOMPARE(guide->source(), QUrl(QStringLiteral("qrc:/help/usage.html")));
    // The plain text is searched and not the page's source, so markup inside a topic's name cannot
    // hide it. A topic that is missing is printed by QVERIFY2.
    QString text = guide->toPlainText();
    for (const char* topic : {"Raw Sector Dumping", "Sector/Cluster Dumping", "Search Raw Disk",
                              "Undelete", "Backup Critical Areas", "Restore Critical Areas",
                              "Disk Copy", "Go to a Sector", "Write Changes", "--floppy", "--disk",
                              "--backend", "--geometry", "--read-only", "--bad-sectors", "--demo"})
        QVERIFY2(text.contains(QString::fromLatin1(topic)), topic);
    // A second Usage brings the same window up.
    QVERIFY(w.frame().runCommand(32782));
    QCOMPARE(w.frame().usageWindow(), guide);
    // It goes with the main window.
    QPointer<app::UsageWindow> watch(guide);
    w.frame().close();
    QTRY_VERIFY(!watch || !watch->isVisible());
}

void ShellTest::aboutBox()
{
    Window w;
    QString title, version, button;
    bool icon = false;
    // The callback is queued before the command because the About box runs its own event loop and
    // runCommand does not return until it is closed. What the callback reads is kept in locals and
    // compared afterwards.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        if (box->objectName() == QLatin1String("100")) {
            title = box->windowTitle();
            if (auto* l = box->findChild<QLabel*>(QStringLiteral("versionText"))) version = l->text();
            if (auto* l = box->findChild<QLabel*>(QStringLiteral("programIcon")))
                icon = !l->pixmap().isNull();
            auto buttons = box->findChildren<QPushButton*>();
            // The text is taken only when the box has exactly one button. With none or several,
            // button stays empty and the comparison with OK fails.
            if (buttons.size() == 1) button = buttons.front()->text();
        }
        // Clicks the buttons of whatever dialog is open, even one with another object name. An
        // unexpected box is thus closed and the test goes on to fail on the empty title, where it
        // would otherwise wait in the modal loop.
        for (auto* b : box->findChildren<QPushButton*>()) b->click();
    });
    QVERIFY(w.frame().runCommand(57664));
    QCOMPARE(title, QStringLiteral("About Quarnel"));
    QCOMPARE(version, QStringLiteral("Quarnel 4.0"));
    QCOMPARE(button, QStringLiteral("OK"));
    QVERIFY(icon);
}

void ShellTest::exitRunsTheCloseSequence()
{
    Window w;
    w.tree().setCurrentItem(w.root("Hard Disk 1"));
    // Open handles and a filled drive store are confirmed first, so that the zero and the empty
    // stores after the exit show a release and not a start that opened nothing.
    QVERIFY(w.program().disk.openHandleCount() > 0);
    QVERIFY(w.program().disk.driveStore);
    QSignalSpy ran(&w.frame(), &app::CMainFrame::commandRan);
    w.frame().menuAction(57665)->trigger();
    QCOMPARE(ran.count(), 1);
    QVERIFY(!w.frame().isVisible());
    QCOMPARE(w.program().disk.openHandleCount(), std::size_t(0));
    QVERIFY(!w.program().disk.driveStore);
    QVERIFY(!w.program().disk.itemStore);
    // The panes no longer show records that are gone.
    QCOMPARE(w.tree().topLevelItemCount(), 0);
    QCOMPARE(w.frame().listView()->rowCount(), 0);
}

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
