// libvips is loaded at the first SetImage and never before: the firmware form, which shows no image,
// runs without it, and a machine without it gets a clear error from SetImage alone.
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
#include "runtime/Fun.h"
#include "tests/support/fake_tool.h"
#include "tests/support/gui_env.h"
#include "tk/interp.h"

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
    Brenlow form(tk::Obj("."));
    EXPECT_NE(Fun::ToText(Fun::GetText("Brenlow", "Label_7")).find("56240b31"), std::string::npos);
}

std::string SamplePng(const fs::path& dir) {
    std::string path = (dir / "sample.png").string();
    tk::Obj photo = tk::Call({"image", "create", "photo", "-width", 8, "-height", 8});
    tk::Call({photo, "put", "red", "-to", 0, 0, 8, 8});
    tk::Call({photo, "write", path, "-format", "png"});
    tk::Call({"image", "delete", photo});
    return path;
}

TEST(ImageLoading, TheFirmwareFormNeverLoadsLibvipsAndTheFirstImageDoes) {
    if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "run by the parent test only";
    testsupport::ResetToolkitState();
    testsupport::FakeToolDirectory tool;
    BuildFirmwareForm(tool);
    std::string before = Maps();
    EXPECT_FALSE(Mapped(before, "libvips")) << before;
    EXPECT_FALSE(Mapped(before, "fun_image_vips")) << before;
    EXPECT_EQ(dlopen("libvips.so.42", RTLD_LAZY | RTLD_NOLOAD), nullptr);

    // The same check sees libvips once an image is shown.
    tk::Call({"label", ".picture"});
    Fun::Register("Brenlow", "Label_9", Fun::Widget(".picture"));
    Fun::SetImage("Brenlow", "Label_9", SamplePng(tool.directory()));
    std::string after = Maps();
    EXPECT_TRUE(Mapped(after, "libvips"));
    EXPECT_TRUE(Mapped(after, "fun_image_vips"));
}

// Runs this program again with a libvips that cannot be loaded (an empty file found first).
TEST(ImageLoading, WithoutLibvipsOnlySetImageFailsAndSaysWhy) {
    if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "run by the parent test only";
    fs::path dir = fs::temp_directory_path() / ("no-vips-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "libvips.so.42").close();
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string command = "env " + std::string(kChildVariable) + "=1 LD_LIBRARY_PATH='" + dir.string() + "' '" +
                          self + "' --gtest_filter=ImageLoading.Child* >'" + (dir / "log").string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream log(dir / "log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
    fs::remove_all(dir);
}

TEST(ImageLoading, ChildWithoutLibvips) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run as a child of the test above";
    testsupport::ResetToolkitState();
    testsupport::FakeToolDirectory tool;
    BuildFirmwareForm(tool);
    tk::Call({"label", ".picture"});
    Fun::Register("Brenlow", "Label_9", Fun::Widget(".picture"));
    try {
        Fun::SetImage("Brenlow", "Label_9", SamplePng(tool.directory()));
        ADD_FAILURE() << "SetImage worked without libvips";
    } catch (const Fun::Error& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("libvips"), std::string::npos) << message;
        EXPECT_NE(message.find("fun_image_vips.so"), std::string::npos) << message;
    }
    EXPECT_EQ(Fun::GetImage("Brenlow", "Label_9"), "");
    EXPECT_EQ(tk::Call({".picture", "cget", "-image"}).str(), "");
}

}  // namespace
