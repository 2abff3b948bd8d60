// Fuzz target: what a package's signature and manifest files may hold, as anyone who may write the
// program's folder can make them. The bytes up to the first NUL are the manifest, the rest its
// signature file. The signature check must never take a manifest other than the one the key
// signed (the seed's), and the manifest's rules must keep their promises on whatever they take:
// plain names that stay in the folder, each listed once, a version that compares. Built with clang's
// -fsanitize=fuzzer,address,undefined by fuzz/run; replay_main.cpp replays the corpus as a plain
// test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/minisign.h"
#include "app/package.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The key that signed the seed manifest (fuzz/corpus/package); its secret key is not kept.
constexpr std::string_view kKey = "RWT0yq3Puffxn2Be3WEkhxIqwWRCiBrx6GvnBo5FsAju+/dFIwlLi7kR";

// The one manifest that key signed.
constexpr std::string_view kSigned =
    "upgrade-fw-info-tools package 1\n"
    "version 1.0\n"
    "file 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824 Quillmont.exe\n"
    "file 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad Pellwick.fluf\n";

void CheckManifest(std::string_view text) {
    std::variant<package::Manifest, package::Problem> parsed = package::ParseManifest(text);
    if (const auto* problem = std::get_if<package::Problem>(&parsed)) {
        Require(!problem->file.empty() && !problem->reason.empty());
        return;
    }
    const package::Manifest& manifest = std::get<package::Manifest>(parsed);
    Require(package::GoodVersion(manifest.version) && package::CompareVersions(manifest.version, manifest.version) == 0);
    for (const package::Entry& entry : manifest.files) {
        const std::string& name = entry.name;
        Require(!name.empty() && name != "." && name != "..");
        Require(name.find_first_of("/\\:") == std::string::npos);
        Require(name.find('\0') == std::string::npos);
        Require(manifest.find(name) == &entry);  // listed once
        Require(name != package::kManifestName && name != package::kSignatureName);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view message = input.substr(0, split);
    const std::string_view signature = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    static const std::vector<minisign::PublicKey> trusted = {*minisign::ParsePublicKey(kKey)};
    std::string comment;
    const minisign::Check check = minisign::Verify(message, signature, trusted, &comment);
    if (check == minisign::Check::Good) {
        Require(message == kSigned);
    } else {
        Require(comment.empty());
    }
    minisign::ParsePublicKey(input);
    CheckManifest(message);
    return 0;
}
