// The pages' test rig: a Program over drives made by the testkit, the items
// the tree would make for them, and what the list pane shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "testkit/testkit.h"
#include "tree/fat.h"
#include "ui/memory_port.h"

namespace quarnel::pagetest {

using testkit::Bytes;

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

// The items below a boot record, made the way the tree makes them.
struct VolumeItems {
    VolumeItems(const testkit::FatVolume& volume, const DiskItem& boot) : boot(boot)
    {
        const testkit::FatFormat& f = volume.format();
        FatKind kind = volume.fatKind();
        base = boot;
        base.fatType = kind;
        base.heads = f.heads;
        base.sectorsPerTrack = f.sectorsPerTrack;
        base.sectorsPerCluster = f.sectorsPerCluster;
        base.totalSectors = f.totalSectors;
        for (unsigned i = 0; i < f.numberOfFats; ++i) {
            DiskItem fat = base;
            fat.sectorCount = volume.sectorsPerFat();
            fat.kind = FatItemKind(kind);
            fat.relativeSector = volume.fatStart(i);
            fats.push_back(fat);
        }
        root = base;
        root.reservedSectors = f.reservedSectors;
        root.fatSectors = volume.sectorsPerFat();
        root.relativeSector = f.reservedSectors + f.numberOfFats * volume.sectorsPerFat();
        if (kind == kFat32) {
            root.kind = DirEntry;
            root.sectorCount = 0;
            root.attributes = 0x10;
            root.startCluster = f.rootCluster;
        } else {
            root.kind = RootDirectory;
            root.sectorCount = f.rootEntries * 32u / 512u;
        }
        dataStart = volume.dataStart();
    }
    // The same from the boot sector itself, for volumes made by other tools.
    VolumeItems(const uint8_t* bootSector, const DiskItem& boot) : boot(boot)
    {
        FatKind kind = FatKindOf({bootSector, 512}, boot.fatType);
        BootRecordFields b = ReadBootRecordFields({bootSector, 512}, kind);
        base = boot;
        base.fatType = kind;
        base.heads = b.heads;
        base.sectorsPerTrack = b.sectorsPerTrack;
        base.sectorsPerCluster = b.sectorsPerCluster;
        base.totalSectors = b.totalSectors;
        for (unsigned i = 0; i < b.numberOfFats; ++i) {
            DiskItem fat = base;
            fat.sectorCount = b.sectorsPerFat;
            fat.kind = FatItemKind(kind);
            fat.relativeSector = FatStart(b, i);
            fats.push_back(fat);
        }
        root = base;
        root.reservedSectors = b.reservedSectors;
        root.fatSectors = b.sectorsPerFat;
        root.relativeSector = b.reservedSectors + b.numberOfFats * b.sectorsPerFat;
        if (kind == kFat32) {
            root.kind = DirEntry;
            root.attributes = 0x10;
            root.startCluster = b.rootCluster;
        } else {
            root.kind = RootDirectory;
            root.sectorCount = b.rootEntries * 32u / 512u;
        }
        dataStart = DataAreaStart(b, kind);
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
    DiskItem entry(const testkit::FatVolume& volume, const std::string& path, uint16_t attributes = 0x20) const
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
