// One side of the image benchmark against Pillow (bench/image_vs_pillow): SetImage in a fresh
// process, as a form meets it. The program does not link libvips: the first SetImage loads the
// image component and starts libvips, as in every form.
//
//   image_first_bench <repetitions> <pixels out> <image file> [<image file> ...]   (needs an X display)
//
// Places a 300x74 button, then times the first SetImage (of the first file) and `repetitions` more
// (of the other files in turn, or of the first again when there is only one); prints
// "first <ms> later <median ms> first-cpu <ms> later-cpu <median ms>" (wall-clock time, and the
// processor time of all the process's threads, which a busy machine disturbs less) and writes the
// shown picture's RGBA bytes to <pixels out>.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fun/fun.h"
#include "fun/tk/interp.h"

// Last: it brings X11's headers, whose macros clash with names of ours.
#include "bench/photo_pixels.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessorMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: image_first_bench <repetitions> <pixels out> <image file>...\n");
        return 2;
    }
    const int repetitions = std::max(0, std::atoi(argv[1]));
    const std::string pixelsOut = argv[2];
    const std::vector<std::string> files(argv + 3, argv + argc);
    try {
        tk::Interp interp(argv[0]);
        tk::Call({"button", ".b"});
        tk::Call({"place", ".b", "-x", 0, "-y", 0, "-width", 300, "-height", 74});
        tk::EvalLiteral("update idletasks");
        Fun::Register("Bench", "UIClass", Fun::FormRef{nullptr, "Bench"});
        Fun::Register("Bench", "Button_1", Fun::Widget(".b"));

        auto start = Clock::now();
        double cpu = ProcessorMilliseconds();
        Fun::SetImage("Bench", "Button_1", files[0]);
        const double first = Milliseconds(Clock::now() - start);
        const double firstCpu = ProcessorMilliseconds() - cpu;
        std::vector<double> later, laterCpu;
        for (int i = 0; i < repetitions; ++i) {
            start = Clock::now();
            cpu = ProcessorMilliseconds();
            Fun::SetImage("Bench", "Button_1", files.size() == 1 ? files[0] : files[1 + i % (files.size() - 1)]);
            later.push_back(Milliseconds(Clock::now() - start));
            laterCpu.push_back(ProcessorMilliseconds() - cpu);
        }
        std::vector<unsigned char> shown = PhotoPixels(Fun::ToText(Fun::GetUserData("Bench", "Button_1", "image")));
        std::ofstream(pixelsOut, std::ios::binary)
            .write(reinterpret_cast<const char*>(shown.data()), static_cast<std::streamsize>(shown.size()));
        std::printf("first %.2f later %.2f first-cpu %.2f later-cpu %.2f\n", first, Median(later), firstCpu,
                    Median(laterCpu));
        return 0;
    } catch (const Fun::Failure& e) {
        std::fprintf(stderr, "image_first_bench: %s\n", e.what());
        return 1;
    }
}
