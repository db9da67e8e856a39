// Runs quarnel-cli as a user would and collects what it printed.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quarnel::test {

struct CliResult {
    int status = -1;
    std::string out, err;
};

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs quarnel-cli with the arguments (each quoted), standard input from
// /dev/null unless `input` is given.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "")
{
    namespace fs = std::filesystem;
    static int counter = 0;
    fs::path dir = fs::temp_directory_path() /
                   ("quarnel-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    std::string cmd = ShellQuote(std::string(QUARNEL_BIN_DIR) + "/quarnel-cli");
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    std::ofstream(dir / "in") << input;
    cmd += " <" + ShellQuote((dir / "in").string()) + " >" + ShellQuote((dir / "out").string()) + " 2>" +
           ShellQuote((dir / "err").string());
    CliResult r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    r.out = slurp(dir / "out");
    r.err = slurp(dir / "err");
    fs::remove_all(dir);
    return r;
}

// Runs quarnel-cli with the arguments, its input and output on /dev/null;
// its exit status (-1 when it did not exit) and the most memory it held, in
// kilobytes (its own peak resident set, not its children's). GNU time
// measures it: a process spawned from this one would start with this
// test's own peak, which Linux keeps across exec.
struct CliPeak {
    int status = -1;
    long peakKb = 0;
};
inline CliPeak RunCliForPeak(const std::vector<std::string>& args)
{
    static int counter = 0;
    const std::string report = (std::filesystem::temp_directory_path() /
                                ("quarnel-peak-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                                   .string();
    std::vector<std::string> all{"/usr/bin/time", "-f", "%M", "-o", report, std::string(QUARNEL_BIN_DIR) + "/quarnel-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    // Under the address sanitizer freed memory waits in its quarantine and
    // counts as held: it is turned off, so the figure is the program's own.
    std::vector<std::string> environment;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0)
            asan = std::string(*e) + ":";
        else
            environment.emplace_back(*e);
    }
    environment.push_back(asan + "quarantine_size_mb=0");
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    CliPeak r;
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (failed) return r;
    int raw = 0;
    if (::waitpid(pid, &raw, 0) != pid) return r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // GNU time writes "Command exited with non-zero status N" before the
    // figure when the command failed: the figure is the last line.
    std::ifstream in(report);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) r.peakKb = std::stol(line);
    std::filesystem::remove(report);
    return r;
}

}  // namespace quarnel::test
