// The gallery's style section on a real screen: its style file applied, the walk of its assets with
// the extension filter, and a text saved and reloaded with real clicks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "examples/gallery/Gallery.h"
#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

namespace fs = std::filesystem;

namespace {

// Runs the gallery's style section alone, in a toplevel of its own, against a temporary copy of
// the gallery's resources. Set-up makes the copy, then the widgets, then the registry entry, and
// builds the section last because it needs all three. The tests press its buttons with the mouse
// and read the outcome from the list boxes, the text and the note file. Saving therefore writes
// into the copy, which is deleted after each test.
class GalleryStyle : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        std::string pattern = (fs::temp_directory_path() / "fun-gallery-XXXXXX").string();
        // mkdtemp replaces the X's inside the string itself, so the directory's real name can be
        // taken from it only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        resources_ = pattern;
        fs::copy(GALLERY_RESOURCES, resources_, fs::copy_options::recursive);
        tk::Call({"toplevel", ".g", "-width", 900, "-height", 330});
        tk::Call({"labelframe", ".g.style"});
        tk::Call({"place", ".g.style", "-x", 10, "-y", 10, "-width", 880, "-height", 310});
        // The form's registry entry is emptied first, so that elements an earlier test registered
        // under the same name are not found.
        Fun::G_UIElementArray[gallery::kFormName] = {};
        Fun::Register(gallery::kFormName, "root", tk::Obj(".g"));
        gallery::BuildStyleSection(tk::Obj(".g.style"), resources_);
        tk::Update();
    }
    void TearDown() override {
        // With an error code given, remove_all reports a failure there instead of throwing, so a
        // failed clean-up does not fail the test.
        std::error_code ignored;
        fs::remove_all(resources_, ignored);
    }

    std::vector<std::string> ListBox(const char* path) {
        std::vector<std::string> items;
        long long size = tk::Call({path, "size"}).toInt();
        for (long long i = 0; i < size; ++i) items.push_back(tk::Call({path, "get", i}).str());
        return items;
    }

    // Clicks a button with the real mouse and waits until the click has arrived.
    void Click(const std::string& path) {
        std::vector<std::thread> workers;
        testsupport::ClickWidget(path, workers);
        for (auto& worker : workers) worker.join();
        // The joined threads have only sent the click; these 20 rounds, at least 200 ms, let Tk
        // deliver it and run the button's command.
        for (int i = 0; i < 20; ++i) {
            tk::Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string resources_;
};

TEST_F(GalleryStyle, AppliesItsStyleFileAndWalksItsAssets) {
    EXPECT_EQ(tk::Call({".g", "cget", "-background"}).str(), "#e8eef5");
    EXPECT_EQ(tk::Call({".g.style.walk", "cget", "-foreground"}).str(), "#0b4f8a");
    std::vector<std::string> table = ListBox(".g.style.table");
    // This stops the test on an empty list, where front() would be undefined.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.front(), ".TLabel");

    std::vector<std::string> walked = ListBox(".g.style.walked");
    // Compared as a set, so the order of the walk does not matter; warn.PNG shows that the filter
    // ignores case.
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()),
              (std::set<std::string>{"assets/logo.png", "assets/icons/ok.png", "assets/icons/warn.PNG",
                                     "assets/docs/pictures/diagram.png"}));
    // Switching the filter off changes the list only through the new walk that the click starts.
    Fun::SetTKVariable(gallery::kFormName, "Checkbutton_65", false);
    Click(".g.style.walk");
    walked = ListBox(".g.style.walked");
    EXPECT_EQ(walked.size(), 10u);  // 3 folders and 7 files: everything but the module cache folder
    for (const std::string& path : walked) EXPECT_EQ(path.find("gcm.cache"), std::string::npos);
}

TEST_F(GalleryStyle, SavesAndReloadsItsText) {
    const std::string note = resources_ + "/gallery-note.txt";
    Fun::SetText(gallery::kFormName, "Text_66", "first line\nzweite Zeile: Grüße");
    Click(".g.style.save");
    std::ifstream in(note, std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), "first line\nzweite Zeile: Grüße");

    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // reload is clicked.
    std::ofstream(note, std::ios::binary) << "changed\r\non disk";
    Click(".g.style.reload");
    // The CR LF comes back as a single newline, and the final newline is the text widget's own.
    EXPECT_EQ(Fun::ToText(Fun::GetText(gallery::kFormName, "Text_66")), "changed\non disk\n");
}

}  // namespace
