#include "app/CSearchBytesDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/tool_dialog_controls.h"
#include "tools/program.h"
#include "tools/search.h"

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
    for (int i = 0; i < 16; ++i)
        PlaceControl(this, new QLineEdit(this), kByteFields[i], xs[i % 8], i < 8 ? 28 : 46, 18, 12);
    PlaceControl(this, new QLineEdit(this), kStringBox, 24, 94, 161, 12);
    PlaceControl(this, new QLabel(QStringLiteral("Starting Sector Number:"), this), 0, 18, 143, 108, 8);
    PlaceControl(this, new QLineEdit(this), kStartBox, 18, 154, 173, 12);
    PlaceControl(this, new QLabel(QStringLiteral("Scanning:"), this), 0, 18, 178, 33, 8);
    PlaceControl(this, new QLabel(QStringLiteral("1"), this), kProgressText, 51, 178, 140, 8);
    auto* bar = PlaceControl(this, new QProgressBar(this), kProgress, 18, 191, 173, 9);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* search = PlaceControl(this, new QPushButton(QStringLiteral("&Search"), this), kSearch, 18, 210, 50, 14);
    search->setDefault(true);
    search->setAutoDefault(true);
    auto* stop = PlaceControl(this, new QPushButton(QStringLiteral("S&top"), this), kStop, 79, 210, 50, 14);
    stop->setEnabled(false);
    auto* close = PlaceControl(this, new QPushButton(QStringLiteral("&Close"), this), kClose, 141, 210, 50, 14);
    // The byte fields and the string box carry the radio buttons' Tab order.
    for (auto* button : {stop, close}) button->setAutoDefault(false);

    app::FitToolDialogToText(this);
    connect(hex, &QRadioButton::clicked, this, [this] { SearchHexadecimalClicked(program_, *controls_); });
    connect(str, &QRadioButton::clicked, this, [this] { SearchStringClicked(program_, *controls_); });
    connect(search, &QPushButton::clicked, this, [this] { SearchClicked(program_, *controls_); });
    connect(stop, &QPushButton::clicked, this, [this] { SearchStopClicked(program_); });
    connect(close, &QPushButton::clicked, this, &CSearchBytesDlg::accept);
}

CSearchBytesDlg::~CSearchBytesDlg() { SearchWait(program_); }

bool CSearchBytesDlg::initialise()
{
    SearchDialogOpen(program_, *controls_);
    return !controls_->closeRequested();
}

void CSearchBytesDlg::accept()
{
    if (!SearchCloseRequested(program_)) return;
    QDialog::accept();
}

void CSearchBytesDlg::reject()
{
    // The close box and Escape: while a search runs, a warning and a stop.
    if (!SearchCloseRequested(program_)) return;
    QDialog::reject();
}

}  // namespace quarnel
