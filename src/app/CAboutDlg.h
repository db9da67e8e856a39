// The About box (dialog 100): the program icon, "Quarnel 4.0" and OK.
#pragma once

#include <QDialog>

namespace quarnel::app {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 100;
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace quarnel::app
