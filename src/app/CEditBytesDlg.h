// The byte dialog of a dump row (resource 130, "Enter Bytes to Change"):
// sixteen two-character boxes, 1000 to 1015, box 1000 + k holding byte k of
// the row in hexadecimal.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

class QLineEdit;

namespace quarnel {

class CEditBytesDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 130;
    // Opens with "%02X" of each byte in its box.
    CEditBytesDlg(QWidget* parent, const std::array<uint8_t, 16>& bytes);

    // The box that carries byte k (object name "1000" + k).
    QLineEdit* box(int k) const { return boxes_[static_cast<std::size_t>(k)]; }
    // The texts of the sixteen boxes, box 1000 first.
    std::array<std::string, 16> texts() const;

private:
    std::array<QLineEdit*, 16> boxes_{};
};

}  // namespace quarnel
