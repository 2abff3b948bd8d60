// The image component on Linux: two modules, each opened at the first call that needs it. JPEG and
// PNG go to the codecs module (libjpeg-turbo and libpng) and are stretched by our resampler; every
// other file goes to the libvips module, which reads GIF, WebP and TIFF and refuses the rest.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>
#include <new>
#include <string>

#include "runtime/image/codecs_module.h"
#include "runtime/image/decoder.h"
#include "runtime/image/lanczos.h"
#include "runtime/image/vips_module.h"
#include "fun/value.h"

namespace image {

namespace {

constexpr const char* kCodecsModule = "fun_image_codecs.so";
constexpr const char* kVipsModule = "fun_image_vips.so";

// The directory part of a path ("" when it has none).
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

// Where the modules are looked for. The runtime linked into a program: beside the program, else
// where the build put them. The runtime as a shared library (libfun.so): only the library's own
// module folder beside it (<libdir>/fun-<major>/), never a folder of the build that made it.
std::vector<std::string> ModuleDirectories() {
    const std::string program = ProgramPath();
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleDirectories), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/') {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved) != nullptr && program != resolved) {
            const std::string library = DirectoryOf(resolved);
            return {library.empty() ? std::string() : library + "/" + FUN_IMAGE_MODULE_SUBDIR};
        }
    }
    return {DirectoryOf(program), std::string(FUN_IMAGE_MODULE_BUILD_DIR)};
}

// The entries `entryNames` of the module `name`, in that order; throws when it
// cannot be loaded or lacks one, saying what it needs.
template <size_t N>
std::array<void*, N> OpenModule(const char* name, const std::array<const char*, N>& entryNames, const char* needs) {
    std::string firstFailure;
    std::string lookedIn;
    for (const std::string& directory : ModuleDirectories()) {
        if (directory.empty()) continue;
        lookedIn += (lookedIn.empty() ? "" : ", ") + directory;
        std::string path = directory + "/" + name;
        if (access(path.c_str(), F_OK) != 0) continue;
        // Lazy binding: libvips brings about a hundred libraries, most of whose functions this
        // process never calls; binding them all at once is a good part of the first picture's
        // time. The modules' own calls into their libraries are bound at once all the same (they
        // are linked with -z now), so a library that lacks one fails here, with a message.
        void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            if (firstFailure.empty()) firstFailure = why ? why : path;
            continue;
        }
        std::array<void*, N> entries{};
        bool all = true;
        for (size_t i = 0; i < N; ++i) all = all && (entries[i] = dlsym(handle, entryNames[i])) != nullptr;
        if (all) return entries;
        dlclose(handle);
    }
    if (firstFailure.empty()) firstFailure = std::string(name) + " was not found in " + lookedIn;
    throw Fun::Error("images need the image component " + std::string(name) + " (" + needs +
                     "), which could not be loaded: " + firstFailure);
}

// Each module is opened once, the first time it is needed, from whichever thread needs it first;
// one that cannot be loaded is tried again at the next call.
struct CodecsEntries {
    FunImageDecodeReducedFn* decode;
    FunImageDigestFn* digest;
};

const CodecsEntries& Codecs() {
    static const CodecsEntries entries = [] {
        auto found = OpenModule(kCodecsModule, std::array{FUN_IMAGE_CODECS_ENTRY, FUN_IMAGE_DIGEST_ENTRY},
                                "Debian packages libjpeg62-turbo, libpng16-16 and libnettle8");
        return CodecsEntries{reinterpret_cast<FunImageDecodeReducedFn*>(found[0]),
                             reinterpret_cast<FunImageDigestFn*>(found[1])};
    }();
    return entries;
}

FunImageDecodeScaledFn* Vips() {
    static FunImageDecodeScaledFn* const entry = reinterpret_cast<FunImageDecodeScaledFn*>(
        OpenModule(kVipsModule, std::array{FUN_IMAGE_MODULE_ENTRY}, "with libvips, Debian package libvips42")[0]);
    return entry;
}

// Takes the decoder's rows: stretched to the asked size as they come, or kept as they are when the
// picture already has that size.
struct Receiver {
    int width = 0;  // asked
    int height = 0;
    std::optional<Lanczos3Rows> resize;
    std::vector<unsigned char> exact;
    size_t rowsIn = 0;
};

int Begin(void* owner, int width, int height) {
    auto* receiver = static_cast<Receiver*>(owner);
    try {
        if (width == receiver->width && height == receiver->height) {
            receiver->exact.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        } else {
            receiver->resize.emplace(width, height, receiver->width, receiver->height);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void Row(void* owner, const unsigned char* rgba) {
    auto* receiver = static_cast<Receiver*>(owner);
    if (receiver->resize) {
        receiver->resize->add(rgba);
    } else if (receiver->rowsIn < static_cast<size_t>(receiver->height)) {
        const size_t stride = static_cast<size_t>(receiver->width) * 4;
        std::memcpy(receiver->exact.data() + receiver->rowsIn * stride, rgba, stride);
    }
    ++receiver->rowsIn;
}

[[noreturn]] void Fail(const std::string& path, const char* error) {
    throw Fun::Error("cannot show the image \"" + path + "\": " + error);
}

}  // namespace

std::array<unsigned char, 32> Digest(const std::string& bytes) {
    std::array<unsigned char, 32> digest{};
    Codecs().digest(bytes.data(), bytes.size(), digest.data());
    return digest;
}

Picture DecodeScaled(const std::string& path, const std::string& file, const std::string* bytes, int width,
                     int height) {
    const void* data = bytes ? bytes->data() : nullptr;
    const size_t size = bytes ? bytes->size() : 0;
    char error[1024] = "";
    Receiver receiver;
    receiver.width = width;
    receiver.height = height;
    FunDecodedImage out{&receiver, Begin, Row};
    switch (Codecs().decode(file.c_str(), data, size, width, height, &out, error, sizeof error)) {
        case kFunDecoded:
            return Picture{width, height, receiver.resize ? receiver.resize->take() : std::move(receiver.exact)};
        case kFunRefused:
            Fail(path, error);
        default:
            break;
    }
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (Vips()(file.c_str(), data, size, width, height, picture.rgba.data(), error, sizeof error) != 0) {
        Fail(path, error);
    }
    return picture;
}

}  // namespace image
