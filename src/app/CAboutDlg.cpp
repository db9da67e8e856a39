/*
 * Builds a fixed-size modal box from an icon, a line of text and one button, all laid out once in
 * the constructor in dialog units; pressing the button ends the dialog through accept().
 */
#include "app/CAboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/tool_dialog_controls.h"

namespace quarnel::app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QStringLiteral("About Quarnel"));
    setModal(true);
    setFixedSize(ToolDialogUnits(this, 0, 0, 235, 175).size());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    icon->setPixmap(QIcon(QStringLiteral(":/icons/quarnel.png")).pixmap(32, 32));
    // Only the top left corner of this rectangle is used. The label keeps 32 by 32 pixels, the
    // size asked of the pixmap, however large 20 dialog units turn out to be.
    QRect iconPlace = ToolDialogUnits(this, 11, 17, 20, 20);
    icon->setGeometry(QRect(iconPlace.topLeft(), QSize(32, 32)));

    auto* version = new QLabel(QStringLiteral("Quarnel 4.0"), this);
    version->setObjectName(QStringLiteral("versionText"));
    version->setGeometry(ToolDialogUnits(this, 40, 17, 119, 12));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(ToolDialogUnits(this, 178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quarnel::app
