/*
 * Decides whether a package folder may be used and, if so, hands back its manifest with the place
 * of the checked copies. Verify reads the manifest and signature into memory once;
 * CheckSignedManifest checks and parses those same bytes, and the listed files are then hashed
 * while they are copied. Refusals travel back as Problem values. The Verified object takes charge
 * of the copies' folder before the first copy is made, so an early return cleans up through its
 * destructor.
 */
#include "app/package.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/package_files.h"

namespace package {

namespace {

// Both files are read before any signature has been checked, so the amount taken into memory is
// bounded.
constexpr size_t kManifestLimit = 64 * 1024;
constexpr size_t kSignatureLimit = 4 * 1024;

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 0x7f can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// A file name that stays inside the package's folder on every system.
bool GoodName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // Windows drops trailing dots and spaces, so "tool." and "tool" could open one file and slip
    // past the duplicate check.
    if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](unsigned char c) {
        // Separators would lead out of the folder once the name is joined to it; a colon can mean
        // a drive or a stream on Windows.
        return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
               c == '<' || c == '>' || c == '|';
    });
}

std::optional<uint64_t> Size(std::string_view text) {
    // Fifteen digits stay far below the limit of uint64_t, so the sum below cannot overflow.
    // Refusing leading zeros leaves one spelling for each size.
    if (text.empty() || text.size() > 15 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::optional<std::array<uint8_t, 32>> Digest(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    std::array<uint8_t, 32> digest{};
    for (size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        // Upper-case digits give -1 and are refused, so a digest has one spelling too.
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return std::nullopt;
        // The first digit of a pair is shifted up by the second: "a7" makes 0x0a, then 0xa7.
        digest[i / 2] = static_cast<uint8_t>(digest[i / 2] << 4 | v);
    }
    return digest;
}

// The numbers of a good version, in order.
std::vector<uint32_t> VersionNumbers(std::string_view version) {
    // Does no checking of its own: the text must have passed GoodVersion, whose nine-digit limit
    // keeps each number (at most 999999999) within uint32_t.
    std::vector<uint32_t> numbers;
    for (;;) {
        const size_t dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        uint32_t value = 0;
        for (char c : part) value = value * 10 + static_cast<uint32_t>(c - '0');
        numbers.push_back(value);
        if (dot == std::string_view::npos) return numbers;
        version.remove_prefix(dot + 1);
    }
}

}  // namespace

bool GoodVersion(std::string_view version) {
    size_t parts = 0;
    for (;;) {
        const size_t dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        // An empty part catches "", "1..2" and the end of "1.". The count goes up last, once the
        // part itself is good, so "1.2.3.4.5" fails at its fifth part.
        if (part.empty() || part.size() > 9 || (part.size() > 1 && part[0] == '0') ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) || ++parts > 4) {
            return false;
        }
        if (dot == std::string_view::npos) return true;
        version.remove_prefix(dot + 1);
    }
}

int CompareVersions(std::string_view a, std::string_view b) {
    std::vector<uint32_t> x = VersionNumbers(a), y = VersionNumbers(b);
    // Vectors compare number by number, so 1.10 is above 1.9. Without the padding the shorter of
    // two equal beginnings would count as less, and "1.2" would be older than "1.2.0".
    x.resize(4, 0);
    y.resize(4, 0);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Compares names exactly, case included. The pointer leads into `files`, so it holds only while
// that vector is unchanged.
const Entry* Manifest::find(std::string_view name) const {
    for (const Entry& entry : files) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::variant<Manifest, Problem> ParseManifest(std::string_view text) {
    Manifest manifest;
    bool versionSeen = false;
    size_t number = 0;
    // Captures the line number by reference, so each call reports the line reached at that moment.
    auto malformed = [&number] { return Problem{kManifestName, "malformed manifest (line " + std::to_string(number) + ")"}; };
    if (!text.ends_with('\n')) {
        number = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        return malformed();
    }
    std::vector<std::string> seen;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (number == 1) {
            // The comparison is exact and no CR is stripped, so a manifest with CRLF line ends
            // fails on its first line.
            if (line != kManifestHeader) return malformed();
            continue;
        }
        if (line.starts_with("version ")) {
            std::string_view version = line.substr(8);
            // The version line may stand anywhere after the header, but only once.
            if (versionSeen || !GoodVersion(version)) return malformed();
            manifest.version = std::string(version);
            versionSeen = true;
            continue;
        }
        if (!line.starts_with("file ")) return malformed();
        line.remove_prefix(5);
        const size_t sizeEnd = line.find(' ');
        if (sizeEnd == std::string_view::npos) return malformed();
        std::optional<uint64_t> size = Size(line.substr(0, sizeEnd));
        line.remove_prefix(sizeEnd + 1);
        // 64 digits, a space and at least one character of name make 66; the length is tested
        // first so that index 64 exists.
        if (line.size() < 66 || line[64] != ' ') return malformed();
        std::optional<std::array<uint8_t, 32>> digest = Digest(line.substr(0, 64));
        // The name is the whole rest of the line, so it may contain spaces inside.
        std::string_view name = line.substr(65);
        if (!size || !digest || !GoodName(name)) return malformed();
        // Names that one system takes for the same file (Windows: any case) are one file.
        std::string key = Lower(name);
        // The package's own two files count as already listed, since they lie in the same folder.
        if (std::find(seen.begin(), seen.end(), key) != seen.end() || key == Lower(kManifestName) ||
            key == Lower(kSignatureName)) {
            return Problem{std::string(name), "listed twice"};
        }
        seen.push_back(std::move(key));
        manifest.files.push_back({std::string(name), *size, *digest});
    }
    if (!versionSeen) return Problem{kManifestName, "malformed manifest (no version)"};
    return manifest;
}

std::variant<Manifest, Problem> CheckSignedManifest(std::string_view manifestText, const std::string* signatureText,
                                                    std::span<const minisign::PublicKey> trusted,
                                                    std::string* comment) {
    // A null signature means the caller already knows these bytes to be signed; the manifest's
    // rules are applied all the same.
    if (signatureText) {
        switch (minisign::Verify(manifestText, *signatureText, trusted, comment)) {
            case minisign::Check::Good: break;
            case minisign::Check::UnknownKey: return Problem{kSignatureName, "unknown key"};
            case minisign::Check::Legacy: return Problem{kSignatureName, "legacy signature"};
            case minisign::Check::BadSignature:
            case minisign::Check::Malformed: return Problem{kSignatureName, "bad signature"};
        }
    }
    // Only the signed bytes are read from here on.
    return ParseManifest(manifestText);
}

std::array<uint8_t, 32> Seal(std::span<const minisign::PublicKey> trusted, std::string_view manifestText,
                             std::string_view signatureText) {
    minisign::Sha256 hash;
    auto add = [&hash](const void* data, size_t size) { hash.update(data, size); };
    auto addLength = [&add](uint64_t length) {
        uint8_t bytes[8];
        // The bytes are laid out lowest first by shifting, so a seal is the same on machines of
        // either byte order.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
        add(bytes, sizeof bytes);
    };
    static constexpr std::string_view kWhat = "upgrade-fw-info-tools signed manifest seal 1\n";
    add(kWhat.data(), kWhat.size());
    addLength(trusted.size());
    // The order of the keys counts: the same keys in another order give another seal, which costs
    // only a new signature check.
    for (const minisign::PublicKey& key : trusted) {
        add(key.id.data(), key.id.size());
        add(key.key.data(), key.key.size());
    }
    // With the length in front, bytes cannot move between the two texts unnoticed: "ab" with "c"
    // and "a" with "bc" hash differently. The signature comes last and needs no length.
    addLength(manifestText.size());
    add(manifestText.data(), manifestText.size());
    add(signatureText.data(), signatureText.size());
    return hash.finish();
}

std::string DamagedMessage(const Problem& problem) {
    if (problem.here) {
        return "The firmware package beside this program could not be checked on this computer (" + problem.file +
               ": " + problem.reason + "), so nothing was run. Run the program as an administrator.";
    }
    return "The firmware tool or image beside this program is damaged or has been changed (" + problem.file + ": " +
           problem.reason + "). Get the program again from its publisher.";
}

Verified::~Verified() {
    if (folder_.empty() || lasting_) return;
    // The error_code overloads report failure without throwing a filesystem error, as a destructor
    // must not let one escape.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    // A folder that could not be removed (a copy still open in a process the tool left behind, on
    // Windows) keeps its owner's record, so that a later run removes it.
    if (ec) return;
    std::filesystem::path owner = folder_;
    // += appends to the folder's own name, giving "copies.owner" beside "copies"; / would name a
    // file inside the folder just removed.
    owner += kOwnerSuffix;
    std::filesystem::remove(owner, ec);
}

std::variant<std::unique_ptr<Verified>, Problem> Verify(
    const std::filesystem::path& orvald, std::span<const minisign::PublicKey> trusted, std::string_view toolName,
    const std::filesystem::path& copiesParent, const std::function<bool(std::string_view)>& copied,
    const std::function<void(const std::filesystem::path&)>& made, const Keeping& keep) {
    platform::FileRefusal refusal;
    std::optional<std::string> manifestText = platform::ReadSmallRegularFile(orvald / kManifestName, kManifestLimit,
                                                                             &refusal);
    if (!manifestText) {
        return Problem{kManifestName, refusal.reason == "missing" ? "no manifest" : refusal.reason};
    }
    // Needed even when its check will be skipped, because its bytes are part of the seal.
    std::optional<std::string> signature = platform::ReadSmallRegularFile(orvald / kSignatureName, kSignatureLimit,
                                                                          &refusal);
    if (!signature) return Problem{kSignatureName, refusal.reason};
    // A manifest and signature found good before, byte for byte under the same keys, are not checked
    // again (the seal's record lies where only this user can write, as the kept copies do).
    std::optional<std::array<uint8_t, 32>> seal;
    // Computed only when one of the two callbacks will use it.
    if (keep.signedBefore || keep.signedNow) seal = Seal(trusted, *manifestText, *signature);
    const bool signedBefore = seal && keep.signedBefore && keep.signedBefore(*seal);
    std::variant<Manifest, Problem> parsed =
        CheckSignedManifest(*manifestText, signedBefore ? nullptr : &*signature, trusted);
    if (auto* problem = std::get_if<Problem>(&parsed)) return *problem;
    // Told only after the manifest has parsed as well, so a well-signed but malformed one is not
    // recorded.
    if (seal && !signedBefore && keep.signedNow) keep.signedNow(*seal);
    Manifest& manifest = std::get<Manifest>(parsed);
    // Tested before any folder is made, so this refusal has nothing to clean up.
    if (!manifest.find(toolName)) return Problem{std::string(toolName), "not in the manifest"};

    std::string reason;
    std::unique_ptr<Verified> verified;
    if (!keep.folder.empty()) {
        // Marked lasting, so the kept folder stays even when a later file is refused.
        verified = std::make_unique<Verified>(manifest, keep.folder, true);
    } else {
        std::optional<std::filesystem::path> folder = platform::MakePrivateFolder(copiesParent, &reason);
        if (!folder) return Problem{"the folder for checked copies", reason, true};
        verified = std::make_unique<Verified>(manifest, *folder);
        // Called once `verified` owns the folder, so an exception from the callback still removes
        // it.
        if (made) made(*folder);
    }
    for (const Entry& entry : manifest.files) {
        minisign::Sha256 hash;
        // Without a `copied` callback every listed file is copied. A file that is not copied gets
        // an empty path below but is still checked.
        const bool copy = !copied || copied(entry.name);
        if (keep.take) {
            if (std::optional<Problem> problem = keep.take(entry, orvald / entry.name,
                                                           copy ? verified->copyOf(entry.name) : std::filesystem::path())) {
                return *problem;
            }
            continue;
        }
        // The hash is fed by the same pass that copies, so the file is not read a second time for
        // its digest.
        if (!platform::CopyRegularFile(orvald / entry.name, copy ? verified->copyOf(entry.name) : std::filesystem::path(),
                                       entry.size,
                                       [&hash](const void* data, size_t size) { hash.update(data, size); },
                                       &refusal)) {
            return Problem{entry.name, refusal.reason, refusal.here};
        }
        // The copy may already be written when the digest proves wrong; returning destroys
        // `verified`, which removes a folder that is not lasting.
        if (hash.finish() != entry.digest) return Problem{entry.name, "wrong digest"};
    }
    return verified;
}

}  // namespace package
