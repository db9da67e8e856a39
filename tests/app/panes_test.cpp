// The two panes as the core sees them through the port: the tree's items,
// names on demand and expansion once per item; the list's rows, cells asked
// for only when drawn, columns, selection, and calls from a worker thread.
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

#include "app/CLeftView.h"
#include "app/COskanView.h"
#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

using namespace quarnel;
using quarnel::app::CLeftView;
using quarnel::app::COskanView;

namespace {

// A program over a real tree pane and a memory list, or the other way round.
struct TreeRig {
    // The order of the members matters: program is built last because its Port takes the addresses
    // of tree and of parts of memory, and it is destroyed first, while those are still alive.
    ui::MemoryPort memory;
    CLeftView tree;
    Program program{ui::Port{&memory.messages, &memory.status, &tree, &memory.list}, DriveTable{}};
    // The expanders set by the tests receive a Program&, and selections reach program.pages, so
    // the pane has to know its program before a test touches it.
    TreeRig() { tree.attach(&program); }
};

// The mirror of TreeRig: here the list is the real widget and the tree is the one kept in memory.
// The same rule holds for the order of the members.
struct ListRig {
    ui::MemoryPort memory;
    COskanView list;
    Program program{ui::Port{&memory.messages, &memory.status, &memory.tree, &list}, DriveTable{}};
    ListRig()
    {
        list.attach(&program);
        // Comes after attach, so the list already has its program when it sets itself up.
        list.OnInitialUpdate();
    }
};

// The record borrows the characters of name, which treeLabelsAndNamesOnDemand relies on when it
// changes them afterwards. The caller must keep them alive as long as the record is in use; the
// string literals passed by the other tests always are.
DiskItem entryRecord(const char* name, uint16_t attributes)
{
    DiskItem d;
    d.kind = DirEntry;
    d.name = name;
    d.attributes = attributes;
    return d;
}

}  // namespace

// No widget is shared between the tests: each one that needs a pane builds its own rig on the
// stack, so a test can be added, moved or run alone without upsetting the others.
class PanesTest : public QObject {
    Q_OBJECT
private slots:
    void treeLabelsAndNamesOnDemand();
    void diskTextMatchesTheCoreForEveryByte();
    void expansionRunsOncePerItem();
    void refusedExpansionStaysClosedAndMayBeRetried();
    void emptyExpansionLosesItsButton();
    void manyChildrenInOneExpansion();
    void handlesFromBeforeDeleteAllAreIgnored();
    void selectionIsReportedToThePages();
    void listModelPassesTheModelTester();
    void cellsAreAskedForOnlyWhenDrawn();
    void textRowsColumnsAndSelection();
    void doubleClickAnywhereEditsTheFocusedRow();
    void workerThreadCallsWaitForTheWindow();
};

void PanesTest::treeLabelsAndNamesOnDemand()
{
    TreeRig rig;
    DiskItem drive;
    drive.kind = BootRecord;
    ui::TreeItem root = rig.tree.insertItem(ui::kNoTreeItem, "Floppy Disk 1", false, &drive, true);
    // Kept in a named string rather than a literal so that the test can change the characters
    // behind the record's back further down.
    std::string name = "README  .TXT";
    DiskItem file = entryRecord(name.c_str(), 0x20);
    // Holds one byte above ASCII and one control byte. The tree is expected to show E9 as é and 01
    // as a middle dot.
    DiskItem dir = entryRecord("A long directory name \xE9\x01", 0x10);
    // With the third argument true the text comes from the record and the label is left unused;
    // "ignored" turning up in the tree would mean the flag was not honoured. The last argument
    // asks for the expand button.
    ui::TreeItem f = rig.tree.insertItem(root, "ignored", true, &file, false);
    ui::TreeItem d = rig.tree.insertItem(root, "ignored", true, &dir, true);

    QTreeWidgetItem* rootItem = rig.tree.widgetItem(root);
    QCOMPARE(rootItem->text(0), QStringLiteral("Floppy Disk 1"));
    QCOMPARE(rootItem->childCount(), 2);
    QCOMPARE(rig.tree.widgetItem(f)->text(0), QStringLiteral("README  .TXT"));
    QCOMPARE(rig.tree.widgetItem(d)->text(0),
             QString::fromUtf8("A long directory name \u00E9\u00B7"));
    // The text is the record's, whenever it is drawn.
    name = "RENAMED .TXT";
    // Both names are 12 characters long, so the new one fits the string's existing storage and the
    // record still points at valid text. A tree that had copied the name on insertion would still
    // answer README here.
    QCOMPARE(rig.tree.widgetItem(f)->text(0), QStringLiteral("RENAMED .TXT"));
    // Expand buttons as asked.
    QCOMPARE(rootItem->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    QCOMPARE(rig.tree.widgetItem(f)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    QCOMPARE(rig.tree.widgetItem(d)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // The very pointer that was passed in comes back, not a copy, so the caller's records must
    // outlive their items.
    QCOMPARE(rig.tree.itemData(f), &file);
}

void PanesTest::diskTextMatchesTheCoreForEveryByte()
{
    // The panes draw disk bytes exactly as quarnel-cli prints them.
    for (int b = 0; b < 256; ++b) {
        // Built with a count so that byte 0 gives a string of length one; taken from a C string it
        // would be empty and the case would test nothing.
        std::string byte(1, static_cast<char>(b));
        QCOMPARE(app::DiskText(byte), QString::fromStdString(DiskTextToUtf8(byte)));
    }
}

void PanesTest::expansionRunsOncePerItem()
{
    TreeRig rig;
    DiskItem drive, children[3];
    ui::TreeItem root = rig.tree.insertItem(ui::kNoTreeItem, "Hard Disk 1", false, &drive, true);
    int calls = 0;
    // Takes the place of reading the disk. It adds the children under the item being opened and
    // returns true to let it open; just the third child, i == 2, gets an expand button. The
    // records live outside the lambda because the items keep pointing at them.
    rig.tree.expander = [&](Program&, ui::TreeItem item) {
        ++calls;
        const char* labels[] = {"FAT 1", "FAT 2", "Root Directory"};
        for (int i = 0; i < 3; ++i) rig.tree.insertItem(item, labels[i], false, &children[i], i == 2);
        return true;
    };
    QTreeWidgetItem* item = rig.tree.widgetItem(root);
    // The expander runs inside this call, which is why calls and the children can be checked next
    // without running the event loop.
    rig.tree.expandItem(item);
    QCOMPARE(calls, 1);
    QVERIFY(item->isExpanded());
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    QCOMPARE(texts, (QStringList{"FAT 1", "FAT 2", "Root Directory"}));
    rig.tree.collapseItem(item);
    rig.tree.expandItem(item);
    QCOMPARE(calls, 1);  // shown again without reading the disk
    QCOMPARE(item->childCount(), 3);
}

void PanesTest::refusedExpansionStaysClosedAndMayBeRetried()
{
    TreeRig rig;
    DiskItem drive;
    ui::TreeItem root = rig.tree.insertItem(ui::kNoTreeItem, "Floppy Disk 1", false, &drive, true);
    int calls = 0;
    bool allow = false;
    DiskItem child;
    // The answer follows allow, which is captured by reference: false adds no child and refuses,
    // and after the flag is turned the same lambda adds one child and accepts.
    rig.tree.expander = [&](Program&, ui::TreeItem item) {
        ++calls;
        if (allow) rig.tree.insertItem(item, "FAT 1", false, &child, false);
        return allow;
    };
    QTreeWidgetItem* item = rig.tree.widgetItem(root);
    rig.tree.expandItem(item);
    QCOMPARE(calls, 1);
    QVERIFY(!item->isExpanded());
    // The button has to survive a refusal, or the user would have nothing left to click for
    // another try.
    QCOMPARE(item->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    allow = true;
    // A refusal must not count as the item's one expansion. The expander is asked again, which
    // makes calls 2, and this time the child appears.
    rig.tree.expandItem(item);
    QCOMPARE(calls, 2);
    QVERIFY(item->isExpanded());
    QCOMPARE(item->childCount(), 1);
}

void PanesTest::emptyExpansionLosesItsButton()
{
    TreeRig rig;
    DiskItem dir = entryRecord("EMPTY      ", 0x10);
    ui::TreeItem root = rig.tree.insertItem(ui::kNoTreeItem, "", true, &dir, true);
    int calls = 0;
    rig.tree.expander = [&](Program&, ui::TreeItem) {
        ++calls;
        return true;
    };
    QTreeWidgetItem* item = rig.tree.widgetItem(root);
    // There is no child yet; the model says yes because the item was inserted with its button
    // shown. This is the state the expansion below has to correct.
    QVERIFY(rig.tree.model()->hasChildren(rig.tree.indexFromItem(item)));
    rig.tree.expandItem(item);
    QCOMPARE(calls, 1);
    // The expander returned true but added nothing, so the item now counts as childless and the
    // view draws no button for it.
    QVERIFY(!rig.tree.model()->hasChildren(rig.tree.indexFromItem(item)));
}

void PanesTest::manyChildrenInOneExpansion()
{
    // A directory of tens of thousands of entries lists in one pass.
    TreeRig rig;
    constexpr int kEntries = 50000;
    // Filled to its full size at once and never grown, so the addresses handed to the tree stay
    // valid.
    std::vector<DiskItem> records(kEntries, entryRecord("FILE    .DAT", 0x20));
    DiskItem dir = entryRecord("BIG        ", 0x10);
    ui::TreeItem root = rig.tree.insertItem(ui::kNoTreeItem, "", true, &dir, true);
    rig.tree.expander = [&](Program&, ui::TreeItem item) {
        // The reference is needed: &r must be the address of the element in records, not of a loop
        // copy that is gone after each round.
        for (auto& r : records) rig.tree.insertItem(item, "", true, &r, false);
        return true;
    };
    rig.tree.resize(300, 400);
    // Shown before the clock starts, so that the time includes the layout and painting done for a
    // visible tree, which processEvents below carries out.
    rig.tree.show();
    QElapsedTimer clock;
    clock.start();
    rig.tree.expandItem(rig.tree.widgetItem(root));
    QCoreApplication::processEvents();
    qint64 ms = clock.elapsed();
    qInfo("expanding %d entries took %lld ms", kEntries, ms);
    QCOMPARE(rig.tree.widgetItem(root)->childCount(), kEntries);
    // A generous limit, 5000 ms for 50000 entries or 0.1 ms each, meant to catch a cost per
    // insertion that grows with the number of children rather than to measure speed.
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
}

void PanesTest::handlesFromBeforeDeleteAllAreIgnored()
{
    TreeRig rig;
    DiskItem a, b;
    ui::TreeItem old = rig.tree.insertItem(ui::kNoTreeItem, "Hard Disk 1", false, &a, true);
    rig.tree.deleteAll();
    QCOMPARE(rig.tree.topLevelItemCount(), 0);
    ui::TreeItem fresh = rig.tree.insertItem(ui::kNoTreeItem, "Hard Disk 1", false, &b, true);
    // The same label at the same place must still give a new handle. If handles were reused, one
    // kept from before deleteAll would silently mean the new item.
    QVERIFY(fresh != old);
    QCOMPARE(rig.tree.itemData(old), nullptr);
    // An unknown parent refuses the insertion; the item must not end up at the top level instead.
    QCOMPARE(rig.tree.insertItem(old, "FAT 1", false, &a, false), ui::kNoTreeItem);
    rig.tree.select(old);
    // Selecting a dead handle leaves nothing selected, and a live one selected afterwards works as
    // usual.
    QCOMPARE(rig.tree.selected(), ui::kNoTreeItem);
    rig.tree.select(fresh);
    QCOMPARE(rig.tree.selected(), fresh);
}

void PanesTest::selectionIsReportedToThePages()
{
    TreeRig rig;
    DiskItem a, b;
    a.kind = b.kind = ItemKind{42};  // no page of its own: the dispatch builds nothing
    ui::TreeItem first = rig.tree.insertItem(ui::kNoTreeItem, "one", false, &a, false);
    ui::TreeItem second = rig.tree.insertItem(ui::kNoTreeItem, "two", false, &b, false);
    QSignalSpy spy(&rig.tree, &CLeftView::selectionReported);
    // The focus puts the view's current item on the first item; that selects
    // nothing and builds no page.
    rig.tree.resize(200, 200);
    rig.tree.show();
    // Keyboard focus goes to an active window, so without this wait the focus step below might
    // happen too late or not at all.
    QVERIFY(QTest::qWaitForWindowActive(&rig.tree));
    rig.tree.setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(rig.tree.selected(), ui::kNoTreeItem);
    rig.tree.select(first);
    rig.tree.select(second);
    rig.tree.select(second);  // no change, no report
    QCOMPARE(spy.count(), 2);
    // Argument 0 of the second report is the address of the selected record, which tells b from a
    // although their contents are alike.
    QCOMPARE(spy.at(1).at(0).value<const DiskItem*>(), &b);
    // Both records have kind 42, so this shows that a selection reached the pages, while the
    // pointer compared above shows which one it was.
    QCOMPARE(rig.program.pages.PageItem.kind, ItemKind{42});
    // Cleared and restored under SuppressSelection: the pages hear nothing.
    rig.program.pages.SuppressSelection = true;
    // The pane itself does change, as selected() confirms; it is the report that is held back, so
    // the count stays at 2.
    rig.tree.select(ui::kNoTreeItem);
    QCOMPARE(rig.tree.selected(), ui::kNoTreeItem);
    rig.program.pages.SuppressSelection = false;
    QCOMPARE(spy.count(), 2);
    // Ctrl+click on the selected item keeps it selected, as a tree does.
    rig.tree.select(first);
    // In Qt's single-selection mode Ctrl+click on a selected item deselects it, so the pane has to
    // override that. The item's rectangle is in viewport coordinates, hence the click goes to the
    // viewport.
    QTest::mouseClick(rig.tree.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      rig.tree.visualItemRect(rig.tree.widgetItem(first)).center());
    QCOMPARE(rig.tree.selected(), first);
}

void PanesTest::listModelPassesTheModelTester()
{
    ListRig rig;
    app::COskanListModel* model = rig.list.listModel();
    model->cellText = [](uint32_t d, int c) { return std::to_string(d) + ":" + std::to_string(c); };
    // Created while the model is still empty, so the tester follows each change from there:
    // columns and rows added, a refresh, a clear and a second, narrower page. It checks on the
    // model's signals, and its failures fail this test.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rig.list.addColumn("Offset", 80);
    rig.list.addColumn("00", 30);
    rig.list.addDataRows({0, 1, 2, 3});
    rig.list.addTextRow({"Boot Indicator", "80"});
    // Four data rows and one text row make rows 0 to 4, so the range runs past the end on purpose.
    rig.list.refreshRows(0, 10);
    rig.list.clear();
    rig.list.addColumn("MS-DOS Name", 100);
    rig.list.addDataRows({7});
}

void PanesTest::cellsAreAskedForOnlyWhenDrawn()
{
    ListRig rig;
    std::atomic<uint64_t> asked{0};
    // Counts each request for a cell. Row data equals the row number here, so column 0 can be
    // checked for any row later.
    rig.list.listModel()->cellText = [&](uint32_t rowData, int column) {
        ++asked;
        return column == 0 ? std::to_string(rowData) : std::string("A\x01");
    };
    rig.list.addColumn("Offset", 80);
    for (int c = 1; c <= 16; ++c) rig.list.addColumn("", 26);
    std::vector<uint32_t> rows(1000000);
    for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
    QElapsedTimer clock;
    clock.start();
    rig.list.addDataRows(rows);
    qInfo("adding %zu rows took %lld ms", rows.size(), clock.elapsed());
    // Adding a million rows must not produce a single cell text; they are made when the view
    // paints.
    QCOMPARE(asked.load(), uint64_t(0));
    QCOMPARE(rig.list.rowCount(), 1000000);

    rig.list.resize(600, 300);
    rig.list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.list));
    // Painting happens in the event loop, so the first request may come a little after the window
    // is exposed.
    QTRY_VERIFY(asked.load() > 0);
    // Only what is on screen, a few times over at most.
    QVERIFY2(asked.load() < 17u * 100u, qPrintable(QString::number(asked.load())));
    QCOMPARE(rig.list.listModel()->index(123456, 0).data().toString(), QStringLiteral("123456"));
    // The 01 byte returned by cellText arrives as a middle dot: the model converts disk bytes to
    // display text itself.
    QCOMPARE(rig.list.listModel()->index(5, 3).data().toString(), QString::fromUtf8("A\u00B7"));
}

void PanesTest::textRowsColumnsAndSelection()
{
    ListRig rig;
    int asked = 0;
    rig.list.listModel()->cellText = [&](uint32_t, int) {
        ++asked;
        return std::string();
    };
    rig.list.addColumn("Name", 150);
    rig.list.addColumn("Value", 90);
    rig.list.addTextRow({"Boot Indicator", "80"});
    rig.list.addTextRow({"System ID", "06"});
    rig.list.addTextRow({"only one cell"});
    app::COskanListModel* m = rig.list.listModel();
    QCOMPARE(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Name"));
    QCOMPARE(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Value"));
    // The pages' widths, grown by the list font's scale.
    QCOMPARE(rig.list.columnWidth(0), rig.list.scaledWidth(150));
    QCOMPARE(rig.list.columnWidth(1), rig.list.scaledWidth(90));
    QCOMPARE(rig.list.scaledWidth(150), qRound(150 * rig.list.columnScale()));
    QCOMPARE(m->index(1, 1).data().toString(), QStringLiteral("06"));
    // A text row may have fewer cells than there are columns; the missing ones read as empty.
    QCOMPARE(m->index(2, 1).data().toString(), QString());
    // Text rows carry their own cells, so cellText was not called for them, not even for the
    // missing cell.
    QCOMPARE(asked, 0);

    // Whole rows are selected; the selection is what the core reads back.
    QCOMPARE(rig.list.selectionBehavior(), QAbstractItemView::SelectRows);
    rig.list.selectRow(1);
    QCOMPARE(rig.list.selectedRows(), std::vector<int>{1});
    QCOMPARE(rig.list.currentIndex().row(), 1);
    // A row of -1 clears the selection.
    rig.list.selectRow(-1);
    QCOMPARE(rig.list.selectedRows(), std::vector<int>{});
    rig.list.selectRow(99);  // no such row
    QCOMPARE(rig.list.selectedRows(), std::vector<int>{});

    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    rig.list.refreshRows(0, 31);  // clipped to the rows there are
    QCOMPARE(changed.count(), 1);
    // Argument 1 is the bottom right index of the change. The range 0 to 31 was cut to the last of
    // the three rows, row 2, and sent as one signal rather than one per row.
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 2);

    int resets = rig.list.resets();
    rig.list.clear();
    QCOMPARE(rig.list.resets(), resets + 1);
    QCOMPARE(rig.list.rowCount(), 0);
    // Clearing drops the columns as well, so the next page starts by adding its own.
    QCOMPARE(m->columnCount(), 0);
}

void PanesTest::doubleClickAnywhereEditsTheFocusedRow()
{
    ListRig rig;
    rig.list.resize(400, 400);
    rig.list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.list));
    // The page is built after the pane is on screen, as a tree selection
    // builds it: no row has the focus yet.
    rig.list.addColumn("Offset", 80);
    rig.list.addColumn("00", 30);
    rig.list.addDataRows({0, 1, 2, 3, 4});
    QCoreApplication::processEvents();
    app::COskanListModel* m = rig.list.listModel();
    // Positions are read after the events are processed, so that the view has laid out the new
    // rows.
    QPoint onRow2 = rig.list.visualRect(m->index(2, 1)).center();
    QPoint belowLast(20, rig.list.visualRect(m->index(4, 0)).bottom() + 40);
    QVERIFY(!rig.list.indexAt(belowLast).isValid());
    // Together with the check above this proves that the point is on empty viewport; otherwise the
    // steps below would click on a row or outside the widget.
    QVERIFY(rig.list.viewport()->rect().contains(belowLast));

    QSignalSpy edits(&rig.list, &COskanView::rowActivated);
    // The steps depend on their order. The first needs a list in which no row was clicked yet and
    // expects -1; the second focuses row 2; the third clicks on empty space and must still edit
    // row 2.
    struct Step {
        const char* what;
        QPoint at;
        Qt::MouseButton button;
        int row;  // the row edited; -2: no edit
    } steps[] = {
        {"below the rows, no row focused", belowLast, Qt::LeftButton, -1},
        {"on row 2", onRow2, Qt::LeftButton, 2},
        {"below the rows after row 2", belowLast, Qt::LeftButton, 2},
        {"right button", onRow2, Qt::RightButton, -2},
    };
    for (const Step& step : steps) {
        edits.clear();
        // The single click comes first, as under a user's hand, so a click on a row has moved the
        // focus by the time of the double click.
        QTest::mouseClick(rig.list.viewport(), step.button, {}, step.at);
        QTest::mouseDClick(rig.list.viewport(), step.button, {}, step.at);
        // -2 is needed as a mark of its own because -1 is a value the signal really carries, when
        // no row has the focus.
        if (step.row == -2) {
            QVERIFY2(edits.isEmpty(), step.what);
            continue;
        }
        QVERIFY2(edits.count() == 1, step.what);
        QVERIFY2(edits.at(0).at(0).toInt() == step.row, step.what);
    }
}

void PanesTest::workerThreadCallsWaitForTheWindow()
{
    // The raw search's worker refreshes and selects rows of the list pane.
    ListRig rig;
    rig.list.addColumn("Offset", 80);
    rig.list.addDataRows(std::vector<uint32_t>(32));
    std::atomic<bool> done{false};
    std::vector<int> seen;
    int rows = 0;
    std::thread worker([&] {
        rig.list.refreshRows(0, 31);
        rig.list.selectRow(7);
        // Read on the worker straight after selectRow, so the selection must have taken effect
        // before that call returned.
        seen = rig.list.selectedRows();
        rig.list.addTextRow({"x"});
        rows = rig.list.rowCount();
        done = true;
    });
    // Waits by running the event loop, which the worker's calls need in order to finish. Joining
    // first would block this thread and leave both waiting for each other.
    QTRY_VERIFY(done.load());
    worker.join();
    QCOMPARE(seen, std::vector<int>{7});
    // The 32 data rows and the text row the worker added.
    QCOMPARE(rows, 33);
}

// Provides the QApplication that widgets need and runs the private slots in the order they are
// declared.
QTEST_MAIN(PanesTest)
#include "panes_test.moc"
