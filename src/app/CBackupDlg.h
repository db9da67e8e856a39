// The critical-area backup dialog (resource 131, "Backup Drives"): the
// destination floppy, verify, the source hard disk, the step under way,
// Backup and Close. A run goes to its end on the user-interface thread.
#pragma once

#include <QDialog>

namespace quarnel {
struct Program;
namespace app {
class QtToolDialog;
}

class CBackupDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 131;
    CBackupDlg(QWidget* parent, Program& program);
    bool initialise();
    app::QtToolDialog& controls() { return *controls_; }
    // The check box's state, taken when Close is pressed.
    bool verify() const { return verify_; }

private:
    Program& program_;
    app::QtToolDialog* controls_;
    bool verify_ = false;
};

}  // namespace quarnel
