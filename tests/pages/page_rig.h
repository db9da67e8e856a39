// The pages' test rig: a Program over drives made by the testkit, the items
// the tree would make for them, and what the list pane shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tree/fat.h"
#include "ui/memory_port.h"

namespace quarnel::pagetest {

using imaging::Bytes;

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

inline std::string BiosLibraryPath() { return std::string(QUARNEL_BIN_DIR) + "/libdodo32.so"; }

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Bios ? "bios" : "device";
}

// A tree pane that reports selections to the pages, as the window's tree
// does, so that the mode toggles rebuild the page.
class DispatchingTree : public ui::MemoryTreePane {
public:
    Program* program = nullptr;
    void select(ui::TreeItem item) override
    {
        ui::MemoryTreePane::select(item);
        if (program) SelectionChanged(*program, itemData(item));
    }
};

struct Rig {
    explicit Rig(DriveTable table, Backend backend = Backend::Device)
    {
        table.backend = backend;
        table.biosLibraryPath = BiosLibraryPath();
        // The test disks are 255/63 disks whose partitions need not end on a
        // cylinder: the BIOS back-end is told their geometry, as --geometry
        // would tell it.
        for (DriveConfig& disk : table.disks)
            if (!disk.heads) {
                disk.heads = 255;
                disk.sectorsPerTrack = 63;
            }
        ui::Port p{&messages, &status, &tree, &list};
        program = std::make_unique<Program>(p, std::move(table));
        tree.program = program.get();
        InitialiseDiskAccess(program->disk);
        messages.shown.clear();
    }
    ~Rig() { CloseDiskAccess(program->disk); }

    Program& p() { return *program; }
    PageState& pages() { return program->pages; }

    void select(const DiskItem& item)
    {
        selected = item;
        SelectionChanged(*program, &selected);
    }
    void modes(bool sectorCluster, bool raw)
    {
        program->checks.setChecked(kCmdSectorClusterDumping, sectorCluster);
        program->checks.setChecked(kCmdRawSectorDumping, raw);
    }

    // The texts of one row as the list shows them.
    std::vector<std::string> row(int r) const
    {
        const auto& row = list.rows.at(static_cast<std::size_t>(r));
        if (row.hasText) return row.cells;
        std::vector<std::string> cells;
        for (std::size_t c = 0; c < list.columns.size(); ++c)
            cells.push_back(CellText(*program, row.data, static_cast<int>(c)));
        return cells;
    }
    std::string cell(int r, int c) const { return row(r).at(static_cast<std::size_t>(c)); }
    std::vector<std::string> headers() const
    {
        std::vector<std::string> out;
        for (const auto& c : list.columns) out.push_back(c.header);
        return out;
    }
    std::vector<int> widths() const
    {
        std::vector<int> out;
        for (const auto& c : list.columns) out.push_back(c.width);
        return out;
    }
    int rows() const { return list.rowCount(); }
    std::vector<std::string> texts() const { return messages.texts(); }
    // The 16 hexadecimal cells of a dump row, joined by spaces.
    std::string hexRow(int r) const
    {
        std::string out;
        for (int c = 1; c <= 16; ++c) out += (c > 1 ? " " : "") + cell(r, c);
        return out;
    }

    ui::ScriptedMessageBox messages;
    ui::MemoryStatusBar status;
    DispatchingTree tree;
    ui::MemoryListPane list;
    std::unique_ptr<Program> program;
    DiskItem selected;
};

// ---- the items the tree makes ----------------------------------------------

// The CHS fields of a partition's first sector on a 255/63 disk.
inline void SetChs(DiskItem& item, uint32_t lba, uint16_t heads = 255, uint16_t sectors = 63)
{
    uint32_t cylinder = lba / (uint32_t(heads) * sectors);
    item.head = static_cast<uint16_t>((lba / sectors) % heads);
    item.sector = static_cast<uint16_t>((lba % sectors + 1) | ((cylinder >> 2) & 0xC0));
    item.cylinder = static_cast<uint16_t>(cylinder & 0xFF);
}

inline DiskItem HardDiskItem(uint16_t drive = 0x80)
{
    DiskItem d;
    d.drive = drive;
    d.sector = 1;
    d.sectorCount = 1;
    d.kind = HardDisk;
    return d;
}

// The boot-record item of a floppy, or of a partition starting at baseLba.
inline DiskItem BootItem(uint16_t drive, uint32_t baseLba = 0, FatKind fatType = kFatUnknown)
{
    DiskItem d;
    d.drive = drive;
    d.sector = 1;
    d.sectorCount = 1;
    d.kind = BootRecord;
    d.fatType = fatType;
    d.baseLba = baseLba;
    if (baseLba) SetChs(d, baseLba);
    return d;
}

// A volume as the fixture that made it knows it, written out field by
// field: from the testkit's FatFormat, or from what the tools that made the
// image report. The rig never reads these from the boot sector with the
// program's own parsers, so a page test does not take over their faults.
struct VolumeLayout {
    FatKind kind = kFatUnknown;
    uint16_t heads = 0, sectorsPerTrack = 0;
    uint8_t sectorsPerCluster = 0;
    uint32_t totalSectors = 0;
    uint16_t reservedSectors = 0;
    uint8_t numberOfFats = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t rootSectors = 0;  // the fixed root directory's; 0 on a 32-bit FAT
    uint32_t rootCluster = 0;  // 32-bit FAT
    uint32_t dataStart = 0;    // the first sector of cluster 2
};

// The layout of a volume the testkit built.
inline VolumeLayout LayoutOf(const imaging::FatVolume& volume)
{
    const imaging::FatFormat& f = volume.format();
    VolumeLayout l;
    l.kind = volume.fatKind();
    l.heads = f.heads;
    l.sectorsPerTrack = f.sectorsPerTrack;
    l.sectorsPerCluster = f.sectorsPerCluster;
    l.totalSectors = f.totalSectors;
    l.reservedSectors = f.reservedSectors;
    l.numberOfFats = f.numberOfFats;
    l.sectorsPerFat = volume.sectorsPerFat();
    l.rootSectors = f.fatBits == 32 ? 0 : f.rootEntries * 32u / 512u;
    l.rootCluster = f.fatBits == 32 ? f.rootCluster : 0;
    l.dataStart = volume.dataStart();
    return l;
}

// The items below a boot record, made the way the tree makes them.
struct VolumeItems {
    VolumeItems(const imaging::FatVolume& volume, const DiskItem& boot) : VolumeItems(LayoutOf(volume), boot) {}
    VolumeItems(const VolumeLayout& l, const DiskItem& boot) : boot(boot)
    {
        base = boot;
        base.fatType = l.kind;
        base.heads = l.heads;
        base.sectorsPerTrack = l.sectorsPerTrack;
        base.sectorsPerCluster = l.sectorsPerCluster;
        base.totalSectors = l.totalSectors;
        for (unsigned i = 0; i < l.numberOfFats; ++i) {
            DiskItem fat = base;
            fat.sectorCount = l.sectorsPerFat;
            fat.kind = FatItemKind(l.kind);
            fat.relativeSector = l.reservedSectors + i * l.sectorsPerFat;
            fats.push_back(fat);
        }
        root = base;
        root.reservedSectors = l.reservedSectors;
        root.fatSectors = l.sectorsPerFat;
        root.relativeSector = l.reservedSectors + l.numberOfFats * l.sectorsPerFat;
        if (l.kind == kFat32) {
            root.kind = DirEntry;
            root.sectorCount = 0;
            root.attributes = 0x10;
            root.startCluster = l.rootCluster;
        } else {
            root.kind = RootDirectory;
            root.sectorCount = l.rootSectors;
        }
        dataStart = l.dataStart;
    }
    // The DirEntry item of a row of a directory page.
    DiskItem entry(const DirectoryRow& row) const
    {
        DiskItem e = root;
        e.kind = DirEntry;
        e.sectorCount = 0;
        e.relativeSector = dataStart;
        e.startCluster = row.startCluster;
        e.attributes = row.attributes;
        return e;
    }
    // The DirEntry item of a file or directory.
    DiskItem entry(const imaging::FatVolume& volume, const std::string& path, uint16_t attributes = 0x20) const
    {
        DiskItem e = root;
        e.kind = DirEntry;
        e.sectorCount = 0;
        e.relativeSector = dataStart;
        e.startCluster = volume.firstCluster(path);
        e.attributes = attributes;
        return e;
    }

    DiskItem boot;
    DiskItem base;
    std::vector<DiskItem> fats;
    DiskItem root;
    uint32_t dataStart = 0;
};

// ---- temporary files and tools -----------------------------------------------

struct TempDir {
    TempDir()
    {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("quarnel-pages-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline bool HaveTool(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its standard output.
inline std::string Capture(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    int raw = ::pclose(pipe);
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

inline Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

inline DriveConfig FileDrive(const std::string& path, bool floppy)
{
    DriveConfig c;
    c.path = path;
    c.floppy = floppy;
    return c;
}

}  // namespace quarnel::pagetest
