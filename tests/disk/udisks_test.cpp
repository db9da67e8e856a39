// The UDisks2 client and the drives it opens, against a stand-in UDisks2 on
// a private bus; and the refusal of writes to drives that take none: a
// mounted partition, a 0444 image, --read-only. The tests that need root
// (loop devices, mounts, dropping to an ordinary user) skip where it is not.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

#include "disk/device.h"
#include "disk/udisks.h"
#include "support/private_bus.h"
#include "support/run_cli.h"
#include "support/loop_lock.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

constexpr const char* kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

struct Shell {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line; standard input from /dev/null.
Shell Sh(const std::string& command)
{
    static int counter = 0;
    fs::path base = fs::temp_directory_path() / ("quarnel-sh-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::string cmd = "(" + command + ") </dev/null >" + ShellQuote(base.string() + ".out") + " 2>" +
                      ShellQuote(base.string() + ".err");
    int raw = std::system(cmd.c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        fs::remove(p);
        return s.str();
    };
    return Shell{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base.string() + ".out"), slurp(base.string() + ".err")};
}

std::string Cli() { return ShellQuote(std::string(QUARNEL_BIN_DIR) + "/quarnel-cli"); }

std::string Sha256(const std::string& path) { return Sh("sha256sum " + ShellQuote(path) + " | cut -c1-64").out; }
// The sectors before a loop disk's partition (which starts at 1 MiB): what
// the edit of row 0 would write, and what no mounted file system changes
// (ext2 updates its own superblock while mounted, whenever it flushes).
std::string SectorsBeforePartitionSha256(const std::string& path)
{
    return Sh("head -c 1048576 " + ShellQuote(path) + " | sha256sum | cut -c1-64").out;
}

// An image of 2048 sectors whose bytes are known: byte i is i mod 251.
struct PatternImage {
    PatternImage()
    {
        dir = fs::temp_directory_path() / ("quarnel-udisks-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::all);
        path = (dir / "disk.img").string();
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 2048 * 512; ++i) out.put(static_cast<char>(i % 251));
    }
    ~PatternImage()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static inline int counter = 0;
    fs::path dir;
    std::string path;
};

#define NEED_BUS(bus) \
    if (!(bus).ok()) GTEST_SKIP() << (bus).why()
#define NEED_SERVICE(bus, ...) \
    if (!(bus).startService(__VA_ARGS__)) GTEST_SKIP() << (bus).why()

int AccessMode(int fd) { return ::fcntl(fd, F_GETFL) & O_ACCMODE; }

// What polkit grants decides the mode of the descriptor UDisks2 hands over:
// reading and writing, reading only (asked again for that), or nothing.
TEST(UDisksClient, OpensTheDeviceInTheModeThatIsGranted)
{
    PatternImage image;
    struct Case {
        const char* grant;
        bool write;
        udisks::Status status;
        int mode;
    } cases[] = {
        {"rw", true, udisks::Status::Ok, O_RDWR},
        {"rw", false, udisks::Status::Ok, O_RDONLY},
        {"r", true, udisks::Status::NotAuthorized, -1},
        {"r", false, udisks::Status::Ok, O_RDONLY},
        {"none", false, udisks::Status::NotAuthorized, -1},
    };
    test::PrivateBus bus;
    NEED_BUS(bus);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.grant) + (c.write ? " rw" : " r"));
        NEED_SERVICE(bus, {"--grant", c.grant, "--image", image.path});
        int fd = -1;
        udisks::Result r = udisks::OpenDevice("/dev/quarnel-test", c.write, &fd);
        EXPECT_EQ(r.status, c.status) << r.error;
        if (c.status != udisks::Status::Ok) {
            EXPECT_EQ(fd, -1);
            EXPECT_NE(r.error.find("the authorisation was refused (Not authorized to perform operation)"),
                      std::string::npos)
                << r.error;
            continue;
        }
        ASSERT_GE(fd, 0) << r.error;
        EXPECT_EQ(AccessMode(fd), c.mode);
        uint8_t bytes[4] = {};
        ASSERT_EQ(::pread(fd, bytes, 4, 512), 4);
        EXPECT_EQ(bytes[0], 512 % 251);
        EXPECT_EQ(bytes[3], 515 % 251);
        ::close(fd);
        // Asked for writing: exclusively, as a device opened here is.
        EXPECT_NE(bus.log().find(std::string("OpenDevice /dev/quarnel-test ") + (c.write ? "rw flags=128" : "r flags=0")),
                  std::string::npos)
            << bus.log();
    }
}

// No bus at all, or a bus without UDisks2: an answer that says so, at once.
TEST(UDisksClient, NoBusOrNoServiceIsToldAtOnce)
{
    struct Case {
        const char* name;
        bool bus;
        udisks::Status status;
        const char* text;
    } cases[] = {{"no bus", false, udisks::Status::NoBus, "there is no system bus"},
                 {"no UDisks2", true, udisks::Status::NoService, "UDisks2 is not on the system bus"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::PrivateBus> bus;
        if (c.bus) {
            bus.emplace();
            NEED_BUS(*bus);
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quarnel-no-bus", 1);
        }
        auto start = std::chrono::steady_clock::now();
        int fd = -1;
        udisks::Result open = udisks::OpenDevice("/dev/sda", true, &fd);
        udisks::Result unmount = udisks::Unmount("/dev/sda1");
        const udisks::Result available = udisks::Available();
        EXPECT_FALSE(available.ok());
        const std::string why = available.error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(open.status, c.status) << open.error;
        EXPECT_EQ(unmount.status, c.status) << unmount.error;
        EXPECT_EQ(fd, -1);
        for (const std::string& text : {open.error, unmount.error, why})
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (!c.bus) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

// A UDisks2 that never answers: the call gives up at its time-out (ten
// seconds for a call that asks the user nothing) and says so.
TEST(UDisksClient, AServiceThatNeverAnswersIsGivenUpOnAtTheTimeOut)
{
    test::PrivateBus bus;
    NEED_BUS(bus);
    NEED_SERVICE(bus, {"--silent"});
    auto start = std::chrono::steady_clock::now();
    int fd = -1;
    udisks::Result r = udisks::OpenDevice("/dev/sda", true, &fd);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, udisks::Status::Failed);
    EXPECT_EQ(r.error, "UDisks2 did not answer in time");
    EXPECT_EQ(fd, -1);
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(15));
}

// A loop device over an image: a disk the tests may mount and refuse to an
// ordinary user. Set up only where root may make loop devices.
struct LoopDisk {
    ::testkit::LoopDeviceLock lock;  // taken first, let go last
    // partitioned: an MBR with one ext2 partition from sector 2048.
    explicit LoopDisk(bool partitioned, bool writeProtected = false)
    {
        if (::geteuid() != 0) {
            why = "needs root for a loop device";
            return;
        }
        Shell made = Sh("truncate -s 64M " + ShellQuote(image.path) +
                         (partitioned ? " && printf 'start=2048, type=83\\n' | sfdisk -q " + ShellQuote(image.path) : "") +
                         " && losetup -P " + (writeProtected ? "--read-only " : "") + "--find --show " +
                         ShellQuote(image.path));
        if (made.status != 0 || made.out.empty()) {
            why = "no loop device here: " + made.err;
            return;
        }
        device = made.out.substr(0, made.out.find('\n'));
        if (!partitioned) return;
        partition = device + "p1";
        Sh("partx -a " + ShellQuote(device));
        for (int i = 0; i < 100 && !fs::exists(partition); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mountPoint = (image.dir / "mnt").string();
        fs::create_directories(mountPoint);
        Shell mounted = Sh("mkfs.ext2 -q " + ShellQuote(partition) + " && mount " + ShellQuote(partition) + " " +
                            ShellQuote(mountPoint));
        if (mounted.status != 0) {
            why = "the partition cannot be mounted here: " + mounted.err;
            mountPoint.clear();
        }
    }
    ~LoopDisk()
    {
        if (!mountPoint.empty()) Sh("umount " + ShellQuote(mountPoint));
        if (!device.empty()) Sh("losetup -d " + ShellQuote(device));
    }
    PatternImage image;
    std::string device, partition, mountPoint, why;
};

std::string Sixteen(const char* value)
{
    std::string bytes;
    for (int i = 0; i < 16; ++i) bytes += std::string(i ? " " : "") + value;
    return bytes;
}

// As an ordinary user, a disk the user may not open is asked of UDisks2:
// opened read-only when only that is granted, read-write when it is; a
// refused authorisation ends the start with the reason.
TEST(UDisksDrives, AnOrdinaryUserGetsTheDiskThroughUDisks2)
{
    LoopDisk loop(false);
    if (!loop.why.empty()) GTEST_SKIP() << loop.why;
    test::PrivateBus bus;
    NEED_BUS(bus);
    struct Case {
        const char* grant;
        int status;
        std::string want;  // in standard output, or standard error when status is 2
    } cases[] = {
        {"rw", 0, "\thd1\t" + loop.device + "\t131072 sectors (64.0 MiB)\tdevice\tread-write\n"},
        {"r", 0, "\thd1\t" + loop.device + "\t131072 sectors (64.0 MiB)\tdevice\tread-only: UDisks2 granted reading only\n"},
        {"none", 2,
         "quarnel-cli: cannot open hd1 '" + loop.device +
             "': permission denied; UDisks2: the authorisation was refused (Not authorized to perform operation)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grant);
        NEED_SERVICE(bus, {"--grant", c.grant});
        Shell s = Sh(kNobody + Cli() + " --disk " + ShellQuote(loop.device) + " drives");
        EXPECT_EQ(s.status, c.status) << s.out << s.err;
        EXPECT_NE((c.status == 2 ? s.err : s.out).find(c.want), std::string::npos) << s.out << s.err;
        EXPECT_NE(bus.log().find("OpenDevice " + loop.device), std::string::npos) << bus.log();
    }
}

// As an ordinary user with no bus, every disk of the machine is listed with
// why it cannot be opened, and the run says how to get in, exit 1.
TEST(UDisksDrives, AnOrdinaryUserWithoutABusIsToldWhyAndHowToGetIn)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
    Shell s = Sh("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quarnel-no-bus timeout 20 " + std::string(kNobody) +
                  Cli() + " drives");
    EXPECT_EQ(s.status, 1) << s.out << s.err;
    std::istringstream lines(s.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Hard Disk", 0) != 0) continue;
        EXPECT_NE(line.find("\tnot readable: permission denied; UDisks2: there is no system bus"), std::string::npos)
            << line;
    }
    EXPECT_NE(s.err.find("No drive could be opened. There are two ways in:"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("join the 'disk' group"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("polkit asks for your password"), std::string::npos) << s.err;
}

// A disk with a mounted partition opens read-only; a write is refused before
// its question, in a message that names the mount point, and the disk's
// bytes stay as they were.
TEST(UDisksDrives, AMountedPartitionRefusesTheWriteBeforeItsQuestion)
{
    LoopDisk loop(true);
    if (!loop.why.empty()) GTEST_SKIP() << loop.why;
    const std::string before = SectorsBeforePartitionSha256(loop.image.path);
    Shell s = Sh("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quarnel-no-bus " + Cli() + " --yes --disk " +
                  ShellQuote(loop.device) + " edit hd1 --row 0 --bytes " + ShellQuote(Sixteen("5A")) + " --write");
    EXPECT_EQ(s.status, 1) << s.err;
    EXPECT_EQ(s.err, "Quarnel: Nothing was written: Hard Disk 1 (" + loop.device +
                         ") is read-only because it has mounted file systems: " + loop.partition + " at " +
                         loop.mountPoint + ".\n");
    EXPECT_EQ(s.err.find("Are you sure"), std::string::npos);
    EXPECT_EQ(SectorsBeforePartitionSha256(loop.image.path), before);
}

// Where UDisks2 runs, the mounted disk is offered an unmount first: No
// writes nothing; a failed unmount writes nothing; Yes unmounts through
// UDisks2 and then writes.
TEST(UDisksDrives, AMountedDiskIsOfferedAnUnmountThroughUDisks2)
{
    LoopDisk loop(true);
    if (!loop.why.empty()) GTEST_SKIP() << loop.why;
    test::PrivateBus bus;
    NEED_BUS(bus);
    const std::string question = "Quarnel: Hard Disk 1 (" + loop.device + ") has mounted file systems: " +
                                 loop.partition + " at " + loop.mountPoint + ".\nUnmount them to write to it? -> ";
    const std::string edit = Cli() + " --disk " + ShellQuote(loop.device) + " edit hd1 --row 0 --bytes " +
                             ShellQuote(Sixteen("5A")) + " --write";
    const std::string before = SectorsBeforePartitionSha256(loop.image.path);

    NEED_SERVICE(bus, {"--unmount-fails"});
    Shell no = Sh(edit);
    EXPECT_NE(no.err.find(question + "No\n"), std::string::npos) << no.err;
    EXPECT_NE(no.err.find("Quarnel: Nothing was written: Hard Disk 1 (" + loop.device + ") is read-only because it has "
                          "mounted file systems: "), std::string::npos) << no.err;
    Shell failed = Sh(Cli() + " --yes --disk " + ShellQuote(loop.device) + " edit hd1 --row 0 --bytes " +
                       ShellQuote(Sixteen("5A")) + " --write");
    EXPECT_NE(failed.err.find("Quarnel: Nothing was written: " + loop.partition + " could not be unmounted from " +
                              loop.mountPoint + ": UDisks2: Error unmounting " + loop.partition + ": target is busy.\n"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(failed.err.find("Are you sure"), std::string::npos);
    EXPECT_EQ(SectorsBeforePartitionSha256(loop.image.path), before);

    NEED_SERVICE(bus, {});
    Shell yes = Sh(Cli() + " --yes --disk " + ShellQuote(loop.device) + " edit hd1 --row 0 --bytes " +
                    ShellQuote(Sixteen("5A")) + " --write");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.err.find(question + "Yes\n"), std::string::npos) << yes.err;
    EXPECT_NE(yes.err.find("Quarnel: Are you sure to write to disk? -> Yes\n  Hard Disk 1, sector 0: 16 bytes "
                           "changed\nQuarnel: Changes written successfully!\n"),
              std::string::npos)
        << yes.err;
    EXPECT_NE(bus.log().find("Unmount " + loop.partition), std::string::npos) << bus.log();
    std::ifstream in(loop.image.path, std::ios::binary);
    char first[16] = {};
    in.read(first, 16);
    EXPECT_EQ(std::string(first, 16), std::string(16, '\x5A'));
}

// A device marked read-only (a write-protected medium, losetup --read-only
// here) opens, and its write is refused before its question.
TEST(UDisksDrives, AWriteProtectedMediumRefusesTheWriteBeforeItsQuestion)
{
    LoopDisk loop(false, true);
    if (!loop.why.empty()) GTEST_SKIP() << loop.why;
    const std::string before = Sha256(loop.image.path);
    Shell drives = Sh(Cli() + " --disk " + ShellQuote(loop.device) + " drives");
    EXPECT_NE(drives.out.find("\tread-only: the medium is write-protected\n"), std::string::npos) << drives.out;
    Shell s = Sh(Cli() + " --yes --disk " + ShellQuote(loop.device) + " edit hd1 --row 0 --bytes " +
                 ShellQuote(Sixteen("5A")) + " --write");
    EXPECT_EQ(s.status, 1) << s.err;
    EXPECT_EQ(s.err, "Quarnel: Nothing was written: Hard Disk 1 (" + loop.device +
                         ") is read-only because the medium is write-protected.\n");
    EXPECT_EQ(Sha256(loop.image.path), before);
}

// A 0444 image (as an ordinary user, whom the mode binds as it binds root
// here) and --read-only: the write is refused before its question, nothing
// is written.
TEST(UDisksDrives, A0444ImageAndReadOnlyRefuseTheWriteBeforeItsQuestion)
{
    PatternImage image;
    struct Case {
        const char* name;
        std::string prefix;
        std::string options;
        std::string reason;
    } cases[] = {
        {"0444 as an ordinary user", kNobody, "", "the image file's mode (0444) lets no one write it"},
        {"0444", "", "", "the image file's mode (0444) lets no one write it"},
        {"--read-only", "", "--read-only ", "--read-only was given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.prefix.empty() && ::geteuid() != 0) continue;  // dropping to another user needs root
        fs::permissions(image.path, c.options.empty() ? fs::perms(0444) : fs::perms(0644));
        const std::string before = Sha256(image.path);
        Shell s = Sh(c.prefix + Cli() + " --yes " + c.options + "--disk " + ShellQuote(image.path) +
                      " edit hd1 --row 0 --bytes " + ShellQuote(Sixteen("5A")) + " --write");
        EXPECT_EQ(s.status, 1) << s.err;
        EXPECT_EQ(s.err, "Quarnel: Nothing was written: Hard Disk 1 (" + image.path + ") is read-only because " +
                             c.reason + ".\n");
        EXPECT_EQ(Sha256(image.path), before);
    }
}

}  // namespace
}  // namespace quarnel
