/*
 * A window that does nothing: creating it and reporting progress have no effect.
 */
#include "platform/flash_window.h"

namespace platform {

struct FlashWindow::State {};

FlashWindow::FlashWindow(NativeWindow, const std::string&) {}
FlashWindow::~FlashWindow() = default;
void FlashWindow::showProgress(std::optional<int>) {}

}  // namespace platform
