#include "app/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDockWidget>
#include <QIcon>
#include <QLayout>
#include <QLabel>
#include <QUrl>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "app/CLeftView.h"
#include "app/COskanApp.h"
#include "app/COskanView.h"
#include "app/copy_find_dialogs.h"
#include "app/disk_check_dialogs.h"
#include "app/open_image_dialog.h"
#include "app/map_panel.h"
#include "app/page_dialogs.h"
#include "app/resources.h"
#include "app/tool_dialogs.h"
#include "app/usage_window.h"
#include "app/window_port.h"
#include "pages/drive_commands.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "tree/tree.h"

namespace quarnel::app {

namespace {

// How often the enabling rules are looked at while the window is idle: the
// core changes DiskReady, PreviousAllowed and NextAllowed without telling.
constexpr int kIdleUpdateMs = 200;
// The tree pane's width when the window opens.
constexpr int kTreePaneWidth = 200;
// The narrowest the tree pane is made to let a dump row fit: a drive's
// label still shows, its tooltip says the rest.
constexpr int kNarrowestTreePane = 120;

}  // namespace

CMainFrame::CMainFrame(DriveTable drives, ui::MessageBox* messages, QWidget* parent)
    : QMainWindow(parent)
{
    InitResources();
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/quarnel.png")));

    buildMenus();
    buildToolbar();

    setStatusBar(new QStatusBar(this));
    status_ = std::make_unique<WindowStatusBar>(statusBar());

    // The client area: one row, two columns.
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    splitter_->setChildrenCollapsible(false);
    tree_ = new CLeftView(splitter_);
    list_ = new COskanView(splitter_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    setCentralWidget(splitter_);

    windowMessages_ = std::make_unique<WindowMessageBox>(this);
    ui::Port port{messages ? messages : windowMessages_.get(), status_.get(), tree_, list_};
    program_ = std::make_unique<Program>(port, std::move(drives));
    program_->tools.backEndAdvice = true;
    tree_->attach(program_.get());
    list_->attach(program_.get());

    connect(tree_, &CLeftView::commandRequested, this, [this](int id) { runCommand(id); });
    connect(tree_, &CLeftView::itemCommandRequested, this,
            [this](int id, quintptr item) { runItemCommand(id, static_cast<ui::TreeItem>(item)); });
    connect(list_, &COskanView::commandRequested, this, [this](int id) { runCommand(id); });
    connect(tree_, &CLeftView::stateChanged, this, &CMainFrame::updateCommandStates);
    connect(tree_, &CLeftView::selectionReported, this, &CMainFrame::showDriveStatus);
    setAcceptDrops(true);
    connect(list_, &COskanView::stateChanged, this, &CMainFrame::updateCommandStates);
    connect(list_, &COskanView::rowActivated, this, [this](int row) {
        if (closed_) return;
        EditRow(this, *program_, row);
        updateCommandStates();
    });

    // The map panel, docked below both panes and hidden: the window opens
    // with its two panes as before.
    mapDock_ = new QDockWidget(QStringLiteral("Map"), this);
    mapDock_->setObjectName(QStringLiteral("mapDock"));
    mapDock_->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    map_ = new MapPanel(*program_, *tree_, mapDock_);
    mapDock_->setWidget(map_);
    addDockWidget(Qt::BottomDockWidgetArea, mapDock_);
    mapDock_->hide();
    connect(mapDock_, &QDockWidget::visibilityChanged, this, [this](bool shown) {
        if (closed_) return;
        if (shown)
            map_->follow();
        updateCommandStates();
    });
    connect(map_, &MapPanel::treeChanged, this, &CMainFrame::updateCommandStates);

    buildAccelerators();

    auto* idle = new QTimer(this);
    idle->setInterval(kIdleUpdateMs);
    connect(idle, &QTimer::timeout, this, &CMainFrame::updateCommandStates);
    idle->start();

    QSize screen(1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->availableGeometry().size();
    fitToScreen(screen);
    updateCommandStates();
}

void CMainFrame::fitToScreen(QSize available)
{
    // A dump row: offset, 16 bytes, the gap, 16 characters, in the list's
    // scaled widths, with the list's frame and vertical scroll bar.
    const int row = list_->dumpRowWidth() + 2 * list_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_) + 2;
    const int handle = splitter_->handleWidth();
    int tree = kTreePaneWidth;
    int w = std::max(640, available.width() * 3 / 4);
    // Wider, and then a narrower tree pane, only where that lets the row fit:
    // a screen too small for it keeps the window as it was.
    if (tree + handle + row > w && kNarrowestTreePane + handle + row <= available.width()) {
        w = std::min(available.width(), tree + handle + row);
        tree = std::min(kTreePaneWidth, w - handle - row);
    }
    resize(w, std::max(480, available.height() * 3 / 4));
    // The splitter gets the new width now, so that the sizes are kept as
    // given rather than shared out again when the window is first shown.
    if (layout()) layout()->activate();
    splitter_->setSizes({tree, std::max(100, w - tree - handle)});
}

CMainFrame::~CMainFrame()
{
    // The panes point into the program's records: empty them before the
    // program goes, without telling the pages.
    // The dock is hidden as the window goes: nothing to update by then.
    disconnect(mapDock_, nullptr, this, nullptr);
    map_->clear();
    tree_->detach();
    list_->detach();
    delete usage_;
}

void CMainFrame::InitialUpdateFrame()
{
    tree_->OnInitialUpdate();
    list_->OnInitialUpdate();
    updateCommandStates();
}

void CMainFrame::buildMenus()
{
    std::map<std::string, QMenu*> menus;
    for (const CommandRow& row : CommandTable()) {
        std::string place = row.place;
        if (place == kOnToolbar || place == kKeysOnly) continue;
        QMenu*& menu = menus[place];
        if (!menu) {
            menu = menuBar()->addMenu(QString::fromLatin1(row.place));
            menu->setObjectName(QString::fromLatin1(row.place).remove(QLatin1Char('&')));
            connect(menu, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);
        }
        if (row.id == 0) {
            menu->addSeparator();
            continue;
        }
        // The text after the tab is drawn as the shortcut label; no key is
        // bound by it.
        QAction* action = menu->addAction(QString::fromLatin1(row.text));
        action->setObjectName(QString::number(row.id));
        action->setData(row.id);
        action->setCheckable(row.check != Check::None);
        action->setMenuRole(QAction::NoRole);
        const int id = row.id;
        connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
        menuActions_[id] = action;
    }
}

void CMainFrame::buildToolbar()
{
    toolbar_ = new QToolBar(QStringLiteral("Standard"), this);
    toolbar_->setObjectName(QStringLiteral("toolbar128"));
    toolbar_->setMovable(true);
    toolbar_->setFloatable(true);
    toolbar_->setAllowedAreas(Qt::AllToolBarAreas);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->toggleViewAction()->setVisible(false);
    for (const ToolbarButton& button : ToolbarButtons()) {
        if (button.command == 0) {
            toolbar_->addSeparator();
            continue;
        }
        const CommandRow* row = FindCommand(button.command);
        QString tip = QString::fromLatin1(CommandToolTip(button.command).data(),
                                          static_cast<qsizetype>(CommandToolTip(button.command).size()));
        QAction* action = toolbar_->addAction(QIcon(QString::fromLatin1(button.icon)), tip);
        action->setObjectName(QString::number(button.command));
        action->setData(button.command);
        action->setToolTip(tip);
        action->setCheckable(row && row->check != Check::None);
        const int id = button.command;
        connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
        toolbarActions_[id] = action;
    }
    addToolBar(Qt::TopToolBarArea, toolbar_);
}

void CMainFrame::buildAccelerators()
{
    for (const AcceleratorRow& row : AcceleratorTable()) {
        bool bound = false;
        for (const auto& [keys, shortcut] : accelerators_) bound = bound || keys == row.keys;
        if (bound) continue;  // the first row with these keys counts
        auto* shortcut = new QShortcut(QKeySequence(row.keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        const int id = row.command;
        // The keys are always taken by the window: a command without a
        // handler, or one its rule disables, then does nothing.
        connect(shortcut, &QShortcut::activated, this, [this, id] { runCommand(id); });
        accelerators_.emplace_back(row.keys, shortcut);
    }
}

QAction* CMainFrame::menuAction(int id) const
{
    auto it = menuActions_.find(id);
    return it == menuActions_.end() ? nullptr : it->second;
}

QAction* CMainFrame::toolbarAction(int id) const
{
    auto it = toolbarActions_.find(id);
    return it == toolbarActions_.end() ? nullptr : it->second;
}

QShortcut* CMainFrame::accelerator(QKeyCombination keys) const
{
    for (const auto& [k, shortcut] : accelerators_)
        if (k == keys) return shortcut;
    return nullptr;
}

bool CMainFrame::commandEnabled(int id) const
{
    const CommandRow* row = FindCommand(id);
    if (!row || row->handler == Handler::None) return false;
    switch (row->rule) {
    case Rule::Always: return true;
    case Rule::DiskReady: return program_->disk.DiskReady != 0;
    case Rule::PreviousAllowed: return program_->pages.PreviousAllowed;
    case Rule::NextAllowed: return program_->pages.NextAllowed;
    case Rule::Disabled: return false;
    case Rule::ListPaneExists: return list_ != nullptr;
    case Rule::PageHasChanges: return PageHasChanges(*program_);
    case Rule::CanUndo: return CanUndoEdit(*program_);
    case Rule::CanRedo: return CanRedoEdit(*program_);
    case Rule::CopySource: return CopyHasSource(*program_);
    case Rule::ItemSelected: return program_->port.tree->selected() != ui::kNoTreeItem;
    case Rule::DriveSelected: return SelectedRootDrive(*program_).has_value();
    }
    return false;
}

bool CMainFrame::commandChecked(int id) const
{
    const CommandRow* row = FindCommand(id);
    if (!row) return false;
    switch (row->check) {
    case Check::None: return false;
    case Check::ToolbarVisible: return !toolbar_->isHidden();
    case Check::StatusBarVisible: return !statusBar()->isHidden();
    case Check::ModeFlag: return program_->checks.checked(id);
    case Check::ReportView: return list_ != nullptr;  // report view is the list's only view
    case Check::MapVisible: return mapDock_ && !mapDock_->isHidden();
    }
    return false;
}

void CMainFrame::updateCommandStates()
{
    for (auto* actions : {&menuActions_, &toolbarActions_})
        for (const auto& [id, action] : *actions) {
            action->setEnabled(commandEnabled(id));
            if (action->isCheckable()) action->setChecked(commandChecked(id));
        }
}

bool CMainFrame::runCommand(int id)
{
    const CommandRow* row = FindCommand(id);
    if (!row || row->handler == Handler::None || !commandEnabled(id)) {
        updateCommandStates();  // a menu item's own toggle of its mark is undone
        return false;
    }
    if (!(commandHook && commandHook(id))) execute(*row);
    updateCommandStates();
    emit commandRan(id);
    return true;
}

bool CMainFrame::runItemCommand(int id, ui::TreeItem item)
{
    const CommandRow* row = FindCommand(id);
    if (!row || !tree_->itemData(item) ||
        (row->handler != Handler::CopyOut && row->handler != Handler::DiskInformation))
        return false;
    if (!(commandHook && commandHook(id))) {
        if (row->handler == Handler::CopyOut)
            RunCopy(this, *program_, false, item);
        else
            RunDiskInformation(this, *program_, item);
    }
    updateCommandStates();
    emit commandRan(id);
    return true;
}

void CMainFrame::execute(const CommandRow& row)
{
    Program& p = *program_;
    switch (row.handler) {
    case Handler::None: break;
    case Handler::Exit: close(); break;
    case Handler::ToggleToolbar: toolbar_->setVisible(toolbar_->isHidden()); break;
    case Handler::ToggleStatusBar: statusBar()->setVisible(statusBar()->isHidden()); break;
    case Handler::ToggleMap: mapDock_->setVisible(mapDock_->isHidden()); break;
    case Handler::Refresh: RefreshTree(p); break;
    case Handler::GotoSector: GotoSector(this, p); break;
    case Handler::DisplayMode: ToggleDisplayMode(p, row.id); break;
    case Handler::PageCommand: RunPageCommand(this, p, row.id); break;
    case Handler::ToolDialog: RunToolDialog(row.id, this, p); break;
    case Handler::Undelete: RunUndelete(this, p); break;
    case Handler::RestoreName: RunRestoreName(this, p); break;
    case Handler::Usage: showUsage(); break;
    case Handler::About: showAbout(); break;
    case Handler::Details: break;  // the list pane is always in report view
    case Handler::Nothing: break;
    case Handler::CopyOut: RunCopy(this, p, list_ && list_->hasFocus()); break;
    case Handler::SearchFiles: RunSearchFiles(this, p, *tree_); break;
    case Handler::DiskInformation: RunDiskInformation(this, p); break;
    case Handler::ScanDisks: RunScanDisks(this, p); break;
    case Handler::NextPane:
    case Handler::PreviousPane: focusOtherPane(); break;
    case Handler::OpenDiskImage: RunOpenDiskImage(this, p); break;
    case Handler::CloseDrive: CloseSelectedDrive(p); break;
    }
}

void CMainFrame::focusOtherPane()
{
    // Two panes: the next and the previous pane are both the other one.
    if (list_->hasFocus())
        tree_->setFocus(Qt::ShortcutFocusReason);
    else
        list_->setFocus(Qt::ShortcutFocusReason);
}

void CMainFrame::showUsage()
{
    if (!usage_) usage_ = new UsageWindow();
    usage_->show();
    usage_->raise();
    usage_->activateWindow();
}

void CMainFrame::showAbout() { COskanApp::OnAppAbout(this); }

void CMainFrame::showDriveStatus()
{
    if (closed_) return;
    std::optional<uint16_t> drive = SelectedRootDrive(*program_);
    QLabel* info = status_->infoPart();
    if (!drive) {
        info->setToolTip(QString());
        return;
    }
    // A dump's sector number stays in front; a drive's own page sets no
    // info of its own, so what an earlier page left there goes.
    QString summary = ProgramText(DriveSummary(program_->disk, *drive));
    const bool dump = program_->RawSectorDumping() || program_->SectorClusterDumping();
    info->setText(dump && !info->text().isEmpty() ? info->text() + QStringLiteral("    ") + summary : summary);
    info->setToolTip(summary);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (closed_ || !program_->disk.DiskReady || !event->mimeData()->hasUrls()) return;
    for (const QUrl& url : event->mimeData()->urls())
        if (!url.isLocalFile()) return;
    event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    if (closed_ || !program_->disk.DiskReady) return;
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    OpenDroppedImages(*program_, paths);
    updateCommandStates();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Unwritten edits are written or dropped first; Cancel keeps the window.
    if (!closed_ && !MayLeavePage(*program_)) {
        event->ignore();
        return;
    }
    if (!closed_) {
        closed_ = true;
        map_->clear();
        CloseDiskAccess(program_->disk);
        // The records and pages the panes showed are gone now.
        tree_->detach();
        list_->detach();
        if (usage_) usage_->close();
    }
    event->accept();
    QMainWindow::closeEvent(event);
}

}  // namespace quarnel::app
