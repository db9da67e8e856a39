// The window's page commands: the byte dialog on a double click, the Goto
// dialog, Previous, Next, Write Changes, Discard Changes, Undo and Redo, each a call into the core with
// the Qt dialog supplying the answers.
#include "app/page_dialogs.h"

#include "app/CEditBytesDlg.h"
#include "app/CGotoSectorDlg.h"
#include "pages/pages.h"
#include "tools/program.h"

namespace quarnel {

void EditRow(QWidget* parent, Program& program, int row)
{
    EditPageRow(program, row, [&](const EditRowPlace& place, std::array<uint8_t, 16>& bytes) {
        CEditBytesDlg dialog(parent, bytes, QString::fromStdString(EditRowCaption(place)));
        if (dialog.exec() != QDialog::Accepted) return false;
        ApplyEditTexts(dialog.texts(), bytes);
        return true;
    });
}

void GotoSector(QWidget* parent, Program& program)
{
    GotoSectorCommand(program, [&](uint32_t firstSector) -> std::optional<uint32_t> {
        // The whole-disk item's box takes every sector number of the drive.
        const int characters = program.pages.PageItem.kind == WholeDisk ? kGotoBoxWholeDiskCharacters
                                                                        : kGotoBoxCharacters;
        CGotoSectorDlg dialog(parent, firstSector, program.port.messages, characters);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.target();
    });
}

void RunPageCommand(QWidget*, Program& program, int command)
{
    switch (command) {
    case kCmdPrevious: PreviousPage(program); break;
    case kCmdNext: NextPage(program); break;
    case kCmdWriteChanges: WriteChanges(program); break;
    case kCmdDiscardChanges: DiscardChanges(program); break;
    case kCmdUndo: UndoEdit(program); break;
    case kCmdRedo: RedoEdit(program); break;
    default: break;
    }
}

}  // namespace quarnel
