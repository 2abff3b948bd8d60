// The image component on Linux: the libvips module, opened at the first call.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "runtime/image/decoder.h"
#include "runtime/image/vips_module.h"
#include "runtime/value.h"

namespace image {

namespace {

constexpr const char* kModuleName = "fun_image_vips.so";

// The module beside the running program, else where the build put it.
std::string ProgramDirectory() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

FunImageDecodeScaledFn* OpenModule() {
    static FunImageDecodeScaledFn* entry = nullptr;
    if (entry != nullptr) return entry;
    std::string firstFailure;
    for (const std::string& directory : {ProgramDirectory(), std::string(FUN_IMAGE_MODULE_BUILD_DIR)}) {
        if (directory.empty()) continue;
        std::string path = directory + "/" + kModuleName;
        if (access(path.c_str(), F_OK) != 0) continue;
        // Lazy binding: libvips brings about a hundred libraries, most of whose functions this
        // process never calls; binding them all at once is a good part of the first picture's
        // time. The module's own calls into libvips are bound at once all the same (it is linked
        // with -z now), so a libvips that lacks one fails here, with a message.
        void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            if (firstFailure.empty()) firstFailure = why ? why : path;
            continue;
        }
        entry = reinterpret_cast<FunImageDecodeScaledFn*>(dlsym(handle, FUN_IMAGE_MODULE_ENTRY));
        if (entry != nullptr) return entry;
        dlclose(handle);
    }
    if (firstFailure.empty()) firstFailure = std::string(kModuleName) + " was not found beside the program";
    throw Fun::Error("images need the image component with libvips (" + std::string(kModuleName) +
                     ", Debian package libvips42), which could not be loaded: " + firstFailure);
}

}  // namespace

Picture DecodeScaled(const std::string& path, const std::string& file, const std::string* bytes, int width,
                     int height) {
    FunImageDecodeScaledFn* decode = OpenModule();
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    char error[1024] = "";
    if (decode(file.c_str(), bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0, width, height,
               picture.rgba.data(), error, sizeof error) != 0) {
        throw Fun::Error("cannot show the image \"" + path + "\": " + error);
    }
    return picture;
}

}  // namespace image
