/*
 * Lays out the controls of a modal dialog and hands the work to functions that reach them through
 * controls_. The constructor only builds the window and connects its buttons; initialise() then
 * runs BackupDialogOpen and reports whether the dialog is still wanted. Backup runs inside the
 * click handler, so the window handles no clicks of its own until BackupClicked returns.
 */
#include "app/CBackupDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/tool_dialog_controls.h"
#include "tools/program.h"
#include "tools/backup.h"

namespace quarnel {

using namespace backup_ids;
using app::PlaceControl;

CBackupDlg::CBackupDlg(QWidget* parent, Program& program)
    : QDialog(parent), program_(program), controls_(new app::QtToolDialog(this))
{
    setWindowTitle(QStringLiteral("Backup Drives"));
    setProperty("resourceId", kResourceId);
    setModal(true);
    app::UseToolDialogFont(this);
    setFixedSize(app::ToolDialogUnits(this, 0, 0, 186, 158).size());
    PlaceControl(this, new QLabel(QStringLiteral("Select Destination Floppy Drive:"), this), 0, 39, 7, 103, 9);
    auto* floppy = PlaceControl(this, new QComboBox(this), kFloppy, 39, 18, 103, 13);
    floppy->setEditable(true);
    auto* verify = PlaceControl(this, new QCheckBox(QStringLiteral("&Verify while backup"), this), kVerify, 39, 37,
                                103, 9);
    verify->setChecked(false);
    PlaceControl(this, new QLabel(QStringLiteral("Select Source Hard Drive:"), this), 0, 39, 74, 103, 9);
    auto* disk = PlaceControl(this, new QComboBox(this), kDisk, 39, 88, 103, 13);
    disk->setEditable(true);
    PlaceControl(this, new QLabel(this), kStatus, 39, 113, 104, 8);
    auto* backup = PlaceControl(this, new QPushButton(QStringLiteral("&Backup"), this), kBackup, 39, 137, 50, 14);
    backup->setDefault(true);
    auto* close = PlaceControl(this, new QPushButton(QStringLiteral("&Close"), this), kClose, 94, 137, 50, 14);
    // Without auto-default, Enter pressed while Close has the focus still goes to the default
    // button, Backup.
    close->setAutoDefault(false);
    app::FitToolDialogToText(this);
    connect(backup, &QPushButton::clicked, this, [this] {
        // Override cursors form a stack, so this call needs exactly one restore, made once the
        // whole run has returned.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        BackupClicked(program_, *controls_);
        QApplication::restoreOverrideCursor();
    });
    connect(close, &QPushButton::clicked, this, [this, verify] {
        // Only this button stores the check box. Leaving by Escape or the close box goes through
        // reject(), and verify() then still gives false even if the box was ticked.
        verify_ = verify->isChecked();
        accept();
    });
}

// False means that BackupDialogOpen has already asked for the dialog to close, so the request has
// to be read after that call.
bool CBackupDlg::initialise()
{
    BackupDialogOpen(program_, *controls_);
    return !controls_->closeRequested();
}

}  // namespace quarnel
