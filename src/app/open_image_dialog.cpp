/*
 * Asks for an image path and how the image is to be taken, then hands both to OpenDiskImage.
 * RunOpenDiskImage reads path() and kind() only after exec() has returned Accepted, which an empty
 * path cannot bring about. Dropped files skip the dialog and go straight to the same core call,
 * taken by their size. Both routes pass the name through QFile::encodeName, so the core gets bytes
 * in the platform's file name encoding.
 */
#include "app/open_image_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "pages/drive_commands.h"
#include "tools/program.h"

namespace quarnel::app {

OpenImageDialog::OpenImageDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("openImageDialog"));
    setWindowTitle(QStringLiteral("Open Disk Image"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Image file or device:"), this));
    auto* row = new QHBoxLayout;
    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("imagePath"));
    path_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setObjectName(QStringLiteral("browse"));
    row->addWidget(path_, 1);
    row->addWidget(browse);
    layout->addLayout(row);

    auto* group = new QGroupBox(QStringLiteral("Open it as"), this);
    auto* choices = new QVBoxLayout(group);
    bySize_ = new QRadioButton(QStringLiteral("By its &size (a floppy when it has a floppy format's size)"), group);
    floppy_ = new QRadioButton(QStringLiteral("A &floppy disk"), group);
    hardDisk_ = new QRadioButton(QStringLiteral("A &hard disk"), group);
    bySize_->setObjectName(QStringLiteral("bySize"));
    floppy_->setObjectName(QStringLiteral("floppy"));
    hardDisk_->setObjectName(QStringLiteral("hardDisk"));
    // The three buttons share the group box as parent, which makes them exclusive: checking one
    // clears the others. setKind() relies on this and never unchecks a button itself.
    bySize_->setChecked(true);
    for (QRadioButton* b : {bySize_, floppy_, hardDisk_}) choices->addWidget(b);
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Open)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);

    connect(browse, &QPushButton::clicked, this, &OpenImageDialog::browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &OpenImageDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    path_->setFocus();
}

// Gives the text as typed; the trimming in accept() serves only its test for emptiness.
std::string OpenImageDialog::path() const { return QFile::encodeName(path_->text()).toStdString(); }

ImageKind OpenImageDialog::kind() const
{
    if (floppy_->isChecked()) return ImageKind::Floppy;
    if (hardDisk_->isChecked()) return ImageKind::HardDisk;
    // By size is the fallback, so kind() has an answer in any state of the buttons.
    return ImageKind::BySize;
}

void OpenImageDialog::setPath(const QString& path) { path_->setText(path); }

void OpenImageDialog::setKind(ImageKind kind)
{
    (kind == ImageKind::Floppy ? floppy_ : kind == ImageKind::HardDisk ? hardDisk_ : bySize_)->setChecked(true);
}

void OpenImageDialog::accept()
{
    // A text of blanks alone counts as empty. Returning without QDialog::accept() keeps exec()
    // running, and the focus goes to the field to be filled.
    if (path_->text().trimmed().isEmpty()) {
        path_->setFocus();
        return;
    }
    QDialog::accept();
}

void OpenImageDialog::browse()
{
    QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Disk Image"), path_->text(),
        QStringLiteral("Disk images (*.img *.ima *.raw *.bin *.dsk *.vfd *.flp *.iso);;All files (*)"));
    // A cancelled chooser gives an empty string, and the path typed before then stays.
    if (!chosen.isEmpty()) path_->setText(chosen);
}

void RunOpenDiskImage(QWidget* parent, Program& program)
{
    OpenImageDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return;
    OpenDiskImage(program, dialog.path(), dialog.kind());
}

void OpenDroppedImages(Program& program, const QStringList& paths)
{
    // A false result ends the loop: with three paths and the second refused, the third is not
    // tried, and nothing here undoes the first.
    for (const QString& path : paths)
        if (!OpenDiskImage(program, QFile::encodeName(path).toStdString(), ImageKind::BySize)) return;
}

}  // namespace quarnel::app
