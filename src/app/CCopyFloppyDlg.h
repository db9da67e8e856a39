// The floppy copy dialog (resource 102, "Copy Floppy Disk"): the drive, Verify
// Write, Copy, Stop Copy and the progress by cylinder. The copy runs on a
// worker thread; the dialog has no Close button, and its close box and
// Escape do not close it while a copy runs.
#pragma once

#include <QDialog>

namespace quarnel {
struct Program;
namespace app {
class QtToolDialog;
}

class CCopyFloppyDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 102;
    CCopyFloppyDlg(QWidget* parent, Program& program);
    ~CCopyFloppyDlg() override;
    bool initialise();
    app::QtToolDialog& controls() { return *controls_; }

    void accept() override;
    void reject() override;

private:
    Program& program_;
    app::QtToolDialog* controls_;
};

}  // namespace quarnel
