// Long names beyond Latin-1, written by the field's own tools: a FAT32
// volume made by mkfs.fat -C and filled by mcopy under a UTF-8 locale, an
// exFAT volume made by mkfs.exfat and filled through exfat-fuse. The tree's
// labels, the directory pages' name cells and quarnel-cli's tree must give
// each name as the Sleuth Kit's fls lists it, character for character, in
// UTF-8: Cyrillic, CJK, an accented letter and a character outside the
// basic plane (a surrogate pair on the disk); on exFAT also a name of more
// bytes than a tree item's text holds, which the tree cuts between two
// characters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "item/disk_item.h"
#include "pages/exfat_pages.h"
#include "pages/pages.h"
#include "support/run_cli.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "tree_test_util.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

constexpr uint64_t kStart = 2048;  // the partition's first sector
constexpr int kLongNameColumn = 1;  // the FAT directory page's "Long File Name"

const std::string kZhe = "\xD0\x96";  // Ж, two bytes of UTF-8
// 150 characters of two bytes and ".txt": 304 bytes, more than a tree
// item's text holds.
std::string LongCyrillicName()
{
    std::string s;
    for (int k = 0; k < 150; ++k) s += kZhe;
    return s + ".txt";
}

// The names written into the root (and one folder with one file in it).
// mcopy fails now and then, silently, on a name of more than about 255
// bytes of UTF-8: the long one goes onto the exFAT volume only.
std::vector<std::string> RootFiles(bool withLongName)
{
    std::vector<std::string> names{"Фото 2024.txt", "写真.jpg", "Café.txt", "🙂 smile.txt"};
    if (withLongName) names.push_back(LongCyrillicName());
    return names;
}
const std::string kFolder = "Папка";
const std::string kInFolder = "日本語のファイル名.txt";

// A name as a tree item's text of kItemTextSize bytes holds it: whole
// when it fits, else cut back to the start of the character that would
// not fit whole.
std::string AsItemText(const std::string& name)
{
    std::size_t n = kItemTextSize - 1;
    if (name.size() <= n) return name;
    while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// fls -r -p of an image: every file's and folder's path, volume and
// metadata entries left out.
std::set<std::string> FlsPaths(const std::string& image, const std::string& options)
{
    std::set<std::string> out;
    std::istringstream in(RunCommand("LC_ALL=C.UTF-8 fls -r -p " + options + " '" + image + "'").output);
    std::regex line(R"(^(.)/. (\* )?(\d+):\t(.*)$)");
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        const std::string name = m[4];
        if (m[1] == "v" || m[1] == "V" || name[0] == '$' || name.find("(Volume Label Entry)") != std::string::npos)
            continue;
        out.insert(name);
    }
    return out;
}

struct Images {
    TempDir dir;
    std::string fat;        // a hard disk: one partition of type 0x0C at kStart, the FAT32 volume in it
    std::string fatVolume;  // the volume alone, as mkfs.fat -C made it
    std::string exfat;      // a hard disk: one partition of type 0x07 at kStart, the exFAT volume in it
    std::string fatSkip, exfatSkip;
};

Images* images = nullptr;

void MakeFat(Images& im)
{
    if (!ToolsPresent({"mkfs.fat", "mcopy", "mmd", "sfdisk", "fls", "truncate", "dd"})) {
        im.fatSkip = "dosfstools, mtools, sleuthkit or util-linux missing";
        return;
    }
    const std::string d = im.dir.path;
    im.fatVolume = d + "/vol.fs";
    im.fat = d + "/fat.img";
    // mcopy cannot write a character outside the basic plane: the emoji is
    // written as two private-use characters, whose units are then turned
    // into the pair of U+1F642 in the long-name slot (the short name, and
    // so the slots' checksum, stay as mcopy made them).
    std::string script = "set -e; export LC_ALL=C.UTF-8; cd '" + d +
                         "'; mkfs.fat -C -F 32 -n UNI vol.fs 40960 >/dev/null; echo hi > s.txt;"
                         " mmd -i vol.fs '::" + kFolder + "'; mcopy -i vol.fs s.txt '::" + kFolder + "/" + kInFolder + "';";
    for (const std::string& n : RootFiles(false)) {
        std::string written = n == "🙂 smile.txt" ? "\uE000\uE001 smile.txt" : n;
        script += " mcopy -i vol.fs s.txt '::" + written + "';";
    }
    std::ofstream(d + "/fat.sh") << script << "\n";
    CommandResult made = RunCommand("sh '" + d + "/fat.sh'", true);
    if (made.status != 0) {
        im.fatSkip = "the FAT image could not be made (status " + std::to_string(made.status) + "): " + made.output;
        return;
    }
    std::string bytes = readFile(im.fatVolume);
    const std::string privateUse("\x00\xE0\x01\xE0", 4), pair("\x3D\xD8\x42\xDE", 4);
    const std::size_t at = bytes.find(privateUse);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(privateUse, at + 1), std::string::npos);
    bytes.replace(at, 4, pair);
    std::ofstream(im.fatVolume, std::ios::binary | std::ios::trunc) << bytes;
    CommandResult disk = RunCommand("cd '" + d + "' && truncate -s 24M fat.img && printf 'label: dos\\nstart=" +
                                        std::to_string(kStart) + ", type=c\\n' | sfdisk -q fat.img &&"
                                        " dd if=vol.fs of=fat.img bs=512 seek=" + std::to_string(kStart) +
                                        " conv=notrunc status=none",
                                    true);
    ASSERT_EQ(disk.status, 0) << disk.output;
}

void MakeExfat(Images& im)
{
    if (!ToolsPresent({"sfdisk", "mkfs.exfat", "mount.exfat-fuse", "fls", "losetup", "truncate"})) {
        im.exfatSkip = "exfatprogs, exfat-fuse, sleuthkit or util-linux missing";
        return;
    }
    if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse") || !std::filesystem::exists("/dev/loop-control")) {
        im.exfatSkip = "loop devices or FUSE are not available here (needs root, /dev/loop-control and /dev/fuse)";
        return;
    }
    const std::string d = im.dir.path;
    im.exfat = d + "/exfat.img";
    std::string script = "set -e; export LC_ALL=C.UTF-8; cd '" + d + "'; truncate -s 24M exfat.img;"
                         " printf 'label: dos\\nstart=" + std::to_string(kStart) + ", type=7\\n' | sfdisk -q exfat.img;"
                         " L=$(losetup -f --show -o " + std::to_string(kStart * 512) + " exfat.img);"
                         " trap 'umount e 2>/dev/null || true; losetup -d $L' EXIT;"
                         " mkfs.exfat $L >/dev/null; mkdir e; mount.exfat-fuse -o sync $L e >/dev/null 2>&1;"
                         " echo hi > s.txt; mkdir 'e/" + kFolder + "'; cp s.txt 'e/" + kFolder + "/" + kInFolder + "';";
    for (const std::string& n : RootFiles(true)) script += " cp s.txt 'e/" + n + "';";
    std::ofstream(d + "/exfat.sh") << script << "\n";
    CommandResult made = RunCommand("sh '" + d + "/exfat.sh'", true);
    if (made.status != 0) im.exfatSkip = "the exFAT image could not be made through a loop device and FUSE: " + made.output;
}

class UnicodeNames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        images = new Images;
        MakeFat(*images);
        MakeExfat(*images);
    }
    static void TearDownTestSuite()
    {
        delete images;
        images = nullptr;
    }
};

// A program over one hard-disk image.
struct Rig {
    ui::MemoryPort port;
    std::unique_ptr<Program> program;
    ui::TreeItem root = ui::kNoTreeItem;
    Rig(const std::string& path, const std::string& volumeLabel)
    {
        DriveTable table;
        DriveConfig c;
        c.path = path;
        table.disks.push_back(c);
        program = std::make_unique<Program>(port.port(), table);
        InitialiseDiskAccess(program->disk);
        ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
        ExpandTreeItem(*program, hd);
        ui::TreeItem volume = ChildNamed(port.tree, hd, volumeLabel);
        ExpandTreeItem(*program, volume);
        root = ChildNamed(port.tree, volume, "Root Directory");
    }
};

// The paths below item as the tree's labels give them (the text the tree
// item holds, as it is), and the same paths as the directory pages' name
// cells give them (column `nameColumn` of each folder's page).
void Walk(Rig& rig, ui::TreeItem item, const std::string& prefix, int nameColumn, std::set<std::string>* labels,
          std::set<std::string>* cells)
{
    ExpandTreeItem(*rig.program, item);
    const DiskItem folder = *rig.port.tree.itemData(item);
    SelectionChanged(*rig.program, &folder);
    const PageState& pages = rig.program->pages;
    const std::size_t rows = nameColumn == kExfatName ? pages.ExfatRows.size() : pages.DirectoryRows.size();
    for (std::size_t r = 0; r < rows; ++r) {
        if (nameColumn == kExfatName && pages.ExfatRows[r].kind != format::ExfatEntrySet::Kind::File) continue;
        const std::string name = CellText(*rig.program, static_cast<uint32_t>(r), nameColumn);
        if (!name.empty()) cells->insert(prefix + name);
    }
    for (ui::TreeItem c : rig.port.tree.children(item)) {
        const DiskItem d = *rig.port.tree.itemData(c);
        if (d.attributes & 0x08) continue;  // the volume label
        const std::string path = prefix + rig.port.tree.text(c);
        labels->insert(path);
        if (d.attributes & 0x10) Walk(rig, c, path + "/", nameColumn, labels, cells);
    }
}

// What fls lists, each name as a tree item's text holds it (its text of
// kItemTextSize bytes).
std::set<std::string> Expected(const std::set<std::string>& fls)
{
    std::set<std::string> out;
    for (const std::string& p : fls) {
        const std::size_t slash = p.rfind('/');
        out.insert(slash == std::string::npos ? AsItemText(p) : p.substr(0, slash + 1) + AsItemText(p.substr(slash + 1)));
    }
    return out;
}

void CheckNames(const std::string& image, const std::string& flsImage, const std::string& flsOptions,
                const std::string& volumeLabel, int nameColumn, bool withLongName)
{
    const std::set<std::string> fls = FlsPaths(flsImage, flsOptions);
    // fls lists what was written.
    std::set<std::string> written{kFolder, kFolder + "/" + kInFolder};
    for (const std::string& n : RootFiles(withLongName)) written.insert(n);
    ASSERT_EQ(fls, written);

    Rig rig(image, volumeLabel);
    std::set<std::string> labels, cells;
    Walk(rig, rig.root, "", nameColumn, &labels, &cells);
    EXPECT_EQ(labels, Expected(fls));
    // A page's cell holds the whole name (up to kItemTextSize - 1 characters).
    EXPECT_EQ(cells, fls);
    if (withLongName) {
        // The one name past a tree item's text: cut between two characters.
        EXPECT_TRUE(labels.count(AsItemText(LongCyrillicName())));
        EXPECT_EQ(AsItemText(LongCyrillicName()).size(), kItemTextSize - 2);
    }

    // quarnel-cli prints each name as it is: no escapes, one line a name.
    test::CliResult cli = test::RunCli({"--disk", image, "tree", "--depth", "9"});
    ASSERT_EQ(cli.status, 0) << cli.err;
    std::set<std::string> printed;
    std::istringstream lines(cli.out);
    std::string l;
    while (std::getline(lines, l)) printed.insert(l.substr(l.find_first_not_of(' ')));
    for (const std::string& p : Expected(fls)) {
        const std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
        EXPECT_TRUE(printed.count(name)) << name << "\n" << cli.out;
    }
}

}  // namespace

TEST_F(UnicodeNames, FatTreeAndPageGiveTheNamesFlsLists)
{
    if (!images->fatSkip.empty()) GTEST_SKIP() << images->fatSkip;
    CheckNames(images->fat, images->fatVolume, "", "32-Bit FAT Disk", kLongNameColumn, false);
}

TEST_F(UnicodeNames, FatTreeAgreesWithMdir)
{
    if (!images->fatSkip.empty()) GTEST_SKIP() << images->fatSkip;
    // mdir -/ -b over the volume before the emoji's pair was put in: every
    // name but that one as mtools reads it back.
    CommandResult listed = RunCommand("LC_ALL=C.UTF-8 mdir -/ -b -i '" + images->fatVolume + "' ::");
    ASSERT_EQ(listed.status, 0);
    std::set<std::string> mdir;
    std::istringstream in(listed.output);
    std::string l;
    while (std::getline(in, l)) {
        if (l.rfind("::/", 0) != 0 || l.find("smile") != std::string::npos) continue;
        if (!l.empty() && l.back() == '/') l.pop_back();
        mdir.insert(l.substr(3));
    }
    Rig rig(images->fat, "32-Bit FAT Disk");
    std::set<std::string> labels, cells;
    Walk(rig, rig.root, "", kLongNameColumn, &labels, &cells);
    for (const std::string& name : mdir) EXPECT_TRUE(labels.count(name)) << name;
    EXPECT_EQ(mdir.size(), 5u);  // the folder, its file, Фото, 写真 and Café
}

TEST_F(UnicodeNames, ExfatTreeAndPageGiveTheNamesFlsLists)
{
    if (!images->exfatSkip.empty()) GTEST_SKIP() << images->exfatSkip;
    CheckNames(images->exfat, images->exfat, "-o " + std::to_string(kStart), "exFAT Disk", kExfatName, true);
}
