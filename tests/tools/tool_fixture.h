// Helpers shared by the tools' tests: floppy drives whose disk can be
// changed while a tool runs, a message box that runs a hook before it
// answers, temporary folders and tool runs on both back-ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "disk/device.h"
#include "disk/drive_table.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "ui/memory_port.h"
#include "ui/tool_dialogs_memory.h"

namespace quarnel::test {

// One disk: its bytes, sectors that fail and sectors that read back wrong.
struct Disk {
    explicit Disk(std::size_t sectors, uint8_t fill = 0) : bytes(sectors * 512, fill) {}
    std::vector<uint8_t> bytes;
    std::set<uint64_t> failRead, failWrite;
    std::set<uint64_t> corruptOnRead;  // the first byte of these reads back flipped
    // A read that meets a failing sector gives the sectors before it, as a
    // disk that gives out part-way does, instead of nothing.
    bool partialReads = false;
    // Runs at each transfer asked of the disk, before it is carried out.
    std::function<void(const MemoryDevice::Transfer&)> onTransfer;
    std::vector<MemoryDevice::Transfer> log;
    std::vector<uint8_t> sector(uint64_t lba) const
    {
        return {bytes.begin() + static_cast<long>(lba * 512), bytes.begin() + static_cast<long>(lba * 512 + 512)};
    }
};

// A drive slot: the disk inserted now. Every device opened on the slot
// reaches the disk inserted at the time of each transfer, so a test changes
// disks by setting `inserted`, as a user would swap floppies.
struct Slot {
    std::shared_ptr<Disk> inserted;
    int opens = 0;
};

class SlotDevice : public BlockDevice {
public:
    explicit SlotDevice(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    uint64_t sectorCount() const override { return slot_->inserted ? slot_->inserted->bytes.size() / 512 : 0; }
    bool readOnly() const override { return false; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        Disk* d = slot_->inserted.get();
        if (!d) return 0;
        d->log.push_back({false, lba, count});
        if (d->onTransfer) d->onTransfer(d->log.back());
        if (count == 0 || !inRange(lba, count)) return 0;
        for (uint64_t s = lba; s < lba + count; ++s) {
            if (!d->failRead.count(s)) continue;
            if (!d->partialReads) return 0;
            count = static_cast<uint32_t>(s - lba);
            break;
        }
        std::copy_n(d->bytes.data() + lba * 512, std::size_t(count) * 512, buffer);
        for (uint64_t s = lba; s < lba + count; ++s)
            if (d->corruptOnRead.count(s)) buffer[(s - lba) * 512] ^= 0xFF;
        return uint64_t(count) * 512;
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        Disk* d = slot_->inserted.get();
        if (!d) return 0;
        d->log.push_back({true, lba, count});
        if (d->onTransfer) d->onTransfer(d->log.back());
        if (count == 0 || !inRange(lba, count)) return 0;
        for (uint64_t s = lba; s < lba + count; ++s)
            if (d->failWrite.count(s)) return 0;
        std::copy_n(buffer, std::size_t(count) * 512, d->bytes.data() + lba * 512);
        return uint64_t(count) * 512;
    }

private:
    std::shared_ptr<Slot> slot_;
};

inline DriveConfig SlotDrive(std::shared_ptr<Slot> slot, bool floppy, uint16_t heads = 0,
                             uint16_t sectorsPerTrack = 0)
{
    DriveConfig c;
    c.path = floppy ? "slot-floppy" : "slot-disk";
    c.floppy = floppy;
    c.heads = heads;
    c.sectorsPerTrack = sectorsPerTrack;
    c.opener = [slot]() -> std::unique_ptr<BlockDevice> {
        ++slot->opens;
        return std::make_unique<SlotDevice>(slot);
    };
    return c;
}

// A message box that runs a hook with each box before the script answers it
// (on the thread that asked: a worker's boxes run it on the worker).
class HookedMessageBox : public ui::ScriptedMessageBox {
public:
    ui::Answer show(std::string_view text, ui::Buttons buttons, ui::Icon icon) override
    {
        if (hook) hook(std::string(text));
        return ScriptedMessageBox::show(text, buttons, icon);
    }
    std::function<void(const std::string&)> hook;
};

// A port whose message box is hooked.
struct ToolPort {
    HookedMessageBox messages;
    ui::MemoryStatusBar status;
    ui::MemoryTreePane tree;
    ui::MemoryListPane list;
    ui::Port port() { return ui::Port{&messages, &status, &tree, &list}; }
};

// A program over a drive table, with disk access initialised.
struct ToolProgram {
    explicit ToolProgram(DriveTable table, Backend backend)
    {
        table.backend = backend;
        table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
        program = std::make_unique<Program>(port.port(), std::move(table));
        InitialiseDiskAccess(program->disk);
    }
    // Disk access is closed before the page state it releases is destroyed
    // (Program's members go in reverse order, the page state before disk access).
    ~ToolProgram()
    {
        if (program) CloseDiskAccess(program->disk);
    }
    ToolPort port;
    std::unique_ptr<Program> program;
    ui::MemoryToolDialog dialog;
    std::vector<std::string> texts() const { return port.messages.texts(); }
};

// Expands each level and takes the child whose text is the segment, or the
// k-th child for "#k".
inline ui::TreeItem FindTreeItem(Program& program, ui::MemoryTreePane& tree, const std::vector<std::string>& path)
{
    ui::TreeItem item = ui::kNoTreeItem;
    for (const std::string& segment : path) {
        if (item != ui::kNoTreeItem && tree.children(item).empty()) ExpandTreeItem(program, item);
        const auto& children = tree.children(item);
        ui::TreeItem next = ui::kNoTreeItem;
        if (!segment.empty() && segment[0] == '#') {
            std::size_t k = std::stoul(segment.substr(1));
            if (k >= 1 && k <= children.size()) next = children[k - 1];
        } else {
            for (ui::TreeItem c : children)
                if (tree.text(c) == segment) next = c;
        }
        EXPECT_NE(next, ui::kNoTreeItem) << segment << " in " << ::testing::PrintToString(tree.childTexts(item));
        if (next == ui::kNoTreeItem) return next;
        item = next;
    }
    return item;
}

// The two-digit fields of the search dialog's hexadecimal boxes for a pattern.
inline std::vector<std::string> HexFields(const std::vector<uint8_t>& pattern)
{
    std::vector<std::string> fields;
    char hex[4];
    for (uint8_t b : pattern) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        fields.push_back(hex);
    }
    return fields;
}

inline const char* BackendName(Backend b) { return b == Backend::Bios ? "Bios" : "Device"; }

// A temporary folder removed at the end of the test.
struct TempDir {
    TempDir()
    {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("quarnel-tools-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool HaveTool(const char* name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; its exit status.
inline int Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? 0 : 1; }

// Standard output of a shell command.
inline std::string ShellOutput(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Stamps every sector so that one read or written at the wrong place shows:
// byte i of sector s is (s * 7 + i) & 0xFF, with the sector number in the
// first four bytes.
inline void Stamp(std::vector<uint8_t>& bytes, std::size_t fromSector = 0)
{
    for (std::size_t s = fromSector; s < bytes.size() / 512; ++s) {
        uint8_t* p = bytes.data() + s * 512;
        for (std::size_t i = 0; i < 512; ++i) p[i] = static_cast<uint8_t>(s * 7 + i);
        p[0] = static_cast<uint8_t>(s);
        p[1] = static_cast<uint8_t>(s >> 8);
        p[2] = static_cast<uint8_t>(s >> 16);
        p[3] = static_cast<uint8_t>(s >> 24);
    }
}

inline void Put16(std::vector<uint8_t>& b, std::size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace quarnel::test
