// The gallery's content section as a user meets it: pictures at their controls' sizes, the
// selections, and a real click on the button collecting the current input into the summary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "examples/gallery/Gallery.h"
#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

namespace {

// Builds the gallery form on the root window and checks it in two passes: first what it shows
// right after construction, then what a real click on its button changes. Elements are reached by
// name through the registry, with this helper turning a name into the widget path that Tk commands
// take. The summary in Label_108 carries the result in both passes, so its first text is kept to
// tell when the click has taken effect.
std::string Widget(const char* element) { return Fun::ToText(Fun::GetElement(gallery::kFormName, element)); }

TEST(GalleryContent, ShowsPicturesSelectionsAndCollectsInputOnAClick) {
    testsupport::ResetToolkitState();
    // The sample picture lies beside the test program, as beside the gallery.
    gallery::SetProgramDirectory(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    Gallery form(tk::Obj("."));
    const char* ui = gallery::kFormName;

    for (const char* element : {"Label_101", "Button_102"}) {
        tk::Obj photo = tk::Call({Widget(element), "cget", "-image"});
        EXPECT_EQ(tk::Call({"image", "width", photo}).toInt(), tk::Call({"winfo", "width", Widget(element)}).toInt());
        EXPECT_EQ(tk::Call({"image", "height", photo}).toInt(),
                  tk::Call({"winfo", "height", Widget(element)}).toInt());
        // Equal sizes alone could be met by a widget not laid out yet, whose width Tk gives as 1,
        // and an equally tiny picture.
        EXPECT_GT(tk::Call({"image", "width", photo}).toInt(), 100) << element;
        EXPECT_NE(Fun::GetImage(ui, element).find("sample.png"), std::string::npos);
    }
    EXPECT_EQ(Fun::GetSelectIndex(ui, "ComboBox_103"), 1);
    // Tk counts rows from 0, so "0 2" means the first and third rows are selected.
    EXPECT_EQ(tk::Call({Widget("ListBox_104"), "curselection"}).str(), "0 2");
    std::string summary = Fun::ToText(Fun::GetText(ui, "Label_108"));
    // The summary shows a line break as a backslash and an n; the last one is the newline a Tk
    // text widget keeps at its end.
    EXPECT_NE(summary.find("Text_105 = \"Two lines\\nof notes\\n\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("Entry_106 = \"Ada [the first] {programmer}\""), std::string::npos) << summary;

    // New input, then a real click on the button.
    Fun::SetText(ui, "Entry_107", "grace@example.org");
    Fun::SetText(ui, "Text_105", "changed");
    tk::Call({"wm", "deiconify", "."});
    std::vector<std::thread> workers;
    // A widget is viewable once it and its ancestors are mapped, which needs events served; this
    // gives up after 100 rounds of 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && !tk::Call({"winfo", "viewable", Widget("Button_102")}).toBool(); ++i) {
        tk::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tk::Update();
    testsupport::ClickWidget(Widget("Button_102"), workers);
    // Events must be served here for the click to reach the button, so the threads are joined only
    // after the summary changes or 200 rounds pass.
    for (int i = 0; i < 200 && Fun::ToText(Fun::GetText(ui, "Label_108")) == summary; ++i) {
        tk::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& worker : workers) worker.join();
    summary = Fun::ToText(Fun::GetText(ui, "Label_108"));
    EXPECT_NE(summary.find("Entry_107 = \"grace@example.org\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("Text_105 = \"changed\\n\""), std::string::npos) << summary;
    tk::Call({"wm", "withdraw", "."});
}

}  // namespace
