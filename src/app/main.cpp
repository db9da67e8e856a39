// quarnel [DRIVE OPTIONS] [--help]: the interactive window.
#include <QApplication>

#include <cstdio>
#include <sys/stat.h>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/COskanApp.h"
#include "app/window_port.h"
#include "disk/drive_changes.h"
#include "disk/drive_table.h"
#include "imaging/demo.h"

using namespace quarnel;

namespace {

void printHelp()
{
    std::cout << "Usage: quarnel [DRIVE OPTIONS] [IMAGE...] [--help]\n"
                 "Quarnel's window: every drive as a tree of its partition tables, boot records,\n"
                 "FATs and directories, the selected item's page beside it, and the tools\n"
                 "(raw search, undelete, critical-area backup and restore, floppy copy).\n\n"
              << DriveOptionsHelp()
              << "An IMAGE named without an option opens as --floppy when its size is a floppy\n"
                 "format's (160 K to 2.88 M), else as --disk.\n"
              << "\nThe window needs a display (X11 or Wayland). quarnel-cli does the same\n"
                 "work on a terminal. The Help menu's Usage (F1) explains every command.\n\n"
                 "Exit status: 0 when the window was closed, 1 when no display could be\n"
                 "opened, 2 for a usage error or a drive that cannot be opened.\n";
}

// Hands back the status instead of exiting, so a caller in main can write "return usageError(...)"
// and its locals are still destroyed.
int usageError(const std::string& text)
{
    std::cerr << "quarnel: " << text << "\n";
    return 2;
}

// Qt's own options that may be passed through to it; each takes a value.
bool isQtOption(const std::string& arg)
{
    // Each name matches with one dash or two, and only as a whole argument: "-platform" and
    // "--platform" match, "-platform=xcb" does not.
    for (const char* o : {"-platform", "-display", "-style", "-stylesheet"})
        if (arg == o || arg == std::string("-") + o) return true;
    return false;
}

// An unset variable and one set to nothing both come back empty, so callers need only test
// empty().
std::string environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Whether a display can be hoped for, before Qt is asked to open one (Qt
// aborts the program when its platform cannot start): nothing when one can,
// else why not.
std::optional<Failure> displayMissing(const std::vector<std::string>& qtArgs)
{
    std::string platform, display;
    // qtArgs holds option and value in turn, hence the step of two; when an option is repeated the
    // last value wins.
    for (std::size_t i = 0; i + 1 < qtArgs.size(); i += 2) {
        // Cuts through the last dash, so "-platform" and "--platform" both become "platform".
        std::string o = qtArgs[i].substr(qtArgs[i].rfind('-') + 1);
        if (o == "platform") platform = qtArgs[i + 1];
        if (o == "display") display = qtArgs[i + 1];
    }
    if (platform.empty()) platform = environment("QT_QPA_PLATFORM");
    // Only the first platform's name is judged: "xcb;wayland" becomes "xcb", and "offscreen:..."
    // loses its parameters.
    platform = platform.substr(0, platform.find_first_of(";:"));
    if (display.empty()) display = environment("DISPLAY");
    if (platform.empty()) {
        if (!display.empty() || !environment("WAYLAND_DISPLAY").empty()) return std::nullopt;
        return Failure{"neither DISPLAY nor WAYLAND_DISPLAY is set"};
    }
    // Any other platform named explicitly, such as offscreen, passes without a display variable.
    if (platform == "xcb" && display.empty()) return Failure{"DISPLAY is not set"};
    return std::nullopt;
}

const char* const kNoDisplayAdvice =
    "quarnel needs a graphical display; quarnel-cli does the same work on a terminal\n"
    "(quarnel-cli --help), or run the window under a virtual display such as Xvfb.\n";

// While Qt opens its platform, a failure to do so ends the program with a
// plain message instead of Qt's abort.
bool gOpeningDisplay = false;
// The handler that startupMessages replaced; every message that does not end the program is passed
// on to it.
QtMessageHandler gQtMessages = nullptr;

void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (gOpeningDisplay && type == QtFatalMsg) {
        std::fprintf(stderr, "quarnel: no display could be opened.\n%s", kNoDisplayAdvice);
        std::fflush(stderr);
        // Returning from a fatal message would let Qt abort. _Exit runs no destructors or atexit
        // handlers, which matters while QApplication is only half built, and it need not flush
        // streams, hence the fflush before it.
        std::_Exit(1);
    }
    if (gQtMessages) gQtMessages(type, context, text);
}

}  // namespace

// Arguments are split between Qt and the drive options, the drive table is settled, and only then
// is Qt started. A drive failure is held in `failure` rather than returned at once, so it can also
// be shown in a box when a display exists.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Searched before anything is parsed, so help is printed even when other arguments are wrong.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        }

    std::vector<std::string> ours, qtArgs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (isQtOption(args[i])) {
            if (i + 1 >= args.size()) return usageError(args[i] + " wants a value");
            qtArgs.push_back(args[i]);
            // The increment consumes the value too; otherwise it would land in `ours` and be taken
            // for an image.
            qtArgs.push_back(args[++i]);
        } else {
            ours.push_back(args[i]);
        }
    }
    Result<DriveOptions> parsed = ParseDriveOptions(ours);
    if (!parsed) return usageError(parsed.failure().message + " (see quarnel --help)");
    DriveOptions options = std::move(*parsed);
    // IMAGE...: each file named without an option opens as --floppy when its
    // size is a floppy format's, else as --disk (a desktop's "Open With").
    for (const std::string& arg : options.rest) {
        if (arg.empty() || arg[0] == '-')
            return usageError("unknown argument '" + arg + "' (see quarnel --help)");
        DriveConfig c;
        c.path = arg;
        c.readOnly = options.readOnly;
        struct stat st {};
        // A path that cannot be examined, or is no regular file, counts as a disk whatever its
        // size.
        c.floppy = ::stat(arg.c_str(), &st) == 0 && S_ISREG(st.st_mode) && FloppyImageSize(uint64_t(st.st_size));
        (c.floppy ? options.table.floppies : options.table.disks).push_back(std::move(c));
    }
    options.table.readOnly = options.readOnly;

    // A drive the user named that cannot be had is reported and ends the run.
    std::string failure;
    // A reference, so ApplyDriveSettings(&options) below works on the same table the demo drives
    // were attached to.
    DriveTable& table = options.table;
    if (options.demoDir) {
        std::string dir = options.demoDir->empty() ? imaging::DefaultDemoDir() : *options.demoDir;
        if (std::optional<Failure> demo = imaging::AttachDemoSet(dir, &table))
            failure = "demo disk set: " + demo->message;
        // The "or" keeps a drive that is already read-only that way when the global option is off.
        for (auto& c : table.floppies) c.readOnly = c.readOnly || options.readOnly;
        for (auto& c : table.disks) c.readOnly = c.readOnly || options.readOnly;
        if (failure.empty())
            if (std::optional<Failure> settings = ApplyDriveSettings(&options)) failure = settings->message;
    }
    if (failure.empty()) {
        if (table.floppies.empty() && table.disks.empty()) {
            // The assignment below replaces the whole table, so the chosen backend is saved first
            // and the read-only setting applied again afterwards.
            Backend backend = table.backend;
            table = DesktopDrives();
            table.backend = backend;
            table.readOnly = options.readOnly;
            for (auto& c : table.floppies) c.readOnly = options.readOnly;
            for (auto& c : table.disks) c.readOnly = options.readOnly;
        } else if (std::optional<Failure> unopened = CheckDrivesOpen(table)) {
            failure = unopened->message;
        }
    }

    const std::optional<Failure> noDisplay = displayMissing(qtArgs);
    if (!failure.empty()) std::cerr << "quarnel: " << failure << "\n";
    if (noDisplay) {
        // The drive failure outranks the missing display: with both, the status is 2, not 1.
        if (!failure.empty()) return 2;
        std::cerr << "quarnel: no display could be opened (" << noDisplay->message << ").\n" << kNoDisplayAdvice;
        return 1;
    }

    std::vector<std::string> qtArgv{argv[0]};
    qtArgv.insert(qtArgv.end(), qtArgs.begin(), qtArgs.end());
    std::vector<char*> qtPointers;
    // The pointers are taken once qtArgv is complete, since growing it could move the strings they
    // point into. QApplication keeps using argc and argv, so these locals are declared before it
    // and outlive it.
    for (auto& s : qtArgv) qtPointers.push_back(s.data());
    qtPointers.push_back(nullptr);
    // Counts the strings without the closing null: with one Qt option, 3 arguments and 4 pointers.
    int qtArgc = static_cast<int>(qtArgv.size());

    gQtMessages = qInstallMessageHandler(startupMessages);
    gOpeningDisplay = true;
    QApplication application(qtArgc, qtPointers.data());
    // From here a fatal Qt message goes to the earlier handler, as it no longer means the display
    // failed to open.
    gOpeningDisplay = false;

    if (!failure.empty()) {
        app::WindowMessageBox::ShowBox(nullptr, app::ProgramText(failure), ui::Buttons::Ok,
                                       ui::Icon::Exclamation);
        return 2;
    }
    // The table is moved out of `options`, so neither `table` nor options.table may be relied on
    // after this.
    app::COskanApp program(std::move(table));
    if (!program.InitInstance()) return 1;
    return application.exec();
}
