/*
 * Keeps a status line moving from two sides: a ticker thread redraws it about every 250 ms, so the
 * clock runs while the tool is silent, and update() redraws it at once on the caller's thread.
 * Both go through draw(), which gets the text from ProgressText; mutex_ guards the state they
 * share. Without a terminal columns_ is 0, no thread starts, and update() and the destructor
 * return early.
 */
#include "cli/terminal_progress.h"

#include <cstdio>

#include "platform/console.h"

namespace cli {

namespace {
constexpr auto kTick = std::chrono::milliseconds(250);

size_t Letters(const std::string& text) {
    size_t count = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long, counts as one.
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}
}  // namespace

std::string ProgressText(const std::string& what, std::chrono::milliseconds elapsed, const app::FlashProgress& progress,
                         int columns) {
    const long seconds = static_cast<long>(elapsed.count() / 1000);
    char clock[32];
    std::snprintf(clock, sizeof clock, " %ld:%02ld", seconds / 60, seconds % 60);
    std::string text = what + clock;
    if (progress.percent) text += "  " + std::to_string(*progress.percent) + "%";
    const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;  // the last column wraps some terminals
    // Demands space for two blanks and at least two letters, which also keeps the unsigned
    // subtraction from wrapping. With 80 columns and 30 letters, 47 remain.
    if (!progress.line.empty() && Letters(text) + 3 < room) {
        text += "  " + app::PlainLine(progress.line, room - Letters(text) - 2);
    }
    return Letters(text) > room ? app::PlainLine(text, room) : text;
}

TerminalProgress::TerminalProgress(std::string what) : what_(std::move(what)) {
    columns_ = platform::StandardErrorTerminalColumns();
    if (columns_ == 0) return;
    start_ = std::chrono::steady_clock::now();
    ticker_ = std::thread([this] {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!done_) {
            draw();
            wake_.wait_for(hold, kTick);
        }
    });
}

TerminalProgress::~TerminalProgress() {
    if (!ticker_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Set under the lock, so the ticker can neither miss it just before waiting nor draw again
        // once the line is cleared.
        done_ = true;
        // Clear the line, so that what follows starts on a clean one.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
        std::fflush(stderr);
    }
    wake_.notify_all();
    ticker_.join();
}

void TerminalProgress::update(const app::FlashProgress& progress) {
    if (columns_ == 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    latest_ = progress;
    draw();
}

void TerminalProgress::draw() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    std::string text = ProgressText(what_, elapsed, latest_, columns_);
    const size_t letters = Letters(text);
    // Written over the previous line, padded where it was longer.
    if (letters < drawn_) text.append(drawn_ - letters, ' ');
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    drawn_ = letters;
}

}  // namespace cli
