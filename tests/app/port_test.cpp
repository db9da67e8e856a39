// The window's message box and status bar, used as the core uses them: from
// the user-interface thread and from a worker thread.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "app/window_port.h"
#include "ui/memory_port.h"

using namespace quarnel;
using quarnel::app::WindowMessageBox;
using quarnel::app::WindowStatusBar;

// Lets the function type travel through the test table's columns and QFETCH. The macro has to
// stand outside any namespace, so the type is written out here; Ask below is an alias of the same
// type.
Q_DECLARE_METATYPE(std::function<quarnel::ui::Answer(quarnel::ui::MessageBox&)>)

namespace {

using Ask = std::function<ui::Answer(ui::MessageBox&)>;

// What the box on screen looked like.
struct Seen {
    // Copies, because the box closes once it is answered and the test compares these values
    // afterwards.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Stays NoButton if the box has no default, which the comparison in the test then reports.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Watches for a message box from inside whatever event loop runs (the box's
// own, once it is open), reads it and presses `press`.
class BoxAnswerer {
public:
    // Must be created on the window's thread, since the timer fires in the event loop of the
    // thread that made it. seen is borrowed and has to outlive this object.
    BoxAnswerer(QMessageBox::StandardButton press, Seen* seen) : press_(press), seen_(seen)
    {
        timer_.setInterval(10);
        // The lambda may use this freely: the timer is a member, so the connection ends with the
        // object.
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    bool answered() const { return answered_; }

private:
    void look()
    {
        // Null while no modal widget is open or when it is not a message box; the next tick, 10 ms
        // later, looks again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || answered_) return;
        seen_->title = box->windowTitle();
        seen_->text = box->text();
        seen_->icon = box->icon();
        seen_->buttons = box->standardButtons();
        if (auto* d = box->defaultButton()) seen_->defaultButton = box->standardButton(d);
        QAbstractButton* b = box->button(press_);
        if (!b) b = box->buttons().value(0);  // a box without the button: do not hang
        // Worked out before the click, which closes the box. If the wanted button was missing,
        // answered_ stays false and the test fails on it instead of hanging.
        answered_ = box->button(press_) != nullptr;
        // Stopped before the click, so that no further tick looks at a box that is closing.
        timer_.stop();
        if (b) b->click();
    }
    QMessageBox::StandardButton press_;
    Seen* seen_;
    QTimer timer_;
    bool answered_ = false;
};

}  // namespace

class PortTest : public QObject {
    Q_OBJECT
private slots:
    void messageBoxFromAWorker_data();
    void messageBoxFromAWorker();
    void messageBoxOnTheWindowThread();
    void statusPartsAndTheirWidths();
    void workerStatusTextsAreCoalesced();
};

void PortTest::messageBoxFromAWorker_data()
{
    using B = QMessageBox::StandardButton;
    // The enumerations are passed as int in the columns below, so the function type is the one
    // type here that needs a declaration of its own.
    QTest::addColumn<Ask>("ask");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press");
    QTest::addColumn<int>("answer");

    QTest::newRow("a failure: OK, exclamation")
        << Ask([](ui::MessageBox& m) {
               // Tell gives no answer to pass on, so the lambda supplies Ok. The row is about the
               // box's text, icon and button.
               ui::Tell(m, "Fatal Error!  Not able to allocate a Buffer!");
               return ui::Answer::Ok;
           })
        << "Fatal Error!  Not able to allocate a Buffer!" << int(QMessageBox::Warning) << int(B::Ok)
        << int(B::Ok) << int(ui::Answer::Ok);
    QTest::newRow("write question: Yes/No, question icon, Yes")
        << Ask([](ui::MessageBox& m) {
               return ui::AskYesNo(m, "Are you sure to write to disk?") ? ui::Answer::Yes : ui::Answer::No;
           })
        << "Are you sure to write to disk?" << int(QMessageBox::Question) << int(B::Yes | B::No)
        << int(B::Yes) << int(ui::Answer::Yes);
    QTest::newRow("stop question answered No")
        << Ask([](ui::MessageBox& m) {
               return ui::AskYesNo(m, "Stop Operation?") ? ui::Answer::Yes : ui::Answer::No;
           })
        << "Stop Operation?" << int(QMessageBox::Question) << int(B::Yes | B::No) << int(B::No)
        << int(ui::Answer::No);
    QTest::newRow("copy question")
        << Ask([](ui::MessageBox& m) {
               return ui::AskYesNo(m, "Copy over!  Write to another disk?") ? ui::Answer::Yes
                                                                           : ui::Answer::No;
           })
        << "Copy over!  Write to another disk?" << int(QMessageBox::Question)
        << int(B::Yes | B::No) << int(B::Yes) << int(ui::Answer::Yes);
    // Goes through the same AskYesNo as the three rows above, yet expects the exclamation icon:
    // the question icon depends on the text asked, not on the Yes/No buttons.
    QTest::newRow("another Yes/No question: exclamation")
        << Ask([](ui::MessageBox& m) {
               return ui::AskYesNo(m, "Insert the target disk") ? ui::Answer::Yes : ui::Answer::No;
           })
        << "Insert the target disk" << int(QMessageBox::Warning) << int(B::Yes | B::No)
        << int(B::Yes) << int(ui::Answer::Yes);
    // Calls show directly, with buttons and icon given by the caller, so that an answer other than
    // Yes or No can come back.
    QTest::newRow("disk failure: Abort/Retry/Ignore")
        << Ask([](ui::MessageBox& m) {
               return m.show("Disk failure during read operation!!", ui::Buttons::AbortRetryIgnore,
                             ui::Icon::Exclamation);
           })
        << "Disk failure during read operation!!" << int(QMessageBox::Warning)
        << int(B::Abort | B::Retry | B::Ignore) << int(B::Retry) << int(ui::Answer::Retry);
    QTest::newRow("Yes/No/Cancel answered Cancel")
        << Ask([](ui::MessageBox& m) {
               return m.show("Save?", ui::Buttons::YesNoCancel, ui::Icon::Exclamation);
           })
        << "Save?" << int(QMessageBox::Warning) << int(B::Yes | B::No | B::Cancel)
        << int(B::Cancel) << int(ui::Answer::Cancel);
    QTest::newRow("OK/Cancel answered OK")
        << Ask([](ui::MessageBox& m) {
               return m.show("Insert a disk", ui::Buttons::OkCancel, ui::Icon::Exclamation);
           })
        << "Insert a disk" << int(QMessageBox::Warning) << int(B::Ok | B::Cancel) << int(B::Ok)
        << int(ui::Answer::Ok);
    // QMessageBox guesses the text format by default and would draw this in bold without the tags.
    QTest::newRow("text that looks like markup stays text")
        << Ask([](ui::MessageBox& m) {
               ui::Tell(m, "<b>not bold</b>");
               return ui::Answer::Ok;
           })
        << "<b>not bold</b>" << int(QMessageBox::Warning) << int(B::Ok) << int(B::Ok)
        << int(ui::Answer::Ok);
}

void PortTest::messageBoxFromAWorker()
{
    QFETCH(Ask, ask);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(int, answer);

    QMainWindow owner;
    owner.show();
    WindowMessageBox box(&owner);
    std::atomic<bool> returned{false};
    // A plain variable is enough: the worker writes it before it sets returned, and it is read
    // after the join.
    ui::Answer got = ui::Answer::Ok;
    std::thread worker([&] {
        got = ask(box);
        returned = true;
    });
    Seen seen;
    BoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(press), &seen);
    // Runs the event loop, in which both the box asked for by the worker and the answerer's timer
    // get their turn. A plain join here would keep the box from opening.
    QTRY_VERIFY(returned.load());
    worker.join();
    QVERIFY(answerer.answered());
    QCOMPARE(seen.title, QStringLiteral("Quarnel"));
    QCOMPARE(seen.text, text);
    QCOMPARE(int(seen.icon), icon);
    // Compares the complete set, so a button too many fails just as a missing one does.
    QCOMPARE(int(seen.buttons), buttons);
    // The first button is the default, as on the boxes the program copies.
    QCOMPARE(int(seen.defaultButton),
             int(buttons & QMessageBox::Ok      ? QMessageBox::Ok
                 : buttons & QMessageBox::Yes   ? QMessageBox::Yes
                                                : QMessageBox::Abort));
    QCOMPARE(int(got), answer);
}

void PortTest::messageBoxOnTheWindowThread()
{
    QMainWindow owner;
    owner.show();
    WindowMessageBox box(&owner);
    Seen seen;
    // Has to exist before the question is asked: AskYesNo does not return until the box is
    // answered, and the timer fires inside the box's own event loop.
    BoxAnswerer answerer(QMessageBox::No, &seen);
    QCOMPARE(ui::AskYesNo(box, "Stop Operation?"), false);
    QVERIFY(answerer.answered());
    QCOMPARE(int(seen.icon), int(QMessageBox::Question));
}

void PortTest::statusPartsAndTheirWidths()
{
    QMainWindow window;
    window.setStatusBar(new QStatusBar(&window));
    // Declared after the window, so it is destroyed before the status bar it works on.
    WindowStatusBar status(window.statusBar());
    window.resize(800, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(status.messagePart()->width(), 200);
    // Of the window's 800 pixels the message part takes 200. The limit of 400 leaves room for the
    // margins and spacing of whatever style is in use.
    QVERIFY(status.infoPart()->width() > 400);  // the rest of the width
    // Set on the window's thread: shown at once, without the event loop.
    status.setMessage("Wait....");
    status.setInfo("Current Sector Number: 63");
    QCOMPARE(status.messagePart()->text(), QStringLiteral("Wait...."));
    QCOMPARE(status.infoPart()->text(), QStringLiteral("Current Sector Number: 63"));
    // An empty text clears the part rather than leaving the last message standing.
    status.setMessage("");
    QCOMPARE(status.messagePart()->text(), QString());
    // Hovering over nothing shows no prompt: the parts hold only what was set.
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
}

void PortTest::workerStatusTextsAreCoalesced()
{
    QMainWindow window;
    window.setStatusBar(new QStatusBar(&window));
    WindowStatusBar status(window.statusBar());
    window.show();
    constexpr int kTexts = 200000;
    std::atomic<bool> done{false};
    qint64 workerNs = 0;
    std::thread worker([&] {
        QElapsedTimer clock;
        clock.start();
        // Each text differs from the one before, so the small number of deliveries cannot come
        // from skipping repeated texts.
        for (int i = 1; i <= kTexts; ++i) status.setInfo("Current Sector Number: " + std::to_string(i));
        workerNs = clock.nsecsElapsed();
        done = true;
    });
    // The window keeps working meanwhile and ends on the last text.
    QTRY_VERIFY(done.load());
    worker.join();
    // The worker being done does not mean that its last text has arrived, so this waits for text
    // number 200000. Texts in between may be dropped, the last one may not.
    QTRY_COMPARE(status.infoPart()->text(),
                 QStringLiteral("Current Sector Number: %1").arg(kTexts));
    qInfo("a worker's status text costs %.0f ns; %d texts reached the window %d times",
          double(workerNs) / kTexts, kTexts, status.deliveries());
    // At most one delivery for ten texts, so fewer than 20000 for the 200000 sent. Without
    // merging, each text would cost the window an update.
    QVERIFY(status.deliveries() < kTexts / 10);
}

QTEST_MAIN(PortTest)
#include "port_test.moc"
