// The help window: the program's usage guide in a window of its own, with no
// owner, so it stays open beside the main window and is not modal.
#pragma once

#include <QTextBrowser>

namespace quarnel::app {

class UsageWindow : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr const char* kGuide = "qrc:/help/usage.html";
    UsageWindow();
};

}  // namespace quarnel::app
