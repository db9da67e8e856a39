// quarnel-cli [DRIVE OPTIONS] [ANSWERS] COMMAND ...
#include <iostream>

#include "cli/cli.h"
#include "imaging/demo.h"

using namespace quarnel;
using namespace quarnel::cli;

namespace {

void printHelp()
{
    std::cout << "Usage: quarnel-cli [DRIVE OPTIONS] [ANSWERS] COMMAND ...\n"
                 "Quarnel's sector-level inspector, editor and tools without a window.\n\n"
                 "Commands:\n";
    for (const auto& c : Commands()) {
        std::string usage = c.usage;
        // Pads the usage to 44 columns so that the summaries line up: a usage of 10 characters
        // gets 34 spaces. One of 44 or more gets a single space, which also keeps the unsigned
        // subtraction from wrapping around.
        std::cout << "  " << usage << std::string(usage.size() < 44 ? 44 - usage.size() : 1, ' ')
                  << c.summary << "\n";
    }
    std::cout << "\n" << DriveOptionsHelp()
              << "\nAnswers:\n"
                 "  --yes, --no              answer the Yes/No questions\n"
                 "  --on-error abort|retry|ignore\n"
                 "                           answer the Abort/Retry/Ignore boxes\n"
                 "Without them a question is asked on the terminal. When standard input is\n"
                 "not a terminal, or an answer is left empty, a question gets the answer\n"
                 "that writes nothing more:\n"
                 "  \"Are you sure to write to disk?\"     No: nothing is written\n"
                 "  Abort/Retry/Ignore (a failed track)  Abort: the track is given up\n"
                 "  \"Stop Operation?\"                    Yes: the floppy copy ends at the failed\n"
                 "                                       track and writes nothing more\n"
                 "  \"Copy over!  Write to another disk?\" diskcopy answers Yes while a --target\n"
                 "                                       is left, else No\n\n"
                 "Every message box is printed to standard error as \"Quarnel: TEXT\".\n"
                 "Exit status: 0 done, 1 ended on a failure message, 2 usage error.\n"
                 "COMMAND --help shows the help of one command.\n";
}

// Compares the whole name, with regard to case, so abbreviations are not accepted. The result
// points into the list of commands and is null when no name matches.
const Command* findCommand(const std::string& name)
{
    for (const auto& c : Commands())
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace

// Works from the outside in: drive options, then answers, then the command name, and the command's
// own arguments last. The drive table is completed just before the command runs, so help and
// mistakes in the general options are dealt with before a drive is attached or checked.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Context ctx;
    std::vector<std::string> commandNames;
    for (const auto& c : Commands()) commandNames.push_back(c.name);
    Result<DriveOptions> options = ParseDriveOptions(args, commandNames);
    if (!options) return UsageError(options.failure().message);
    ctx.options = std::move(*options);
    // A reference into ctx.options, so it has to be taken after the move above. The flags taken
    // below disappear from this list, which leaves the command name at its front.
    std::vector<std::string>& rest = ctx.options.rest;
    if (TakeFlag(rest, "--yes")) ctx.messages.yes = true;
    // Applied after --yes, so --no wins when both are given. With neither, the setting keeps its
    // initial value.
    if (TakeFlag(rest, "--no")) ctx.messages.yes = false;
    std::string onError;
    bool missing = false;
    if (TakeOption(rest, "--on-error", &onError, &missing)) {
        if (onError == "abort") ctx.messages.onError = ErrorAnswer::Abort;
        else if (onError == "retry") ctx.messages.onError = ErrorAnswer::Retry;
        else if (onError == "ignore") ctx.messages.onError = ErrorAnswer::Ignore;
        else return UsageError("--on-error wants abort, retry or ignore, not '" + onError + "'");
    }
    if (missing) return UsageError("--on-error wants a value");

    // The command is the first argument that is not an option.
    std::size_t at = 0;
    while (at < rest.size() && rest[at].rfind("--", 0) == 0) {
        if (rest[at] == "--help" || rest[at] == "-h") {
            printHelp();
            return 0;
        }
        return UsageError("unknown option '" + rest[at] + "' (see quarnel-cli --help)");
    }
    // Without a command the help is shown too, but the status is 2, so that a script can tell it
    // from a request for help.
    if (at == rest.size()) {
        printHelp();
        return 2;
    }
    const Command* command = findCommand(rest[at]);
    if (!command) return UsageError("unknown command '" + rest[at] + "' (see quarnel-cli --help)");
    ctx.args.assign(rest.begin() + static_cast<long>(at) + 1, rest.end());
    // Handled before the drive table is filled, so a command's help can be read without a usable
    // drive.
    if (TakeFlag(ctx.args, "--help") || TakeFlag(ctx.args, "-h")) {
        std::cout << "Usage: quarnel-cli [DRIVE OPTIONS] [ANSWERS] " << command->usage << "\n"
                  << command->summary << "\n\n" << command->help;
        return 0;
    }
    // The demo command skips this whole block: it gets the table as the options left it, with no
    // demo set attached and no drives checked.
    if (std::string(command->name) != "demo") {
        if (ctx.options.demoDir) {
            // An unset demoDir means that no demo set was asked for; one that is set but empty
            // asks for the default directory.
            std::string dir = ctx.options.demoDir->empty() ? imaging::DefaultDemoDir() : *ctx.options.demoDir;
            if (const std::optional<Failure> failure = imaging::AttachDemoSet(dir, &ctx.options.table))
                return UsageError("demo disk set: " + failure->message);
            // Combined with or, so the option can make a drive read-only but cannot make one
            // writable that was attached as read-only.
            for (auto& c : ctx.options.table.floppies) c.readOnly = c.readOnly || ctx.options.readOnly;
            for (auto& c : ctx.options.table.disks) c.readOnly = c.readOnly || ctx.options.readOnly;
            // Runs after the demo set is attached, so the drives of the set are already in the
            // table.
            if (const std::optional<Failure> failure = ApplyDriveSettings(&ctx.options))
                return UsageError(failure->message);
        }
        if (ctx.options.table.floppies.empty() && ctx.options.table.disks.empty()) {
            // The next line replaces the whole table, backend included, so the chosen backend is
            // saved here and put back afterwards. This branch is taken when neither the options
            // nor a demo set supplied a drive; a table that does have drives goes to
            // CheckDrivesOpen instead.
            Backend backend = ctx.options.table.backend;
            ctx.options.table = DesktopDrives();
            ctx.options.table.backend = backend;
            for (auto& c : ctx.options.table.disks) c.readOnly = ctx.options.readOnly;
            for (auto& c : ctx.options.table.floppies) c.readOnly = ctx.options.readOnly;
        } else if (const std::optional<Failure> failure = CheckDrivesOpen(ctx.options.table)) {
            return UsageError(failure->message);
        }
    }
    // The command's return value becomes the exit status of the process.
    return command->run(ctx);
}
