// Verified copies of a package's files kept from run to run, so that a start-up reads the user's
// files only when the signed manifest names a digest that was never copied before.
//
// The copies lie in a folder inside the state folder that only root can write, each named by its
// SHA-256 (64 lowercase hex digits), with its stamp beside it (<digest>.stamp: size, device, inode
// and modification time when it was made). A copy is reused while it is the caller's, a regular
// file, and its stamp and listed size still hold; otherwise it is thrown away and made again from
// the user's file, hashed while it is copied. A run's folder of copies gets a second name of each
// kept copy under its listed name, so that the tool finds its companions beside it; a check's
// folder keeps those names from run to run. (Linux and Windows: platform/kept_copies.h.)
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/package.h"

namespace package {

inline constexpr const char* kKeptCopiesFolder = "kept-copies";
inline constexpr const char* kStampSuffix = ".stamp";
// The record of a manifest and signature found signed: "<seal in hex>.signed".
inline constexpr const char* kSignedSuffix = ".signed";
// In the kept copies' folder: the folder where a check names the kept copies as listed, kept from
// run to run too (a flash names them in a private folder of its own).
inline constexpr const char* kCheckFolder = "check";
// The reason KeptCopies::take gives when the name it is to give a kept copy cannot be freed (a file
// running under it, on Windows): the run names its copies in a private folder instead.
inline constexpr const char* kNameInUse = "its name in the check's folder is in use";

class KeptCopies {
public:
    // `rehash`: a kept copy is hashed again before it is handed on (the flash), not only stamped.
    KeptCopies(std::filesystem::path folder, bool rehash) : folder_(std::move(folder)), rehash_(rehash) {}

    // For the listed `entry`, whose file in the package is `file`: the kept copy, made when it is new
    // or no longer the one that was made, and named `runCopy` too (unless that is empty). A kept
    // copy that is reused needs of `file` only that it is there, a regular file of its listed size;
    // it is not read. The problem of the file (or of this computer, `here`) otherwise; kNameInUse
    // when `runCopy` is held by something that cannot be moved away.
    std::optional<Problem> take(const Entry& entry, const std::filesystem::path& file,
                                const std::filesystem::path& runCopy) const;

    // Whether the manifest and signature of `seal` (package::Seal) were found signed before: their
    // record is the caller's regular file in the folder.
    bool signedBefore(const std::array<uint8_t, 32>& seal) const;
    // Records that the manifest and signature of `seal` were found signed (an empty file named by
    // the seal). A record that cannot be written costs the next run a check, never trust.
    void recordSigned(const std::array<uint8_t, 32>& seal) const;

    // Removes every kept copy (and anything else in the folder) that `manifest` does not name, but
    // the record of `seal` when given, and in the check's folder every name it does not list; what
    // cannot be removed now (a copy that runs, on Windows) stays for a later run, and so does a copy
    // of a named digest that another run is making.
    void keepOnly(const Manifest& manifest, const std::optional<std::array<uint8_t, 32>>& seal = {}) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    bool trusted(const Entry& entry, const std::filesystem::path& kept) const;
    std::optional<Problem> make(const Entry& entry, const std::filesystem::path& file,
                                const std::filesystem::path& kept) const;

    std::filesystem::path folder_;
    bool rehash_;
};

}  // namespace package
