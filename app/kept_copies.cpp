#include "app/kept_copies.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <system_error>

#include "platform/kept_copies.h"

namespace package {

namespace {

long ThisProcessNumber() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

// A name of this process's own beside `path`: a run without the lock (one that cannot be used),
// or a check beside another check, may be at the same copy at the same time.
std::filesystem::path OwnName(const std::filesystem::path& path, const char* what) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path own = path;
    own += std::string(what) + std::to_string(ThisProcessNumber()) + "-" + std::to_string(counter++);
    return own;
}

// Takes whatever lies at `path` out of the way. What the system keeps from being removed (Windows: a
// file that runs, such as a kept copy that a process left behind by a flash's tool runs as) is
// renamed to a name of its own beside it, which keepOnly removes in a later run. False when it is
// still there (Windows: a program holds it open without sharing its deletion).
bool Discard(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
    const std::filesystem::path aside = OwnName(path, ".old-");
    std::filesystem::rename(path, aside, ec);
    if (ec) return false;
    std::filesystem::remove_all(aside, ec);
    return true;
}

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
    const std::filesystem::path fresh = OwnName(kept, ".new-");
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
    // Renamed over what was kept, so that the name is never without a checked copy (another run may
    // be naming it); what cannot be replaced (a folder; a copy that runs, on Windows) goes first.
    std::filesystem::rename(fresh, kept, ec);
    if (ec && Discard(kept)) std::filesystem::rename(fresh, kept, ec);
    if (ec) {
        const std::string reason = ec.message();
        std::filesystem::remove(fresh, ec);
        return Problem{entry.name, "cannot be copied: " + reason, true};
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
    // A name kept from an earlier run (or given by another run just now) that is still the kept
    // copy itself stays.
    auto namesKept = [&] {
        const std::optional<platform::FileStamp> named = platform::OwnFileStamp(runCopy);
        return named && named == platform::OwnFileStamp(kept);
    };
    if (namesKept()) return std::nullopt;
    if (!Discard(runCopy)) return Problem{entry.name, kNameInUse, true};
    if (!platform::LinkKeptCopy(kept, runCopy, &refusal) && !namesKept()) {
        return Problem{entry.name, refusal.reason, refusal.here};
    }
    return std::nullopt;
}

namespace {

// How long a copy that another run is making may take before it counts as left over by a run that
// ended first (a copy takes milliseconds; a killed run's stays).
constexpr std::chrono::minutes kBeingMadeFor{10};

// Removes everything in `folder` but `names` and what starts with one of `prefixes` and was written
// to within kBeingMadeFor. What cannot be removed now (Windows: a copy that runs) is left for a
// later run.
void RemoveAllBut(const std::filesystem::path& folder, const std::set<std::string>& names,
                  const std::vector<std::string>& prefixes = {}) {
    std::error_code ec;
    std::vector<std::filesystem::path> others;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        if (names.contains(name)) continue;
        if (std::any_of(prefixes.begin(), prefixes.end(), [&name](const std::string& p) { return name.starts_with(p); })) {
            std::error_code timeError;
            const auto written = std::filesystem::last_write_time(item.path(), timeError);
            if (!timeError && now - written < kBeingMadeFor) continue;
        }
        others.push_back(item.path());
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
    std::vector<std::string> beingMade;
    for (const Entry& entry : manifest.files) {
        const std::string hex = minisign::Hex(entry.digest);
        digests.insert(hex);
        digests.insert(hex + kStampSuffix);
        // A copy or stamp that another run is making now.
        beingMade.push_back(hex + ".new-");
        beingMade.push_back(hex + kStampSuffix + ".new-");
        names.insert(entry.name);
    }
    RemoveAllBut(folder_, digests, beingMade);
    std::error_code ec;
    if (std::filesystem::symlink_status(folder_ / kCheckFolder, ec).type() == std::filesystem::file_type::directory) {
        RemoveAllBut(folder_ / kCheckFolder, names);
    }
}

}  // namespace package
