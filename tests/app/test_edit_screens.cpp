// Edits kept in the window over the demo set: a changed byte drawn bold and
// coloured, Undo/Redo and Discard Changes enabled by the edits, the leave
// question on Next, on another tree selection and on closing the window,
// and the byte dialog moving on after two digits and taking a pasted hex
// string. With QUARNEL_SCREENSHOT_DIR set, the steps are saved as pictures
// (run under Xvfb with QT_QPA_PLATFORM=xcb to see the whole screen).
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/demo.h"
#include "imaging/imaging.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "app/CEditBytesDlg.h"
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

// Queues act for the dialog that the caller's next step opens. A modal dialog runs its own event
// loop inside the call that opens it, so the timer has to be set before that call. The act must
// close the dialog, or the opening call doesn't return. It fires once: each expected dialog needs
// its own WhenModal, and with no modal widget up at that moment act is not run.
void WhenModal(std::function<void(QWidget*)> act)
{
    QTimer::singleShot(0, [act] {
        if (QWidget* dialog = QApplication::activeModalWidget()) act(dialog);
    });
}

// The window's own box for the leave question, so that it is drawn as a
// user sees it; every other box is answered by the script.
class LeaveQuestionBox : public ui::ScriptedMessageBox {
public:
    ui::Answer showDetailed(std::string_view text, std::string_view detail, ui::Buttons buttons,
                            ui::Icon icon) override
    {
        // The button set tells the leave question from other boxes; those go to the base class and
        // never block on a real window.
        if (buttons != ui::Buttons::WriteDiscardCancel)
            return ui::ScriptedMessageBox::showDetailed(text, detail, buttons, icon);
        // Counted before the box is shown, so a cancelled question counts too.
        ++leaveQuestions;
        return app::WindowMessageBox::ShowBox(QApplication::activeWindow(), app::ProgramText(text), buttons,
                                              icon, app::ProgramText(detail));
    }
    // A running total over the whole test object, not per test: the tests expect 1, 2 and 3 in
    // turn, then still 3 at the end.
    int leaveQuestions = 0;
};

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one window. Each starts
// from what the one before left: the typed DE stays through undo, redo and three cancelled
// questions until the last test discards it. Moving a slot or running one alone breaks the later
// checks.
class EditScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        DriveTable table;
        const std::optional<Failure> demo = imaging::AttachDemoSet(dir.path().toStdString(), &table);
        QVERIFY2(!demo, demo ? demo->message.c_str() : "");
        // The application keeps working with the address of messages, so messages has to outlive
        // it.
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
        frame().resize(1280, 720);
        frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        shots = qEnvironmentVariable("QUARNEL_SCREENSHOT_DIR");
    }

    void cleanupTestCase() { application.reset(); }

    // Makes the edit the later tests build on, and records fileItem and original for them.
    void typedDigitsMoveOnAndTheChangedBytesAreMarked()
    {
        QVERIFY(frame().runCommand(kCmdSectorClusterDumping));
        fileItem = find(child(root("Floppy Disk 1"), 2), "SECTORS.BIN");
        select(fileItem);
        QCOMPARE(program().pages.PageMode, uint8_t(PageCluster));
        original = cell(0, 1);
        QVERIFY(!frame().commandEnabled(kCmdDiscardChanges));
        QVERIFY(!frame().commandEnabled(kCmdUndo));
        QString place;
        std::array<QString, 5> boxes;
        // The lambda fills place and boxes by reference. That works because doubleClickRow below
        // doesn't return until the dialog is closed. The comparisons wait until then, since a
        // failing QCOMPARE inside the lambda would leave only the lambda.
        WhenModal([&](QWidget* dialog) {
            place = dialog->findChild<QLabel*>("place")->text();
            // Typed as one string: each box takes two digits and hands on.
            for (char c : std::string("DEADBEEF")) QTest::keyClick(dialog->focusWidget(), c);
            // Five boxes are read though eight digits fill four: the fifth shows that the last
            // pair did not run on into it.
            for (int k = 0; k < 5; ++k)
                boxes[static_cast<std::size_t>(k)] = dialog->findChild<QLineEdit*>(QString::number(1000 + k))->text();
            dialogShot(dialog, "edits-01-dialog-typed");
            dialog->findChild<QPushButton*>("1")->click();
        });
        doubleClickRow(0);
        QCOMPARE(boxes[0], QString("DE"));
        QCOMPARE(boxes[1], QString("AD"));
        QCOMPARE(boxes[2], QString("BE"));
        QCOMPARE(boxes[3], QString("EF"));
        QVERIFY(boxes[4] != QString("EF"));
        QVERIFY2(place.startsWith("Offset 00000000, sector "), qPrintable(place));
        QCOMPARE(cell(0, 1), QString("DE"));
        QModelIndex changed = frame().listView()->listModel()->index(0, 1);
        QVERIFY(changed.data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(changed.data(Qt::ForegroundRole).value<QColor>(), QColor(QRgb(app::kChangedByteColour)));
        // Columns 1 to 4 hold the four typed bytes, so column 5 is the first untouched one; an
        // unmarked cell gives no font at all.
        QVERIFY(!frame().listView()->listModel()->index(0, 5).data(Qt::FontRole).isValid());
        QVERIFY(frame().commandEnabled(kCmdDiscardChanges));
        QVERIFY(frame().commandEnabled(kCmdUndo));
        QVERIFY(!frame().commandEnabled(kCmdRedo));
        frame().listView()->selectRow(-1);
        shot("edits-02-marked-changed-bytes");
    }

    // One Ctrl+Z takes back all four bytes, as Discard Changes being disabled right after it
    // shows: one dialog is one undo step. The test ends on a redo so that the next ones still have
    // the edit.
    void undoAndRedoByTheirKeys()
    {
        // Key shortcuts are matched only in the active window, so the keys wait for the
        // activation.
        frame().activateWindow();
        QApplication::setActiveWindow(&frame());
        QVERIFY(QTest::qWaitForWindowActive(&frame()));
        QTest::keyClick(&frame(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(cell(0, 1), original);
        QVERIFY(!frame().commandEnabled(kCmdDiscardChanges));
        QVERIFY(frame().commandEnabled(kCmdRedo));
        QTest::keyClick(&frame(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(cell(0, 1), QString("DE"));
        QTest::keyClick(&frame(), Qt::Key_Z, Qt::ControlModifier);
        // Ctrl+Shift+Z is the second key for redo.
        QTest::keyClick(&frame(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(cell(0, 1), QString("DE"));
    }

    void nextAsksAndCancelStays()
    {
        QString text, detail;
        WhenModal([&](QWidget* box) {
            auto* question = qobject_cast<QMessageBox*>(box);
            QVERIFY(question);
            text = question->text();
            detail = question->informativeText();
            // Taken before the click, which ends the box.
            screenShot(box, "edits-03-leave-question");
            for (QAbstractButton* b : question->buttons())
                if (b->text() == "Cancel" || b->text() == "&Cancel") b->click();
        });
        // The command reports success even when the question is cancelled; that the page stayed
        // shows in PageIndex.
        QVERIFY(frame().runCommand(kCmdNext));
        QCOMPARE(messages.leaveQuestions, 1);
        QCOMPARE(text, QString("Write the changes made to this page to the disk?"));
        QVERIFY2(detail.startsWith("Floppy Disk 1, sector"), qPrintable(detail));
        QVERIFY2(detail.contains("4 bytes changed"), qPrintable(detail));
        QCOMPARE(program().pages.PageIndex, 0u);
        QCOMPARE(cell(0, 1), QString("DE"));
    }

    void anotherSelectionCancelledKeepsTheTreeOnThePage()
    {
        QTreeWidgetItem* other = child(root("Floppy Disk 1"), 0);
        QVERIFY(other);
        WhenModal([](QWidget* box) { clickButton(box, "Cancel"); });
        // A click, as a user changes the selection: the question comes
        // while the press is handled, the release follows it.
        QRect rect = tree().visualItemRect(other);
        QVERIFY(rect.isValid());
        // Returns only after the question, raised during the press, has been answered by the
        // queued lambda.
        QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, rect.center());
        QCoreApplication::processEvents();
        QCOMPARE(messages.leaveQuestions, 2);
        QCOMPARE(tree().selected(), tree().handleOf(fileItem));
        QCOMPARE(program().pages.PageMode, uint8_t(PageCluster));
        QCOMPARE(cell(0, 1), QString("DE"));
    }

    void closingTheWindowCancelledKeepsIt()
    {
        WhenModal([](QWidget* box) { clickButton(box, "Cancel"); });
        // close() gives false when the window refuses the close event.
        QVERIFY(!frame().close());
        QCOMPARE(messages.leaveQuestions, 3);
        QVERIFY(frame().isVisible());
        QVERIFY(PageHasChanges(program()));
    }

    // Pastes from box 1005, the sixth counting from 1000: 11 goes there, 22 into 1006 and 33 into
    // 1007.
    void pastedHexFillsTheBoxes()
    {
        std::array<QString, 4> boxes;
        WhenModal([&](QWidget* dialog) {
            QApplication::clipboard()->setText("11 22 33");
            QLineEdit* fifth = dialog->findChild<QLineEdit*>("1005");
            fifth->setFocus();
            QTest::keyClick(fifth, Qt::Key_V, Qt::ControlModifier);
            for (int k = 0; k < 4; ++k)
                boxes[static_cast<std::size_t>(k)] = dialog->findChild<QLineEdit*>(QString::number(1005 + k))->text();
            dialog->findChild<QPushButton*>("2")->click();
        });
        doubleClickRow(1);
        // Checked only once the dialog is closed, so that a skip leaves no modal box behind.
        if (QApplication::clipboard()->text() != "11 22 33") QSKIP("no clipboard on this platform");
        QCOMPARE(boxes[0], QString("11"));
        QCOMPARE(boxes[1], QString("22"));
        QCOMPARE(boxes[2], QString("33"));
    }

    void discardChangesReadsThePageAgain()
    {
        QVERIFY(frame().runCommand(kCmdDiscardChanges));
        QCOMPARE(cell(0, 1), original);
        QVERIFY(!frame().commandEnabled(kCmdDiscardChanges));
        QVERIFY(!frame().listView()->listModel()->index(0, 1).data(Qt::FontRole).isValid());
        // Nothing left to ask about.
        QVERIFY(frame().runCommand(kCmdNext));
        QCOMPARE(program().pages.PageIndex, 1u);
        // Still 3: neither the discard nor Next asked anything.
        QCOMPARE(messages.leaveQuestions, 3);
    }

private:
    // Compares without the '&' of the shortcut letter, so "&Cancel" matches "Cancel". text()
    // returns a copy, and the button keeps its own.
    static void clickButton(QWidget* box, const QString& text)
    {
        for (QPushButton* b : box->findChildren<QPushButton*>())
            if (b->text().remove('&') == text) b->click();
    }
    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }

    QTreeWidgetItem* root(const QString& text) { return apptest::Root(tree(), text); }
    QTreeWidgetItem* child(QTreeWidgetItem* item, int k) { return apptest::Child(item, k); }
    QTreeWidgetItem* find(QTreeWidgetItem* item, const QString& text) { return apptest::Find(item, text); }
    void select(QTreeWidgetItem* item) { apptest::Select(tree(), item); }
    // Opens the byte dialog on a row by its first byte's cell, and returns once that dialog is
    // closed; call WhenModal first.
    void doubleClickRow(int row)
    {
        app::COskanView* view = frame().listView();
        QRect rect = view->visualRect(view->listModel()->index(row, 1));
        QVERIFY(rect.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QString cell(int r, int c) { return frame().listView()->listModel()->index(r, c).data().toString(); }
    void shot(const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        frame().grab().save(shots + "/" + name + ".png");
    }
    // The dialog is a window of its own, which a grab of the frame would not contain.
    void dialogShot(QWidget* dialog, const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        dialog->grab().save(shots + "/" + name + ".png");
    }
    // The whole screen where there is one (Xvfb), and the box itself.
    void screenShot(QWidget* box, const char* name)
    {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        // Gives the window system time to put the box on the screen before the screen itself is
        // copied.
        QTest::qWait(200);
        box->grab().save(shots + "/" + name + "-box.png");
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(shots + "/" + name + ".png");
    }

    QTemporaryDir dir;
    LeaveQuestionBox messages;
    // Declared after dir and messages, so it is destroyed before them even if cleanupTestCase has
    // not reset it.
    std::unique_ptr<app::COskanApp> application;
    QString shots;
    QString original;
    // Owned by the tree widget; set by the first test and compared after the cancelled selection.
    QTreeWidgetItem* fileItem = nullptr;
};

// Supplies main() with a QApplication. The .moc is included below because the Q_OBJECT class is
// defined in a source file, not a header.
QTEST_MAIN(EditScreensTest)
#include "test_edit_screens.moc"
