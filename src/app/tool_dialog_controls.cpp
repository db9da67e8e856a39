/*
 * Lays out tool dialogs in units of their font and lets code on any thread read and change the
 * controls by number. A change made on the dialog's own thread is applied directly; one from
 * another thread waits in pending_, guarded by mutex_, until the dialog's thread applies it.
 * Reads, close() and calls run on that thread first apply what is waiting, so a caller sees its
 * own earlier changes. A worker blocks while it reads, so the dialog's thread must not be waiting
 * for that worker. For sizing, the font is set first, then controls are placed, then the dialog is
 * widened.
 */
#include "app/tool_dialog_controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "app/window_port.h"

namespace quarnel::app {

QRect ToolDialogUnits(const QWidget* dialog, int x, int y, int w, int h)
{
    // The dialog base units: the average width of the 52 letters, as the
    // template's units are defined, and the character height.
    QFontMetrics metrics(dialog->font());
    // Dividing by 26 rather than 52 gives twice the average letter width, and the 1 added before
    // halving makes the result half a pixel larger. Letters that measure 312 pixels give 12, then
    // 13, then a base of 6.5.
    double base = (metrics.horizontalAdvance(
                       QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26.0 + 1) / 2;
    // With a base of 6.5 a horizontal unit is 1.625 pixels, so x = 7 gives 11.375 and lands on
    // pixel 11.
    double ux = base / 4.0;
    double uy = metrics.height() / 8.0;
    // Adding 0.5 and cutting the fraction rounds to the nearest pixel for values of zero and
    // above. The size is rounded apart from the position.
    return QRect(int(x * ux + 0.5), int(y * uy + 0.5), int(w * ux + 0.5), int(h * uy + 0.5));
}

void UseToolDialogFont(QWidget* dialog)
{
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    // The hint has to be on the font before setFont, because the dialog keeps its own copy.
    font.setStyleHint(QFont::SansSerif);
    dialog->setFont(font);
}

// Works in two passes: the first finds the largest ratio of needed to present width, the second
// applies that one factor to the direct children. A shared factor keeps columns in line; heights
// and vertical positions stay as they are.
void FitToolDialogToText(QWidget* dialog)
{
    // How much wider the texts of this font want their controls.
    double factor = 1.0;
    // Children of children are left out, since their positions count from their own parent and not
    // from the dialog.
    for (QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        int need = 0;
        if (auto* l = qobject_cast<QLabel*>(w)) need = l->text().isEmpty() ? 0 : l->sizeHint().width();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) need = b->sizeHint().width();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            need = g->title().isEmpty() ? 0 : g->fontMetrics().horizontalAdvance(g->title()) + 16;
        // A label 100 pixels wide that needs 130 raises the factor to 1.3, which later moves a
        // control from x = 20 to x = 26. Controls of zero width are passed over, which also avoids
        // a division by zero.
        if (need > 0 && w->width() > 0) factor = std::max(factor, double(need) / w->width());
    }
    // One very long text cannot stretch the dialog without limit; a text that needs more than 1.6
    // times its width still gets 1.6.
    factor = std::min(factor, 1.6);
    if (factor <= 1.0) return;
    for (QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        QRect g = w->geometry();
        w->setGeometry(int(g.x() * factor + 0.5), g.y(), int(g.width() * factor + 0.5), g.height());
    }
    QSize size = dialog->size();
    dialog->setFixedSize(int(size.width() * factor + 0.5), size.height());
}

namespace {

// One byte for each character; characters outside ISO-8859-1 do not survive the conversion.
std::string latin1(const QString& s)
{
    QByteArray b = s.toLatin1();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The reverse of latin1(): each byte becomes one character, so bytes set on a control read back
// unchanged.
QString fromBytes(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QtToolDialog::QtToolDialog(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}

// Null when the dialog is gone or no control has this number. The callers test for it, directly or
// through qobject_cast, which passes null on.
QWidget* QtToolDialog::control(int id) const
{
    return dialog_ ? dialog_->findChild<QWidget*>(QString::number(id)) : nullptr;
}

bool QtToolDialog::onUiThread() const { return QThread::currentThread() == thread(); }

// The read runs on the dialog's thread after deliver(), so a worker that calls setText and then
// text gets its new value. The const_cast is needed because delivering changes the pending state.
// A missing control, or one of another type, reads as an empty string.
std::string QtToolDialog::text(int id) const
{
    auto* self = const_cast<QtToolDialog*>(this);
    return CallOnThreadOf(self, [self, id]() -> std::string {
        self->deliver();
        QWidget* w = self->control(id);
        if (auto* e = qobject_cast<QLineEdit*>(w)) return latin1(e->text());
        if (auto* c = qobject_cast<QComboBox*>(w)) return latin1(c->currentText());
        if (auto* l = qobject_cast<QLabel*>(w)) return latin1(l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return latin1(b->text());
        return {};
    });
}

bool QtToolDialog::checked(int id) const
{
    auto* self = const_cast<QtToolDialog*>(this);
    return CallOnThreadOf(self, [self, id] {
        self->deliver();
        auto* b = qobject_cast<QAbstractButton*>(self->control(id));
        return b && b->isChecked();
    });
}

bool QtToolDialog::enabled(int id) const
{
    auto* self = const_cast<QtToolDialog*>(this);
    return CallOnThreadOf(self, [self, id] {
        self->deliver();
        QWidget* w = self->control(id);
        return w && w->isEnabled();
    });
}

int QtToolDialog::itemCount(int id) const
{
    auto* self = const_cast<QtToolDialog*>(this);
    return CallOnThreadOf(self, [self, id] {
        self->deliver();
        auto* c = qobject_cast<QComboBox*>(self->control(id));
        return c ? c->count() : 0;
    });
}

int QtToolDialog::selectedItem(int id) const
{
    auto* self = const_cast<QtToolDialog*>(this);
    return CallOnThreadOf(self, [self, id] {
        self->deliver();
        auto* c = qobject_cast<QComboBox*>(self->control(id));
        // The same -1 stands for no such control, no selection and typed text that matches no
        // entry.
        if (!c) return -1;
        // Text typed into an edit field selects the entry it names, if any.
        if (c->isEditable()) return c->findText(c->currentText(), Qt::MatchExactly);
        return c->currentIndex();
    });
}

// These setters only pack their values into a Change; a carries the flag, index, position or low
// bound, and b the high bound.
void QtToolDialog::setText(int id, std::string_view text) { hand({Kind::Text, id, fromBytes(text)}); }
void QtToolDialog::setChecked(int id, bool on) { hand({Kind::Checked, id, {}, on}); }
void QtToolDialog::setEnabled(int id, bool on) { hand({Kind::Enabled, id, {}, on}); }
void QtToolDialog::addItem(int id, std::string_view text) { hand({Kind::Item, id, fromBytes(text)}); }
void QtToolDialog::selectItem(int id, int index) { hand({Kind::Select, id, {}, index}); }
void QtToolDialog::setRange(int id, int64_t low, int64_t high) { hand({Kind::Range, id, {}, low, high}); }
void QtToolDialog::setPosition(int id, int64_t position) { hand({Kind::Position, id, {}, position}); }

void QtToolDialog::close()
{
    // Set before the visibility test, so a close() that comes before the dialog is shown is still
    // remembered though done() is not called.
    closeRequested_ = true;
    CallOnThreadOf(this, [this] {
        deliver();
        if (dialog_ && dialog_->isVisible()) dialog_->done(QDialog::Accepted);
    });
}

// On the dialog's thread the change takes effect before the return; from a worker it is only
// stored, and the worker does not wait for the window.
void QtToolDialog::hand(Change c)
{
    if (onUiThread()) {
        deliver();  // whatever a worker handed over comes first
        apply(c);
        return;
    }
    std::lock_guard lock(mutex_);
    bool merged = false;
    // A later value of the same kind for the same control overwrites the waiting one, so a
    // thousand setPosition calls between two deliveries leave one entry. Items are exempt, because
    // each adds an entry of its own to the list.
    if (c.kind != Kind::Item) {
        for (Change& p : pending_)
            if (p.kind == c.kind && p.id == c.id) {
                p = c;
                merged = true;
                break;
            }
    }
    if (!merged) pending_.push_back(std::move(c));
    // One queued call serves all the changes stored before it runs. Posting under the lock cannot
    // deadlock, since the call is queued and never runs inside this function.
    if (!queued_) {
        queued_ = true;
        PostToThreadOf(this, [this] { deliver(); });
    }
}

// Must run on the dialog's thread, as it touches the controls. A read may empty the list before
// the queued call arrives; that call then finds nothing and returns uncounted.
void QtToolDialog::deliver()
{
    std::vector<Change> changes;
    {
        // The list is taken under the lock but applied after it is released. Setting a control can
        // emit signals whose handlers call back into this object, and the mutex cannot be locked
        // twice by one thread.
        std::lock_guard lock(mutex_);
        changes.swap(pending_);
        queued_ = false;
    }
    if (changes.empty()) return;
    ++deliveries_;
    for (const Change& c : changes) apply(c);
}

void QtToolDialog::apply(const Change& c)
{
    QWidget* w = control(c.id);
    // A change for a control that does not exist is dropped, as is one that does not suit the
    // control's type.
    if (!w) return;
    switch (c.kind) {
    case Kind::Text:
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(c.text);
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(c.text);
        else if (auto* b = qobject_cast<QComboBox*>(w)) b->setEditText(c.text);
        break;
    case Kind::Checked:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(c.a != 0);
        break;
    case Kind::Enabled: w->setEnabled(c.a != 0); break;
    case Kind::Item:
        if (auto* b = qobject_cast<QComboBox*>(w)) b->addItem(c.text);
        break;
    case Kind::Select:
        if (auto* b = qobject_cast<QComboBox*>(w)) b->setCurrentIndex(static_cast<int>(c.a));
        break;
    case Kind::Range:
        if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            // A range wider than an int is shown in steps of a power of two.
            int64_t scale = 1;
            while ((c.b - c.a) / scale > INT_MAX / 2) scale *= 2;
            // Stored even when it is 1, so that a new range replaces the scale of an earlier one.
            // A range of 0 to 3,000,000,000 halves twice to get under INT_MAX / 2, giving scale 4
            // and a bar of 0 to 750,000,000.
            scale_[c.id] = scale;
            bar->setRange(static_cast<int>(c.a / scale), static_cast<int>(c.b / scale));
        }
        break;
    case Kind::Position:
        if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            auto it = scale_.find(c.id);
            int64_t scale = it == scale_.end() ? 1 : it->second;
            // The position is divided by the scale of its range: 1,500,000,000 at scale 4 shows as
            // 375,000,000. QProgressBar ignores values outside its range, so an overshoot is
            // clamped to show a full bar.
            int64_t v = std::clamp<int64_t>(c.a / scale, bar->minimum(), bar->maximum());
            bar->setValue(static_cast<int>(v));
        }
        break;
    }
}

void QtToolDialog::runOnUiThread(const std::function<void()>& fn)
{
    // Capturing fn by reference works because the caller waits here until it has run.
    CallOnThreadOf(this, [this, &fn] {
        deliver();
        fn();
    });
}

// Unlike runOnUiThread, the returned function always queues, even from the dialog's own thread.
// Delivering before fn lets a completion see the last texts and progress of its worker.
std::function<void(std::function<void()>)> QtToolDialog::uiThreadPost()
{
    return [this](std::function<void()> fn) {
        // The object is the call's context: Qt drops the call if it has gone.
        QMetaObject::invokeMethod(
            this,
            [this, fn = std::move(fn)] {
                deliver();
                fn();
            },
            Qt::QueuedConnection);
    };
}

std::optional<std::string> QtToolDialog::insertTargetDisk(ui::MessageBox&, std::string_view text,
                                                           uint64_t sourceBytes, bool imageRequired)
{
    QString shown = ProgramText(text);
    // The box is built and run on the dialog's thread while a calling worker waits, so the
    // captured references stay valid until the answer is there.
    return CallOnThreadOf(this, [&]() -> std::optional<std::string> {
        deliver();
        QWidget* parent = QApplication::activeModalWidget();
        if (!parent) parent = dialog_;
        // The message box of the copy, with a way to name the image that
        // stands for the disk inserted.
        QDialog box(parent);
        box.setObjectName(QStringLiteral("insertTargetDisk"));
        box.setMinimumWidth(460);
        box.setWindowTitle(QStringLiteral("Quarnel"));
        auto* icon = new QLabel(&box);
        icon->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
        auto* message = new QLabel(shown, &box);
        // Plain text keeps characters such as < in a message or a path from being read as markup.
        message->setTextFormat(Qt::PlainText);
        // A drive that holds an image file takes no other disk: OK waits
        // for an image to be chosen, so the source is never written over.
        auto* target = new QLabel(imageRequired
                                      ? QStringLiteral("Target: choose an image (the drive holds an image file)")
                                      : QStringLiteral("Target: the disk in the drive"),
                                  &box);
        target->setObjectName(QStringLiteral("targetImage"));
        target->setTextFormat(Qt::PlainText);
        target->setWordWrap(true);
        auto* choose = new QPushButton(QStringLiteral("Choose &Image..."), &box);
        choose->setObjectName(QStringLiteral("chooseImage"));
        auto* ok = new QPushButton(QStringLiteral("OK"), &box);
        ok->setObjectName(QStringLiteral("ok"));
        ok->setDefault(true);
        ok->setEnabled(!imageRequired);
        auto* top = new QHBoxLayout;
        top->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->addWidget(message);
        texts->addWidget(target);
        top->addLayout(texts, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(choose);
        buttons->addStretch(1);
        buttons->addWidget(ok);
        auto* layout = new QVBoxLayout(&box);
        layout->addLayout(top);
        layout->addLayout(buttons);
        // Declared outside the handler because it must outlive the clicks; the last image chosen
        // counts.
        std::optional<QString> chosen;
        QObject::connect(choose, &QPushButton::clicked, &box, [&] {
            std::optional<QString> path;
            if (chooseImage) {
                path = chooseImage(&box);
            } else {
                // An existing image is a valid target, so the file chooser does not ask about
                // overwriting it.
                QString p = QFileDialog::getSaveFileName(
                    &box, QStringLiteral("Target Disk Image"), QString(),
                    QStringLiteral("Disk images (*.img *.ima *.dsk *.vfd);;All files (*)"), nullptr,
                    QFileDialog::DontConfirmOverwrite);
                if (!p.isEmpty()) path = p;
            }
            // Cancelling the chooser keeps an image chosen earlier, and leaves OK as it was.
            if (!path) return;
            chosen = path;
            ok->setEnabled(true);
            target->setText(QStringLiteral("Target: %1 (made at %2 bytes when it does not exist)")
                                .arg(*path)
                                .arg(static_cast<qulonglong>(sourceBytes)));
            box.adjustSize();
        });
        QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
        box.exec();
        // Without a chosen image the result is empty, which stands for the disk in the drive.
        if (!chosen) return std::nullopt;
        // The path is encoded as the file system expects, not through latin1(), which would lose
        // characters outside ISO-8859-1.
        QByteArray local = QFile::encodeName(*chosen);
        return std::string(local.constData(), static_cast<std::size_t>(local.size()));
    });
}

}  // namespace quarnel::app
