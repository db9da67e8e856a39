/*
 * Lays out the floppy copy window and hands its work to the copy functions, which reach the
 * widgets through the shared controls object. Construction only builds and connects; initialise
 * then runs the opening step, and both ways of closing first ask CopyCloseRequested.
 */
#include "app/CCopyFloppyDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/resources.h"
#include "app/tool_dialog_controls.h"
#include "tools/program.h"
#include "tools/floppy_copy_dialog.h"

namespace quarnel {

using namespace copy_ids;
using app::PlaceControl;

CCopyFloppyDlg::CCopyFloppyDlg(QWidget* parent, Program& program)
    : QDialog(parent), program_(program), controls_(new app::QtToolDialog(this))
{
    app::InitResources();
    setWindowTitle(QStringLiteral("Copy Floppy Disk"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/quarnel.png")));
    setProperty("resourceId", kResourceId);
    setModal(true);
    app::UseToolDialogFont(this);
    setFixedSize(app::ToolDialogUnits(this, 0, 0, 100, 82).size());
    PlaceControl(this, new QLabel(QStringLiteral("Disk:"), this), 0, 7, 9, 21, 10);
    PlaceControl(this, new QComboBox(this), kDrive, 28, 7, 65, 13);
    PlaceControl(this, new QCheckBox(QStringLiteral("&Verify Write"), this), kVerify, 27, 33, 49, 10);
    auto* copy = PlaceControl(this, new QPushButton(QStringLiteral("&Copy"), this), kCopy, 10, 46, 35, 15);
    auto* stop = PlaceControl(this, new QPushButton(QStringLiteral("&Stop Copy"), this), kStop, 50, 46, 40, 15);
    auto* bar = PlaceControl(this, new QProgressBar(this), kProgress, 7, 66, 86, 9);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    // Without this, Qt lets Enter press an auto-default button of a dialog, so a stray key could
    // start a copy.
    for (auto* b : {copy, stop}) b->setAutoDefault(false);
    app::FitToolDialogToText(this);
    connect(copy, &QPushButton::clicked, this, [this] { CopyClicked(program_, *controls_); });
    connect(stop, &QPushButton::clicked, this, [this] { CopyStopClicked(program_); });
}

// The body runs before QDialog deletes the child widgets, so the wait comes while the controls
// still exist.
CCopyFloppyDlg::~CCopyFloppyDlg() { CopyWait(program_); }

bool CCopyFloppyDlg::initialise()
{
    CopyDialogOpen(program_, *controls_);
    // False means the opening step already asked for the dialog to close.
    return !controls_->closeRequested();
}

void CCopyFloppyDlg::accept()
{
    if (!CopyCloseRequested(program_)) return;
    QDialog::accept();
}

void CCopyFloppyDlg::reject()
{
    // Qt sends both Escape and the close box here; returning early leaves the dialog open.
    if (!CopyCloseRequested(program_)) return;
    QDialog::reject();
}

}  // namespace quarnel
