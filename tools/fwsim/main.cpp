// A firmware tool simulator: it answers the two calls the program makes, like the real tool does,
// for one simulated disk whose firmware revision is kept in the file FWSIM_STATE names (else in
// Quillmont.state beside it).
//
//   Quillmont.exe -info disk 0                  prints the disk's report
//   Quillmont.exe -upgrade disk 0 1 <image>     checks the image, "flashes" it for a couple of
//                                               seconds and records its newer revision
// Any other call prints an error and exits with a non-zero status.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kFactoryRevision = "56230a17";

// The simulated disk's state: the file FWSIM_STATE names, else Quillmont.state beside the tool (a
// tool run from a copy elsewhere keeps its disk in the file FWSIM_STATE names).
fs::path StatePath(const char* argv0) {
    const char* chosen = std::getenv("FWSIM_STATE");
    if (chosen && *chosen) return fs::path(chosen);
    return fs::absolute(fs::path(argv0)).parent_path() / "Quillmont.state";
}

std::string ReadRevision(const fs::path& state) {
    std::ifstream in(state);
    std::string revision;
    if (in && std::getline(in, revision) && !revision.empty()) return revision;
    return kFactoryRevision;
}

// The report as the real tool writes it, with Windows line ends.
void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::cout << line << "\r\n";
    std::cout.flush();
}

int Info(const fs::path& state) {
    PrintLines({
        "Quillmont Storage Firmware Utility 3.2.1",
        "",
        "Disk 0",
        "  Model Number      : Orvald NX-512 NVMe SSD",
        "  Serial Number     : OV2211A00427",
        "  Capacity          : 512.1 GB",
        "  Firmware Revision : " + ReadRevision(state),
    });
    return 0;
}

int Upgrade(const fs::path& state, const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        std::cout << "Error: cannot open firmware image " << image.string() << "\r\n";
        return 2;
    }
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    size_t at = text.find("revision=");
    if (text.rfind("FLUF 1", 0) != 0 || at == std::string::npos) {
        std::cout << "Error: " << image.string() << " is not a firmware image\r\n";
        return 3;
    }
    std::string revision = text.substr(at + 9, text.find('\n', at) - at - 9);
    PrintLines({"Disk 0: " + ReadRevision(state) + " -> " + revision, "Verifying image ... OK"});
    for (int percent = 10; percent <= 100; percent += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PrintLines({"Writing firmware ... " + std::to_string(percent) + "%"});
    }
    std::ofstream(state) << revision << "\n";
    PrintLines({"Upgrade completed", "Restart the computer to activate the new firmware."});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The report's bytes go out as they are: no second CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path state = StatePath(argv[0]);
    if (args == std::vector<std::string>{"-info", "disk", "0"}) return Info(state);
    if (args.size() == 5 && args[0] == "-upgrade" && args[1] == "disk" && args[2] == "0" && args[3] == "1") {
        return Upgrade(state, args[4]);
    }
    std::cerr << "Quillmont: unsupported call; use -info disk 0 or -upgrade disk 0 1 <image>\n";
    return 1;
}
