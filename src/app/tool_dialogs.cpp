// The tool commands of the main frame: each dialog is built, initialised
// (which may refuse and close it before it is shown), run modally and
// discarded.
#include "app/tool_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

#include "app/CBackupDlg.h"
#include "app/CCopyFloppyDlg.h"
#include "app/CRestoreDlg.h"
#include "app/CSearchBytesDlg.h"
#include "tools/program.h"
#include "tools/restore_name.h"
#include "tools/undelete.h"
#include "ui/text_prompt.h"

namespace quarnel {

namespace {

// Builds the dialog on the stack, so it is gone when the command returns. The result is true even
// when initialise() refuses, since it tells that the command has a dialog, not that the dialog was
// shown or accepted.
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
    // Override cursors form a stack, so this call must be paired with exactly one restore, or the
    // wait cursor stays after the command.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Undelete(program);
    QApplication::restoreOverrideCursor();
}

namespace {

// Restore Name's first character, in an input box of one character.
class InputBoxPrompt : public ui::TextPrompt {
public:
    explicit InputBoxPrompt(QWidget* parent) : parent_(parent) {}
    std::optional<std::string> askText(std::string_view text, std::string_view initial) override
    {
        QInputDialog box(parent_);
        box.setWindowTitle(QStringLiteral("Restore Name"));
        box.setLabelText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
        box.setTextValue(QString::fromLatin1(initial.data(), static_cast<int>(initial.size())));
        box.setObjectName(QStringLiteral("restoreNamePrompt"));
        // The limit also cuts a longer initial text down to its first character.
        if (QLineEdit* edit = box.findChild<QLineEdit*>()) edit->setMaxLength(1);
        // Cancel gives nullopt, while OK on an emptied box gives an empty string, so the caller
        // can tell the two apart.
        if (box.exec() != QDialog::Accepted) return std::nullopt;
        return box.textValue().toLatin1().toStdString();
    }

private:
    QWidget* parent_;
};

}  // namespace

void RunRestoreName(QWidget* parent, Program& program)
{
    // The prompt lives only for this call, so RestoreName may use it just while it runs.
    InputBoxPrompt prompt(parent);
    RestoreName(program, prompt);
}

}  // namespace quarnel
