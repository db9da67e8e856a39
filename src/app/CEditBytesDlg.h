// The byte dialog of a dump row (resource 130, "Enter Bytes to Change"):
// sixteen two-character boxes, 1000 to 1015, box 1000 + k holding byte k of
// the row in hexadecimal, and above them where the row lies. Two digits
// typed into a box move on to the next one; a hexadecimal string pasted
// into a box fills it and the boxes after it, in order.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;

namespace quarnel {

class CEditBytesDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 130;
    // Opens with "%02X" of each byte in its box; `place` names the row
    // ("Offset 00000210, sector 2049").
    CEditBytesDlg(QWidget* parent, const std::array<uint8_t, 16>& bytes, const QString& place = QString());

    // The box that carries byte k (object name "1000" + k).
    QLineEdit* box(int k) const { return boxes_[static_cast<std::size_t>(k)]; }
    // The label that names the row (object name "place").
    QLabel* placeLabel() const { return place_; }
    // The texts of the sixteen boxes, box 1000 first.
    std::array<std::string, 16> texts() const;
    // A paste into box k: fills the boxes from k on with the bytes of a
    // hexadecimal string and puts the focus on the box after the last one
    // filled. False, with nothing changed, when `text` is no such string.
    bool pasteInto(int k, const QString& text);

private:
    std::array<QLineEdit*, 16> boxes_{};
    QLabel* place_ = nullptr;
};

}  // namespace quarnel
