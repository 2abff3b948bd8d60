// The image component's decoders are loaded at the first picture that needs them and never before:
// the firmware form, which shows no image, loads none; a PNG or JPEG loads libjpeg-turbo and libpng
// (the codecs module) and not libvips, which only other formats load. A machine without one of the
// libraries gets a clear error from SetImage alone, for the files that need it.
//
// A program of its own, so that no earlier test has loaded the image component.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/Brenlow.h"
#include "app/program.h"
#include "fun/fun.h"
#include "tests/support/fake_tool.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "FUN_IMAGE_LOADING_CHILD";

std::string Maps() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

bool Mapped(const std::string& maps, const char* name) { return maps.find(name) != std::string::npos; }

// The firmware form as the program builds it, with a tool that answers.
void BuildFirmwareForm(testsupport::FakeToolDirectory& tool) {
    tool.writeTool("Firmware Revision : 56240b31\n");
    app::SetProgramDirectory(tool.directory());
    // The lock and the record in the test's own place, never the machine's.
    setenv("BRENLOW_LOCK_DIR", tool.directory().c_str(), 1);
    Brenlow form(tk::Obj("."));
    EXPECT_NE(Fun::ToText(Fun::GetText("Brenlow", "Label_7")).find("56240b31"), std::string::npos);
}

// An 8x8 red picture in the toolkit's `format` ("png" or "gif").
std::string Sample(const fs::path& dir, const char* format) {
    std::string path = (dir / (std::string("sample.") + format)).string();
    tk::Obj photo = tk::Call({"image", "create", "photo", "-width", 8, "-height", 8});
    tk::Call({photo, "put", "red", "-to", 0, 0, 8, 8});
    tk::Call({photo, "write", path, "-format", format});
    tk::Call({"image", "delete", photo});
    return path;
}

void ShowOnLabel(const std::string& path) {
    if (tk::Call({"winfo", "exists", ".picture"}).str() == "0") {
        tk::Call({"label", ".picture"});
        Fun::Register("Brenlow", "Label_9", Fun::Widget(".picture"));
    }
    Fun::SetImage("Brenlow", "Label_9", path);
}

TEST(ImageLoading, EachDecoderIsLoadedByTheFirstPictureThatNeedsIt) {
    if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "run by the parent test only";
    testsupport::ResetToolkitState();
    testsupport::FakeToolDirectory tool;
    BuildFirmwareForm(tool);
    // (libpng is not among them: the toolkit's fonts bring it.)
    const char* libraries[] = {"libvips", "fun_image_vips", "libjpeg", "fun_image_codecs"};
    std::string before = Maps();
    for (const char* library : libraries) EXPECT_FALSE(Mapped(before, library)) << library << "\n" << before;
    EXPECT_EQ(dlopen("libvips.so.42", RTLD_LAZY | RTLD_NOLOAD), nullptr);

    // The same check sees the codecs once a PNG is shown, and libvips only for a GIF.
    ShowOnLabel(Sample(tool.directory(), "png"));
    std::string afterPng = Maps();
    for (const char* library : {"libjpeg", "fun_image_codecs"}) EXPECT_TRUE(Mapped(afterPng, library)) << library;
    for (const char* library : {"libvips", "fun_image_vips"}) EXPECT_FALSE(Mapped(afterPng, library)) << library;
    ShowOnLabel(Sample(tool.directory(), "gif"));
    std::string afterGif = Maps();
    for (const char* library : {"libvips", "fun_image_vips"}) EXPECT_TRUE(Mapped(afterGif, library)) << library;
}

// Runs this program again with one library that cannot be loaded (an empty file found first): the
// pictures that need it fail with an error that says what is missing; without libvips, PNG and JPEG
// still show.
TEST(ImageLoading, WithoutALibraryOnlyThePicturesThatNeedItFail) {
    if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "run by the parent test only";
    for (const char* missing : {"libvips.so.42", "libjpeg.so.62"}) {
        SCOPED_TRACE(missing);
        fs::path dir = fs::temp_directory_path() / ("no-library-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / missing).close();
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string command = "env " + std::string(kChildVariable) + "=" + missing + " LD_LIBRARY_PATH='" +
                              dir.string() + "' '" + self + "' --gtest_filter=ImageLoading.Child* >'" +
                              (dir / "log").string() + "' 2>&1";
        int status = std::system(command.c_str());
        std::ifstream log(dir / "log");
        std::stringstream text;
        text << log.rdbuf();
        EXPECT_EQ(status, 0) << text.str();
        EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
        fs::remove_all(dir);
    }
}

TEST(ImageLoading, ChildWithoutALibrary) {
    const char* missing = std::getenv(kChildVariable);
    if (missing == nullptr) GTEST_SKIP() << "run as a child of the test above";
    testsupport::ResetToolkitState();
    testsupport::FakeToolDirectory tool;
    BuildFirmwareForm(tool);
    const bool withoutVips = std::string(missing) == "libvips.so.42";
    const std::string needsIt = Sample(tool.directory(), withoutVips ? "gif" : "png");
    const std::string other = Sample(tool.directory(), withoutVips ? "png" : "gif");
    try {
        ShowOnLabel(needsIt);
        ADD_FAILURE() << "SetImage worked without " << missing;
    } catch (const Fun::Error& e) {
        std::string message = e.what();
        EXPECT_NE(message.find(withoutVips ? "fun_image_vips.so" : "fun_image_codecs.so"), std::string::npos)
            << message;
        EXPECT_NE(message.find(withoutVips ? "libvips" : "libjpeg"), std::string::npos) << message;
    }
    EXPECT_EQ(Fun::GetImage("Brenlow", "Label_9"), "");
    EXPECT_EQ(tk::Call({".picture", "cget", "-image"}).str(), "");
    if (withoutVips) {
        // PNG and JPEG need no libvips.
        ShowOnLabel(other);
        EXPECT_EQ(Fun::GetImage("Brenlow", "Label_9"), other);
    }
}

}  // namespace
