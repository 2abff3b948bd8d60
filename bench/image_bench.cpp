// Images: SetImage of a 4000x3000 photo-like JPEG onto a 300x74 button (decode, RGBA, Lanczos3,
// photo image) against Magick++ decoding the same file and resizing it with its Lanczos filter, in the
// same process, alternately; medians are reported, with the PSNR between the two pictures. Each
// SetImage is given a copy of the photo of its own (they differ by a comment), so that it decodes
// rather than giving the picture it made from the same bytes before.
//
//   image_bench [repetitions]      (needs an X display)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fun/fun.h"
#include "tests/support/photo_fixture.h"
#include "fun/tk/interp.h"

// Last: both bring X11's headers, whose macros (Bool, String) clash with names of our headers.
#include <Magick++.h>
#include "bench/photo_pixels.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<unsigned char> MagickLanczos(const std::string& path, int width, int height) {
    Magick::Image image(path);
    image.filterType(Magick::LanczosFilter);
    Magick::Geometry size(static_cast<size_t>(width), static_cast<size_t>(height));
    size.aspect(true);  // exactly this size, as SetImage stretches
    image.resize(size);
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    image.write(0, 0, static_cast<size_t>(width), static_cast<size_t>(height), "RGBA", Magick::CharPixel,
                rgba.data());
    return rgba;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("image-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string photo = (dir / "photo.jpg").string();
    testsupport::WritePhotoLike(photo, 4000, 3000);
    Magick::InitializeMagick(argv[0]);

    tk::Interp interp(argv[0]);
    tk::Call({"button", ".b"});
    tk::Call({"place", ".b", "-x", 0, "-y", 0, "-width", 300, "-height", 74});
    tk::EvalLiteral("update idletasks");
    Fun::Register("Bench", "UIClass", Fun::FormRef{nullptr, "Bench"});
    Fun::Register("Bench", "Button_1", Fun::Widget(".b"));

    // Copies that differ by a JPEG comment right after the start-of-image marker.
    std::string bytes;
    {
        std::ifstream in(photo, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        bytes = all.str();
    }
    std::vector<std::string> copies;
    for (int i = 0; i < repetitions; ++i) {
        const std::string text = "copy " + std::to_string(i);
        std::string comment = "\xFF\xFE";
        comment += static_cast<char>((text.size() + 2) >> 8);
        comment += static_cast<char>((text.size() + 2) & 0xFF);
        copies.push_back((dir / ("copy" + std::to_string(i) + ".jpg")).string());
        std::ofstream(copies.back(), std::ios::binary) << bytes.substr(0, 2) + comment + text + bytes.substr(2);
    }

    auto start = Clock::now();
    Fun::SetImage("Bench", "Button_1", photo);  // opens the image component and starts libvips
    double first = Milliseconds(Clock::now() - start);

    std::vector<double> ours, theirs;
    std::vector<unsigned char> magick;
    for (int i = 0; i < repetitions; ++i) {
        start = Clock::now();
        Fun::SetImage("Bench", "Button_1", copies[static_cast<size_t>(i)]);
        ours.push_back(Milliseconds(Clock::now() - start));
        start = Clock::now();
        magick = MagickLanczos(photo, 300, 74);
        theirs.push_back(Milliseconds(Clock::now() - start));
    }
    std::vector<unsigned char> shown = PhotoPixels(Fun::ToText(Fun::GetUserData("Bench", "Button_1", "image")));
    double psnr = testsupport::Psnr(shown, magick);
    double oursMedian = Median(ours), theirsMedian = Median(theirs);
    std::printf("image: 4000x3000 JPEG onto a 300x74 button, %d repetitions\n", repetitions);
    std::printf("  SetImage (libvips, shrink-on-load + Lanczos3, photo)  median %7.1f ms (first call %.1f ms)\n",
                oursMedian, first);
    std::printf("  Magick++ decode + Lanczos resize                     median %7.1f ms\n", theirsMedian);
    std::printf("  SetImage is %.1fx faster; PSNR between the pictures %.1f dB\n", theirsMedian / oursMedian, psnr);
    fs::remove_all(dir);
    return 0;
}
