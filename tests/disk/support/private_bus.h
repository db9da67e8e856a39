// A private system bus for a test: a dbus-daemon of its own, and on it the
// UDisks2 stand-in (udisks_mock.py). DBUS_SYSTEM_BUS_ADDRESS points at it
// while the bus lives, so sd-bus and every child process reach it.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quarnel::test {

class PrivateBus {
public:
    // Starts the bus; ok() is false (with why()) where dbus-daemon or the
    // stand-in's Python modules are missing.
    PrivateBus()
    {
        namespace fs = std::filesystem;
        static int counter = 0;
        dir_ = fs::temp_directory_path() / ("quarnel-bus-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        // Reachable by an ordinary user too: the tests that drop root use it.
        fs::permissions(dir_, fs::perms::all);
        std::ofstream((dir_ / "bus.conf").string())
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << (dir_ / "bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
            why_ = "dbus-daemon is not installed (package dbus)";
            return;
        }
        daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (dir_ / "bus.conf").string()},
                        (dir_ / "daemon.err").string());
        address_ = "unix:path=" + (dir_ / "bus").string();
        for (int i = 0; i < 100 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists(dir_ / "bus")) {
            why_ = "dbus-daemon did not start";
            return;
        }
        ::chmod((dir_ / "bus").c_str(), 0777);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateBus()
    {
        stopService();
        stop(daemon_);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    std::string dir() const { return dir_.string(); }
    std::string log() const
    {
        std::ifstream in((dir_ / "calls.log").string());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Starts the UDisks2 stand-in with its options; false (with why()) when
    // it does not come up.
    bool startService(std::vector<std::string> options)
    {
        namespace fs = std::filesystem;
        stopService();
        if (::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0) {
            why_ = "python3-dbus or python3-gi is not installed (python3-dbusmock brings both)";
            return false;
        }
        std::vector<std::string> argv{"/usr/bin/python3", std::string(QUARNEL_SOURCE_DIR) + "/tests/disk/support/udisks_mock.py",
                                      "--log", (dir_ / "calls.log").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        std::error_code ec;
        fs::remove(dir_ / "calls.log", ec);  // "ready" is the new service's
        service_ = spawn(argv, (dir_ / "service.err").string());
        for (int i = 0; i < 250; ++i) {
            if (log().find("ready org.freedesktop.UDisks2") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "the UDisks2 stand-in did not start";
        return false;
    }
    void stopService() { stop(service_); }

private:
    // Starts args[0] with the arguments, its standard error into errors.
    static pid_t spawn(const std::vector<std::string>& args, const std::string& errors)
    {
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) ::dup2(fd, 2);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }
    static void stop(pid_t& pid)
    {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    std::filesystem::path dir_;
    std::string address_, why_;
    pid_t daemon_ = -1, service_ = -1;
};

}  // namespace quarnel::test
