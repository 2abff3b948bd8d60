// A small program for the process runner's tests, started as a real child process.
//   child bytes N        writes N bytes of a repeating text to standard output
//   child hex HEX        writes the bytes given in hexadecimal
//   child args A B ...   writes each argument on a line of its own
//   child stdin          writes what it reads from standard input, then "<eof>"
//   child crash          writes "partial" and dies of SIGABRT
//   child hang           writes "started", then sleeps for a long time
//   child hang-child     starts a grandchild that keeps the output open and sleeps, then sleeps too
//   child exit N         exits with status N after writing "bye"
//   child leave-behind   writes "report" and the pid of a grandchild it leaves running with the
//                        output open (it sleeps), then exits
//   child leave-flood    writes "report", leaves a grandchild that writes without end, then exits
//   child flood          writes "y\n" without end
//   child flood-marker N writes N bytes of "y\n", then "Upgrade completed\n", then exits
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string mode = argv[1];
    if (mode == "bytes" && argc == 3) {
        long long left = std::atoll(argv[2]);
        static char chunk[1 << 16];
        for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = static_cast<char>('a' + i % 26);
        for (size_t i = 63; i < sizeof chunk; i += 64) chunk[i] = '\n';
        while (left > 0) {
            size_t n = left < static_cast<long long>(sizeof chunk) ? static_cast<size_t>(left) : sizeof chunk;
            if (std::fwrite(chunk, 1, n, stdout) != n) return 1;
            left -= static_cast<long long>(n);
        }
        return 0;
    }
    if (mode == "hex" && argc == 3) {
        for (const char* p = argv[2]; p[0] && p[1]; p += 2) {
            char byte[3] = {p[0], p[1], 0};
            std::putchar(static_cast<int>(std::strtol(byte, nullptr, 16)));
        }
        return 0;
    }
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
        return 0;
    }
    if (mode == "stdin") {
        int c;
        while ((c = std::getchar()) != EOF) std::putchar(c);
        std::printf("<eof>");
        return 0;
    }
    if (mode == "crash") {
        std::printf("partial");
        std::fflush(stdout);
        std::abort();
    }
    if (mode == "hang") {
        std::printf("started");
        std::fflush(stdout);
        sleep(600);
        return 0;
    }
    if (mode == "hang-child") {
        if (fork() == 0) {
            sleep(600);
            _exit(0);
        }
        sleep(600);
        return 0;
    }
    if (mode == "leave-behind" || mode == "leave-flood") {
        std::printf("report\n");
        std::fflush(stdout);
        pid_t grandchild = fork();
        if (grandchild == 0) {
            if (mode == "leave-flood") {
                for (;;) std::fputs("yyyyyyyyyyyyyyy\n", stdout);
            }
            sleep(600);
            _exit(0);
        }
        std::printf("grandchild %d\n", static_cast<int>(grandchild));
        return 0;
    }
    if (mode == "flood") {
        static char ys[1 << 16];
        for (size_t i = 0; i < sizeof ys; i += 2) ys[i] = 'y', ys[i + 1] = '\n';
        for (;;) std::fwrite(ys, 1, sizeof ys, stdout);
    }
    if (mode == "flood-marker" && argc == 3) {
        static char ys[1 << 16];
        for (size_t i = 0; i < sizeof ys; i += 2) ys[i] = 'y', ys[i + 1] = '\n';
        for (long long left = std::atoll(argv[2]); left > 0; left -= static_cast<long long>(sizeof ys)) {
            std::fwrite(ys, 1, left < static_cast<long long>(sizeof ys) ? static_cast<size_t>(left) : sizeof ys, stdout);
        }
        std::fputs("Upgrade completed\n", stdout);
        return 0;
    }
    if (mode == "exit" && argc == 3) {
        std::printf("bye");
        return std::atoi(argv[2]);
    }
    return 100;
}
