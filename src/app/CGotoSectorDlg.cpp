/*
 * Builds a modal box with one edit, OK and Cancel, and turns the typed text into a sector number
 * when OK is pressed. The accept override decides whether the dialog may close: it stores the
 * number first and passes on to the base class only once the text has parsed. Until then target()
 * stays 0.
 */
#include "app/CGotoSectorDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/tool_dialog_controls.h"
#include "pages/pages.h"
#include "ui/port.h"

namespace quarnel {

CGotoSectorDlg::CGotoSectorDlg(QWidget* parent, uint32_t firstSector, ui::MessageBox* messages, int maxLength)
    : QDialog(parent), messages_(messages)
{
    setWindowTitle("Goto a Specific Sector");
    setProperty("resourceId", kResourceId);
    setModal(true);
    setFixedSize(app::ToolDialogUnits(this, 0, 0, 186, 95).size());
    auto* label = new QLabel("Enter Sector Number to Goto:", this);
    label->setGeometry(app::ToolDialogUnits(this, 34, 17, 114, 9));
    box_ = new QLineEdit(this);
    box_->setObjectName("1015");
    box_->setMaxLength(maxLength);
    box_->setText(QString::number(firstSector));
    box_->setGeometry(app::ToolDialogUnits(this, 34, 39, 115, 12));
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    ok->setGeometry(app::ToolDialogUnits(this, 34, 74, 50, 14));
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    cancel->setGeometry(app::ToolDialogUnits(this, 97, 74, 50, 14));
    connect(ok, &QPushButton::clicked, this, &CGotoSectorDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    box_->setFocus();
    box_->selectAll();
}

void CGotoSectorDlg::accept()
{
    std::optional<uint32_t> number = ParseSectorNumber(box_->text().toStdString());
    if (!number) {
        // With a null messages_ the refusal is silent, but the text is still selected again so
        // that typing replaces it.
        if (messages_) ui::Tell(*messages_, kGotoNotANumber);
        box_->setFocus();
        box_->selectAll();
        return;  // the dialog stays open for a number
    }
    // Stored before the base class closes the dialog, so code that runs on the close already reads
    // the new number.
    target_ = *number;
    QDialog::accept();
}

}  // namespace quarnel
