// Disks as they come today: a FAT volume written by mkfs.fat over a whole
// disk without a partition table (USB sticks, SD cards), given as a hard
// disk and as a floppy; a disk whose master table was wiped, reached through
// its Whole Disk item; boot records and drives whose sectors are not 512
// bytes. The expectations come from mkfs.fat's own options, minfo and mdir.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pages/pages.h"
#include "support/disk_fixture.h"
#include "support/run_cli.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "tree_test_util.h"
#include "ui/memory_port.h"
#include "support/loop_lock.h"

using namespace quarnel;

namespace {

// "README  .TXT" -> "README.TXT"; long names as they are.
std::string bareName(const std::string& text)
{
    if (text.size() != 12 || text[8] != '.') return text;
    std::string base = text.substr(0, 8), ext = text.substr(9);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

// Every file and directory below item as mdir -/ -b writes them; volume
// labels are left out, as mdir leaves them out.
void walk(Program& program, ui::MemoryTreePane& tree, ui::TreeItem item, const std::string& prefix,
          std::set<std::string>* out)
{
    ExpandTreeItem(program, item);
    for (ui::TreeItem c : tree.children(item)) {
        const DiskItem* d = tree.itemData(c);
        if (d->attributes & 0x08) continue;
        std::string path = prefix + bareName(tree.text(c));
        bool directory = d->attributes & 0x10;
        out->insert(directory ? path + "/" : path);
        if (directory) walk(program, tree, c, path + "/", out);
    }
}

std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.insert(line);
    return out;
}

// A number minfo prints after `label`.
uint32_t minfoNumber(const std::string& report, const std::string& label)
{
    std::smatch m;
    std::regex line(label + "[:=] *([0-9]+)");
    return std::regex_search(report, m, line) ? static_cast<uint32_t>(std::stoul(m[1].str())) : 0;
}

CommandResult run(const std::string& command)
{
    CommandResult r = RunCommand(command, true);
    if (r.status != 0) ADD_FAILURE() << command << "\n" << r.output;
    return r;
}

struct Superfloppy {
    const char* name;
    const char* mkfs;  // mkfs.fat options
    const char* size;  // for truncate
    FatKind kind;
    const char* label;  // the tree's label of the volume on a hard disk
};

const Superfloppy kSuperfloppies[] = {
    {"fat12", "-F 12 -n STICK12", "1440K", kFat12, "12-Bit FAT Disk"},
    {"fat16", "-F 16 -n STICK16", "32M", kFat16, "16-Bit FAT Disk"},
    {"fat32", "-F 32 -s 1 -n STICK32", "40M", kFat32, "32-Bit FAT Disk"},
};

class Superfloppies : public ::testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite()
    {
        if (!ToolsPresent({"mkfs.fat", "mmd", "mcopy", "mdir", "minfo", "truncate"})) return;
        dir = new TempDir;
        for (const Superfloppy& s : kSuperfloppies) {
            std::string image = dir->path + "/" + s.name + ".img", q = "'" + image + "'";
            run(std::string("truncate -s ") + s.size + " " + q);
            run(std::string("mkfs.fat ") + s.mkfs + " " + q + " >/dev/null");
            std::string m = "-i " + q;
            run("printf 'hello\\r\\n' > " + dir->path + "/small.txt");
            run("mmd " + m + " '::/Level one' '::/Level one/Level two'");
            run("mcopy " + m + " " + dir->path + "/small.txt ::/NOTES.TXT");
            run("mcopy " + m + " " + dir->path + "/small.txt '::/A long file name.txt'");
            run("mcopy " + m + " " + dir->path + "/small.txt '::/Level one/Level two/deep file.txt'");
            listings.push_back(run("mdir -/ -b " + m + " ::").output);
            reports.push_back(run("minfo " + m + " ::").output);
            images.push_back(image);
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // The volume's items as minfo places them: FAT 1 and 2 after the
    // reserved sectors, the root after them (a fixed root of 32-byte
    // slots, or the FAT32 root cluster).
    void checkVolume(ui::MemoryTreePane& tree, ui::TreeItem boot, std::size_t i)
    {
        const std::string& report = reports[i];
        const uint32_t reserved = minfoNumber(report, "reserved \\(boot\\) sectors");
        const uint32_t small = minfoNumber(report, "sectors per fat");
        const uint32_t fatSectors = small ? small : minfoNumber(report, "Big fatlen");
        ASSERT_EQ(tree.childTexts(boot), (std::vector<std::string>{"FAT 1", "FAT 2", "Root Directory"}));
        const DiskItem& fat1 = *tree.itemData(tree.children(boot)[0]);
        const DiskItem& fat2 = *tree.itemData(tree.children(boot)[1]);
        const DiskItem& root = *tree.itemData(tree.children(boot)[2]);
        EXPECT_EQ(fat1.kind, FatItemKind(kSuperfloppies[i].kind));
        EXPECT_EQ(fat1.fatType, kSuperfloppies[i].kind);
        EXPECT_EQ(fat1.relativeSector, reserved);
        EXPECT_EQ(fat1.sectorCount, fatSectors);
        EXPECT_EQ(fat2.relativeSector, reserved + fatSectors);
        EXPECT_EQ(root.relativeSector, reserved + 2 * fatSectors);
        if (kSuperfloppies[i].kind == kFat32) {
            EXPECT_EQ(root.kind, DirEntry);
            EXPECT_EQ(root.startCluster, minfoNumber(report, "rootCluster"));
        } else {
            EXPECT_EQ(root.kind, RootDirectory);
            EXPECT_EQ(root.sectorCount, minfoNumber(report, "max available root directory slots") * 32 / 512);
        }
    }

    static inline TempDir* dir = nullptr;
    static inline std::vector<std::string> images, listings, reports;
};

INSTANTIATE_TEST_SUITE_P(Backends, Superfloppies, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(info.param == Backend::Bios ? "bios" : "device"); });

}  // namespace

TEST_P(Superfloppies, AsHardDiskTheVolumeIsTheOneChildAndListsWhatMdirLists)
{
    if (!dir) GTEST_SKIP() << "dosfstools or mtools missing";
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(kSuperfloppies[i].name);
        DriveTable table;
        DriveConfig c;
        c.path = images[i];
        table.disks.push_back(c);
        table.backend = GetParam();
        table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
        ui::MemoryPort port;
        Program program(port.port(), table);
        InitialiseDiskAccess(program.disk);
        ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
        ASSERT_EQ(ExpandAndList(program, port.tree, hd),
                  (std::vector<std::string>{kSuperfloppies[i].label, "Whole Disk"}));
        ui::TreeItem boot = port.tree.children(hd)[0];
        const DiskItem& volume = *port.tree.itemData(boot);
        EXPECT_EQ(volume.kind, BootRecord);
        EXPECT_EQ(volume.baseLba, 0u);
        EXPECT_EQ(volume.volumeSectors, minfoNumber(reports[i], i == 0 ? "small size" : "big size"));
        ExpandTreeItem(program, boot);
        checkVolume(port.tree, boot, i);
        std::set<std::string> names;
        walk(program, port.tree, port.tree.children(boot)[2], "::/", &names);
        EXPECT_EQ(names, lines(listings[i]));
        EXPECT_EQ(names.size(), 5u);
        EXPECT_TRUE(port.messages.texts().empty());
    }
}

TEST_P(Superfloppies, AsFloppyTheFatKindComesFromTheBootRecord)
{
    if (!dir) GTEST_SKIP() << "dosfstools or mtools missing";
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(kSuperfloppies[i].name);
        DriveTable table;
        DriveConfig c;
        c.path = images[i];
        c.floppy = true;
        table.floppies.push_back(c);
        table.backend = GetParam();
        table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
        ui::MemoryPort port;
        Program program(port.port(), table);
        InitialiseDiskAccess(program.disk);
        ui::TreeItem fd = port.tree.children(ui::kNoTreeItem).at(0);
        ExpandTreeItem(program, fd);
        checkVolume(port.tree, fd, i);
        std::set<std::string> names;
        walk(program, port.tree, port.tree.children(fd)[2], "::/", &names);
        EXPECT_EQ(names, lines(listings[i]));
        EXPECT_TRUE(port.messages.texts().empty());
    }
}

// The same through quarnel-cli: the FAT32 volume's boot-record page carries
// what minfo reads from its FAT32 fields, on the disk and on the floppy.
TEST(SuperfloppyCli, Fat32BootRecordPageOnDiskAndFloppy)
{
    if (!ToolsPresent({"mkfs.fat", "minfo", "truncate"})) GTEST_SKIP() << "dosfstools or mtools missing";
    TempDir dir;
    std::string image = dir.path + "/stick.img";
    run("truncate -s 40M '" + image + "'");
    run("mkfs.fat -F 32 -s 1 -i 1234ABCD -n STICK32 '" + image + "' >/dev/null");
    const std::string report = run("minfo -i '" + image + "' ::").output;
    for (const char* as : {"--disk", "--floppy"}) {
        SCOPED_TRACE(as);
        auto r = test::RunCli({as, image, "page", std::string(as) == "--disk" ? "hd1/#1" : "fd1", "--tsv"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> page;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            auto tab = line.find('\t');
            if (tab != std::string::npos) page[line.substr(0, tab)] = line.substr(tab + 1);
        }
        EXPECT_EQ(page["Sectors Per FAT (32-bit)"], std::to_string(minfoNumber(report, "Big fatlen")));
        EXPECT_EQ(page["Root Directory Cluster"], std::to_string(minfoNumber(report, "rootCluster")));
        EXPECT_EQ(page["FSInfo Sector"], std::to_string(minfoNumber(report, "infoSector location")));
        EXPECT_EQ(page["Backup Boot Sector"], std::to_string(minfoNumber(report, "backup boot sector")));
        EXPECT_EQ(page["Volume Serial Number"], "1234-ABCD");
        EXPECT_EQ(page["Volume Label"], "STICK32");
        EXPECT_EQ(page["File System Type"], "FAT32");
        EXPECT_EQ(page["Backup Boot Sector Equals Sector 0"], "Yes");
    }
}

// A disk whose master table is wiped has only its Whole Disk item left; the
// raw search there finds a text dd wrote at a known sector, at that sector,
// and Go to reaches it.
TEST(WholeDisk, WipedMasterTableTextFoundAtItsSector)
{
    if (!ToolsPresent({"sfdisk", "mkfs.fat", "truncate", "dd"})) GTEST_SKIP() << "sfdisk or dosfstools missing";
    TempDir dir;
    std::string image = dir.path + "/wiped.img", q = "'" + image + "'";
    run("truncate -s 40M " + q);
    run("printf 'label: dos\\n2048,,6\\n' | sfdisk -q " + q);
    run("mkfs.fat -F 16 --offset 2048 " + q + " >/dev/null");
    run("printf 'A TEXT AT SECTOR 50000' | dd of=" + q + " bs=1 seek=$((50000*512+200)) conv=notrunc status=none");
    run("dd if=/dev/zero of=" + q + " bs=1 seek=446 count=64 conv=notrunc status=none");

    auto tree = test::RunCli({"--disk", image, "tree"});
    EXPECT_EQ(tree.out, "Hard Disk 1\n  Whole Disk\n");
    auto found = test::RunCli({"--disk", image, "search", "hd1/Whole Disk", "--text", "A TEXT AT SECTOR"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "found sector=50000 byte=200 row=12\n");
    auto page = test::RunCli({"--disk", image, "page", "hd1/Whole Disk", "--mode", "raw", "--goto", "50000", "--tsv"});
    EXPECT_EQ(page.status, 0) << page.err;
    // Offsets count bytes from the drive's start: 50000 x 512 + 192.
    EXPECT_NE(page.out.find("0186A0C0\t00\t00\t00\t00\t00\t00\t00\t00\t41\t20\t54\t45\t58\t54"), std::string::npos);
    EXPECT_NE(page.out.find("Current Sector Number: 50000"), std::string::npos);
    // The drive itself still refuses, as it always has.
    auto refused = test::RunCli({"--disk", image, "search", "hd1", "--text", "A TEXT"});
    EXPECT_EQ(refused.status, 1);
}

// Go to on the whole-disk item takes sector numbers past the nine digits of
// the other items' Go to box: a sparse disk of 478 GiB has sector 1,000,000,005.
TEST(WholeDisk, GotoTakesTenDigitSectorNumbers)
{
    if (!ToolsPresent({"truncate", "dd"})) GTEST_SKIP() << "coreutils missing";
    TempDir dir;
    std::string image = dir.path + "/big.img", q = "'" + image + "'";
    if (RunCommand("truncate -s 478G " + q).status != 0) GTEST_SKIP() << "no sparse file of 478 GiB here";
    run("printf 'FAR AWAY' | dd of=" + q + " bs=512 seek=1000000005 conv=notrunc status=none");
    auto page = test::RunCli({"--disk", image, "page", "hd1/Whole Disk", "--mode", "raw", "--goto", "1000000005", "--tsv"});
    EXPECT_EQ(page.status, 0) << page.err;
    // The offset column keeps the low 32 bits of the byte offset, as on
    // every dump page: 1,000,000,005 x 512 is 0x77_35940A00.
    EXPECT_NE(page.out.find("35940A00\t46\t41\t52\t20\t41\t57\t41\t59\t"), std::string::npos) << page.out.substr(0, 300);
    EXPECT_NE(page.out.find("Current Sector Number: 1000000005"), std::string::npos);
    // Past the drive's last sector (1,002,438,655) Go to refuses.
    auto past = test::RunCli({"--disk", image, "page", "hd1/Whole Disk", "--mode", "raw", "--goto", "1002438656"});
    EXPECT_NE(past.err.find("Going to sector cannot exceed the maximum of 1002438655 Sectors"), std::string::npos)
        << past.err;
    auto found = test::RunCli({"--disk", image, "search", "hd1/Whole Disk", "--text", "FAR AWAY", "--from", "1000000000"});
    EXPECT_EQ(found.out, "found sector=1000000005 byte=0 row=0\n") << found.err;
}

// A boot record that declares sectors of 4096 bytes is named and not read:
// over the whole disk, as a partition, and as a floppy.
TEST(SectorSizes, BootRecordDeclaring4096IsNotReadAs512)
{
    if (!ToolsPresent({"sfdisk", "mkfs.fat", "truncate"})) GTEST_SKIP() << "sfdisk or dosfstools missing";
    TempDir dir;
    std::string whole = dir.path + "/whole.img", part = dir.path + "/part.img";
    run("truncate -s 64M '" + whole + "' '" + part + "'");
    run("mkfs.fat -F 16 -S 4096 '" + whole + "' >/dev/null");
    run("printf 'label: dos\\n2048,,6\\n' | sfdisk -q '" + part + "'");
    // The same volume's first sectors become the partition's.
    run("dd if='" + whole + "' of='" + part + "' bs=512 seek=2048 count=64 conv=notrunc status=none");
    const std::string message =
        "Quarnel: The boot record on Hard Disk 1 declares 4096-byte sectors; Quarnel reads only 512-byte sectors.\n";
    auto a = test::RunCli({"--disk", whole, "tree"});
    EXPECT_EQ(a.out, "Hard Disk 1\n  Whole Disk\n");
    EXPECT_EQ(a.err, message);
    auto b = test::RunCli({"--disk", part, "tree", "hd1/#1"});
    EXPECT_EQ(b.out, "16-Bit FAT Disk\n");
    EXPECT_EQ(b.err, message);
    auto c = test::RunCli({"--floppy", whole, "tree"});
    EXPECT_EQ(c.out, "Floppy Disk 1\n");
    EXPECT_EQ(c.err, "Quarnel: The boot record on Floppy Disk 1 declares 4096-byte sectors; Quarnel reads only "
                     "512-byte sectors.\n");
}

// A drive whose logical sectors are 4096 bytes: expanding it and selecting
// it name the size, and not one sector is read from it.
TEST(SectorSizes, DriveWith4096ByteSectorsIsNamedAndNeverRead)
{
    auto device = std::make_shared<MemoryDevice*>(nullptr);
    std::vector<MemoryDevice::Transfer> log;
    DriveTable table;
    DriveConfig c;
    c.path = "four-k.img";
    std::vector<uint8_t> bytes(2048 * kSectorSize, 0);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    c.opener = [bytes, device]() -> std::unique_ptr<BlockDevice> {
        auto d = std::make_unique<MemoryDevice>(bytes);
        d->setLogicalSectorSize(4096);
        *device = d.get();
        return d;
    };
    table.disks.push_back(c);
    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);
    ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
    EXPECT_TRUE(ExpandAndList(program, port.tree, hd).empty());
    SelectionChanged(program, port.tree.itemData(hd));
    const std::string message = "Hard Disk 1 has 4096-byte sectors; Quarnel reads only 512-byte sectors.";
    EXPECT_EQ(port.messages.texts(), (std::vector<std::string>{message, message}));
    ASSERT_NE(*device, nullptr);
    // A transfer asked of the device would have been refused; none is asked.
    for (const auto& t : (*device)->log) ADD_FAILURE() << "transfer at " << t.lba;
    uint8_t sector[kSectorSize];
    EXPECT_EQ((*device)->read(0, 1, sector), 0u);
}

// The same with a real block device: a loop device of 4096-byte sectors
// (root and loop devices needed), whose BLKSSZGET the drive reports.
TEST(SectorSizes, LoopDeviceWith4096ByteSectors)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup";
    if (!ToolsPresent({"losetup", "truncate", "mkfs.fat"})) GTEST_SKIP() << "losetup missing";
    ::testkit::LoopDeviceLock lock;
    TempDir dir;
    std::string image = dir.path + "/four-k.img";
    run("truncate -s 16M '" + image + "'");
    CommandResult attach = RunCommand("losetup -b 4096 --find --show '" + image + "'");
    if (attach.status != 0 || attach.output.empty()) GTEST_SKIP() << "no loop device with 4096-byte sectors here";
    std::string loop = attach.output.substr(0, attach.output.find('\n'));
    auto tree = test::RunCli({"--read-only", "--disk", loop, "tree"});
    auto page = test::RunCli({"--read-only", "--disk", loop, "page", "hd1"});
    RunCommand("losetup -d '" + loop + "'");
    EXPECT_EQ(tree.out, "Hard Disk 1\n");
    EXPECT_EQ(tree.err, "Quarnel: Hard Disk 1 has 4096-byte sectors; Quarnel reads only 512-byte sectors.\n");
    EXPECT_EQ(page.status, 1);
    EXPECT_EQ(page.err, "Quarnel: Hard Disk 1 has 4096-byte sectors; Quarnel reads only 512-byte sectors.\n");
}

// Next and Write Changes on the whole-disk item: the sector stepped to is
// the drive's own sector of that number, and an edit lands there and
// nowhere else.
TEST(WholeDisk, NextAndWriteChangesWorkInDriveSectors)
{
    TempDir dir;
    std::string image = dir.path + "/disk.img";
    {
        std::vector<uint8_t> bytes(64 * 512);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512);
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    }
    auto page = test::RunCli({"--disk", image, "page", "hd1/Whole Disk", "--next", "7", "--tsv"});
    EXPECT_NE(page.out.find("00000E00\t07\t07\t07"), std::string::npos) << page.out.substr(0, 200);
    EXPECT_NE(page.out.find("Current Sector Number: 7"), std::string::npos);
    auto edit = test::RunCli({"--yes", "--disk", image, "edit", "hd1/Whole Disk", "--mode", "raw", "--next", "5",
                              "--row", "1", "--bytes", "51 52 51 52 51 52 51 52 51 52 51 52 51 52 51 52", "--write"});
    EXPECT_EQ(edit.status, 0) << edit.err;
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(after.size(), 64u * 512);
    for (std::size_t i = 0; i < after.size(); ++i) {
        bool edited = i >= 5 * 512 + 16 && i < 5 * 512 + 32;
        uint8_t want = edited ? (i % 2 ? 0x52 : 0x51) : static_cast<uint8_t>(i / 512);
        if (after[i] != want) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
    }
}

// Undelete and Go to on a volume without a partition table, through
// quarnel-cli: the file mdel deleted comes back whole for mtype and fsck.fat
// finds the volume clean; Go to on its FAT counts from the volume, and a
// sector number of ten digits is for the whole-disk item only.
TEST(SuperfloppyCli, UndeleteAndGotoOnTheVolume)
{
    if (!ToolsPresent({"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mtype", "truncate"}))
        GTEST_SKIP() << "dosfstools or mtools missing";
    TempDir dir;
    std::string image = dir.path + "/stick.img", q = "'" + image + "'";
    run("truncate -s 32M " + q);
    run("mkfs.fat -F 16 " + q + " >/dev/null");
    run("printf 'precious words\\r\\n' > " + dir.path + "/p.txt");
    run("mcopy -i " + q + " " + dir.path + "/p.txt ::PRECIOUS.TXT");
    run("mdel -i " + q + " ::PRECIOUS.TXT");
    auto undelete = test::RunCli({"--yes", "--disk", image, "undelete", "hd1/16-Bit FAT Disk/Root Directory", "0"});
    EXPECT_EQ(undelete.status, 0) << undelete.err;
    auto edit = test::RunCli({"--yes", "--disk", image, "edit", "hd1/#1/Root Directory", "--mode", "sector", "--row",
                              "0", "--bytes", "50 52 45 43 49 4F 55 53 54 58 54 20 00 00 00 00", "--write"});
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(run("mtype -i " + q + " ::PRECIOUS.TXT").output, "precious words\r\n");
    EXPECT_EQ(RunCommand("fsck.fat -n " + q).status, 0);

    auto gotoFat = test::RunCli({"--disk", image, "page", "hd1/#1/FAT 2", "--mode", "raw", "--goto", "70", "--tsv"});
    EXPECT_EQ(gotoFat.status, 0) << gotoFat.err;
    EXPECT_NE(gotoFat.out.find("Current Sector Number: 70"), std::string::npos);
    auto tenDigits = test::RunCli({"--disk", image, "page", "hd1/#1/FAT 2", "--mode", "raw", "--goto", "1000000000"});
    EXPECT_NE(tenDigits.status, 0);
    EXPECT_NE(tenDigits.err.find("--goto wants a sector number (decimal digits, at most 9)"), std::string::npos)
        << tenDigits.err;
}

// The tree's context menu offers Raw Search on the whole-disk item, whose
// first sector is the drive's sector 0, and still not on the drive itself
// (which offers Disk Information alone).
TEST(WholeDisk, ContextMenuOffersRawSearch)
{
    DiskItem whole;
    whole.drive = 0x80;
    whole.kind = WholeDisk;
    whole.totalSectors = 1000;
    std::vector<MenuEntry> menu = TreeContextMenu(&whole);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(std::string(menu[0].text), "Raw Search");
    DiskItem drive = whole;
    drive.kind = HardDisk;
    menu = TreeContextMenu(&drive);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(std::string(menu[0].text), "Disk Information");
}
