#include "app/CAboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace quarnel::app {

namespace {

// Dialog units: a quarter of the font's average character width across, an
// eighth of its height down.
struct DialogUnits {
    explicit DialogUnits(const QFontMetrics& fm)
        : x(fm.horizontalAdvance(QStringLiteral(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0),
          y(fm.height())
    {
    }
    QRect rect(int left, int top, int width, int height) const
    {
        return QRect(qRound(left * x / 4), qRound(top * y / 8), qRound(width * x / 4),
                     qRound(height * y / 8));
    }
    double x, y;
};

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QStringLiteral("About Quarnel"));
    setModal(true);
    DialogUnits du(fontMetrics());
    setFixedSize(du.rect(0, 0, 235, 175).size());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    icon->setPixmap(QIcon(QStringLiteral(":/icons/quarnel.png")).pixmap(32, 32));
    QRect iconPlace = du.rect(11, 17, 20, 20);
    icon->setGeometry(QRect(iconPlace.topLeft(), QSize(32, 32)));

    auto* version = new QLabel(QStringLiteral("Quarnel 4.0"), this);
    version->setObjectName(QStringLiteral("versionText"));
    version->setGeometry(du.rect(40, 17, 119, 12));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(du.rect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quarnel::app
