// A small Windows test program for the Wine scenario of the style files and file helpers: walks a
// folder, reads every style file found in it, writes and reads back a text, tries to write a file
// marked read-only, and writes what it saw as a UTF-8 report (one fact per line, fields separated by
// tabs).
//
//   style_probe <folder> <report>
#include <windows.h>

#include <exception>
#include <string>

#include "fun/fun.h"
#include "fun/tk/interp.h"

namespace {

std::string Visible(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                     static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(length > 0 ? length : 0));
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string folder = argv[1];
    const std::string reportPath = argv[2];
    std::string report;
    try {
        tk::Interp interp(argv[0]);
        tk::Call({"wm", "withdraw", "."});
        for (const std::string& path : Fun::WalkAllResFiles(folder)) report += "walk\t" + path + "\n";
        for (const std::string& path : Fun::WalkAllResFiles(folder, true, " PNG ")) report += "png\t" + path + "\n";
        for (const std::string& path : Fun::WalkAllResFiles(folder, true, "style")) {
            for (const auto& [style, options] : Fun::ReadStyleFile(path)) {
                for (const auto& [option, value] : options) {
                    std::string shown = value.text;
                    if (value.isFont()) {
                        shown = tk::Call({"font", "configure", value.text, "-family"}).str() + "/" +
                                tk::Call({"font", "configure", value.text, "-size"}).str() + "/" +
                                tk::Call({"font", "configure", value.text, "-weight"}).str();
                    }
                    report += "style\t" + style + "\t" + option + "\t" + shown + "\n";
                }
            }
        }
        const std::string written = folder + "\\written.txt";
        report += "wrote\t" + Fun::ToText(Fun::WriteToFile(written, "eins\nzwei: Grüße\n")) + "\n";
        report += "read\t" + Visible(Fun::ToText(Fun::ReadFromFile(written))) + "\n";
        report += "missing\t" + std::string(Fun::ReadFromFile(folder + "\\nothing.txt").isNone() ? "none" : "?") + "\n";
        // A file marked read-only is not the caller's to write: an error, and the file as it was.
        const std::string readOnly = folder + "\\read-only.txt";
        Fun::WriteToFile(readOnly, "kept");
        SetFileAttributesW(Wide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY);
        try {
            Fun::WriteToFile(readOnly, "replaced");
            report += "read-only\twritten\n";
        } catch (const Fun::Failure& e) {
            report += "read-only\trefused\t" + std::string(e.what()).substr(0, 14) + "\n";
        }
        report += "read-only content\t" + Fun::ToText(Fun::ReadFromFile(readOnly)) + "\n";
    } catch (const std::exception& e) {
        report += "error\t" + std::string(e.what()) + "\n";
    }
    Fun::WriteToFile(reportPath, report);
    return 0;
}
