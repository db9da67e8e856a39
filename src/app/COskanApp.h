// The application object: start-up in its fixed order, and the About box.
#pragma once

#include <memory>

#include "app/COskanDoc.h"
#include "disk/drive_table.h"
#include "ui/port.h"

class QWidget;

namespace quarnel::app {

class CMainFrame;

class COskanApp {
public:
    // messages: the message box the program talks to; null for the window's own.
    explicit COskanApp(DriveTable drives, ui::MessageBox* messages = nullptr);
    ~COskanApp();

    // Creates the document and the main window with both panes (the tree's
    // initial update starts disk access), shows the window and sets its
    // title. False when the window could not be made.
    bool InitInstance();

    // The About box (dialog 100), modal over parent.
    static void OnAppAbout(QWidget* parent);

    CMainFrame* mainFrame() const { return frame_.get(); }

private:
    DriveTable drives_;
    ui::MessageBox* messages_;
    COskanDoc document_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace quarnel::app
