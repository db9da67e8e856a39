// The Qt side of the tool dialogs' port: the controls of a QDialog, found by
// their object names (the control ids, "1015"), driven by the tools' dialog
// drivers on the user-interface thread and by a job's progress from its
// worker; a job's completion is queued to the user-interface thread.
//
// A worker's changes (texts, enabling, check marks, progress) are handed
// over and coalesced: the worker stores the latest value of each control
// and one queued call applies them all, so the window never holds the work
// up. Reads and runOnUiThread wait for the user-interface thread, as a
// synchronous window message would.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <map>
#include <mutex>
#include <vector>

#include "ui/tool_dialogs.h"

class QDialog;
class QWidget;

namespace quarnel::app {

// Places a control by dialog units of the dialog's font: a horizontal unit
// is a quarter of the average character width, a vertical one an eighth of
// the character height.
QRect ToolDialogUnits(const QWidget* dialog, int x, int y, int w, int h);
// The template's font: "MS Sans Serif" 8 point, or the sans-serif face the
// system puts in its place.
void UseToolDialogFont(QWidget* dialog);
// Where that face is wider than the template's, widens the whole dialog in
// proportion until no label, button or group title is cut.
void FitToolDialogToText(QWidget* dialog);

// Puts a control made on the dialog at its place, named by its control id
// (0: a control without an id, such as a label).
template <typename W>
W* PlaceControl(QWidget* dialog, W* control, int id, int x, int y, int w, int h)
{
    if (id) control->setObjectName(QString::number(id));
    control->setGeometry(ToolDialogUnits(dialog, x, y, w, h));
    return control;
}

class QtToolDialog : public QObject, public ui::ToolDialog {
    Q_OBJECT
public:
    explicit QtToolDialog(QDialog* dialog);

    std::string text(int id) const override;
    void setText(int id, std::string_view text) override;
    bool checked(int id) const override;
    void setChecked(int id, bool on) override;
    bool enabled(int id) const override;
    void setEnabled(int id, bool on) override;
    void addItem(int id, std::string_view text) override;
    int itemCount(int id) const override;
    int selectedItem(int id) const override;
    void selectItem(int id, int index) override;
    void setRange(int id, int64_t low, int64_t high) override;
    void setPosition(int id, int64_t position) override;
    void close() override;
    void runOnUiThread(const std::function<void()>& fn) override;
    // Queued to the Qt thread, after the changes handed over before it; a
    // call queued when the dialog has gone is dropped.
    std::function<void(std::function<void()>)> uiThreadPost() override;
    std::optional<std::string> insertTargetDisk(ui::MessageBox& box, std::string_view text, uint64_t sourceBytes,
                                                bool imageRequired) override;

    // True once close() was called (the dialog is then not shown).
    bool closeRequested() const { return closeRequested_; }
    // How many queued calls took over changes made by workers.
    int deliveries() const { return deliveries_; }

    // How the target image is chosen beside "Insert the target disk ...":
    // the dialog's file chooser by default; tests put their own answer here.
    std::function<std::optional<QString>(QWidget* parent)> chooseImage;

private:
    enum class Kind { Text, Checked, Enabled, Position, Item, Select, Range };
    struct Change {
        Kind kind;
        int id;
        QString text;
        int64_t a = 0, b = 0;
    };
    QWidget* control(int id) const;
    bool onUiThread() const;
    void apply(const Change& c);
    void hand(Change c);
    void deliver();

    QPointer<QDialog> dialog_;
    bool closeRequested_ = false;
    std::map<int, int64_t> scale_;  // progress bars whose range passes an int
    mutable std::mutex mutex_;
    std::vector<Change> pending_;
    bool queued_ = false;
    int deliveries_ = 0;
};

}  // namespace quarnel::app
