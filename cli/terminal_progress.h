// The progress of a tool run on one line of the terminal, rewritten in place: the time since the
// start, the percentage when there is one and the tool's latest line. Shown only when standard
// error is a terminal, and never on standard output.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/flash.h"

namespace cli {

class TerminalProgress {
public:
    // `what`: what runs ("Upgrading the firmware"). Does nothing unless standard error is a terminal.
    explicit TerminalProgress(std::string what);
    // Clears the line.
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Whether the line is shown (standard error is a terminal).
    bool shown() const noexcept { return columns_ != 0; }
    // The tool's latest progress (from any thread).
    void update(const app::FlashProgress& progress);

private:
    void draw();  // with mutex_ held

    std::string what_;
    int columns_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    app::FlashProgress latest_;
    std::chrono::steady_clock::time_point start_;
    size_t drawn_ = 0;  // letters on the line now
    std::thread ticker_;
};

// The text of the progress line for `columns` columns.
std::string ProgressText(const std::string& what, std::chrono::milliseconds elapsed, const app::FlashProgress& progress,
                         int columns);

}  // namespace cli
