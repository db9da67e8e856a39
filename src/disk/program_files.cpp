#include "disk/program_files.h"

#include <unistd.h>

namespace quarnel {

std::string ProgramFolder()
{
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

std::string ProgramLibraryPath(const std::string& file)
{
    std::string folder = ProgramFolder();
    if (folder.empty()) return {};
    std::string beside = folder + "/" + file;
#ifdef QUARNEL_LIBRARY_FROM_BIN
    // Installed, the libraries lie in their own folder at a fixed place
    // from the programs' (the build tree keeps them beside the programs).
    if (::access(beside.c_str(), F_OK) != 0) return folder + "/" QUARNEL_LIBRARY_FROM_BIN "/" + file;
#endif
    return beside;
}

}  // namespace quarnel
