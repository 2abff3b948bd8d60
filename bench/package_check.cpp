// One check of a signed package, as the programs make it, in a process of its own:
//   package_check ORVALD_FOLDER COPIES_FOLDER
// verifies the package against the build's key with the copies kept in COPIES_FOLDER/kept-copies
// (made there for a digest that is new, reused otherwise) and a run's folder of COPIES_FOLDER that
// names them (removed again at the end). Exit 0 when taken, 1 with the reason when refused.
#include <cstdio>

#include "app/kept_copies.h"
#include "app/package.h"
#include "platform/kept_copies.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(package::TrustedKeyText());
    if (!key) return 2;
    std::string reason;
    const std::optional<std::filesystem::path> folder =
        platform::KeptCopiesFolder(argv[2], package::kKeptCopiesFolder, &reason);
    if (!folder) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    const package::KeptCopies kept(*folder, true);
    package::Keeping keep;
    keep.take = [&kept](const package::Entry& entry, const std::filesystem::path& file,
                        const std::filesystem::path& copy) { return kept.take(entry, file, copy); };
    auto result = package::Verify(argv[1], std::span(&*key, 1), "Quillmont.exe", argv[2], {}, {}, keep);
    if (auto* problem = std::get_if<package::Problem>(&result)) {
        std::fprintf(stderr, "%s: %s\n", problem->file.c_str(), problem->reason.c_str());
        return 1;
    }
    kept.keepOnly(std::get<std::unique_ptr<package::Verified>>(result)->manifest());
    return 0;
}
