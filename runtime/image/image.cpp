// The image component's common part: the file is read here, and a picture made before from the same
// bytes (by their digest) at the same size is given again instead of being decoded again.
#include <array>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <system_error>

#include "platform/file_io.h"
#include "runtime/image/decoder.h"
#include "runtime/value.h"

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
struct Kept {
    std::array<unsigned char, 32> digest;
    size_t fileSize;
    Picture picture;
    size_t cost() const { return picture.rgba.size(); }
};

// The pictures made last, the most recent first.
std::list<Kept> g_kept;
size_t g_keptBytes = 0;

const Picture* Find(const std::array<unsigned char, 32>& digest, size_t fileSize, int width, int height) {
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->picture.width == width && it->picture.height == height && it->fileSize == fileSize &&
            it->digest == digest) {
            g_kept.splice(g_kept.begin(), g_kept, it);
            return &g_kept.front().picture;
        }
    }
    return nullptr;
}

void Keep(const std::array<unsigned char, 32>& digest, size_t fileSize, const Picture& picture) {
    Kept kept{digest, fileSize, picture};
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
    const std::array<unsigned char, 32> digest = Digest(*bytes);
    if (const Picture* kept = Find(digest, bytes->size(), width, height)) return *kept;
    Picture picture = DecodeScaled(path, path, &*bytes, width, height);
    Keep(digest, bytes->size(), picture);
    return picture;
}

}  // namespace image
