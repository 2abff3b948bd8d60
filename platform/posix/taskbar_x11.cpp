/*
 * Puts an X11 window under the window manager's care, without decorations and without the state
 * that keeps it off the taskbar. ShowInTaskbar finds the frame around the given window and makes
 * every change on that frame, then sends the requests out. With no display or no frame it changes
 * nothing.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

#include "platform/taskbar.h"

namespace platform {

namespace {

// The Motif window-manager hints: only the decorations field is given, and it is empty.
constexpr long kMwmHintsDecorations = 1L << 1;

// Climbs one level at most: a window directly under the root is its own frame, otherwise its
// parent is taken. None means the query failed.
Window FrameOf(Display* display, Window window) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    if (children != nullptr) XFree(children);
    return parent == root ? window : parent;
}

// Takes _NET_WM_STATE_SKIP_TASKBAR out of the window's _NET_WM_STATE list.
void DropSkipTaskbar(Display* display, Window window) {
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 1024 atoms are read. A window without the property
    // gives Success with no data.
    if (XGetWindowProperty(display, window, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr) {
        return;
    }
    std::vector<Atom> kept;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        if (atoms[i] != skip) kept.push_back(atoms[i]);
    }
    const bool changed = format == 32 && kept.size() != count;
    XFree(data);
    if (changed) {
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    }
}

}  // namespace

void ShowInTaskbar(void* openDisplay, NativeWindow nativeWindow) {
    auto* display = static_cast<Display*>(openDisplay);
    if (display == nullptr) return;
    const Window frame = FrameOf(display, static_cast<Window>(nativeWindow));
    if (frame == None) return;
    XSetWindowAttributes attributes{};
    // Window managers leave override-redirect windows alone, so the flag must be off.
    attributes.override_redirect = False;
    XChangeWindowAttributes(display, frame, CWOverrideRedirect, &attributes);
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits; a 32-bit element
    // type would be misread there.
    const long hints[5] = {kMwmHintsDecorations, 0, 0, 0, 0};
    XChangeProperty(display, frame, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                    5);
    DropSkipTaskbar(display, frame);
    // Xlib buffers requests; without the flush they could wait for a later call.
    XFlush(display);
}

std::uint64_t FrameExtendedStyle(NativeWindow) { return 0; }

}  // namespace platform
