// Placement and shapes: controls placed with a mix of pixels and fractions, a rounded rectangle on a
// canvas, a handler bound with named parameters, and a borderless window with rounded corners that
// the user moves and resizes with the mouse.
#include <string>

#include "Gallery.h"
#include "fun/fun.h"
#include "fun/tk/interp.h"

namespace {

constexpr const char* kShaped = ".shaped";
// Corners of a radius of 10 and strips 8 pixels deep: the corner zones of the strips (8 x 8 pixels
// at each corner) keep a good part inside the rounded outline, where the pointer can reach them.
constexpr int kCorner = 20;
constexpr int kBorder = 8;

// Redraws the shaped window's rounded rectangle to the canvas's size: the handler of the window's
// <Configure>, bound with its colours as named parameters. (The window's own corners are cut again
// at each new size by the runtime.)
Fun::Value Reshape(const Fun::Event& event, const Fun::Params& params) {
    if (event.widget.str() != kShaped) return {};  // a child's <Configure> reaches the toplevel's binding too
    const tk::Obj canvas(std::string(kShaped) + ".canvas1");
    tk::Call({canvas, "delete", "card"});
    // The event gives the screen's pixels; the rectangle takes the form's.
    const double width = static_cast<double>(Fun::FormPixels(canvas, event.width));
    const double height = static_cast<double>(Fun::FormPixels(canvas, event.height));
    Fun::Value card = Fun::SetRootRoundRectangle(
        canvas, 12, 44, width - 12, height - 12, 18,
        {{"fill", params.at("card")}, {"outline", params.at("line")}, {"width", 2}, {"tags", "card"}});
    tk::Call({canvas, "lower", Fun::ToObj(card)});
    return {};
}

void OpenShapedWindow() {
    if (tk::Call({"winfo", "exists", kShaped}).toBool()) {
        tk::Call({"raise", kShaped});
        return;
    }
    const std::string uiName = gallery::kFormName;
    tk::Obj window(kShaped);
    tk::Call({"toplevel", window, "-background", "#1d2b3a"});
    tk::Call({"wm", "title", window, "Fun gallery: shaped window"});
    tk::Call({"wm", "overrideredirect", window, 1});
    // Over the lower right of the gallery window.
    const long long x = tk::Call({"winfo", "rootx", "."}).toInt() + Fun::ScreenPixels(window, 440);
    const long long y = tk::Call({"winfo", "rooty", "."}).toInt() + Fun::ScreenPixels(window, 330);
    tk::Call({"wm", "geometry", window,
              Fun::GeometryString(static_cast<double>(Fun::ScreenPixels(window, 420)),
                                  static_cast<double>(Fun::ScreenPixels(window, 280)), static_cast<double>(x),
                                  static_cast<double>(y))});

    tk::Obj canvas(std::string(kShaped) + ".canvas1");
    tk::Call({"canvas", canvas, "-background", "#1d2b3a", "-highlightthickness", 0});
    Fun::SetControlPlace(canvas, 0, 0, 1.0, 1.0);
    Fun::Register(uiName, "Canvas_1", canvas);

    tk::Obj title(std::string(kShaped) + ".label2");
    tk::Call({"label", title, "-text", "Drag to move, edges and corners to resize", "-background",
              "#1d2b3a", "-foreground", "white", "-anchor", "w"});
    Fun::SetControlPlace(title, 16, 10, 0.8, 24);
    Fun::Register(uiName, "Label_2", title);

    tk::Obj note(std::string(kShaped) + ".label3");
    tk::Call({"label", note, "-text", "x 0.1, y 0.45, w 0.5, h 36", "-background", "#f4e7c5"});
    Fun::SetControlPlace(note, 0.1, 0.45, 0.5, 36);
    Fun::Register(uiName, "Label_3", note);

    tk::Obj close(std::string(kShaped) + ".button4");
    tk::Call({"button", close, "-text", "Close", "-command", tk::Call({"list", "destroy", window})});
    Fun::SetControlPlace(close, 0.7, 0.7, 90, 0.15);
    Fun::Register(uiName, "Button_4", close);

    Fun::BindEvent(window, "<Configure>",
                   Fun::EventFunction_Adaptor(Reshape, {{"card", "#f8f3e6"}, {"line", "#c28b2c"}}));
    Fun::SetRoundedRectangle(window, kCorner, kCorner);
    Fun::WindowDraggable::Attach(window, kBorder, "#c28b2c");
}

}  // namespace

namespace gallery {

void BuildPlacementSection(const tk::Obj& frame, const std::string& /*resourceDir*/) {
    const std::string uiName = kFormName;
    const std::string base = frame.str();

    tk::Obj canvas(base + ".canvas11");
    tk::Call({"canvas", canvas, "-background", "white", "-highlightthickness", 0});
    // Pixels and fractions mixed: 10 pixels in, half the section's width, 60 % of its height.
    Fun::SetControlPlace(canvas, 10, 0.05, 0.5, 0.6);
    Fun::Register(uiName, "Canvas_11", canvas);
    Fun::SetRootRoundRectangle(canvas, 10, 10, 190, 150, 25, {{"fill", "#dbe9f6"}, {"outline", "#2b6cb0"}, {"width", 2}});
    tk::Call({canvas, "create", "text", Fun::ScreenPixels(canvas, 100), Fun::ScreenPixels(canvas, 80),
              "-text", "SetRootRoundRectangle\nradius 25", "-justify", "center"});

    tk::Obj label(base + ".label12");
    tk::Call({"label", label, "-text", "Placed at x 0.55, y 10,\nwidth 0.42, height 60", "-justify", "left",
              "-background", "#f4e7c5"});
    Fun::SetControlPlace(label, 0.55, 10, 0.42, 60);
    Fun::Register(uiName, "Label_12", label);

    tk::Obj rounded(base + ".label13");
    tk::Call({"label", rounded, "-text", "SetRoundedRectangle\n(a label's own window)", "-background", "#2b6cb0",
              "-foreground", "white"});
    Fun::SetControlPlace(rounded, 0.55, 80, 0.42, 70);
    Fun::Register(uiName, "Label_13", rounded);
    // Its corners are cut again whenever its size changes.
    Fun::BindEvent(rounded, "<Configure>",
                   Fun::EventFunction_Adaptor(
                       [](const Fun::Event& event, const Fun::Params& params) {
                           const int ellipse = static_cast<int>(Fun::ToInteger(params.at("ellipse")));
                           Fun::ShowRoundedRectangle(event.widget, ellipse, ellipse);
                           return Fun::Value();
                       },
                       {{"ellipse", 24}}));

    tk::Obj open(base + ".button14");
    tk::Call({"button", open, "-text", "Open a shaped window"});
    Fun::SetControlPlace(open, 10, 0.72, 0.5, 34);
    Fun::Register(uiName, "Button_14", open);

    tk::Obj clicks(base + ".label15");
    tk::Call({"label", clicks, "-text", "", "-anchor", "w"});
    Fun::SetControlPlace(clicks, 0.55, 0.72, 0.42, 34);
    Fun::Register(uiName, "Label_15", clicks);

    // The button's handler takes named parameters; the adaptor gives it the event alone to bind.
    Fun::BindEvent(open, "<ButtonRelease-1>",
                   Fun::EventFunction_Adaptor(
                       [](const Fun::Event& event, const Fun::Params& params) {
                           Fun::SetText(kFormName, Fun::ToText(params.at("status")),
                                        "Clicked at " + std::to_string(event.x_root) + "," +
                                            std::to_string(event.y_root));
                           OpenShapedWindow();
                           return Fun::Value();
                       },
                       {{"status", "Label_15"}}));
}

}  // namespace gallery
