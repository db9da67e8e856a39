#include "app/COskanApp.h"

#include <QApplication>
#include <QIcon>

#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/resources.h"

namespace quarnel::app {

COskanApp::COskanApp(DriveTable drives, ui::MessageBox* messages)
    : drives_(std::move(drives)), messages_(messages)
{
    InitResources();
}

COskanApp::~COskanApp() = default;

bool COskanApp::InitInstance()
{
    // The program keeps no settings of its own. One empty document, then the
    // main window and its panes; disk access starts in the tree's initial
    // update, before the window shows.
    if (!document_.OnNewDocument()) return false;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quarnel.png")));
    frame_ = std::make_unique<CMainFrame>(std::move(drives_), messages_);
    frame_->InitialUpdateFrame();
    frame_->show();
    frame_->repaint();
    frame_->setWindowTitle(QString::fromLatin1(CMainFrame::kTitle));
    return true;
}

void COskanApp::OnAppAbout(QWidget* parent)
{
    CAboutDlg about(parent);
    about.exec();
}

}  // namespace quarnel::app
