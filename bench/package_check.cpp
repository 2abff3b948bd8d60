// One check of a signed package, as the programs make it, in a process of its own:
//   package_check ORVALD_FOLDER COPIES_FOLDER
// verifies the package against the build's key, copying its files into a private folder of
// COPIES_FOLDER (removed again at the end). Exit 0 when taken, 1 with the reason when refused.
#include <cstdio>

#include "app/package.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(package::TrustedKeyText());
    if (!key) return 2;
    auto result = package::Verify(argv[1], std::span(&*key, 1), "Quillmont.exe", argv[2]);
    if (auto* problem = std::get_if<package::Problem>(&result)) {
        std::fprintf(stderr, "%s: %s\n", problem->file.c_str(), problem->reason.c_str());
        return 1;
    }
    return 0;
}
