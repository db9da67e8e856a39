// The critical-area restore dialog (resource 132, "Restore Drives"): the
// source floppy, the destination hard disk, the four areas to restore, the
// step under way, Restore and Close. A run goes to its end on the
// user-interface thread.
#pragma once

#include <QDialog>

namespace quarnel {
struct Program;
namespace app {
class QtToolDialog;
}

class CRestoreDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 132;
    CRestoreDlg(QWidget* parent, Program& program);
    bool initialise();
    app::QtToolDialog& controls() { return *controls_; }

private:
    Program& program_;
    app::QtToolDialog* controls_;
};

}  // namespace quarnel
