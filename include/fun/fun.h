/// @file
/// Fun: the form runtime. Every form built the designer's way uses these helpers: a process-wide
/// registry of its elements by name, text access chosen by words in element names, message boxes
/// and window centring, control placement and rounded shapes, and a controller that moves and
/// resizes a borderless window with the mouse. Pixel geometry is given in the pixels of a 96-dpi
/// display and follows the display's scale (fun/display_scale.h).
///
/// All functions run on the toolkit's thread. A lookup that finds nothing is no error (a setter does
/// nothing, a getter gives no value or ""); errors of the toolkit (tk::Error), of the file system
/// (Fun::FileError) and the runtime's own (Fun::Error: conversions, style files, images) reach the
/// caller, and all of them are Fun::Failure (fun/failure.h): one catch serves for every one.
///
/// This header is the umbrella: each concern has a header of its own.
#pragma once

#include "fun/failure.h"
#include "fun/value.h"
#include "fun/registry.h"
#include "fun/dialogs.h"
#include "fun/file_path.h"
#include "fun/style_file.h"
#include "fun/resource_list.h"
#include "fun/files.h"
#include "fun/placement.h"
#include "fun/display_scale.h"
#include "fun/window_draggable.h"
#include "fun/content.h"
