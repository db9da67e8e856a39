// File > Open Disk Image...: the image file and how it is taken (by its
// size, as a floppy or as a hard disk); and the drives dropped on the window.
#pragma once

#include <QDialog>
#include <QStringList>

#include "disk/drive_changes.h"

class QLineEdit;
class QRadioButton;

namespace quarnel {
struct Program;
}

namespace quarnel::app {

class OpenImageDialog : public QDialog {
    Q_OBJECT
public:
    explicit OpenImageDialog(QWidget* parent = nullptr);

    std::string path() const;
    ImageKind kind() const;
    void setPath(const QString& path);
    void setKind(ImageKind kind);

    // Refuses an empty path: the dialog stays open.
    void accept() override;

private:
    void browse();

    QLineEdit* path_ = nullptr;
    QRadioButton* bySize_ = nullptr;
    QRadioButton* floppy_ = nullptr;
    QRadioButton* hardDisk_ = nullptr;
};

// The Open Disk Image... command: the dialog, then the image opened and the
// tree rebuilt.
void RunOpenDiskImage(QWidget* parent, Program& program);

// Files dropped on the window: each opened by its size, in order; stops at
// the first that is refused (or at Cancel of the unwritten-edits question).
void OpenDroppedImages(Program& program, const QStringList& paths);

}  // namespace quarnel::app
