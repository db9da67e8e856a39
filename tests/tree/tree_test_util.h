// Helpers of the tree tests: temporary folders, running Debian's tools, and
// programs over drives built by the testkit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "tools/program.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

namespace quarnel {

// The child of parent whose text is `text` in a tree pane; fails the test
// when there is none.
inline ui::TreeItem ChildNamed(const ui::MemoryTreePane& tree, ui::TreeItem parent, const std::string& text)
{
    for (ui::TreeItem c : tree.children(parent))
        if (tree.text(c) == text) return c;
    ADD_FAILURE() << "no child '" << text << "'";
    return ui::kNoTreeItem;
}

// Expands item as the tree pane would and returns its children's texts.
inline std::vector<std::string> ExpandAndList(Program& program, const ui::MemoryTreePane& tree, ui::TreeItem item)
{
    EXPECT_TRUE(ExpandTreeItem(program, item));
    return tree.childTexts(item);
}

// A folder that is removed with everything in it at the end of the test.
struct TempDir {
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-tree-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

struct CommandResult {
    int status = -1;
    std::string output;  // standard output
};

// Runs a shell command, its standard error dropped unless redirected.
inline CommandResult RunCommand(const std::string& command, bool withStderr = false)
{
    CommandResult result;
    std::string full = command + (withStderr ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// True when every tool is on the search path.
inline bool ToolsPresent(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null").status != 0) return false;
    return true;
}

}  // namespace quarnel
