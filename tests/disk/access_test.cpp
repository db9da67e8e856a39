// Start-up of disk access: the back-end, the library's checks, the floppy
// count, the drive list, Refresh and close.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "support/image_drives.h"
#include "disk/disk_access.h"
#include "support/disk_fixture.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

using test::CountedDevice;

// Holds what one start-up needs: the drive table, an in-memory user interface and the DiskAccess
// built on them. Members are destroyed in reverse order, so access goes first, while the table and
// the port it was built with still exist.
struct Machine {
    Machine(Backend backend, int floppies, int disks, std::string library = test::BiosLibrary())
    {
        table.backend = backend;
        table.biosLibraryPath = std::move(library);
        for (int i = 0; i < floppies; ++i)
            table.floppies.push_back(test::MemoryDrive(test::NewDrive(2880), true));
        for (int i = 0; i < disks; ++i)
            table.disks.push_back(test::MemoryDrive(test::NewDrive(4096), false));
    }
    // Builds DiskAccess from the table and then runs the start-up. A test that wants an unusual
    // table changes it before this call, as the one with the failing opener does.
    DiskAccess& start()
    {
        access = std::make_unique<DiskAccess>(port.port(), table);
        InitialiseDiskAccess(*access);
        return *access;
    }
    // The children of kNoTreeItem are the top-level entries of the tree, which here are the
    // drives.
    std::vector<std::string> roots() { return port.tree.childTexts(ui::kNoTreeItem); }

    DriveTable table;
    ui::MemoryPort port;
    std::unique_ptr<DiskAccess> access;
};

class AccessBothBackEnds : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Access, AccessBothBackEnds, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return info.param == Backend::Bios ? "bios" : "device"; });

TEST_P(AccessBothBackEnds, ListsFloppiesThenHardDisksInOrder)
{
    Machine m(GetParam(), 1, 2);
    DiskAccess& a = m.start();
    EXPECT_EQ(a.DiskReady, 1);
    EXPECT_EQ(a.Win9xBackEnd, GetParam() == Backend::Bios ? 1 : 0);
    EXPECT_EQ(m.roots(), (std::vector<std::string>{"Floppy Disk 1", "Hard Disk 1", "Hard Disk 2"}));
    EXPECT_EQ(a.FloppyCount, 1u);
    EXPECT_EQ(a.HardDiskCount, 2u);
    EXPECT_TRUE(m.port.messages.shown.empty());
    const auto& items = m.port.tree.children(ui::kNoTreeItem);
    // The floppy takes index 0 and the two hard disks 1 and 2, so the last hard disk is items[2].
    EXPECT_EQ(a.LastHardDiskItem, items[2]);
    // Floppies are numbered from 0 and hard disks from 0x80, as in the BIOS. int13Ext is set only
    // for hard disks reached through the BIOS back-end; the floppy has 0 with either one.
    struct Want {
        uint16_t drive;
        ItemKind kind;
        uint32_t int13Ext;
    } want[] = {{0, BootRecord, 0}, {0x80, HardDisk, GetParam() == Backend::Bios ? 1u : 0u},
                {0x81, HardDisk, GetParam() == Backend::Bios ? 1u : 0u}};
    for (int i = 0; i < 3; ++i) {
        const DiskItem* d = m.port.tree.itemData(items[i]);
        EXPECT_EQ(d->drive, want[i].drive);
        EXPECT_EQ(d->kind, want[i].kind);
        EXPECT_EQ(d->int13Ext, want[i].int13Ext);
        // Sector numbers within a track start at 1 while baseLba starts at 0, so both values
        // describe the first sector of the drive.
        EXPECT_EQ(d->sector, 1);
        EXPECT_EQ(d->sectorCount, 1u);
        EXPECT_EQ(d->baseLba, 0u);
        EXPECT_TRUE(m.port.tree.node(items[i]).expandButton);
    }
    // The second, empty message shows that the wait text is cleared once the start-up is done.
    EXPECT_EQ(m.port.status.messageHistory(), (std::vector<std::string>{"Wait....", ""}));
}

TEST_P(AccessBothBackEnds, RefreshListsTheSameDrivesAndCloseClosesEveryOpenHandle)
{
    // The count of live devices is shared by the whole process, so the test compares it with the
    // value found here and not with zero.
    int before = CountedDevice::alive;
    {
        Machine m(GetParam(), 1, 2);
        DiskAccess& a = m.start();
        m.port.tree.deleteAll();
        // Enumerating again must start the counts afresh: HardDiskCount stays 2 and does not grow
        // to 4. On the device back-end the number of open handles stays 2 as well, so a refresh
        // leaves no extra handles behind.
        EnumerateDrives(a);
        EXPECT_EQ(m.roots(), (std::vector<std::string>{"Floppy Disk 1", "Hard Disk 1", "Hard Disk 2"}));
        EXPECT_EQ(a.HardDiskCount, 2u);
        if (GetParam() == Backend::Device) {
            // The hard disks are open; the floppy opens when first read.
            EXPECT_EQ(a.openHandleCount(), 2u);
            EXPECT_EQ(CountedDevice::alive - before, 2);
        }
        // The close is explicit and is checked while the Machine still exists, so the counts below
        // show the work of CloseDiskAccess and not that of a destructor.
        CloseDiskAccess(a);
        EXPECT_EQ(a.openHandleCount(), 0u);
        EXPECT_EQ(CountedDevice::alive, before) << "every handle closed";
        // Drive records live in driveStore, so pointers obtained from itemData before the close
        // must not be used after it.
        EXPECT_FALSE(a.driveStore);
        EXPECT_FALSE(a.itemStore);
        EXPECT_EQ(a.library.handle, nullptr);
        CloseDiskAccess(a);  // a second close finds nothing left to close
        EXPECT_EQ(CountedDevice::alive, before);
    }
}

TEST(Access, TheMachineWithoutDrivesListsNothingButIsReady)
{
    Machine m(Backend::Device, 0, 0);
    DiskAccess& a = m.start();
    // DiskReady tells that the start-up succeeded, not that there is a drive: it is 1 here with an
    // empty list.
    EXPECT_EQ(a.DiskReady, 1);
    EXPECT_TRUE(m.roots().empty());
    EXPECT_EQ(a.LastHardDiskItem, ui::kNoTreeItem);
}

TEST(Access, AHardDiskThatCannotBeOpenedEndsTheList)
{
    Machine m(Backend::Device, 0, 3);
    m.table.disks[1].opener = []() -> std::unique_ptr<BlockDevice> { return nullptr; };
    m.start();
    EXPECT_EQ(m.roots(), (std::vector<std::string>{"Hard Disk 1"}));
    EXPECT_EQ(m.access->HardDiskCount, 1u);
}

struct LibraryCase {
    const char* variant;  // folder under variants/, or a path that does not exist
    const char* message;
};

class BiosLibraryChecks : public ::testing::TestWithParam<LibraryCase> {};
INSTANTIATE_TEST_SUITE_P(
    Access, BiosLibraryChecks,
    ::testing::Values(LibraryCase{"missing", "Dodo32.DLL not found"},
                      LibraryCase{"no-read", "ReadDodo32 Function not accessible!"},
                      LibraryCase{"no-write", "WriteDodo32 Function not accessible!"},
                      LibraryCase{"no-check", "DllCheckInt13Extension Function not accessible!"}),
    [](const auto& info) {
        std::string n = info.param.variant;
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so
        // "no-read" becomes "no_read".
        for (auto& c : n) c = c == '-' ? '_' : c;
        return n;
    });

TEST_P(BiosLibraryChecks, EachMissingPieceHasItsMessageAndLeavesTheDisksOff)
{
    Machine m(Backend::Bios, 1, 1, test::BiosVariant(GetParam().variant));
    DiskAccess& a = m.start();
    // Comparing with a one-element list also proves that the start-up stops at the first missing
    // piece and shows no second message.
    EXPECT_EQ(m.port.messages.texts(), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(m.port.messages.shown[0].buttons, ui::Buttons::Ok);
    EXPECT_EQ(m.port.messages.shown[0].icon, ui::Icon::Exclamation);
    EXPECT_EQ(a.DiskReady, 0);
    // The floppy is missing from the tree too, not just the hard disk: without these library
    // functions no drive is listed.
    EXPECT_TRUE(m.roots().empty());
}

TEST(Access, TheLibraryIsNeverLoadedByARelativePath)
{
    // A bare file name would make dlopen search the system's library folders. It must be refused
    // with the same message as a library that is absent.
    Machine m(Backend::Bios, 0, 1, "libdodo32.so");
    m.start();
    EXPECT_EQ(m.port.messages.texts(), std::vector<std::string>{"Dodo32.DLL not found"});
    EXPECT_EQ(m.access->DiskReady, 0);
}

TEST(Access, WithoutTheFloppyCountOnlyHardDisksAreListed)
{
    // Unlike the functions checked above, the floppy count may be missing: a message appears and
    // DiskReady is still 1, but the two floppies of the table are left out.
    Machine m(Backend::Bios, 2, 2, test::BiosVariant("no-floppy_count"));
    DiskAccess& a = m.start();
    EXPECT_EQ(m.port.messages.texts(), std::vector<std::string>{"Unable to open DISK.VXD"});
    EXPECT_EQ(a.DiskReady, 1);
    EXPECT_EQ(a.FloppyCount, 0u);
    EXPECT_EQ(m.roots(), (std::vector<std::string>{"Hard Disk 1", "Hard Disk 2"}));
    m.port.tree.deleteAll();
    EnumerateDrives(a);
    EXPECT_EQ(m.port.messages.shown.size(), 1u) << "the message is shown once, at start-up";
}

TEST(Access, RecordsOfAnEnumerationLiveInTheDriveStore)
{
    Machine m(Backend::Device, 1, 1);
    DiskAccess& a = m.start();
    for (ui::TreeItem item : m.port.tree.children(ui::kNoTreeItem)) {
        auto* p = reinterpret_cast<unsigned char*>(m.port.tree.itemData(item));
        EXPECT_NE(p, nullptr);
    }
    // One floppy and one hard disk make two records. The exact byte count shows that nothing else
    // is placed in this store during start-up.
    EXPECT_EQ(a.driveStore->bytesUsed(), 2 * sizeof(DiskItem));
}

// ---- the BIOS library's own addressing checks ------------------------

struct Library {
    // Loads the library directly, without DiskAccess, so that the test below sees the return
    // values of ReadDodo32 itself.
    Library()
    {
        handle = ::dlopen(test::BiosLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
        read = reinterpret_cast<ReadDodo32Fn>(::dlsym(handle, "ReadDodo32"));
        attach = reinterpret_cast<DodoAttachDrivesFn>(::dlsym(handle, "DodoAttachDrives"));
    }
    ~Library()
    {
        // Detaching comes before dlclose, which only drops one reference: if something else keeps
        // the library loaded, it must not go on holding pointers to this test's devices.
        attach(nullptr, 0);
        ::dlclose(handle);
    }
    void* handle;
    ReadDodo32Fn read;
    DodoAttachDrivesFn attach;
};

TEST(BiosLibrary, FailsEveryRequestItCannotAddressAndNeverWraps)
{
    Library lib;
    ASSERT_TRUE(lib.read && lib.attach);
    // A floppy of 80 x 2 x 18 and a hard disk of 3 cylinders x 16 x 63.
    MemoryDevice floppy(std::vector<uint8_t>(2880 * 512));
    MemoryDevice disk(std::vector<uint8_t>(3 * 16 * 63 * 512));
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer. It
    // reports success only for a complete transfer of n * 512 bytes; the 512ull makes that product
    // 64 bits wide.
    auto read = +[](void* ctx, uint64_t lba, uint32_t n, void* buf) -> int {
        return static_cast<BlockDevice*>(ctx)->read(lba, n, static_cast<uint8_t*>(buf)) == n * 512ull;
    };
    // The sizes match the geometry: 80 * 2 * 18 = 2880 sectors and 3 * 16 * 63 = 3024. Only the
    // hard disk has the flag for extensions set.
    DodoDrive drives[2] = {{0, 2, 18, 0, 2880, &floppy, read, nullptr},
                           {0x80, 16, 63, 1, 3 * 16 * 63, &disk, read, nullptr}};
    ASSERT_TRUE(lib.attach(drives, 2));
    // Sector = (cylinder * heads + head) * sectors per track + sector - 1. For the floppy's last
    // sector that is (79 * 2 + 1) * 18 + 17 = 2879. A run may not leave its track even where the
    // disk goes on: two sectors from sector 18 of cylinder 5 fail.
    struct Case {
        const char* what;
        // Only 8 bits of cylinder fit their own field, and bits 8 and 9 travel in the top two bits
        // of sector. Cylinder 0x101 cut to 8 bits would be 1, a valid cylinder, so it must fail
        // instead. Sector 0x41 means sector 1 of cylinder 256, past the disk's three.
        uint16_t drive, cylinder, head, sector, count;
        uint32_t lba;
        // With 1 here lba is used instead of the geometry, so sector 0 is accepted: 3023 is the
        // last valid value and 3024 fails. On the floppy lba 5 would be in range, so that case
        // fails for the extensions alone.
        uint16_t ext;
        bool ok;
    } cases[] = {
        {"first sector", 0, 0, 0, 1, 1, 0, 0, true},
        {"last sector of the floppy", 0, 79, 1, 18, 1, 0, 0, true},
        {"sector number 0", 0, 0, 0, 0, 1, 0, 0, false},
        {"one past the track", 0, 0, 0, 19, 1, 0, 0, false},
        {"head past the geometry", 0, 0, 2, 1, 1, 0, 0, false},
        {"cylinder past the floppy", 0, 80, 0, 1, 1, 0, 0, false},
        {"a run past the end", 0, 79, 1, 18, 2, 0, 0, false},
        {"a whole track", 0, 5, 1, 1, 18, 0, 0, true},
        {"a run across the track's end", 0, 5, 1, 18, 2, 0, 0, false},
        {"extensions on a floppy", 0, 0, 0, 1, 1, 5, 1, false},
        {"cylinder wider than its 8-bit field", 0x80, 0x100 + 1, 0, 1, 1, 0, 0, false},
        {"cylinder bits 8-9 past the disk", 0x80, 0, 0, 0x41, 1, 0, 0, false},
        {"last sector of the disk", 0x80, 2, 15, 63, 1, 0, 0, true},
        {"absolute sector inside", 0x80, 0, 0, 0, 1, 3 * 16 * 63 - 1, 1, true},
        {"absolute sector outside", 0x80, 0, 0, 0, 1, 3 * 16 * 63, 1, false},
        {"no such drive", 0x81, 0, 0, 1, 1, 0, 0, false},
        {"count 0", 0x80, 0, 0, 1, 0, 0, 0, false},
    };
    std::vector<uint8_t> buffer(18 * 512);
    for (const Case& c : cases)
        EXPECT_EQ(lib.read(c.drive, c.cylinder, c.head, c.sector, c.count, buffer.data(), c.lba, c.ext) != 0, c.ok)
            << c.what;
}

}  // namespace
}  // namespace quarnel
