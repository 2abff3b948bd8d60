/*
 * Checks labels and similar widgets for text that is cut off, by asking the live toolkit for
 * fonts, options and sizes. Gathering walks the widget tree; each widget found can then be tested,
 * which breaks its text into lines, measures them and compares the block with the room inside.
 * Widgets must already be laid out, since Tk reports a width and height of 1 before that.
 */
#include "tests/support/text_fit.h"

#include <algorithm>
#include <sstream>

#include "fun/tk/interp.h"
#include "tk/options.h"
#include "fun/tk/window_bound.h"

namespace testsupport {

namespace {

long long Pixels(const tk::Obj& widget, const char* option) {
    // The option may hold a distance with a unit, such as 2p, so Tk converts it for this widget's
    // screen.
    return tk::Call({"winfo", "pixels", widget, tk::Call({widget, "cget", option})}).toInt();
}

}  // namespace

std::vector<std::string> ShownLines(const std::string& text, long long wrapLength,
                                    const std::function<long long(const std::string&)>& measure) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A line that fits keeps its spacing; one that is split has its runs of blanks reduced to
        // single spaces.
        if (wrapLength <= 0 || measure(line) <= wrapLength) {
            lines.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string shown;
        for (std::string word; words >> word;) {
            // With one unit per character and a limit of 7, "aa bbb cc" gives "aa bbb" and "cc". A
            // word wider than the limit gets a line to itself, with no empty line before it.
            if (!shown.empty() && measure(shown + " " + word) > wrapLength) {
                lines.push_back(shown);
                shown.clear();
            }
            shown += (shown.empty() ? "" : " ") + word;
        }
        lines.push_back(shown);
    }
    return lines;
}

std::string TextMisfit(const tk::Obj& widget) {
    const std::string text = tk::Call({widget, "cget", "-text"}).str();
    if (text.empty()) return "";
    const tk::Obj font = tk::Call({widget, "cget", "-font"});
    auto measure = [&](const std::string& line) {
        return tk::Call({"font", "measure", font, "-displayof", widget, line}).toInt();
    };
    // A frame's title never wraps.
    const long long wrapLength = tk::HasOption(widget, "-wraplength") ? Pixels(widget, "-wraplength") : 0;
    long long widest = 0, lines = 0;
    for (const std::string& line : ShownLines(text, wrapLength, measure)) {
        widest = std::max(widest, measure(line));
        ++lines;
    }
    const long long lineSpace =
        tk::Call({"font", "metrics", font, "-displayof", widget, "-linespace"}).toInt();
    // Taken off both sides: border 2 and ring 1 leave 94 of a width of 100.
    const long long frame = Pixels(widget, "-borderwidth") + Pixels(widget, "-highlightthickness");
    const long long innerWidth = tk::Call({"winfo", "width", widget}).toInt() - 2 * frame;
    const long long innerHeight = tk::Call({"winfo", "height", widget}).toInt() - 2 * frame;
    if (widest <= innerWidth && lines * lineSpace <= innerHeight) return "";
    std::ostringstream why;
    why << widget.str() << " \"" << text << "\": " << widest << " x " << lines * lineSpace << " in "
        << innerWidth << " x " << innerHeight;
    return why.str();
}

void CollectTextWidgets(const tk::Obj& parent, std::vector<tk::Obj>& out) {
    const tk::Obj children = tk::Call({"winfo", "children", parent});
    Tcl_Obj** items = nullptr;
    int count = 0;
    Tcl_ListObjGetElements(nullptr, children.get(), &count, &items);
    for (int i = 0; i < count; ++i) {
        // The elements belong to the list, so `children` must outlive this loop.
        const tk::Obj child = tk::Obj::Borrow(items[i]);
        const std::string kind = tk::ClassOf(child);
        if (kind == "Label" || kind == "Button" || kind == "Labelframe" || kind == "Checkbutton")
            out.push_back(child);
        if (kind != "Toplevel") CollectTextWidgets(child, out);
    }
}

}  // namespace testsupport
