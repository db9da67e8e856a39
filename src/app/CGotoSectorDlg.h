// The Goto dialog of the raw sector page (resource 133, "Goto a Specific
// Sector"): edit 1015 holds the sector number, at most 9 characters (10 on
// the whole-disk item, for every 32-bit sector number). OK
// takes only a decimal number; any other text is refused with a message and
// the dialog stays open.
#pragma once

#include <QDialog>

#include <cstdint>

class QLineEdit;

namespace quarnel {
namespace ui {
class MessageBox;
}

class CGotoSectorDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 133;
    // Opens with firstSector in the box; refusals go to `messages`.
    CGotoSectorDlg(QWidget* parent, uint32_t firstSector, ui::MessageBox* messages, int maxLength = 9);

    // The number OK accepted.
    uint32_t target() const { return target_; }

    void accept() override;

private:
    QLineEdit* box_ = nullptr;
    ui::MessageBox* messages_ = nullptr;
    uint32_t target_ = 0;
};

}  // namespace quarnel
