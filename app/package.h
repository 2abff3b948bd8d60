// The signed package beside the program: Orvald/ holds the firmware tool, the image and what the
// tool needs, listed in a manifest (each file's name, size and SHA-256, the package's version) that
// the publisher signs in minisign's format. A package is taken only when its signature was made by
// a key the build trusts and every listed file has its listed size and digest; files the manifest
// does not list are ignored (never copied, never run).
//
// What the tool runs as and receives are private copies, made while the files are hashed, in a
// fresh folder that only the caller can write: whatever anyone who may write the program's folder
// does after the check, the tool runs the bytes that were checked, and finds its listed companions
// beside it.
//
// The manifest, package.manifest:
//   upgrade-fw-info-tools package 1
//   version <the package's version>
//   file <size in bytes> <SHA-256, 64 lowercase hex digits> <name>
//   ...
// Its signature, package.manifest.minisig, as `minisign -S -m package.manifest` writes it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/minisign.h"

namespace package {

inline constexpr const char* kManifestName = "package.manifest";
inline constexpr const char* kSignatureName = "package.manifest.minisig";
inline constexpr std::string_view kManifestHeader = "upgrade-fw-info-tools package 1";

struct Entry {
    std::string name;
    uint64_t size = 0;
    std::array<uint8_t, 32> digest{};
};

struct Manifest {
    std::string version;
    std::vector<Entry> files;
    const Entry* find(std::string_view name) const;
};

// Why a package was refused: the file it is about and the reason ("missing", "wrong size",
// "wrong digest", "bad signature", "unknown key", "no manifest", "listed twice", "not a regular
// file", "not in the manifest", "malformed manifest (line N)").
struct Problem {
    std::string file;
    std::string reason;
    // The check could not be made on this computer (no private place for the copies, a copy that
    // could not be written): not the package's fault.
    bool here = false;
};

// The minisign public key this build trusts (BRENLOW_PACKAGE_PUBLIC_KEY, or the build's own).
std::string_view TrustedKeyText();

// A package's version: one to four whole numbers joined by dots ("0.2.0", "3"), each of at most nine
// digits and without a leading zero ("0" itself is one).
bool GoodVersion(std::string_view version);
// Compares two good versions number by number, a missing number counting as 0 ("1.2" is "1.2.0"):
// below 0 when `a` is older than `b`, 0 when they are the same, above 0 when `a` is newer.
int CompareVersions(std::string_view a, std::string_view b);

// The manifest's rules, on its text.
std::variant<Manifest, Problem> ParseManifest(std::string_view text);

// The signature `signatureText` over `manifestText` by one of `trusted` (not checked when
// `signatureText` is null), then the manifest's rules; `comment` receives the trusted comment.
std::variant<Manifest, Problem> CheckSignedManifest(std::string_view manifestText, const std::string* signatureText,
                                                    std::span<const minisign::PublicKey> trusted,
                                                    std::string* comment = nullptr);

// The window's and BrenlowCli's sentence for a refused package: damaged or changed, or (here) not
// checkable on this computer.
std::string DamagedMessage(const Problem& problem);

// Beside a folder of copies, the record of the process that made it (see app::CheckPackage).
inline constexpr const char* kOwnerSuffix = ".owner";

// A checked package: its manifest and the folder of its private copies, removed with this object
// (and the record of its owner beside it, when one was written) unless it lasts. An empty
// folder: no copies.
class Verified {
public:
    // `lasting`: the folder stays when this object goes.
    Verified(Manifest manifest, std::filesystem::path folder, bool lasting = false)
        : manifest_(std::move(manifest)), folder_(std::move(folder)), lasting_(lasting) {}
    ~Verified();
    Verified(const Verified&) = delete;
    Verified& operator=(const Verified&) = delete;

    const Manifest& manifest() const { return manifest_; }
    // Where the copies lie; a file the manifest does not list has no copy there.
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path copyOf(std::string_view name) const { return folder_ / std::string(name); }

private:
    Manifest manifest_;
    std::filesystem::path folder_;
    bool lasting_ = false;
};

// The SHA-256 of the trusted keys, the manifest's bytes and its signature file's bytes together
// (each but the last with its length): the same seal, the same bytes under the same keys.
std::array<uint8_t, 32> Seal(std::span<const minisign::PublicKey> trusted, std::string_view manifestText,
                             std::string_view signatureText);

// Checks the package in `orvald` against the `trusted` keys, copying each listed file into a new
// private folder in `copiesParent` (see platform::MakePrivateFolder) while hashing it; a file for
// which `copied` says no (an image that only a flash hands on) is hashed where it lies and not
// copied. `toolName` must be listed. `made` is told the copies' folder as soon as it exists, before
// anything is copied. Nothing is left in `copiesParent` when the package is refused.
//
// `keep.take`, when given, takes the place of hashing and copying each listed file: it is handed
// the entry, the file in the package and the name of its copy (empty when it is not copied), and
// gives the copy the checked bytes or says what is wrong (app/kept_copies.h). With `keep.folder`
// the copies are named there instead of in a new folder, and that folder stays.
//
// `keep.signedBefore`, when given, is asked first whether the manifest and its signature, by their
// seal (Seal), were found signed by a trusted key before: then the signature is not checked again.
// `keep.signedNow` is told the seal of a signature that has just been checked and found good.
struct Keeping {
    std::function<std::optional<Problem>(const Entry& entry, const std::filesystem::path& file,
                                         const std::filesystem::path& copy)>
        take;
    std::filesystem::path folder;
    std::function<bool(const std::array<uint8_t, 32>& seal)> signedBefore;
    std::function<void(const std::array<uint8_t, 32>& seal)> signedNow;
};
std::variant<std::unique_ptr<Verified>, Problem> Verify(
    const std::filesystem::path& orvald, std::span<const minisign::PublicKey> trusted, std::string_view toolName,
    const std::filesystem::path& copiesParent, const std::function<bool(std::string_view)>& copied = {},
    const std::function<void(const std::filesystem::path&)>& made = {}, const Keeping& keep = {});

}  // namespace package
