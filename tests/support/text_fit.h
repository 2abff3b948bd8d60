// Whether a widget's text shows whole, read from the toolkit: its lines (its own, and those the
// toolkit makes by wrapping at -wraplength) measured in its font, against the inside of the widget,
// where the toolkit draws it: its size less its border and highlight ring.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fun/tk/obj.h"

namespace testsupport {

// The lines a text shows in: its own, each broken between words where it would pass `wrapLength`
// (0: never), as the toolkit breaks them.
std::vector<std::string> ShownLines(const std::string& text, long long wrapLength,
                                    const std::function<long long(const std::string&)>& measure);

// Why the widget's text does not fit inside it ("<path> \"<text>\": <w> x <h> in <w> x <h>"); ""
// when it fits or the widget shows no text.
std::string TextMisfit(const tk::Obj& widget);

// Every widget under `parent` that shows a text of its own: classic labels, buttons, check buttons
// and frames' titles; other toplevels are not entered.
void CollectTextWidgets(const tk::Obj& parent, std::vector<tk::Obj>& out);

}  // namespace testsupport
