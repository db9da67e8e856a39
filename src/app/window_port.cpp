/*
 * Turns the core's byte strings into Qt text and shows them in message boxes and in a two-part
 * status bar, from whatever thread they come. A message box call made on a worker is carried to
 * the window's thread and blocks until the user answers. A status text is instead stored under a
 * mutex, and a worker goes on at once while one queued call shows the latest texts. The box and
 * bar objects must therefore live on the user-interface thread, since their own thread decides
 * where the work runs.
 */
#include "app/window_port.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStringDecoder>

#include "pages/pages.h"

namespace quarnel::app {

QString DiskText(std::string_view bytes)
{
    // Printable ASCII as it is; anything else as the pages' one rule gives it.
    bool ascii = true;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) {
            ascii = false;
            break;
        }
    }
    // Printable ASCII reads the same in both encodings, so the common case skips the conversion.
    // One byte such as 0x01 or 0xE9 sends the whole text through DiskTextToUtf8; an empty text
    // stays on this path.
    if (ascii) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::string utf8 = DiskTextToUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString ProgramText(std::string_view bytes)
{
    // Stateless makes a sequence cut off at the end count as an error, where the decoder would
    // otherwise wait for the rest of it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The decoding happens on the conversion to QString above, so hasError() has a meaning only
    // after it. The choice is made for the whole text: the bytes 43 61 66 E9 are not valid UTF-8
    // and come out as "Café" through ISO-8859-1.
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// ---------------------------------------------------------------------------

WindowMessageBox::WindowMessageBox(QWidget* owner) : owner_(owner) {}

ui::Answer WindowMessageBox::show(std::string_view text, ui::Buttons buttons, ui::Icon icon)
{
    QString shown = ProgramText(text);
    return CallOnThreadOf(this, [&] {
        // A box belongs to the dialog that is open, else to the main window.
        QWidget* parent = QApplication::activeModalWidget();
        // owner_ is a guarded pointer, so when the main window is gone the box simply has no
        // parent.
        if (!parent) parent = owner_;
        return ShowBox(parent, shown, buttons, icon);
    });
}

ui::Answer WindowMessageBox::showDetailed(std::string_view text, std::string_view detail,
                                          ui::Buttons buttons, ui::Icon icon)
{
    QString shown = ProgramText(text);
    QString under = ProgramText(detail);
    return CallOnThreadOf(this, [&] {
        QWidget* parent = QApplication::activeModalWidget();
        if (!parent) parent = owner_;
        return ShowBox(parent, shown, buttons, icon, under);
    });
}

// Runs the box modally and maps the button pressed to an Answer. The write and discard question
// takes a path of its own, because its captions are not standard buttons; there the icon argument
// has no effect.
ui::Answer WindowMessageBox::ShowBox(QWidget* parent, const QString& text, ui::Buttons buttons,
                                     ui::Icon icon, const QString& detail)
{
    if (buttons == ui::Buttons::WriteDiscardCancel) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Quarnel"), text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(detail);
        QPushButton* write = box.addButton(QStringLiteral("&Write"), QMessageBox::AcceptRole);
        write->setObjectName(QStringLiteral("write"));
        QPushButton* discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
        discard->setObjectName(QStringLiteral("discard"));
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        // Enter and Escape both keep the changes on the page.
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        // The buttons with custom captions have no standard code for exec() to return, so the
        // clicked button itself is compared. Anything but Write or Discard counts as Cancel.
        if (box.clickedButton() == write) return ui::Answer::Yes;
        if (box.clickedButton() == discard) return ui::Answer::No;
        return ui::Answer::Cancel;
    }

    using B = QMessageBox::StandardButton;
    // The first entry becomes the default button, so the order here decides what Enter does.
    std::vector<B> order;
    switch (buttons) {
    case ui::Buttons::Ok: order = {B::Ok}; break;
    case ui::Buttons::OkCancel: order = {B::Ok, B::Cancel}; break;
    case ui::Buttons::YesNo: order = {B::Yes, B::No}; break;
    case ui::Buttons::YesNoCancel: order = {B::Yes, B::No, B::Cancel}; break;
    case ui::Buttons::AbortRetryIgnore: order = {B::Abort, B::Retry, B::Ignore}; break;
    case ui::Buttons::WriteDiscardCancel: break;  // above
    }
    QMessageBox box(icon == ui::Icon::Question ? QMessageBox::Question : QMessageBox::Warning,
                    QStringLiteral("Quarnel"), text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) box.setInformativeText(detail);
    for (B b : order) box.addButton(b);
    box.setDefaultButton(order.front());
    int result = box.exec();
    switch (result) {
    case B::Ok: return ui::Answer::Ok;
    case B::Cancel: return ui::Answer::Cancel;
    case B::Yes: return ui::Answer::Yes;
    case B::No: return ui::Answer::No;
    case B::Abort: return ui::Answer::Abort;
    case B::Retry: return ui::Answer::Retry;
    case B::Ignore: return ui::Answer::Ignore;
    default: break;
    }
    // Closed some other way: the answer that does the least.
    switch (buttons) {
    case ui::Buttons::Ok: return ui::Answer::Ok;
    case ui::Buttons::YesNo: return ui::Answer::No;
    case ui::Buttons::AbortRetryIgnore: return ui::Answer::Abort;
    // Covers the sets that have a Cancel button, OkCancel and YesNoCancel.
    default: return ui::Answer::Cancel;
    }
}

// ---------------------------------------------------------------------------

WindowStatusBar::WindowStatusBar(QStatusBar* bar)
    : message_(new QLabel(bar)), info_(new QLabel(bar))
{
    message_->setObjectName(QStringLiteral("statusMessagePart"));
    info_->setObjectName(QStringLiteral("statusInfoPart"));
    for (QLabel* part : {message_, info_}) {
        part->setFrameShape(QFrame::Panel);
        part->setFrameShadow(QFrame::Sunken);
        part->setTextFormat(Qt::PlainText);
        part->setContentsMargins(2, 0, 2, 0);
    }
    // A fixed width keeps the information part from shifting when the message changes length.
    message_->setFixedWidth(kMessagePartWidth);
    bar->addWidget(message_);
    bar->addWidget(info_, 1);
}

void WindowStatusBar::setMessage(std::string_view text) { store(text, true); }
void WindowStatusBar::setInfo(std::string_view text) { store(text, false); }

// Both threads store the text in the same place first, so a text set on the window's thread
// replaces an older one that a worker left waiting. The dirty flags are needed because an empty
// text is a real value that clears a part.
void WindowStatusBar::store(std::string_view text, bool message)
{
    bool here = QThread::currentThread() == thread();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (message ? pendingMessage_ : pendingInfo_).assign(text);
        (message ? messageDirty_ : infoDirty_) = true;
        if (!here) {
            if (queued_) return;  // the window takes the latest text when it gets to it
            queued_ = true;
        }
    }
    if (here) {
        apply();
        return;
    }
    // Reached by a worker only when no call is under way, so a burst of texts costs one queued
    // call. It is posted after the lock is released.
    PostToThreadOf(this, [this] {
        ++deliveries_;
        apply();
    });
}

// Must run on the window's thread. It takes the texts under the lock and touches the labels after
// it, so a worker that stores a text never waits for painting.
void WindowStatusBar::apply()
{
    std::string message, info;
    bool messageDirty, infoDirty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messageDirty = messageDirty_;
        infoDirty = infoDirty_;
        if (messageDirty) message.swap(pendingMessage_);
        if (infoDirty) info.swap(pendingInfo_);
        // Cleared in the same locked step that takes the texts: a text stored just afterwards
        // finds queued_ false and posts a new call, so it cannot be left unshown.
        messageDirty_ = infoDirty_ = queued_ = false;
    }
    // Disk work on this thread keeps the event loop from painting, so a
    // changed part is painted at once: "Wait...." shows while the work runs.
    auto put = [](QLabel* part, const std::string& text) {
        QString shown = ProgramText(text);
        // An unchanged text is skipped, which saves a repaint when the same status is set again
        // and again.
        if (part->text() == shown) return;
        part->setText(shown);
        // repaint() draws before it returns, while update() would wait for the event loop.
        if (part->isVisible()) part->repaint();
    };
    if (messageDirty) put(message_, message);
    if (infoDirty) put(info_, info);
}

}  // namespace quarnel::app
