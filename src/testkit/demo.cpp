/*
 * Picks the per-user cache folder for the demo disks; attaching them depends on writing them
 * first.
 */
#include "testkit/demo.h"

#include <cstdlib>

namespace quarnel::testkit {

std::string DefaultDemoDir()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative or empty value is ignored, falling through to HOME.
    if (cache && *cache == '/') return std::string(cache) + "/quarnel/demo";
    const char* home = std::getenv("HOME");
    // With HOME unset or empty this gives /tmp/.cache/quarnel/demo.
    return std::string(home && *home ? home : "/tmp") + "/.cache/quarnel/demo";
}

bool WriteDemoSet(const std::string&, std::string* error)
{
    *error = "the demo disk set is not available in this build";
    return false;
}

bool AttachDemoSet(const std::string& dir, DriveTable* table, std::string* error)
{
    // The reason is already in *error, and table stays untouched.
    if (!WriteDemoSet(dir, error)) return false;
    (void)table;
    return true;
}

}  // namespace quarnel::testkit
