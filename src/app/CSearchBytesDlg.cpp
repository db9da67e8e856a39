#include "app/CSearchBytesDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/COskanView.h"
#include "app/tool_dialog_controls.h"
#include "tools/program.h"
#include "tools/search_dialog.h"

namespace quarnel {

using namespace search_ids;
using app::PlaceControl;

CSearchBytesDlg::CSearchBytesDlg(QWidget* parent, Program& program)
    : QDialog(parent), program_(program), controls_(new app::QtToolDialog(this))
{
    setWindowTitle(QStringLiteral("Search Bytes"));
    setProperty("resourceId", kResourceId);
    setModal(true);
    app::UseToolDialogFont(this);
    setFixedSize(app::ToolDialogUnits(this, 0, 0, 208, 231).size());

    auto* frame = PlaceControl(this, new QGroupBox(this), 0, 6, 7, 194, 76);
    frame->setVisible(false);
    PlaceControl(this, new QGroupBox(QStringLiteral("Hexadecimal"), this), 0, 17, 17, 174, 49);
    PlaceControl(this, new QGroupBox(QStringLiteral("String"), this), 0, 17, 83, 174, 32);
    auto* hex = PlaceControl(this, new QRadioButton(QStringLiteral("&Hexadecimal Search"), this), kHexadecimal, 18, 7,
                             128, 9);
    auto* str = PlaceControl(this, new QRadioButton(QStringLiteral("St&ring Search"), this), kString, 18, 72, 93, 9);
    const int xs[8] = {23, 45, 65, 86, 107, 127, 147, 167};
    // Sixteen byte fields in two rows of eight: field 9 takes xs[1], so it sits at 45 across and
    // 46 down.
    for (int i = 0; i < 16; ++i)
        PlaceControl(this, new QLineEdit(this), kByteFields[i], xs[i % 8], i < 8 ? 28 : 46, 18, 12);
    PlaceControl(this, new QLineEdit(this), kStringBox, 24, 94, 161, 12);
    PlaceControl(this, new QCheckBox(QStringLiteral("&Ignore case"), this), kIgnoreCase, 24, 121, 70, 10);
    PlaceControl(this, new QCheckBox(QStringLiteral("&Backward"), this), kBackward, 110, 121, 60, 10);
    PlaceControl(this, new QLabel(QStringLiteral("Starting Sector Number:"), this), 0, 18, 143, 108, 8);
    PlaceControl(this, new QLineEdit(this), kStartBox, 18, 154, 173, 12);
    PlaceControl(this, new QLabel(QStringLiteral("Scanning:"), this), 0, 18, 178, 33, 8);
    PlaceControl(this, new QLabel(QStringLiteral("1"), this), kProgressText, 51, 178, 140, 8);
    auto* bar = PlaceControl(this, new QProgressBar(this), kProgress, 18, 191, 173, 9);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* search = PlaceControl(this, new QPushButton(QStringLiteral("&Search"), this), kSearch, 18, 210, 40, 14);
    search->setDefault(true);
    search->setAutoDefault(true);
    auto* next = PlaceControl(this, new QPushButton(QStringLiteral("Find &Next"), this), kFindNext, 62, 210, 42, 14);
    auto* stop = PlaceControl(this, new QPushButton(QStringLiteral("S&top"), this), kStop, 108, 210, 40, 14);
    // Stop starts disabled, as no search is running yet.
    stop->setEnabled(false);
    auto* close = PlaceControl(this, new QPushButton(QStringLiteral("&Close"), this), kClose, 151, 210, 40, 14);
    // The byte fields and the string box carry the radio buttons' Tab order.
    for (auto* button : {next, stop, close}) button->setAutoDefault(false);

    app::FitToolDialogToText(this);
    connect(hex, &QRadioButton::clicked, this, [this] { SearchHexadecimalClicked(program_, *controls_); });
    connect(str, &QRadioButton::clicked, this, [this] { SearchStringClicked(program_, *controls_); });
    connect(search, &QPushButton::clicked, this, [this] { SearchClicked(program_, *controls_); });
    connect(next, &QPushButton::clicked, this, [this] { SearchFindNextClicked(program_, *controls_); });
    connect(stop, &QPushButton::clicked, this, [this] { SearchStopClicked(program_); });
    // The list is found by the object name its constructor sets. With no parent or no such list
    // the dialog simply stays where it is. Naming this as the receiver ends the connection when
    // the dialog goes.
    if (parent)
        if (auto* list = parent->window()->findChild<app::COskanView*>(QStringLiteral("listPane")))
            connect(list, &app::COskanView::bytesMarked, this,
                    [this, list](int firstRow, int lastRow) { moveAside(list, firstRow, lastRow); });
    // Goes to this class's accept, so the Close button is subject to the same check as Escape.
    connect(close, &QPushButton::clicked, this, &CSearchBytesDlg::accept);
}

// Waits here because the controls are child objects, deleted only later by the base destructor;
// they still exist while a search finishes.
CSearchBytesDlg::~CSearchBytesDlg() { SearchWait(program_); }

void CSearchBytesDlg::moveAside(app::COskanView* list, int firstRow, int lastRow)
{
    // The band of the screen the hit's rows take, across the whole list.
    const QRect top = list->visualRect(list->listModel()->index(firstRow, 0));
    const QRect bottom = list->visualRect(list->listModel()->index(lastRow, 0));
    const QPoint origin = list->viewport()->mapToGlobal(QPoint(0, 0));
    // Turns list coordinates into screen ones: with the viewport at 200 and rows from 40 to 59,
    // the band is 240 to 259.
    const int bandTop = origin.y() + top.top();
    const int bandBottom = origin.y() + bottom.bottom();
    QRect frame = frameGeometry();
    // Only heights are compared, as the band counts as the full width of the list.
    if (frame.bottom() < bandTop || frame.top() > bandBottom) return;  // it covers none of them
    QScreen* screen = list->screen() ? list->screen() : QGuiApplication::primaryScreen();
    // With no screen known, a large square stands in, so the tests below still have limits.
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
    const int gap = 8;
    // Below the rows where it fits there, else above them; else to the
    // right of the list, else to its left.
    if (bandBottom + gap + frame.height() <= room.bottom()) {
        // For a band of 300 to 340, a dialog 250 high and a screen ending at 1079, 340 + 8 + 250 =
        // 598 fits, and the top goes to 348.
        frame.moveTop(bandBottom + gap);
    } else if (bandTop - gap - frame.height() >= room.top()) {
        frame.moveBottom(bandTop - gap);
    } else {
        const QRect listRect(origin, list->viewport()->size());
        // Beside the list the height stays as it was. On the left, the max keeps the dialog from
        // running off the screen's left edge, even if it then overlaps the list.
        if (listRect.right() + gap + frame.width() <= room.right()) frame.moveLeft(listRect.right() + gap);
        else frame.moveRight(std::max(room.left() + frame.width(), listRect.left() - gap));
    }
    // move() positions the window with its frame, which matches the frameGeometry the sums began
    // with.
    move(frame.topLeft());
}

bool CSearchBytesDlg::initialise()
{
    // Opening may ask for the dialog to close at once; false passes that on to the caller.
    SearchDialogOpen(program_, *controls_);
    return !controls_->closeRequested();
}

void CSearchBytesDlg::accept()
{
    // A refusal leaves the dialog open, and the user has to close it again later.
    if (!SearchCloseRequested(program_)) return;
    QDialog::accept();
}

void CSearchBytesDlg::reject()
{
    // The close box and Escape: while a search runs, a warning and a stop.
    if (!SearchCloseRequested(program_)) return;
    // Calls the base directly, so the dialog ends as rejected and the question is not asked twice.
    QDialog::reject();
}

}  // namespace quarnel
