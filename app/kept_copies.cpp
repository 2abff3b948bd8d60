#include "app/kept_copies.h"

#include <unistd.h>

#include <set>
#include <system_error>

#include "platform/kept_copies.h"

namespace package {

namespace {

std::string StampText(const platform::FileStamp& stamp) {
    return std::to_string(stamp.size) + " " + std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " +
           std::to_string(stamp.modifiedSeconds) + " " + std::to_string(stamp.modifiedNanoseconds) + "\n";
}

std::optional<std::string> ReadStamp(const std::filesystem::path& file) {
    platform::FileRefusal refusal;
    return platform::ReadSmallRegularFile(file, 128, &refusal);
}

std::filesystem::path WithSuffix(std::filesystem::path path, const char* suffix) {
    path += suffix;
    return path;
}

}  // namespace

bool KeptCopies::trusted(const Entry& entry, const std::filesystem::path& kept) const {
    const std::optional<platform::FileStamp> stamp = platform::OwnFileStamp(kept);
    if (!stamp || stamp->size != entry.size) return false;
    const std::optional<std::string> recorded = ReadStamp(WithSuffix(kept, kStampSuffix));
    if (!recorded || *recorded != StampText(*stamp)) return false;
    if (!rehash_) return true;
    minisign::Sha256 hash;
    platform::FileRefusal refusal;
    if (!platform::CopyRegularFile(kept, {}, entry.size,
                                   [&hash](const void* data, size_t size) { hash.update(data, size); }, &refusal)) {
        return false;
    }
    return hash.finish() == entry.digest;
}

std::optional<Problem> KeptCopies::make(const Entry& entry, const std::filesystem::path& file,
                                        const std::filesystem::path& kept) const {
    std::error_code ec;
    std::filesystem::remove(WithSuffix(kept, kStampSuffix), ec);
    std::filesystem::remove_all(kept, ec);
    // A name of this process's own: a run without the lock (one that cannot be used) may make the
    // same copy at the same time.
    const std::filesystem::path fresh = WithSuffix(kept, (".new-" + std::to_string(getpid())).c_str());
    std::filesystem::remove_all(fresh, ec);
    minisign::Sha256 hash;
    platform::FileRefusal refusal;
    if (!platform::CopyRegularFile(file, fresh, entry.size,
                                   [&hash](const void* data, size_t size) { hash.update(data, size); }, &refusal)) {
        std::filesystem::remove(fresh, ec);
        return Problem{entry.name, refusal.reason, refusal.here};
    }
    if (hash.finish() != entry.digest) {
        std::filesystem::remove(fresh, ec);
        return Problem{entry.name, "wrong digest"};
    }
    std::filesystem::rename(fresh, kept, ec);
    if (ec) {
        std::filesystem::remove(fresh, ec);
        return Problem{entry.name, "cannot be copied: " + ec.message(), true};
    }
    // Without its stamp a copy is made again next time: a stamp that cannot be written costs time,
    // never trust.
    if (const std::optional<platform::FileStamp> stamp = platform::OwnFileStamp(kept)) {
        platform::ReplaceSmallFile(WithSuffix(kept, kStampSuffix), StampText(*stamp));
    }
    return std::nullopt;
}

std::optional<Problem> KeptCopies::take(const Entry& entry, const std::filesystem::path& file,
                                        const std::filesystem::path& runCopy) const {
    const std::filesystem::path kept = folder_ / minisign::Hex(entry.digest);
    platform::FileRefusal refusal;
    if (trusted(entry, kept)) {
        if (!platform::RegularFileOfSize(file, entry.size, &refusal)) return Problem{entry.name, refusal.reason};
    } else if (std::optional<Problem> problem = make(entry, file, kept)) {
        return problem;
    }
    if (runCopy.empty()) return std::nullopt;
    // A name kept from an earlier run that is still the kept copy itself stays.
    const std::optional<platform::FileStamp> named = platform::OwnFileStamp(runCopy);
    if (named && named == platform::OwnFileStamp(kept)) return std::nullopt;
    std::error_code ec;
    std::filesystem::remove_all(runCopy, ec);
    if (!platform::LinkKeptCopy(kept, runCopy, &refusal)) return Problem{entry.name, refusal.reason, refusal.here};
    return std::nullopt;
}

namespace {

// Removes everything in `folder` but `names`.
void RemoveAllBut(const std::filesystem::path& folder, const std::set<std::string>& names) {
    std::error_code ec;
    std::vector<std::filesystem::path> others;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        if (!names.contains(item.path().filename().string())) others.push_back(item.path());
    }
    for (const auto& path : others) std::filesystem::remove_all(path, ec);
}

}  // namespace

bool KeptCopies::signedBefore(const std::array<uint8_t, 32>& seal) const {
    return platform::OwnFileStamp(folder_ / (minisign::Hex(seal) + kSignedSuffix)).has_value();
}

void KeptCopies::recordSigned(const std::array<uint8_t, 32>& seal) const {
    platform::ReplaceSmallFile(folder_ / (minisign::Hex(seal) + kSignedSuffix), "");
}

void KeptCopies::keepOnly(const Manifest& manifest, const std::optional<std::array<uint8_t, 32>>& seal) const {
    std::set<std::string> digests{kCheckFolder}, names;
    if (seal) digests.insert(minisign::Hex(*seal) + kSignedSuffix);
    for (const Entry& entry : manifest.files) {
        digests.insert(minisign::Hex(entry.digest));
        digests.insert(minisign::Hex(entry.digest) + kStampSuffix);
        names.insert(entry.name);
    }
    RemoveAllBut(folder_, digests);
    std::error_code ec;
    if (std::filesystem::symlink_status(folder_ / kCheckFolder, ec).type() == std::filesystem::file_type::directory) {
        RemoveAllBut(folder_ / kCheckFolder, names);
    }
}

}  // namespace package
