// The program's entry: the root window, the firmware form on it, and the event loop until the
// window is closed.
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app/Brenlow.h"
#include "app/keeper.h"
#include "app/minisign.h"
#include "app/package.h"
#include "app/program.h"
#include "platform/interruptions.h"
#include "platform/console.h"
#include "platform/log_file.h"
#include "platform/program_directory.h"
#include "fun/tk/interp.h"

#ifndef BRENLOW_VERSION
#define BRENLOW_VERSION "0"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: Brenlow [--help | --version | --trusted-key]\n"
    "\n"
    "Shows the firmware revision of disk 0 in a window and offers its upgrade when it carries the\n"
    "old revision. The firmware tool and image are looked for in the folder Orvald beside the\n"
    "program. For scripts and fleets, use BrenlowCli.\n"
    "\n"
    "--trusted-key  prints the public key whose firmware packages this build takes, in minisign's\n"
    "               .pub form (its key id in the first line).\n";

}  // namespace

int main(int argc, char** argv) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    // Started with a standard stream closed, the program opens the null device in its place first,
    // so that no file it opens (the lock) receives its lines.
    platform::OpenMissingStandardDescriptors();
    // A reader of the log lines that has gone does not end the program.
    platform::IgnoreBrokenPipes();
    // Started again as the keeper of a flash: no window.
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], app::kAllowOlderOption) == 0)) &&
        std::strcmp(argv[1], app::kKeeperOption) == 0) {
        platform::KeepFileSizeLimitFromEndingTheProcess();
        return app::KeeperMain(app::PathFromText(platform::ThisProgramArgument(argc, argv, 2)), argc == 4);
    }
    // A file-size limit below the log file's size fails that write; it never ends the program.
    platform::KeepFileSizeLimitFromEndingTheProcess();
    // Started from a command prompt, a window program still prints its log lines there.
    platform::UseParentConsoleForMissingOutput();
    // Asked what it is, the program answers and ends without a window.
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                     std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--trusted-key") == 0)) {
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("Brenlow %s\n", BRENLOW_VERSION);
        } else if (std::strcmp(argv[1], "--trusted-key") == 0) {
            const std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(package::TrustedKeyText());
            if (!key) return 1;
            std::fputs(minisign::PublicKeyFileText(*key).c_str(), stdout);
        } else {
            std::fputs(kUsage, stdout);
        }
        std::fflush(stdout);
        return 0;
    }
    try {
        app::SetProgramDirectory(platform::ThisProgramDirectory(argv0));
        // The window takes no typed text: a button, labels and message boxes.
        tk::Interp interp(argv0, tk::TypedText::NotTaken);
        Brenlow form(tk::Obj("."));
        tk::MainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Brenlow: %s\n", e.what());
        return 1;
    }
    return 0;
}
