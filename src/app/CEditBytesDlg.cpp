/*
 * Edits sixteen bytes as sixteen small text boxes of up to two hexadecimal digits each. The
 * constructor fills them from the given bytes and links each to the next, so typing runs on
 * through the row. Pastes from the keyboard or the context menu are first offered to pasteInto(),
 * which can fill several boxes at once. The dialog changes no bytes itself: texts() returns what
 * the boxes hold, and the caller converts it.
 */
#include "app/CEditBytesDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app/tool_dialog_controls.h"
#include "pages/pages.h"

namespace quarnel {

namespace {

// x positions of the boxes on the two lines, in dialog units.
constexpr int kFirstLine[8] = {7, 28, 49, 70, 90, 110, 130, 150};
// Most columns sit one unit to the right of those above, such as 29 under 28, so one table cannot
// serve both lines.
constexpr int kSecondLine[8] = {7, 29, 49, 71, 91, 111, 131, 151};

// One box: a paste goes to the dialog, which spreads a hexadecimal string
// over this box and the ones after it.
class HexBox : public QLineEdit {
public:
    HexBox(CEditBytesDlg* dialog, int index) : QLineEdit(dialog), dialog_(dialog), index_(index) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The clipboard is tried only for the paste key. If pasteInto() takes nothing, the event
        // falls through to the ordinary paste of a line edit.
        if (event->matches(QKeySequence::Paste) &&
            dialog_->pasteInto(index_, QApplication::clipboard()->text())) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = createStandardContextMenu();
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String("edit-paste")) {
                // Qt's own paste slot must go first, or one click would paste twice: once into
                // this box and once across the boxes.
                disconnect(action, &QAction::triggered, nullptr, nullptr);
                connect(action, &QAction::triggered, this, [this] {
                    if (!dialog_->pasteInto(index_, QApplication::clipboard()->text())) paste();
                });
            }
        menu->exec(event->globalPos());
        // The caller owns a standard context menu. exec() returns only when the menu has closed,
        // so it can be deleted here.
        delete menu;
    }

private:
    CEditBytesDlg* dialog_;
    int index_;
};

}  // namespace

CEditBytesDlg::CEditBytesDlg(QWidget* parent, const std::array<uint8_t, 16>& bytes, const QString& place)
    : QDialog(parent)
{
    setWindowTitle("Enter Bytes to Change");
    setProperty("resourceId", kResourceId);
    setModal(true);
    setFixedSize(app::ToolDialogUnits(this, 0, 0, 175, 77).size());
    place_ = new QLabel(place, this);
    place_->setObjectName(QStringLiteral("place"));
    // Plain text keeps the label from reading characters of the place as markup.
    place_->setTextFormat(Qt::PlainText);
    place_->setGeometry(app::ToolDialogUnits(this, 7, 3, 161, 10));
    // Empty and one-digit boxes pass too, so OK can be pressed with incomplete bytes and the
    // reader of texts() must expect them.
    auto* validator = new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,2}"), this);
    for (int k = 0; k < 16; ++k) {
        auto* edit = new HexBox(this, k);
        edit->setObjectName(QString::number(1000 + k));
        edit->setMaxLength(2);
        edit->setValidator(validator);
        edit->setText(QString::fromStdString(HexByteText(bytes[static_cast<std::size_t>(k)])));
        // Boxes 0 to 7 go on the upper line and 8 to 15 on the lower: k = 8 takes kSecondLine[0],
        // x = 7 and y = 33.
        edit->setGeometry(app::ToolDialogUnits(this, k < 8 ? kFirstLine[k] : kSecondLine[k - 8], k < 8 ? 16 : 33, 18, 12));
        boxes_[static_cast<std::size_t>(k)] = edit;
    }
    // Two digits typed fill a box: the next one takes the following digits.
    for (int k = 0; k + 1 < 16; ++k) {
        QLineEdit* edit = boxes_[static_cast<std::size_t>(k)];
        QLineEdit* next = boxes_[static_cast<std::size_t>(k + 1)];
        // textEdited is not sent for setText(), so filling boxes from code does not move the
        // focus. The cursor test keeps the focus here when the first digit is the one just typed:
        // "A" put before "F" gives two digits but leaves the cursor at 1.
        connect(edit, &QLineEdit::textEdited, this, [edit, next](const QString& text) {
            if (text.size() == 2 && edit->cursorPosition() == 2) {
                next->setFocus(Qt::TabFocusReason);
                next->selectAll();
            }
        });
    }
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    ok->setGeometry(app::ToolDialogUnits(this, 35, 56, 50, 14));
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    cancel->setGeometry(app::ToolDialogUnits(this, 87, 56, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    boxes_[0]->setFocus();
    boxes_[0]->selectAll();
}

std::array<std::string, 16> CEditBytesDlg::texts() const
{
    std::array<std::string, 16> out;
    for (std::size_t k = 0; k < 16; ++k) out[k] = boxes_[k]->text().toStdString();
    return out;
}

// Works on a copy of the texts, so when nothing is taken no box changes and the caller can fall
// back to a normal paste. Otherwise only boxes k to k + filled - 1 are rewritten.
bool CEditBytesDlg::pasteInto(int k, const QString& text)
{
    std::array<std::string, 16> boxes = texts();
    int filled = PasteHexTexts(boxes, k, text.toStdString());
    if (filled == 0) return false;
    for (int i = k; i < k + filled; ++i)
        boxes_[static_cast<std::size_t>(i)]->setText(QString::fromStdString(boxes[static_cast<std::size_t>(i)]));
    // The focus goes to the box after the last one filled, but no further than box 15. Four boxes
    // filled from 3 lead to box 7; two filled from 14 give 16, which is held to 15.
    QLineEdit* focus = boxes_[static_cast<std::size_t>(std::min(k + filled, 15))];
    focus->setFocus(Qt::OtherFocusReason);
    focus->selectAll();
    return true;
}

}  // namespace quarnel
