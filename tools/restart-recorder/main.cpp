// Stands in for the system's restart command in the demo and the tests: it records that a restart
// was asked for, with its arguments, and restarts nothing. The record goes to $BRENLOW_RESTART_LOG,
// else to the build's restart-requests.log.
#include <cstdio>
#include <cstdlib>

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
    return 0;
}
