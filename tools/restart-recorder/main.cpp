// Stands in for the system's restart command in the demo and the tests: it records that a restart
// was asked for, with its arguments, and restarts nothing. The record goes to $BRENLOW_RESTART_LOG,
// else to the build's restart-requests.log. When BRENLOW_BOOT_ID_FILE names the file that stands
// for the machine's boot identity (the demo), the "restart" writes a new identity there: to the
// programs the machine has been restarted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifndef RESTART_LOG_DEFAULT
#define RESTART_LOG_DEFAULT "restart-requests.log"
#endif

int main(int argc, char** argv) {
    const char* path = std::getenv("BRENLOW_RESTART_LOG");
    if (path == nullptr || *path == '\0') path = RESTART_LOG_DEFAULT;
    std::FILE* log = std::fopen(path, "a");
    if (log == nullptr) return 1;
    std::fputs("restart requested:", log);
    for (int i = 1; i < argc; ++i) std::fprintf(log, " %s", argv[i]);
    std::fputc('\n', log);
    std::fclose(log);
    if (const char* boot = std::getenv("BRENLOW_BOOT_ID_FILE"); boot && *boot) {
        if (std::FILE* id = std::fopen(boot, "w")) {
            std::fprintf(id, "simulated-boot-%ld-%ld\n", static_cast<long>(std::time(nullptr)), static_cast<long>(getpid()));
            std::fclose(id);
        }
    }
    return 0;
}
