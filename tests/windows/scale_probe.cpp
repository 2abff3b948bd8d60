// The firmware window and the gallery of the Windows build at the display's scale (the system DPI,
// LogPixels under Wine): prints the scale, the window's geometry, the controls' places and every text
// that does not fit its control, for test_wine_scale.py.
//
//   scale_probe.exe window <program folder>   the firmware window; Orvald\ holds a fake tool
//   scale_probe.exe gallery <gallery folder>  the gallery with its resources
#include <cstdio>
#include <string>
#include <vector>

#include "app/Brenlow.h"
#include "app/firmware.h"
#include "app/program.h"
#include "examples/gallery/Gallery.h"
#include "fun/fun.h"
#include "tests/support/text_fit.h"
#include "fun/tk/interp.h"

namespace {

// Flushed line by line, so that what was found before a crash still reaches a reader on a pipe.
void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Call it after an "update": until Tk has laid the window out, "wm geometry" answers 1x1.
void PrintScale() {
    Print("scale " + std::to_string(Fun::DisplayScale()));
    Print("tkscaling " + tk::Call({"tk", "scaling"}).str());
    Print("geometry " + tk::Call({"wm", "geometry", "."}).str());
    Print("screen " + tk::Call({"winfo", "screenwidth", "."}).str() + "x" +
          tk::Call({"winfo", "screenheight", "."}).str());
}

// An empty answer from TextMisfit means the text fits, so a widget that fits prints nothing.
void PrintMisfits(const std::vector<tk::Obj>& widgets) {
    for (const tk::Obj& widget : widgets) {
        const std::string why = testsupport::TextMisfit(widget);
        if (!why.empty()) Print("misfit " + why);
    }
}

int FirmwareWindow(const char* folder) {
    // Going through u8string makes the path read the argument's bytes as UTF-8; a plain char
    // string would be read in the system's code page on Windows.
    app::SetProgramDirectory(
        std::filesystem::path(std::u8string(folder, folder + std::char_traits<char>::length(folder))));
    Brenlow form(tk::Obj("."));
    tk::Call({"update"});
    PrintScale();
    for (const char* element : {"Form_1", "Button_4", "Label_7"}) {
        const tk::Obj widget = Fun::WidgetOf(Fun::GetElement("Brenlow", element), element);
        // "place info" answers option and value pairs, which read as a dict. These are the values
        // the placer was given, not the measured size. A widget not managed by place gives an
        // empty answer, and "dict get" then fails.
        const tk::Obj info = tk::Call({"place", "info", widget});
        std::string line = "place";
        line += ' ';
        line += element;
        for (const char* key : {"-x", "-y", "-width", "-height"}) {
            line += ' ';
            line += tk::Call({"dict", "get", info, key}).str();
        }
        Print(line);
    }
    const tk::Obj button = Fun::WidgetOf(Fun::GetElement("Brenlow", "Button_4"), "Button_4");
    const tk::Obj label = Fun::WidgetOf(Fun::GetElement("Brenlow", "Label_7"), "Label_7");
    int checked = 0;
    for (const char* report :
         {"Firmware Revision : 56230a17\r\n", "Firmware Revision : 56240b31\r\n", "Access denied\r\n"}) {
        const firmware::Decision decision = firmware::Judge(report);
        Fun::SetText("Brenlow", "Button_4", decision.buttonText);
        // A decision without a label text gets this one, so the label never keeps the text of the
        // report before.
        Fun::SetText("Brenlow", "Label_7", decision.labelText.value_or("FW info: unknown"));
        // Lays the widgets out with their new texts before they are measured.
        tk::Call({"update"});
        PrintMisfits({button, label});
        checked += 2;
    }
    // Three reports with two widgets each give "texts 6". The count tells a run without misfits
    // from one that stopped early.
    Print("texts " + std::to_string(checked));
    return 0;
}

int GalleryWindow(const char* folder) {
    gallery::SetProgramDirectory(
        std::filesystem::path(std::u8string(folder, folder + std::char_traits<char>::length(folder))));
    Gallery form(tk::Obj("."));
    tk::Call({"update"});
    PrintScale();
    std::vector<tk::Obj> widgets;
    testsupport::CollectTextWidgets(tk::Obj("."), widgets);
    PrintMisfits(widgets);
    // Here each widget counts once, with the text it has at the start.
    Print("texts " + std::to_string(widgets.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Declared before either form is built, so it outlives them: both forms are locals of the
        // functions called below.
        tk::Interp interp(argv[0]);
        if (argc == 3 && std::string(argv[1]) == "window") return FirmwareWindow(argv[2]);
        if (argc == 3 && std::string(argv[1]) == "gallery") return GalleryWindow(argv[2]);
        Print("usage: scale_probe.exe window|gallery <folder>");
        return 2;
    } catch (const std::exception& e) {
        // Errors go to standard output among the findings, with exit code 1; wrong arguments give
        // 2.
        Print(std::string("error ") + e.what());
        return 1;
    }
}
