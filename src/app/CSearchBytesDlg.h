// The raw disk search dialog (resource 149, "Search Bytes"): 16 hexadecimal
// byte fields or a string, the starting sector, progress, Search, Stop and
// Close. The search runs on a worker thread; the close box and Escape do
// not close the dialog while it runs.
#pragma once

#include <QDialog>

namespace quarnel {
struct Program;
namespace app {
class QtToolDialog;
class COskanView;
}

class CSearchBytesDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 149;
    CSearchBytesDlg(QWidget* parent, Program& program);
    ~CSearchBytesDlg() override;
    // The dialog's initialisation; false when it refused and closed at once.
    bool initialise();
    app::QtToolDialog& controls() { return *controls_; }

    void accept() override;
    void reject() override;

private:
    // Moves the dialog off the list's rows firstRow .. lastRow, which hold
    // a hit just found.
    void moveAside(app::COskanView* list, int firstRow, int lastRow);

    Program& program_;
    app::QtToolDialog* controls_;
};

}  // namespace quarnel
