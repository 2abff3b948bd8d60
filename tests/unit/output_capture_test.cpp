// What a run keeps of a tool's output and the success marker found in all of it, fed in pieces of
// every size the pipe may deliver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/firmware.h"
#include "platform/output_capture.h"

namespace {

struct Fed {
    std::string text;
    bool cut;
    uint64_t total;
    bool found;
};

// Feeds `bytes` in pieces of `step`, giving back the kept-back bytes as a real run does.
Fed FeedInPieces(std::string_view bytes, size_t step, size_t keepAtMost, std::string_view marker, bool decode) {
    platform::OutputCapture capture(decode, keepAtMost, marker);
    std::string pending;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t n = std::min(step, bytes.size() - at);
        pending.append(bytes.substr(at, n));
        at += n;
        size_t back = capture.feed(pending);
        pending.erase(0, pending.size() - back);
    }
    capture.finish(pending);
    return {capture.takeText(), capture.cut(), capture.totalBytes(), capture.markerFound()};
}

TEST(OutputCapture, TheSuccessMarkerIsFoundInEverythingWhateverIsKept) {
    const std::string_view marker = firmware::kUpgradeSucceeded;
    struct Case {
        std::string output;
        bool found;
    };
    const std::string flood(3000, 'y');
    const Case cases[] = {
        {"Writing 100%\r\nUpgrade completed\r\n", true},
        {"Status: Upgrade completed successfully", true},
        {"Upgrade completed", true},
        {"UpgradeUpgrade completed", true},
        {flood + "Upgrade completed\n" + flood, true},  // far past what is kept
        {"upgrade completed", false},
        {"Upgrade Completed", false},
        {"Upgrade complete", false},
        {"Upgrade\ncompleted", false},
        {"", false},
    };
    for (const Case& c : cases) {
        for (size_t step : {1u, 2u, 3u, 7u, 16u, 4096u}) {
            for (size_t keep : {size_t{0}, size_t{5}, platform::kKeptOutputLimit}) {
                Fed fed = FeedInPieces(c.output, step, keep, marker, true);
                EXPECT_EQ(fed.found, c.found) << c.output.substr(0, 40) << " step " << step << " keep " << keep;
                EXPECT_EQ(fed.total, c.output.size());
            }
        }
    }
}

TEST(OutputCapture, KeepsAtMostTheLimitAndSaysSo) {
    const std::string output = "line one\r\nline two\r\n";
    struct Case {
        size_t keep;
        bool decode;
        std::string text;
        bool cut;
    };
    const Case cases[] = {
        {1000, true, "line one\nline two\n", false},
        {output.size(), true, "line one\nline two\n", false},
        {output.size() - 1, true, "line one\nline two\n", true},  // the cut takes the lone CR as a line end
        {9, true, "line one\n", true},
        {0, true, "", true},
        {1000, false, output, false},
        {4, false, "line", true},
    };
    for (const Case& c : cases) {
        for (size_t step : {1u, 3u, 64u}) {
            Fed fed = FeedInPieces(output, step, c.keep, {}, c.decode);
            EXPECT_EQ(fed.text, c.text) << "keep " << c.keep << " step " << step;
            EXPECT_EQ(fed.cut, c.cut) << "keep " << c.keep << " step " << step;
            EXPECT_EQ(fed.total, output.size());
            EXPECT_FALSE(fed.found);
        }
    }
}

}  // namespace
