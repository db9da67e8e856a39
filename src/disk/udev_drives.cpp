// The machine's whole disks as udev lists them.
#include <algorithm>
#include <charconv>
#include <libudev.h>
#include <memory>

#include "disk/drive_table.h"

namespace quarnel {

namespace {

// One deleter overloaded for the three libudev handle types, so a unique_ptr of any of them drops
// its reference on every return and continue.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// Gives 0 for a missing attribute and equally for text that is not wholly a decimal number or
// overflows 64 bits, so callers cannot tell "unknown" from a real 0. The trailing newline has to
// go first because the parse must consume the whole text: "512\n" gives 512, "512 B" gives 0.
uint64_t attributeNumber(udev_device* device, const char* name)
{
    const char* text = udev_device_get_sysattr_value(device, name);
    if (!text) return 0;
    std::string_view v(text);
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    return ec == std::errc() && end == v.data() + v.size() ? value : 0;
}

// Null becomes an empty string. The cut to 128 bytes comes before the trimming, so blanks exposed
// by the cut go too; underscores are stripped only at the end.
std::string trimmed(const char* text)
{
    std::string s = text ? text : "";
    if (s.size() > 128) s.resize(128);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '_')) s.pop_back();
    std::size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

// The model udev's database names, else the one sysfs gives the device.
std::string modelOf(udev_device* device)
{
    if (const char* m = udev_device_get_property_value(device, "ID_MODEL_FROM_DATABASE")) return trimmed(m);
    if (const char* m = udev_device_get_property_value(device, "ID_MODEL")) {
        // udev writes blanks in ID_MODEL as underscores: "ABC_DISK__" is trimmed to "ABC_DISK" and
        // then shown as "ABC DISK".
        std::string model = trimmed(m);
        for (char& c : model)
            if (c == '_') c = ' ';
        return model;
    }
    for (const char* attribute : {"device/model", "device/name"})
        if (const char* m = udev_device_get_sysattr_value(device, attribute)) return trimmed(m);
    return {};
}

// Accepts by name prefix, which leaves out block devices such as loop0, dm-0 and sr0 that udev
// also types as disks.
bool wantedName(const std::string& name)
{
    bool wanted = false;
    for (const char* prefix : {"sd", "vd", "hd", "nvme", "mmcblk"})
        if (name.rfind(prefix, 0) == 0) wanted = true;
    // mmcblk0boot0 and mmcblk0rpmb are parts of a card, not disks.
    return wanted && name.find("boot") == std::string::npos && name.find("rpmb") == std::string::npos;
}

}  // namespace

DriveTable DesktopDrives()
{
    // Every early return hands back this table as it stands; only a non-empty udev list replaces
    // its disks.
    DriveTable table = MachineDrives();
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return table;
    std::unique_ptr<udev_enumerate, UdevDeleter> list(udev_enumerate_new(context.get()));
    if (!list) return table;
    udev_enumerate_add_match_subsystem(list.get(), "block");
    udev_enumerate_add_match_property(list.get(), "DEVTYPE", "disk");
    if (udev_enumerate_scan_devices(list.get()) < 0) return table;
    std::vector<DriveConfig> disks;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get()))
    {
        if (disks.size() >= 0x80) break;
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* sysname = udev_device_get_sysname(device.get());
        const char* node = udev_device_get_devnode(device.get());
        // The null tests must come first, since wantedName builds a std::string from the name.
        if (!sysname || !node || !wantedName(sysname)) continue;
        DriveConfig c;
        c.path = node;
        c.found = true;
        c.model = modelOf(device.get());
        const char* bus = udev_device_get_property_value(device.get(), "ID_BUS");
        // USB hard disks usually report removable as 0, so the bus counts as well; every mmcblk
        // device is taken as removable.
        c.removable = attributeNumber(device.get(), "removable") == 1 || (bus && std::string(bus) == "usb") ||
                      std::string(sysname).rfind("mmcblk", 0) == 0;
        // Capped while still 64 bits wide, so that a huge value cannot wrap to a plausible size
        // when narrowed; 0 means the size is unknown.
        c.logicalSectorSize = static_cast<uint32_t>(
            std::min<uint64_t>(attributeNumber(device.get(), "queue/logical_block_size"), 1u << 20));
        uint64_t sectors = attributeNumber(device.get(), "size");  // always in 512-byte units
        c.sizeBytes = sectors <= UINT64_MAX / 512 ? sectors * 512 : 0;
        disks.push_back(std::move(c));
    }
    if (disks.empty()) return table;
    // Removable disks first, each group in name order.
    std::stable_sort(disks.begin(), disks.end(), [](const DriveConfig& a, const DriveConfig& b) {
        // A removable /dev/sdc precedes fixed /dev/sda and /dev/sdb. Paths compare as text, so
        // /dev/sdaa sorts before /dev/sdb.
        if (a.removable != b.removable) return a.removable;
        return a.path < b.path;
    });
    table.disks = std::move(disks);
    return table;
}

}  // namespace quarnel
