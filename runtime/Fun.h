// Fun: the form runtime. Every form built the designer's way uses these helpers: a process-wide
// registry of its elements by name, text access chosen by words in element names, message boxes
// and window centring, control placement and rounded shapes, and a controller that moves and
// resizes a borderless window with the mouse. Pixel geometry is given in the pixels of a 96-dpi
// display and follows the display's scale (runtime/display_scale.h).
//
// All functions run on the toolkit's thread. A lookup that finds nothing is no error (a setter does
// nothing, a getter gives no value or ""); errors of the toolkit (tk::Error), of the file system
// (Fun::FileError) and the runtime's own (Fun::Error: conversions, style files, images) reach the
// caller, and all of them are Fun::Failure (runtime/failure.h): one catch serves for every one.
//
// This header is the umbrella: each concern has a header of its own.
#pragma once

#include "runtime/failure.h"
#include "runtime/value.h"
#include "runtime/registry.h"
#include "runtime/dialogs.h"
#include "runtime/file_path.h"
#include "runtime/style_file.h"
#include "runtime/resource_list.h"
#include "runtime/files.h"
#include "runtime/placement.h"
#include "runtime/display_scale.h"
#include "runtime/window_draggable.h"
#include "runtime/content.h"
