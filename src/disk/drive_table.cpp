#include "disk/drive_table.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace quarnel {

std::unique_ptr<BlockDevice> DriveConfig::open(std::string* error) const
{
    std::unique_ptr<BlockDevice> dev = opener ? opener(error) : FileDevice::open(path, readOnly, error);
    if (dev && !badSectors.empty())
        dev = std::make_unique<BadSectorDevice>(std::move(dev), badSectors);
    return dev;
}

std::string DriveName(bool floppy, std::size_t index)
{
    return (floppy ? "fd" : "hd") + std::to_string(index + 1);
}

namespace {

bool parseNumber(std::string_view text, uint64_t* value)
{
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "fd1" / "hd2" -> the config it names, or null.
DriveConfig* findDrive(DriveTable& table, std::string_view name)
{
    if (name.size() < 3) return nullptr;
    uint64_t n = 0;
    if (!parseNumber(name.substr(2), &n) || n == 0) return nullptr;
    std::vector<DriveConfig>* list = nullptr;
    if (name.substr(0, 2) == "fd") list = &table.floppies;
    if (name.substr(0, 2) == "hd") list = &table.disks;
    if (!list || n > list->size()) return nullptr;
    return &(*list)[n - 1];
}

// Splits "DRIVE=VALUE".
bool splitAssignment(std::string_view text, std::string_view* drive, std::string_view* value)
{
    auto eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    *drive = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

// Reads "hdN=HEADS/SECTORS" into the index of the hard disk (from 0) and its
// geometry. A floppy's geometry comes from its size (or its boot sector),
// so a floppy drive is refused, as is a name that is no drive at all.
bool parseGeometry(std::string_view text, std::size_t* disk, uint16_t* heads, uint16_t* sectors,
                   std::string* error)
{
    std::string_view drive, value;
    uint64_t h = 0, s = 0;
    auto slash = std::string_view::npos;
    if (splitAssignment(text, &drive, &value)) slash = value.find('/');
    if (slash == std::string_view::npos || !parseNumber(value.substr(0, slash), &h) ||
        !parseNumber(value.substr(slash + 1), &s) || h < 1 || h > 256 || s < 1 || s > 63) {
        *error = "--geometry wants DRIVE=HEADS/SECTORS with 1-256 heads and 1-63 sectors, not '" +
                 std::string(text) + "'";
        return false;
    }
    uint64_t n = 0;
    bool numbered = drive.size() > 2 && parseNumber(drive.substr(2), &n) && n > 0;
    if (numbered && drive.substr(0, 2) == "fd") {
        *error = "--geometry " + std::string(text) + ": a geometry applies only to a hard disk (hd1, hd2, ...)";
        return false;
    }
    if (!numbered || drive.substr(0, 2) != "hd") {
        *error = "--geometry " + std::string(text) + ": '" + std::string(drive) +
                 "' names no drive; a geometry applies to a hard disk (hd1, hd2, ...)";
        return false;
    }
    *disk = static_cast<std::size_t>(n - 1);
    *heads = static_cast<uint16_t>(h);
    *sectors = static_cast<uint16_t>(s);
    return true;
}

bool applyGeometry(DriveTable& table, std::string_view text, std::string* error)
{
    std::size_t disk = 0;
    uint16_t heads = 0, sectors = 0;
    if (!parseGeometry(text, &disk, &heads, &sectors, error)) return false;
    const std::size_t given = table.disks.size();
    if (disk >= given) {
        *error = "--geometry " + std::string(text) + ": there is no hard disk " + DriveName(false, disk) +
                 (given == 0   ? std::string(" (no hard disk is given: --disk PATH or --demo)")
                  : given == 1 ? " (the only hard disk given is hd1)"
                               : " (the hard disks given are hd1 to " + DriveName(false, given - 1) + ")");
        return false;
    }
    table.disks[disk].heads = heads;
    table.disks[disk].sectorsPerTrack = sectors;
    return true;
}

bool applyBadSectors(DriveTable& table, std::string_view text, std::string* error)
{
    std::string_view drive, value;
    DriveConfig* config = nullptr;
    if (splitAssignment(text, &drive, &value)) config = findDrive(table, drive);
    if (!config) {
        *error = "--bad-sectors wants DRIVE=LBA[-LBA][,...] naming a drive given before it, not '" +
                 std::string(text) + "'";
        return false;
    }
    while (!value.empty()) {
        auto comma = value.find(',');
        std::string_view range = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        auto dash = range.find('-');
        std::string_view from = range.substr(0, dash);
        std::string_view to = dash == std::string_view::npos ? from : range.substr(dash + 1);
        // from_chars refuses a number past 2^64-1 rather than wrapping it.
        for (std::string_view number : {from, to}) {
            uint64_t ignored = 0;
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos &&
                !parseNumber(number, &ignored)) {
                *error = "--bad-sectors: '" + std::string(range) +
                         "' names a sector past the last sector number, 18446744073709551615";
                return false;
            }
        }
        uint64_t first = 0, last = 0;
        if (!parseNumber(from, &first) || !parseNumber(to, &last) || last < first) {
            *error = "--bad-sectors: '" + std::string(range) +
                     "' is not a sector or a range of sectors (LBA or FIRST-LAST, FIRST not above LAST)";
            return false;
        }
        config->badSectors.insert(first, last);
    }
    return true;
}

}  // namespace

bool ParseDriveOptions(const std::vector<std::string>& args, DriveOptions* out, std::string* error,
                       const std::vector<std::string>& commands)
{
    // --geometry and --bad-sectors name drives, so they are applied once all
    // drives are known.
    std::vector<std::string>& geometries = out->geometries;
    std::vector<std::string>& badSectors = out->badSectors;
    error->clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--name=VALUE" takes any value but an empty one. "--name VALUE"
        // takes the next argument unless it is another option or a command's
        // name: "--floppy drives" lacks its PATH rather than naming a file
        // "drives" (which --floppy=drives or --floppy ./drives still name).
        auto value = [&](const char* option, std::string* v) {
            std::string prefix = std::string(option) + "=";
            if (a.rfind(prefix, 0) == 0) {
                *v = a.substr(prefix.size());
                if (v->empty()) *error = std::string(option) + " wants a value";
                return true;
            }
            if (a == option) {
                if (i + 1 >= args.size()) {
                    *error = std::string(option) + " wants a value";
                    return false;
                }
                const std::string& next = args[i + 1];
                if (next.rfind("--", 0) == 0 || next == "-h") {
                    *error = std::string(option) + " wants a value, not the option '" + next + "'";
                    return false;
                }
                if (std::find(commands.begin(), commands.end(), next) != commands.end()) {
                    *error = std::string(option) + " wants a value, not the command '" + next + "'";
                    if (a == "--floppy" || a == "--disk")
                        *error += " (" + a + "=./" + next + " names a file of that name)";
                    return false;
                }
                *v = args[++i];
                return true;
            }
            return false;
        };
        std::string v;
        if (a == "--read-only") {
            out->readOnly = true;
        } else if (a == "--demo") {
            out->demoDir = "";
        } else if (a.rfind("--demo=", 0) == 0) {
            out->demoDir = a.substr(7);
        } else if (value("--floppy", &v) || value("--disk", &v)) {
            DriveConfig c;
            c.path = v;
            c.floppy = a.rfind("--floppy", 0) == 0;
            (c.floppy ? out->table.floppies : out->table.disks).push_back(std::move(c));
        } else if (value("--backend", &v)) {
            if (v == "device")
                out->table.backend = Backend::Device;
            else if (v == "bios")
                out->table.backend = Backend::Bios;
            else {
                *error = "--backend wants device or bios, not '" + v + "'";
                return false;
            }
        } else if (value("--geometry", &v)) {
            geometries.push_back(v);
        } else if (value("--bad-sectors", &v)) {
            badSectors.push_back(v);
        } else if (!error->empty()) {
            return false;  // a value was missing
        } else {
            out->rest.push_back(a);
        }
        if (!error->empty()) return false;
    }
    out->table.readOnly = out->readOnly;
    for (auto& c : out->table.floppies) c.readOnly = c.readOnly || out->readOnly;
    for (auto& c : out->table.disks) c.readOnly = c.readOnly || out->readOnly;
    // A geometry that can apply to no drive is refused before the demo set
    // is written; whether its disk exists is known once the table is whole.
    for (const auto& g : geometries) {
        std::size_t disk = 0;
        uint16_t heads = 0, sectors = 0;
        if (!parseGeometry(g, &disk, &heads, &sectors, error)) return false;
    }
    // The demo set's drives come after the ones given by path, and are not
    // in the table yet: the front end applies the settings once they are.
    if (out->demoDir) return true;
    return ApplyDriveSettings(out, error);
}

bool ApplyDriveSettings(DriveOptions* options, std::string* error)
{
    for (const auto& g : options->geometries)
        if (!applyGeometry(options->table, g, error)) return false;
    for (const auto& b : options->badSectors)
        if (!applyBadSectors(options->table, b, error)) return false;
    options->geometries.clear();
    options->badSectors.clear();
    return true;
}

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
    for (const auto& entry : fs::directory_iterator(sysBlock, ec)) {
        std::string name = entry.path().filename().string();
        bool wanted = false;
        for (const char* prefix : {"sd", "vd", "hd", "nvme", "mmcblk"})
            if (name.rfind(prefix, 0) == 0) wanted = true;
        // mmcblk0boot0 and mmcblk0rpmb are parts of a card, not disks.
        if (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos)
            wanted = false;
        if (wanted) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        DriveConfig c;
        c.path = dev + "/" + name;
        table.disks.push_back(std::move(c));
    }
    return table;
}

bool CheckDrivesOpen(const DriveTable& table, std::string* error)
{
    for (int floppy = 1; floppy >= 0; --floppy) {
        const auto& list = floppy ? table.floppies : table.disks;
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string reason;
            if (!list[i].open(&reason)) {
                *error = "cannot open " + DriveName(floppy, i) + " '" + list[i].path + "': " + reason;
                return false;
            }
        }
    }
    return true;
}

const char* NoDriveAdvice()
{
    return "No drive could be opened. There are two ways in:\n"
           "- join the 'disk' group, which may open the disks (sudo adduser $USER disk, then log in again), or\n"
           "- let the desktop authorise it: where UDisks2 runs, Quarnel asks it to open each disk, and polkit asks "
           "for your password.\n"
           "An image file can be opened without either: --disk PATH or --floppy PATH.";
}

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
