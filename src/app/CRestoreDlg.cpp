/*
 * Lays out the dialog that restores disk areas from a floppy and passes its controls to the
 * restore functions, which do the work. The constructor builds and wires the controls; initialise
 * then lets RestoreDialogOpen prepare them and tells the caller whether to go on.
 */
#include "app/CRestoreDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/tool_dialog_controls.h"
#include "tools/program.h"
#include "tools/backup.h"

namespace quarnel {

using namespace restore_ids;
using app::PlaceControl;

// The program is held by reference and must outlive the dialog; the controls object is a child
// that Qt deletes.
CRestoreDlg::CRestoreDlg(QWidget* parent, Program& program)
    : QDialog(parent), program_(program), controls_(new app::QtToolDialog(this))
{
    setWindowTitle(QStringLiteral("Restore Drives"));
    setProperty("resourceId", kResourceId);
    setModal(true);
    app::UseToolDialogFont(this);
    // Sizes are in dialog units, which depend on the font, so the font has to be set before this
    // line.
    setFixedSize(app::ToolDialogUnits(this, 0, 0, 312, 183).size());
    PlaceControl(this, new QLabel(QStringLiteral("Select Source Floppy Drive:"), this), 0, 39, 7, 103, 9);
    PlaceControl(this, new QComboBox(this), kFloppy, 39, 18, 103, 13)->setEditable(true);
    PlaceControl(this, new QLabel(QStringLiteral("Select Destination Hard Drive:"), this), 0, 39, 54, 103, 9);
    PlaceControl(this, new QComboBox(this), kDisk, 39, 66, 103, 13)->setEditable(true);
    PlaceControl(this, new QLabel(this), kStatus, 39, 143, 104, 8);
    PlaceControl(this, new QGroupBox(QStringLiteral("Restore Areas"), this), 0, 161, 7, 116, 144);
    PlaceControl(this, new QCheckBox(QStringLiteral("&Partition Table"), this), kPartitionTable, 173, 33, 89, 9);
    PlaceControl(this, new QCheckBox(QStringLiteral("&Boot Records"), this), kBootRecords, 173, 60, 89, 9);
    PlaceControl(this, new QCheckBox(QStringLiteral("&File Allocation Tables"), this), kFats, 173, 89, 89, 9);
    PlaceControl(this, new QCheckBox(QStringLiteral("&Root Directory Entries"), this), kRootDirectory, 173, 118, 89,
                 9);
    auto* restore = PlaceControl(this, new QPushButton(QStringLiteral("&Restore"), this), kRestore, 95, 162, 50, 14);
    restore->setDefault(true);
    auto* close = PlaceControl(this, new QPushButton(QStringLiteral("&Close"), this), kClose, 150, 162, 50, 14);
    // Keeps Close from becoming the default button when it has the focus, so Enter still means
    // Restore.
    close->setAutoDefault(false);
    app::FitToolDialogToText(this);
    connect(restore, &QPushButton::clicked, this, [this] {
        // The run blocks this thread, so the wait cursor stays until it returns. Override cursors
        // stack: each one set needs its own restore.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        RestoreClicked(program_, *controls_);
        QApplication::restoreOverrideCursor();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

bool CRestoreDlg::initialise()
{
    // Opening can ask for the dialog to close again; that request becomes false here, and the
    // dialog should then not be shown.
    RestoreDialogOpen(program_, *controls_);
    return !controls_->closeRequested();
}

}  // namespace quarnel
