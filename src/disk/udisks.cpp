#include "disk/udisks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace quarnel::udisks {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
// A question polkit puts to the user waits for the answer; any other call
// should come back at once.
constexpr uint64_t kQuickCall = 10'000'000;        // 10 s
constexpr uint64_t kInteractiveCall = 120'000'000;  // 2 min

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { if (bus) sd_bus_flush_close_unref(bus); }
};

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { if (m) sd_bus_message_unref(m); }
};

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

Result fail(Status status, std::string text) { return Result{status, std::move(text)}; }

Result connect(Bus& bus)
{
    int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
        bus.bus = nullptr;
        return fail(Status::NoBus, std::string("there is no system bus (") + std::strerror(-r) + ")");
    }
    return Result{Status::Ok, {}};
}

// The answer to a call that failed, from the error UDisks2 or the bus gave.
Result callFailed(const sd_bus_error& e, int r)
{
    std::string name = e.name ? e.name : "";
    std::string text = e.message ? e.message : std::strerror(-r);
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound")
        return fail(Status::NoService, "UDisks2 is not on the system bus");
    if (name.find("NotAuthorized") != std::string::npos || name == "org.freedesktop.DBus.Error.AccessDenied")
        return fail(Status::NotAuthorized, "the authorisation was refused (" + text + ")");
    if (r == -ETIMEDOUT || name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Timeout")
        return fail(Status::Failed, "UDisks2 did not answer in time");
    if (r == -ECONNREFUSED || r == -ENOENT || r == -ECONNRESET || r == -ENOTCONN)
        return fail(Status::NoBus, std::string("there is no system bus (") + std::strerror(-r) + ")");
    return fail(Status::Failed, "UDisks2: " + text);
}

// The UDisks2 object of the block device at devicePath.
Result resolve(Bus& bus, const std::string& devicePath, std::string* object)
{
    Message call, reply;
    Error error;
    int r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, kManager, "org.freedesktop.UDisks2.Manager",
                                           "ResolveDevice");
    if (r >= 0) r = sd_bus_message_append(call.m, "a{sv}", 1, "path", "s", devicePath.c_str());
    if (r >= 0) r = sd_bus_message_append(call.m, "a{sv}", 0);
    if (r < 0) return fail(Status::Failed, std::string("UDisks2 call not made (") + std::strerror(-r) + ")");
    r = sd_bus_call(bus.bus, call.m, kQuickCall, &error.e, &reply.m);
    if (r < 0) return callFailed(error.e, r);
    r = sd_bus_message_enter_container(reply.m, 'a', "o");
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.m, "o", &path);
    if (r <= 0 || !path) return fail(Status::Failed, "UDisks2 knows no block device " + devicePath);
    *object = path;
    return Result{Status::Ok, {}};
}

// A method call on the device's object that takes the options and, for
// OpenDevice, the mode first.
Result callOnDevice(const std::string& devicePath, const char* interface, const char* method, const char* mode,
                    int flags, int* fd)
{
    Bus bus;
    Result result = connect(bus);
    if (!result.ok()) return result;
    std::string object;
    result = resolve(bus, devicePath, &object);
    if (!result.ok()) return result;
    Message call, reply;
    Error error;
    int r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, object.c_str(), interface, method);
    // The question polkit asks is allowed to wait for the user.
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call.m, 1);
    if (r >= 0 && mode) r = sd_bus_message_append(call.m, "s", mode);
    if (r >= 0) {
        if (flags)
            r = sd_bus_message_append(call.m, "a{sv}", 2, "flags", "i", flags, "auth.no_user_interaction", "b", 0);
        else
            r = sd_bus_message_append(call.m, "a{sv}", 1, "auth.no_user_interaction", "b", 0);
    }
    if (r < 0) return fail(Status::Failed, std::string("UDisks2 call not made (") + std::strerror(-r) + ")");
    r = sd_bus_call(bus.bus, call.m, kInteractiveCall, &error.e, &reply.m);
    if (r < 0) return callFailed(error.e, r);
    if (fd) {
        int given = -1;
        r = sd_bus_message_read(reply.m, "h", &given);
        if (r <= 0 || given < 0) return fail(Status::Failed, "UDisks2 gave no file descriptor");
        // The descriptor belongs to the reply: the caller gets its own.
        *fd = ::fcntl(given, F_DUPFD_CLOEXEC, 3);
        if (*fd < 0) return fail(Status::Failed, std::string("UDisks2's descriptor: ") + std::strerror(errno));
    }
    return Result{Status::Ok, {}};
}

}  // namespace

Result OpenDevice(const std::string& devicePath, bool write, int* fd)
{
    *fd = -1;
    // Written exclusively, as a device opened here is, so that nothing is
    // written under a file system that is in use.
    return callOnDevice(devicePath, "org.freedesktop.UDisks2.Block", "OpenDevice", write ? "rw" : "r",
                        write ? O_EXCL : 0, fd);
}

Result Unmount(const std::string& devicePath)
{
    return callOnDevice(devicePath, "org.freedesktop.UDisks2.Filesystem", "Unmount", nullptr, 0, nullptr);
}

Result Available()
{
    Bus bus;
    Result result = connect(bus);
    if (result.ok()) {
        Message call, reply;
        Error error;
        // A ping reaches the service whether it runs already or is started
        // by the bus on demand.
        int r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, kManager, "org.freedesktop.DBus.Peer",
                                               "Ping");
        if (r >= 0) r = sd_bus_call(bus.bus, call.m, kQuickCall, &error.e, &reply.m);
        if (r < 0) result = callFailed(error.e, r);
    }
    return result;
}

}  // namespace quarnel::udisks
