#include "app/CEditBytesDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app/tool_dialog_controls.h"
#include "pages/pages.h"

namespace quarnel {

namespace {

// x positions of the boxes on the two lines, in dialog units.
constexpr int kFirstLine[8] = {7, 28, 49, 70, 90, 110, 130, 150};
constexpr int kSecondLine[8] = {7, 29, 49, 71, 91, 111, 131, 151};
}  // namespace

CEditBytesDlg::CEditBytesDlg(QWidget* parent, const std::array<uint8_t, 16>& bytes) : QDialog(parent)
{
    setWindowTitle("Enter Bytes to Change");
    setProperty("resourceId", kResourceId);
    setModal(true);
    setFixedSize(app::ToolDialogUnits(this, 0, 0, 175, 77).size());
    auto* validator = new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,2}"), this);
    for (int k = 0; k < 16; ++k) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(1000 + k));
        edit->setMaxLength(2);
        edit->setValidator(validator);
        edit->setText(QString::fromStdString(HexByteText(bytes[static_cast<std::size_t>(k)])));
        edit->setGeometry(app::ToolDialogUnits(this, k < 8 ? kFirstLine[k] : kSecondLine[k - 8], k < 8 ? 16 : 33, 18, 12));
        boxes_[static_cast<std::size_t>(k)] = edit;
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

}  // namespace quarnel
