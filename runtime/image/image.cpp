// The image component's common part: the file is read here, and a picture made before from the same
// bytes (by their digest) at the same size is given again instead of being decoded again.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/file_io.h"
#include "runtime/image/decoder.h"
#include "fun/value.h"

namespace image {

namespace {

// Files up to this size are read whole and their pictures kept; a larger one is left to the
// decoder, which reads only what it needs of it (a file of any size refused for its header costs
// no more than its header).
constexpr std::uintmax_t kHeldFileBytes = 16u << 20;
// What the kept pictures' pixels may take at most.
constexpr size_t kKeptBytes = 32u << 20;
constexpr size_t kKeptPictures = 8;

// A picture made before, known by the SHA-256 digest of the file it was made from. The digest stands
// for the bytes: two files with the same digest have the same bytes (no two different files with
// one digest are known), and keeping 32 bytes instead of the file's keeps a form's memory small and
// its later pictures quick (no fresh memory to fill for each file shown).
//
// A glance at a file (its size and its first and last bytes) tells most files apart without reading
// all of them: a file whose glance matches no kept picture's is decoded at once, while its digest is
// computed beside it on another thread.
struct Glance {
    static constexpr size_t kEnd = 256;
    size_t size = 0;
    std::array<char, 2 * kEnd> ends{};

    explicit Glance(const std::string& bytes) : size(bytes.size()) {
        const size_t head = std::min(bytes.size(), kEnd);
        const size_t tail = std::min(bytes.size() - head, kEnd);
        std::memcpy(ends.data(), bytes.data(), head);
        std::memcpy(ends.data() + kEnd, bytes.data() + bytes.size() - tail, tail);
    }
    bool operator==(const Glance&) const = default;
};

struct Kept {
    std::array<unsigned char, 32> digest;
    Glance glance;
    Picture picture;
    size_t cost() const { return picture.rgba.size(); }
};

// The pictures made last, the most recent first.
std::list<Kept> g_kept;
size_t g_keptBytes = 0;

bool MayBeKept(const Glance& glance, int width, int height) {
    for (const Kept& kept : g_kept) {
        if (kept.picture.width == width && kept.picture.height == height && kept.glance == glance) return true;
    }
    return false;
}

const Picture* Find(const std::array<unsigned char, 32>& digest, const Glance& glance, int width, int height) {
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->picture.width == width && it->picture.height == height && it->glance == glance &&
            it->digest == digest) {
            g_kept.splice(g_kept.begin(), g_kept, it);
            return &g_kept.front().picture;
        }
    }
    return nullptr;
}

void Keep(const std::array<unsigned char, 32>& digest, const Glance& glance, const Picture& picture) {
    Kept kept{digest, glance, picture};
    if (kept.cost() > kKeptBytes) return;
    g_keptBytes += kept.cost();
    g_kept.push_front(std::move(kept));
    while (g_kept.size() > kKeptPictures || g_keptBytes > kKeptBytes) {
        g_keptBytes -= g_kept.back().cost();
        g_kept.pop_back();
    }
}

std::filesystem::path FileSystemPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
    throw Fun::Error("cannot show the image \"" + path + "\": " + why);
}

}  // namespace

Picture LoadScaled(const std::string& path, int width, int height) {
    std::error_code sizeUnknown;
    const std::uintmax_t size = std::filesystem::file_size(FileSystemPath(path), sizeUnknown);
    if (!sizeUnknown && size > kHeldFileBytes) {
        std::string file;
        try {
            file = platform::ResolveLinks(path, "cannot read");
        } catch (const std::system_error& e) {
            Fail(path, e.what());
        }
        return DecodeScaled(path, file, nullptr, width, height);
    }

    // Read whole: only a regular file (never a pipe that would wait, nor an endless device).
    std::optional<std::string> bytes;
    try {
        bytes = platform::ReadWholeFile(path);
    } catch (const std::system_error& e) {
        Fail(path, e.what());
    }
    if (!bytes) Fail(path, "there is no such file");
    const Glance glance(*bytes);
    std::array<unsigned char, 32> digest{};
    bool digested = false;
    Picture picture;
    if (MayBeKept(glance, width, height)) {
        digest = Digest(*bytes);
        digested = true;
        if (const Picture* kept = Find(digest, glance, width, height)) return *kept;
        picture = DecodeScaled(path, path, &*bytes, width, height);
    } else {
        // Joined before the picture is kept, or when decoding fails. A digest that cannot be made
        // (the decoder's own failure says why) only means that the picture is not kept.
        std::jthread hashing([&] {
            try {
                digest = Digest(*bytes);
                digested = true;
            } catch (const std::exception&) {
            }
        });
        picture = DecodeScaled(path, path, &*bytes, width, height);
    }
    if (digested) Keep(digest, glance, picture);
    return picture;
}

}  // namespace image
