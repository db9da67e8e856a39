// A window over drive images in a temporary folder, with a scripted message
// box in place of the Qt one so that no start-up message waits for a click,
// and the helpers the window tests use to walk and select the drive tree.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <fstream>
#include <memory>
#include <string>

#include "app/CLeftView.h"
#include "app/CMainFrame.h"
#include "app/COskanApp.h"
#include "app/map_panel.h"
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

// Turns the event loop until the map panel's cells are built (at most 30 s);
// true when it shows a cluster map with cells.
inline bool WaitMapBuilt(app::MapPanel& panel)
{
    QElapsedTimer clock;
    clock.start();
    while (panel.shows() == app::MapPanel::Shows::ClusterMap && panel.building() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    return panel.shows() == app::MapPanel::Shows::ClusterMap && !panel.building() && !panel.clusterMap().cells.empty();
}

// The root item labelled text, or null.
inline QTreeWidgetItem* Root(app::CLeftView& tree, const QString& text)
{
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (tree.topLevelItem(i)->text(0) == text) return tree.topLevelItem(i);
    return nullptr;
}

// The k-th child of item, or null. The tree reads an item's children when it
// is expanded, so the item is expanded and the events run first.
inline QTreeWidgetItem* Child(QTreeWidgetItem* item, int k)
{
    if (!item) return nullptr;
    item->setExpanded(true);
    QCoreApplication::processEvents();
    return k < item->childCount() ? item->child(k) : nullptr;
}

// How Find compares a child's label with the text sought.
enum class Match {
    Exact,              // the label as it stands
    Trimmed,            // the label without surrounding blanks
    TrimmedOrNoSpaces,  // that, or the label with every space taken out
};

// The first child of item (expanded first, as in Child) whose label matches
// text, or null.
inline QTreeWidgetItem* Find(QTreeWidgetItem* item, const QString& text, Match match = Match::TrimmedOrNoSpaces)
{
    if (!item) return nullptr;
    item->setExpanded(true);
    QCoreApplication::processEvents();
    for (int i = 0; i < item->childCount(); ++i) {
        const QString label = item->child(i)->text(0);
        bool found = false;
        switch (match) {
        case Match::Exact: found = label == text; break;
        case Match::Trimmed: found = label.trimmed() == text; break;
        case Match::TrimmedOrNoSpaces: found = label.trimmed() == text || QString(label).remove(' ') == text; break;
        }
        if (found) return item->child(i);
    }
    return nullptr;
}

enum class Scroll { No, Yes };

// Selects item in the tree (a test failure when it is null), optionally
// scrolls it into view, and runs the events the selection posts.
inline void Select(app::CLeftView& tree, QTreeWidgetItem* item, Scroll scroll = Scroll::Yes)
{
    QVERIFY(item);
    tree.select(tree.handleOf(item));
    if (scroll == Scroll::Yes) tree.scrollToItem(item);
    QCoreApplication::processEvents();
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
    QTreeWidgetItem* root(const QString& text) { return Root(tree(), text); }

    // Keys reach the window's accelerators only while it is the active window.
    bool activate()
    {
        frame().activateWindow();
        QApplication::setActiveWindow(&frame());
        return QTest::qWaitForWindowActive(&frame());
    }
};

}  // namespace quarnel::apptest
