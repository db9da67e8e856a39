// Where the program's own libraries lie: beside the programs in the build
// tree, in a folder of their own at a fixed place from the programs once
// installed. They are loaded by absolute path only, never from the current
// directory or a search path.
#pragma once

#include <string>

namespace quarnel {

// The folder of the running program, or "" when /proc cannot tell it.
std::string ProgramFolder();

// The absolute path of the program's library `file`: beside the program
// when it is there, else in the installed library folder; "" when the
// program's folder is unknown.
std::string ProgramLibraryPath(const std::string& file);

}  // namespace quarnel
