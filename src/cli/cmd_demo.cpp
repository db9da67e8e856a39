// quarnel-cli demo DIR: writes the demo disk set.
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "imaging/demo.h"

namespace quarnel::cli {
namespace {

int runDemo(Context& ctx)
{
    if (ctx.args.size() != 1 || ctx.args[0].rfind("--", 0) == 0)
        return UsageError("demo wants one folder to write the demo disk set into");
    const std::string& dir = ctx.args[0];
    namespace fs = std::filesystem;
    // Index i means the same image in names, existed and what, so the three arrays must keep one
    // order and length.
    const char* names[] = {"fd1.img", "fd2.img", "hd1.img"};
    bool existed[3];
    for (int i = 0; i < 3; ++i) {
        std::error_code ec;
        // Has to be asked before WriteDemoSet, after which the images exist either way and "kept"
        // could not be told from "written". With an error code, a failed query yields false
        // instead of throwing.
        existed[i] = fs::exists(fs::path(dir) / names[i], ec);
    }
    // A value here means failure; an empty optional is success.
    if (const std::optional<Failure> failure = imaging::WriteDemoSet(dir)) {
        std::cerr << "quarnel-cli: demo disk set: " << failure->message << "\n";
        return 1;
    }
    const char* what[] = {"floppy with files, long names, a sub-directory and a deleted file",
                          "blank formatted floppy", "hard disk: FAT16 primary, extended chain with FAT16 and FAT32"};
    // Prints one tab-separated line per image: path, kept or written, description. With only
    // fd2.img present beforehand, that one says "kept" and the other two "written".
    for (int i = 0; i < 3; ++i)
        std::cout << (fs::path(dir) / names[i]).string() << "\t" << (existed[i] ? "kept" : "written") << "\t"
                  << what[i] << "\n";
    std::cout << "Use it with: quarnel-cli --demo=" << dir << " tree --depth 5\n";
    return 0;
}

}  // namespace

// The help repeats the image names and what they hold, so it has to change along with the arrays
// in runDemo.
QUARNEL_CLI_COMMAND("demo", "demo DIR", "write the demo disk set (two floppies and a hard disk) into DIR",
                    "Writes fd1.img (a 1.44 MB floppy with files, long names, a sub-directory and\n"
                    "a deleted file to undelete), fd2.img (a blank formatted floppy, a target for\n"
                    "backup and copy) and hd1.img (a hard disk of 255 heads and 63 sectors with a\n"
                    "FAT16 primary partition and an extended chain holding a FAT16 and a FAT32\n"
                    "logical drive) into DIR, creating it. Images already there are kept, so\n"
                    "changes made to them survive; remove them to start afresh.\n"
                    "--demo[=DIR] before a command attaches the set (writing what is missing).\n",
                    runDemo);

}  // namespace quarnel::cli
