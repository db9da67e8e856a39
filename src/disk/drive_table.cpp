/*
 * Builds the table of drives for a run, either from command-line options or from the machine's own
 * device names, and opens a configured drive. ParseDriveOptions collects the drives in the order
 * given and holds back the geometry and bad-sector settings, because these refer to drives by
 * name. ApplyDriveSettings then resolves the names against the finished table; with a demo set
 * requested, that call is left to the caller, after the demo drives have been added. Problems come
 * back as a Failure carrying the text to show.
 */
#include "disk/drive_table.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace quarnel {

Result<std::unique_ptr<BlockDevice>> DriveConfig::open() const
{
    // An opener, when set, replaces the path altogether, and readOnly is then not passed on.
    Result<std::unique_ptr<BlockDevice>> dev = opener ? opener() : FileDevice::open(path, readOnly);
    if (!dev) return dev;
    // An opener can report success and still hand back a null device; turning that into a failure
    // lets callers use a successful result without a second test.
    if (!*dev) return Failure{"the drive cannot be opened"};
    if (badSectors.empty()) return dev;
    // The wrapper takes over the opened device and becomes its owner, so the caller holds one
    // handle whether or not bad sectors are set.
    return std::unique_ptr<BlockDevice>(std::make_unique<BadSectorDevice>(std::move(*dev), badSectors));
}

// Indexes count from 0 and names from 1: index 0 of the hard disks is hd1. findDrive and
// parseGeometry undo this by subtracting 1.
std::string DriveName(bool floppy, std::size_t index)
{
    return (floppy ? "fd" : "hd") + std::to_string(index + 1);
}

namespace {

// Accepts a whole string of decimal digits and nothing else. The value may be written even when
// the result is false: "12x" stores 12 and is then refused.
bool parseNumber(std::string_view text, uint64_t* value)
{
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // from_chars succeeds as soon as it has read some digits, so the end position has to be
    // compared as well to refuse trailing text.
    return ec == std::errc() && end == text.data() + text.size();
}

// "fd1" / "hd2" -> the config it names, or null.
DriveConfig* findDrive(DriveTable& table, std::string_view name)
{
    if (name.size() < 3) return nullptr;
    uint64_t n = 0;
    // Zero is refused because the list index is n - 1, which would wrap round to a huge number.
    if (!parseNumber(name.substr(2), &n) || n == 0) return nullptr;
    std::vector<DriveConfig>* list = nullptr;
    if (name.substr(0, 2) == "fd") list = &table.floppies;
    if (name.substr(0, 2) == "hd") list = &table.disks;
    if (!list || n > list->size()) return nullptr;
    // Points into the table's vector, so it holds only until a drive is added to or removed from
    // that list.
    return &(*list)[n - 1];
}

// Splits "DRIVE=VALUE".
bool splitAssignment(std::string_view text, std::string_view* drive, std::string_view* value)
{
    // Splits at the first equals sign. Both parts are views into the text, which must outlive
    // them, and neither is written when there is no sign.
    auto eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    *drive = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

// A --geometry value: the hard disk it names (from 0) and its geometry.
struct GeometryValue {
    std::size_t disk = 0;
    uint16_t heads = 0, sectors = 0;
};

// Reads "hdN=HEADS/SECTORS". A floppy's geometry comes from its size (or its
// boot sector), so a floppy drive is refused, as is a name that is no drive
// at all.
Result<GeometryValue> parseGeometry(std::string_view text)
{
    std::string_view drive, value;
    uint64_t h = 0, s = 0;
    auto slash = std::string_view::npos;
    if (splitAssignment(text, &drive, &value)) slash = value.find('/');
    // The slash stays npos when the equals sign is missing too, so one test covers both. It has to
    // come first: npos + 1 is 0, and the later substr would read the whole value as the sector
    // count.
    if (slash == std::string_view::npos || !parseNumber(value.substr(0, slash), &h) ||
        !parseNumber(value.substr(slash + 1), &s) || h < 1 || h > 256 || s < 1 || s > 63) {
        return Failure{"--geometry wants DRIVE=HEADS/SECTORS with 1-256 heads and 1-63 sectors, not '" +
                       std::string(text) + "'"};
    }
    uint64_t n = 0;
    // The length is tested first because substr throws when its start lies past the end of the
    // view.
    bool numbered = drive.size() > 2 && parseNumber(drive.substr(2), &n) && n > 0;
    if (numbered && drive.substr(0, 2) == "fd")
        return Failure{"--geometry " + std::string(text) + ": a geometry applies only to a hard disk (hd1, hd2, ...)"};
    if (!numbered || drive.substr(0, 2) != "hd")
        return Failure{"--geometry " + std::string(text) + ": '" + std::string(drive) +
                       "' names no drive; a geometry applies to a hard disk (hd1, hd2, ...)"};
    // The range checks above make the narrowing lossless. "hd2=255/63" gives disk 1, 255 heads and
    // 63 sectors.
    return GeometryValue{static_cast<std::size_t>(n - 1), static_cast<uint16_t>(h), static_cast<uint16_t>(s)};
}

std::optional<Failure> applyGeometry(DriveTable& table, std::string_view text)
{
    const Result<GeometryValue> geometry = parseGeometry(text);
    if (!geometry) return geometry.failure();
    const std::size_t disk = geometry->disk, given = table.disks.size();
    // Tested here and not in parseGeometry, which also runs before the demo drives exist and so
    // cannot tell whether the disk will be there.
    if (disk >= given)
        return Failure{"--geometry " + std::string(text) + ": there is no hard disk " + DriveName(false, disk) +
                       (given == 0   ? std::string(" (no hard disk is given: --disk PATH or --demo)")
                        : given == 1 ? " (the only hard disk given is hd1)"
                                     : " (the hard disks given are hd1 to " + DriveName(false, given - 1) + ")")};
    // Settings are applied in the order given, so a later one for the same disk replaces an
    // earlier one.
    table.disks[disk].heads = geometry->heads;
    table.disks[disk].sectorsPerTrack = geometry->sectors;
    return std::nullopt;
}

std::optional<Failure> applyBadSectors(DriveTable& table, std::string_view text)
{
    std::string_view drive, value;
    DriveConfig* config = nullptr;
    // The pointer stays null both when there is no equals sign and when the name matches no drive,
    // so one message answers both.
    if (splitAssignment(text, &drive, &value)) config = findDrive(table, drive);
    if (!config)
        return Failure{"--bad-sectors wants DRIVE=LBA[-LBA][,...] naming a drive given before it, not '" +
                       std::string(text) + "'"};
    // Each pass cuts one range off the front: "100-103,200" inserts 100 to 103, then 200 to 200.
    // Ranges inserted before a faulty one stay in the configuration when the failure is returned.
    while (!value.empty()) {
        auto comma = value.find(',');
        std::string_view range = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        auto dash = range.find('-');
        std::string_view from = range.substr(0, dash);
        // A single sector is a range whose two ends are equal.
        std::string_view to = dash == std::string_view::npos ? from : range.substr(dash + 1);
        // from_chars refuses a number past 2^64-1 rather than wrapping it.
        for (std::string_view number : {from, to}) {
            uint64_t ignored = 0;
            // Text made up of digits alone can fail to parse only by being too large, which earns
            // its own message; other bad text falls through to the general one below.
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos &&
                !parseNumber(number, &ignored))
                return Failure{"--bad-sectors: '" + std::string(range) +
                               "' names a sector past the last sector number, 18446744073709551615"};
        }
        uint64_t first = 0, last = 0;
        if (!parseNumber(from, &first) || !parseNumber(to, &last) || last < first)
            return Failure{"--bad-sectors: '" + std::string(range) +
                           "' is not a sector or a range of sectors (LBA or FIRST-LAST, FIRST not above LAST)"};
        config->badSectors.insert(first, last);
    }
    return std::nullopt;
}

}  // namespace

// Arguments that match no drive option are passed through in rest, in their order, for the caller
// to interpret. The command names are needed only to notice an option whose value was left out.
Result<DriveOptions> ParseDriveOptions(const std::vector<std::string>& args, const std::vector<std::string>& commands)
{
    DriveOptions out;
    // --geometry and --bad-sectors name drives, so they are applied once all
    // drives are known.
    std::vector<std::string>& geometries = out.geometries;
    std::vector<std::string>& badSectors = out.badSectors;
    std::string error;  // what is wrong with the argument at hand
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--name=VALUE" takes any value but an empty one. "--name VALUE"
        // takes the next argument unless it is another option or a command's
        // name: "--floppy drives" lacks its PATH rather than naming a file
        // "drives" (which --floppy=drives or --floppy ./drives still name).
        auto value = [&](const char* option, std::string* v) {
            // Returns true when the argument is this option and fills in the value. A false result
            // means either another option or this one without its value, and only the second sets
            // the error text.
            std::string prefix = std::string(option) + "=";
            if (a.rfind(prefix, 0) == 0) {
                *v = a.substr(prefix.size());
                if (v->empty()) error = std::string(option) + " wants a value";
                return true;
            }
            if (a == option) {
                if (i + 1 >= args.size()) {
                    error = std::string(option) + " wants a value";
                    return false;
                }
                const std::string& next = args[i + 1];
                // Only a leading double dash or -h counts as an option, so a value starting with a
                // single dash is accepted.
                if (next.rfind("--", 0) == 0 || next == "-h") {
                    error = std::string(option) + " wants a value, not the option '" + next + "'";
                    return false;
                }
                if (std::find(commands.begin(), commands.end(), next) != commands.end()) {
                    error = std::string(option) + " wants a value, not the command '" + next + "'";
                    if (a == "--floppy" || a == "--disk")
                        error += " (" + a + "=./" + next + " names a file of that name)";
                    return false;
                }
                *v = args[++i];
                return true;
            }
            return false;
        };
        std::string v;
        if (a == "--read-only") {
            out.readOnly = true;
        } else if (a == "--demo") {
            // An empty string still counts as a request for the demo set; without the option
            // demoDir holds no value at all.
            out.demoDir = "";
        } else if (a.rfind("--demo=", 0) == 0) {
            out.demoDir = a.substr(7);
        } else if (value("--floppy", &v) || value("--disk", &v)) {
            DriveConfig c;
            c.path = v;
            // The reference a still names the option here, even though taking a separate value has
            // moved i on. The prefix test covers both "--floppy PATH" and "--floppy=PATH".
            c.floppy = a.rfind("--floppy", 0) == 0;
            (c.floppy ? out.table.floppies : out.table.disks).push_back(std::move(c));
        } else if (value("--backend", &v)) {
            if (v == "device")
                out.table.backend = Backend::Device;
            else if (v == "bios")
                out.table.backend = Backend::Bios;
            else
                return Failure{"--backend wants device or bios, not '" + v + "'"};
        } else if (value("--geometry", &v)) {
            geometries.push_back(v);
        } else if (value("--bad-sectors", &v)) {
            // Kept as text, since the drive it names may not be in the table yet.
            badSectors.push_back(v);
        } else if (error.empty()) {
            // An option that lacks its value also arrives here, as no branch above accepted it;
            // the error test keeps it out of rest.
            out.rest.push_back(a);
        }
        // The branch for an empty "--disk=" has already added a drive with no path, but returning
        // here discards the whole result.
        if (!error.empty()) return Failure{error};  // a value was missing
    }
    out.table.readOnly = out.readOnly;
    // Done after the loop so that --read-only also covers drives named before it on the command
    // line.
    for (auto& c : out.table.floppies) c.readOnly = c.readOnly || out.readOnly;
    for (auto& c : out.table.disks) c.readOnly = c.readOnly || out.readOnly;
    // A geometry that can apply to no drive is refused before the demo set
    // is written; whether its disk exists is known once the table is whole.
    for (const auto& g : geometries)
        if (Result<GeometryValue> geometry = parseGeometry(g); !geometry) return geometry.failure();
    // The demo set's drives come after the ones given by path, and are not
    // in the table yet: the front end applies the settings once they are.
    if (!out.demoDir)
        if (std::optional<Failure> failure = ApplyDriveSettings(&out)) return *failure;
    return out;
}

// Stops at the first setting that fails, leaving those before it applied and both lists unchanged.
// After a success the lists are emptied, so a second call does not apply the same settings again.
std::optional<Failure> ApplyDriveSettings(DriveOptions* options)
{
    for (const auto& g : options->geometries)
        if (std::optional<Failure> failure = applyGeometry(options->table, g)) return failure;
    for (const auto& b : options->badSectors)
        if (std::optional<Failure> failure = applyBadSectors(options->table, b)) return failure;
    options->geometries.clear();
    options->badSectors.clear();
    return std::nullopt;
}

// Builds entries from names alone and opens nothing, so a drive listed here may still refuse to
// open. The two directories are parameters, which lets a caller point the search at another tree.
DriveTable MachineDrives(const std::string& sysBlock, const std::string& dev)
{
    namespace fs = std::filesystem;
    DriveTable table;
    for (const char* fd : {"fd0", "fd1"}) {
        std::error_code ec;
        if (fs::exists(dev + "/" + fd, ec)) {
            DriveConfig c;
            c.path = dev + "/" + fd;
            c.floppy = true;
            table.floppies.push_back(std::move(c));
        }
    }
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code passed in, a directory that cannot be opened gives an empty loop instead
    // of an exception, and the table simply has no hard disks.
    for (const auto& entry : fs::directory_iterator(sysBlock, ec)) {
        std::string name = entry.path().filename().string();
        bool wanted = false;
        // Block devices with other names, such as loop0, match no prefix and are left out.
        for (const char* prefix : {"sd", "vd", "hd", "nvme", "mmcblk"})
            if (name.rfind(prefix, 0) == 0) wanted = true;
        // mmcblk0boot0 and mmcblk0rpmb are parts of a card, not disks.
        if (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos)
            wanted = false;
        if (wanted) names.push_back(name);
    }
    // Directory order is unspecified, so sorting keeps the numbering repeatable for the same set
    // of names. The comparison is by character: sdaa comes before sdb, and nvme10n1 before
    // nvme2n1.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        DriveConfig c;
        c.path = dev + "/" + name;
        table.disks.push_back(std::move(c));
    }
    return table;
}

// Tries the drives one after another, floppies first, and reports the first that fails. Each
// device is closed again at the end of its own pass, so no handle is kept.
std::optional<Failure> CheckDrivesOpen(const DriveTable& table)
{
    for (int floppy = 1; floppy >= 0; --floppy) {
        const auto& list = floppy ? table.floppies : table.disks;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (Result<std::unique_ptr<BlockDevice>> dev = list[i].open(); !dev)
                return Failure{"cannot open " + DriveName(floppy, i) + " '" + list[i].path +
                               "': " + dev.failure().message};
    }
    return std::nullopt;
}

// Returns a string literal, which stays valid for the whole run and must not be freed.
const char* NoDriveAdvice()
{
    return "No drive could be opened. There are two ways in:\n"
           "- join the 'disk' group, which may open the disks (sudo adduser $USER disk, then log in again), or\n"
           "- let the desktop authorise it: where UDisks2 runs, Quarnel asks it to open each disk, and polkit asks "
           "for your password.\n"
           "An image file can be opened without either: --disk PATH or --floppy PATH.";
}

// The options and limits described here are those ParseDriveOptions and its helpers test for, so a
// change there needs one here too. When no drive is given, ParseDriveOptions leaves the table
// empty and does not call MachineDrives itself.
const char* DriveOptionsHelp()
{
    return "Drive options:\n"
           "  --floppy PATH            a floppy image or device; fd1, fd2, ... in order\n"
           "  --disk PATH              a hard-disk image or device; hd1, hd2, ... in order\n"
           "  --demo[=DIR]             attach the demo disk set, writing it into DIR first\n"
           "                           when missing (default: a per-user cache folder)\n"
           "  --backend device|bios    raw device transfers (default), or the BIOS\n"
           "                           disk service addressed by cylinder/head/sector\n"
           "  --geometry DRIVE=H/S     heads and sectors per track of a hard disk given\n"
           "                           (hd1=255/63); not for a floppy, which goes by its size\n"
           "  --read-only              open every drive read-only\n"
           "  --bad-sectors DRIVE=LBA[-LBA][,...]\n"
           "                           transfers touching these sectors fail\n"
           "With no drive given, the machine's own floppy drives and whole disks are used.\n";
}

}  // namespace quarnel
