// A window over drive images in a temporary folder, with a scripted message
// box in place of the Qt one so that no start-up message waits for a click.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>
#include <string>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "tools/program.h"
#include "ui/memory_port.h"

namespace quarnel::apptest {

// Writes a zero-filled image of the given size.
inline std::string MakeImage(const QTemporaryDir& dir, const char* name, std::size_t bytes)
{
    std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(bytes - 1));
    out.put('\0');
    return path;
}

enum class Start { Device, Bios, BiosLibraryMissing };

struct Window {
    QTemporaryDir dir;
    ui::ScriptedMessageBox messages;
    std::unique_ptr<app::COskanApp> application;

    // One floppy and one hard disk image, started the way the program starts.
    explicit Window(Start start = Start::Device)
    {
        DriveTable table;
        DriveConfig floppy;
        floppy.path = MakeImage(dir, "f.img", 1474560);
        floppy.floppy = true;
        table.floppies.push_back(floppy);
        DriveConfig disk;
        disk.path = MakeImage(dir, "a.img", 8 * 1024 * 1024);
        table.disks.push_back(disk);
        if (start != Start::Device) table.backend = Backend::Bios;
        if (start == Start::Bios) table.biosLibraryPath = QUARNEL_BIN_DIR "/libdodo32.so";
        if (start == Start::BiosLibraryMissing)
            table.biosLibraryPath = "/nonexistent-quarnel-test-folder/libdodo32.so";
        application = std::make_unique<app::COskanApp>(std::move(table), &messages);
        application->InitInstance();
    }

    app::CMainFrame& frame() { return *application->mainFrame(); }
    Program& program() { return frame().program(); }
    app::CLeftView& tree() { return *frame().treeView(); }

    // The root item labelled text, or null.
    QTreeWidgetItem* root(const QString& text)
    {
        for (int i = 0; i < tree().topLevelItemCount(); ++i)
            if (tree().topLevelItem(i)->text(0) == text) return tree().topLevelItem(i);
        return nullptr;
    }

    // Keys reach the window's accelerators only while it is the active window.
    bool activate()
    {
        frame().activateWindow();
        QApplication::setActiveWindow(&frame());
        return QTest::qWaitForWindowActive(&frame());
    }
};

}  // namespace quarnel::apptest
