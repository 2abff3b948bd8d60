// A fake firmware tool for the Windows scenarios: it logs each call's arguments to calls.log beside
// it and answers -info with report.txt and -upgrade with upgrade.txt (both beside it, copied as
// they are, so a test chooses the bytes and the line ends).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
#ifdef _WIN32
    // The report's bytes go out as they are: no second CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    fs::path here = fs::absolute(fs::path(argv[0])).parent_path();
    {
        std::ofstream calls(here / "calls.log", std::ios::app);
        for (int i = 1; i < argc; ++i) calls << (i > 1 ? " " : "") << argv[i];
        calls << "\n";
    }
    std::string mode = argc > 1 ? argv[1] : "";
    fs::path answer = here / (mode == "-info" ? "report.txt" : mode == "-upgrade" ? "upgrade.txt" : "");
    if (mode != "-info" && mode != "-upgrade") return 1;
    std::ifstream in(answer, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
