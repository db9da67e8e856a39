/*
 * Finds where a disk's file systems are mounted by comparing device numbers, so the names in the
 * mount table play no part in the match. DiskAndPartitions expands a disk's number through sysfs,
 * MountsOf keeps the mount lines whose number is in that list, and MountText joins them for
 * display. Nothing is kept between calls, and a file that cannot be opened gives a shorter or
 * empty result, not an error.
 */
#include "disk/mounts.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sys/sysmacros.h>

namespace quarnel {

namespace {

// The mount table's escapes: a backslash and three octal digits.
std::string decodeEscapes(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound keeps all three digits inside text; a backslash without them is copied as it
        // stands.
        bool octal = text[i] == '\\' && i + 3 < text.size();
        for (std::size_t k = 1; k <= 3 && octal; ++k) octal = text[i + k] >= '0' && text[i + k] <= '7';
        if (octal) {
            // For \040 this is 0 << 6 | 4 << 3 | 0 = 32, a space.
            out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string_view> splitFields(std::string_view line)
{
    // The fields are views into the caller's line and hold only while it is unchanged.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size() && fields.size() < 64) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool parseDevNumber(std::string_view text, dev_t* out)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned major = 0, minor = 0;
    auto [e1, c1] = std::from_chars(text.data(), text.data() + colon, major);
    auto [e2, c2] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
    // from_chars stops at the first character that is no digit, so the end pointers are compared
    // too: "8:1x" is refused.
    if (c1 != std::errc() || c2 != std::errc() || e1 != text.data() + colon || e2 != text.data() + text.size())
        return false;
    *out = makedev(major, minor);
    return true;
}

std::string firstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // An unreadable file gives an empty string, which parseDevNumber refuses for want of a colon.
    return line.substr(0, 64);
}

}  // namespace

std::vector<MountedPart> MountsOf(const std::vector<dev_t>& devices, const std::string& mountinfo)
{
    std::vector<MountedPart> out;
    std::ifstream in(mountinfo);
    std::string line;
    // A mount table of a machine has hundreds of lines at most; the walk
    // stops well past that.
    for (int n = 0; n < 100000 && std::getline(in, line); ++n) {
        if (line.size() > 16384) continue;
        std::vector<std::string_view> f = splitFields(line);
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPER
        if (f.size() < 7) continue;
        dev_t dev = 0;
        if (!parseDevNumber(f[2], &dev)) continue;
        if (std::find(devices.begin(), devices.end(), dev) == devices.end()) continue;
        // The optional fields vary in number, so the source is counted from the lone dash: with
        // one optional field the dash is f[7] and the source f[9]. Without a dash the mount is
        // still listed, with an empty source.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        std::string source = dash + 2 < f.size() ? decodeEscapes(f[dash + 2]) : std::string();
        out.push_back({source, decodeEscapes(f[4])});
    }
    return out;
}

std::vector<dev_t> DiskAndPartitions(dev_t disk, const std::string& sysDevBlock)
{
    namespace fs = std::filesystem;
    std::vector<dev_t> out{disk};
    fs::path entry = fs::path(sysDevBlock) / (std::to_string(major(disk)) + ":" + std::to_string(minor(disk)));
    std::error_code ec;
    int n = 0;
    // With ec given, a folder that cannot be opened makes the loop run zero times, leaving the
    // disk alone in out.
    for (const auto& sub : fs::directory_iterator(entry, ec)) {
        if (++n > 4096) break;
        std::error_code e2;
        if (!fs::exists(sub.path() / "partition", e2)) continue;
        dev_t dev = 0;
        if (parseDevNumber(firstLine(sub.path() / "dev"), &dev)) out.push_back(dev);
    }
    return out;
}

std::string MountText(const std::vector<MountedPart>& mounts)
{
    std::string text;
    for (const auto& m : mounts) {
        if (!text.empty()) text += ", ";
        text += m.device + " at " + m.mountPoint;
    }
    return text;
}

}  // namespace quarnel
