// The main window: toolbar, two-part status bar, and a splitter with the
// tree pane on the left and the list pane on the right. It owns the program
// state, builds its menus, toolbar and keys from the command table, and
// routes every command to its handler under the command's enabling rule.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

#include "app/command_table.h"
#include "app/usage_window.h"
#include "disk/drive_table.h"
#include "ui/port.h"

class QDockWidget;
class QShortcut;
class QSplitter;
class QToolBar;

namespace quarnel {
struct Program;
}

namespace quarnel::app {

class CLeftView;
class COskanView;
class MapPanel;
class WindowMessageBox;
class WindowStatusBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kTitle =
        "Quarnel 4.0, for Windows 95/98, Windows NT, Windows 2000";

    // messages: the message box the program talks to; null for the window's
    // own Qt message box (a test passes a scripted one).
    explicit CMainFrame(DriveTable drives, ui::MessageBox* messages = nullptr,
                        QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Sizes the window for a screen of this many pixels: three quarters of
    // it, or wider (up to all of it) so that a whole dump row fits beside
    // the tree pane, whose width gives way last.
    void fitToScreen(QSize available);

    // The views' initial updates; the tree's starts disk access.
    void InitialUpdateFrame();

    // Routes a command as a menu, toolbar button, accelerator or context
    // menu sends it: ignored when the command has no handler or its rule
    // does not enable it now. True when a handler ran.
    bool runCommand(int id);
    // A command of the tree's context menu that acts on the item the menu
    // was opened on (Copy, Disk Information), which the selection need not
    // be. True when a handler ran.
    bool runItemCommand(int id, ui::TreeItem item);
    bool commandEnabled(int id) const;
    bool commandChecked(int id) const;
    // Re-evaluates the enabling rules and check marks of menus and toolbar.
    void updateCommandStates();

    Program& program() { return *program_; }
    CLeftView* treeView() const { return tree_; }
    COskanView* listView() const { return list_; }
    QToolBar* toolBar() const { return toolbar_; }
    WindowStatusBar* statusPort() const { return status_.get(); }
    // The menu item, toolbar button or accelerator of a command.
    QAction* menuAction(int id) const;
    QAction* toolbarAction(int id) const;
    QShortcut* accelerator(QKeyCombination keys) const;
    UsageWindow* usageWindow() const { return usage_; }
    // The map panel below the panes and its dock (hidden until View, Map).
    MapPanel* mapPanel() const { return map_; }
    QDockWidget* mapDock() const { return mapDock_; }

    // Called with the id before a handler runs; returning true skips the
    // handler. Lets a test see which command a key reaches without opening
    // the dialog behind it.
    std::function<bool(int)> commandHook;

signals:
    // A handler ran (after it returned).
    void commandRan(int id);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Image files dropped on the window are opened as drives, by their size.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void buildAccelerators();
    void execute(const CommandRow& row);
    void focusOtherPane();
    void showUsage();
    void showAbout();
    // The selected drive's account in the status bar, after its page.
    void showDriveStatus();

    // The port objects outlive the program that points at them.
    std::unique_ptr<WindowMessageBox> windowMessages_;
    std::unique_ptr<WindowStatusBar> status_;
    QSplitter* splitter_ = nullptr;
    CLeftView* tree_ = nullptr;
    COskanView* list_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    std::unique_ptr<Program> program_;

    std::map<int, QAction*> menuActions_;
    std::map<int, QAction*> toolbarActions_;
    std::vector<std::pair<QKeyCombination, QShortcut*>> accelerators_;
    QPointer<UsageWindow> usage_;
    QDockWidget* mapDock_ = nullptr;
    MapPanel* map_ = nullptr;
    bool closed_ = false;
};

}  // namespace quarnel::app
