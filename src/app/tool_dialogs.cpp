// The tool commands of the main frame: each dialog is built, initialised
// (which may refuse and close it before it is shown), run modally and
// discarded.
#include "app/tool_dialogs.h"

#include <QApplication>

#include "app/CBackupDlg.h"
#include "app/CCopyFloppyDlg.h"
#include "app/CRestoreDlg.h"
#include "app/CSearchBytesDlg.h"
#include "tools/program.h"
#include "tools/undelete.h"

namespace quarnel {

namespace {

template <typename Dialog>
bool run(QWidget* parent, Program& program)
{
    Dialog dialog(parent, program);
    if (dialog.initialise()) dialog.exec();
    return true;
}

}  // namespace

bool RunToolDialog(int command, QWidget* parent, Program& program)
{
    switch (command) {
    case kCmdSearchRawDisk: return run<CSearchBytesDlg>(parent, program);
    case kCmdDiskCopy: return run<CCopyFloppyDlg>(parent, program);
    case kCmdBackup: return run<CBackupDlg>(parent, program);
    case kCmdRestore: return run<CRestoreDlg>(parent, program);
    default: return false;
    }
}

void RunUndelete(QWidget*, Program& program)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Undelete(program);
    QApplication::restoreOverrideCursor();
}

}  // namespace quarnel
