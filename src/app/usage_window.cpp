/*
 * Shows the built-in usage guide in a top-level text browser that deletes itself when closed, so
 * it must be created with new and never outlived by plain pointers.
 */
#include "app/usage_window.h"

#include <QIcon>
#include <QTextDocument>
#include <QUrl>

namespace quarnel::app {

UsageWindow::UsageWindow() : QTextBrowser(nullptr)
{
    setObjectName(QStringLiteral("usageWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quarnel Usage"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/quarnel.png")));
    setOpenLinks(true);
    setOpenExternalLinks(false);
    resize(720, 640);
    document()->setDocumentMargin(14);
    setSource(QUrl(QString::fromLatin1(kGuide)));
}

}  // namespace quarnel::app
