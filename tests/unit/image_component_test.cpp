// The image component without a display: its decoders (libjpeg-turbo and libpng, libvips for the
// other formats), each in its module, and the Lanczos3 resampler, measured against libvips.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// After stdio: jpeglib.h uses FILE and size_t without including their headers.
#include <cstdio>
#include <jpeglib.h>

#include "fun/fun.h"
#include "runtime/image/image.h"
#include "runtime/image/lanczos.h"
#include "tests/support/photo_fixture.h"

namespace fs = std::filesystem;

namespace {

class ImageComponent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("image-component-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        photo = (dir / "photo.jpg").string();
        testsupport::WritePhotoLike(photo, 1600, 1200);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static inline fs::path dir;
    static inline std::string photo;
};

TEST_F(ImageComponent, GivesExactlyTheAskedSize) {
    for (auto [width, height] : {std::pair{300, 74}, std::pair{74, 300}, std::pair{1, 1}, std::pair{1601, 1199}}) {
        image::Picture picture = image::LoadScaled(photo, width, height);
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        ASSERT_EQ(picture.rgba.size(), static_cast<size_t>(width) * height * 4);
        for (size_t i = 3; i < picture.rgba.size(); i += 4) ASSERT_EQ(picture.rgba[i], 255) << width;
    }
}

TEST_F(ImageComponent, ErrorsNameTheFile) {
    std::string broken = (dir / "broken [1].jpg").string();
    std::ofstream(broken) << "\xff\xd8 not really";
    for (const std::string& path : {broken, (dir / "missing.png").string(), dir.string()}) {
        try {
            image::LoadScaled(path, 10, 10);
            ADD_FAILURE() << "no error for " << path;
        } catch (const Fun::Error& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + path + "\""), std::string::npos) << e.what();
        }
    }
}

// --- hostile files --------------------------------------------------------------------------------

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
    return BigEndian(static_cast<std::uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// A valid PNG of a few dozen bytes whose header claims width x height RGBA pixels: its one IDAT holds
// 64 zero bytes, stored (uncompressed) in a zlib stream.
std::string PngClaiming(std::uint32_t width, std::uint32_t height) {
    const std::string raw(64, '\0');
    std::string zlib = "\x78\x01\x01";
    zlib += static_cast<char>(raw.size()) + std::string(1, '\0') + static_cast<char>(~raw.size()) + std::string(1, '\xFF');
    zlib += raw;
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
    zlib += BigEndian((b << 16) | a);
    return std::string("\x89PNG\r\n\x1A\n", 8) +
           PngChunk("IHDR", BigEndian(width) + BigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5)) +
           PngChunk("IDAT", zlib) + PngChunk("IEND", "");
}

// A grey JPEG of width x height written by libjpeg as a progressive one: with the scans `script`
// gives, or libjpeg's own progression when it is empty.
std::string ProgressiveJpeg(int width, int height, const std::vector<jpeg_scan_info>& script) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_simple_progression(&info);
    if (!script.empty()) {
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width));
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = static_cast<unsigned char>((x * 7 + info.next_scanline * 3) & 0xFF);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// A progression of many valid scans: the DC, then each AC coefficient alone, refined bit by bit.
std::vector<jpeg_scan_info> ManyScans() {
    std::vector<jpeg_scan_info> script{{1, {0}, 0, 0, 0, 0}};
    for (int k = 1; k < 64; ++k) {
        script.push_back({1, {0}, k, k, 0, 4});
        for (int bit = 4; bit > 0; --bit) script.push_back({1, {0}, k, k, bit, bit - 1});
    }
    return script;
}

// Runs the image component on `path` in a program of its own (image_scale), with its data limited
// to 128 MiB (not in the AddressSanitizer build) and killed after 30 s, and gives its exit code and
// what it printed.
std::pair<int, std::string> ScaleInAChild(const std::string& path, const fs::path& dir) {
    const std::string log = (dir / "scale.log").string();
    pid_t pid = fork();
    if (pid == 0) {
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer's shadow memory cannot live under such a limit
        rlimit data{128u << 20, 128u << 20};
        setrlimit(RLIMIT_DATA, &data);
#endif
        alarm(30);
        if (!freopen(log.c_str(), "w", stderr)) _exit(90);
        execl(IMAGE_SCALE, IMAGE_SCALE, path.c_str(), "300", "74", "/dev/null", static_cast<char*>(nullptr));
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Bytes(log)};
}

// Files that users hand a form may be made to hurt: each is refused with an error that names the
// file and the cause, before the picture is decoded where its header gives it away, and within a
// memory limit far below what decoding them would take.
TEST_F(ImageComponent, HostileFilesAreRefusedWithTheirCause) {
    const std::string png = (dir / "good.png").string();
    testsupport::WritePhotoLike(png, 64, 48);
    const std::string pngBytes = Bytes(png);
    std::string badChecksum = pngBytes;
    badChecksum[pngBytes.find("IDAT") + 40] ^= 0x55;
    std::string jpegBomb = Bytes(photo);
    const size_t sof = jpegBomb.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpegBomb.replace(sof + 5, 4, "\xFD\xE8\xFD\xE8");  // 65000 x 65000
    const std::string jpegBytes = Bytes(photo);
    std::string progressiveBomb = ProgressiveJpeg(64, 64, {});
    const size_t sof2 = progressiveBomb.find("\xFF\xC2");
    ASSERT_NE(sof2, std::string::npos);
    progressiveBomb.replace(sof2 + 5, 4, "\x32\xC8\x32\xC8");  // 13000 x 13000, under the pixel limit

    struct Case {
        const char* name;
        std::string bytes;
        const char* cause;
    };
    const Case cases[] = {
        {"bomb.png", PngClaiming(1000000, 1000000), "1000000x1000000 pixels, more than the 178,956,970"},
        {"just-over.png", PngClaiming(20000, 8948), "20000x8948 pixels"},
        // Under the pixel limit, but one row of it would take 600 MB.
        {"one-row.png", PngClaiming(150000000, 1), "Image width exceeds user limit"},
        {"bomb.jpg", jpegBomb, "65000x65000 pixels"},
        {"bomb.svg",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000000" height="1000000"><rect width="9" height="9"/></svg>)",
         "format (Svg) is not one that is shown"},
        {"picture.png",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000000" height="1000000"><rect width="9" height="9"/></svg>)",
         "format (Svg) is not one that is shown"},
        {"document.pdf",
         "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj "
         "3 0 obj<</Type/Page/MediaBox[0 0 100000 100000]/Parent 2 0 R>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n",
         "not a picture in a format that is shown"},
        {"plain.ppm", "P6 2 2 255\n" + std::string(12, '\x80'), "format (Ppm) is not one that is shown"},
        {"truncated.png", pngBytes.substr(0, pngBytes.size() * 6 / 10), "the file ends before its picture does"},
        {"checksum.png", badChecksum, "IDAT"},
        {"truncated.jpg", jpegBytes.substr(0, jpegBytes.size() * 6 / 10), "Premature end"},
        // Each scan goes over the whole picture again: a small file of very many scans would take long.
        {"many-scans.jpg", ProgressiveJpeg(64, 64, ManyScans()), "more than 256 scans"},
        // A progressive JPEG keeps all its coefficients: this header asks for 338 MB of them.
        {"coefficients.jpg", progressiveBomb, "more than the 256 MiB of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        Write(path, c.bytes);
        auto [code, printed] = ScaleInAChild(path, dir);
        EXPECT_EQ(code, 1) << printed;
        EXPECT_NE(printed.find("\"" + path + "\""), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.cause), std::string::npos) << printed;
    }
    // A pipe would wait for a writer, and an endless device never ends: neither is read.
    const std::string pipe = (dir / "pipe.png").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.png");
    for (const auto& [path, cause] : {std::pair{pipe, "named pipe"}, std::pair{(dir / "zero.png").string(), "device"}}) {
        auto [code, printed] = ScaleInAChild(path, dir);
        EXPECT_EQ(code, 1) << printed;
        EXPECT_NE(printed.find(cause), std::string::npos) << printed;
    }
    // The same limits let a real picture through.
    const std::string progressive = (dir / "progressive.jpg").string();
    Write(progressive, ProgressiveJpeg(640, 480, {}));
    for (const std::string& path : {png, photo, progressive}) EXPECT_EQ(ScaleInAChild(path, dir).first, 0) << path;
}

// Every kind of file a form may be handed is shown as its pixels say, whichever decoder reads it
// (JPEG and PNG their own libraries, the rest libvips): each is compared with libvips's decoding of
// the whole file, stretched by the same resampler.
TEST_F(ImageComponent, EveryKindOfFileShowsItsPixels) {
    struct Kind {
        const char* target;  // the file, and libvips's save options in brackets
        bool alpha;
        const char* space;
    };
    const Kind kinds[] = {
        {"grey.jpg", false, "b-w"},
        {"progressive.jpg[interlace]", false, "srgb"},
        {"cmyk.jpg", false, "cmyk"},
        {"palette.png[palette]", true, "srgb"},
        {"deep.png", true, "rgb16"},
        {"grey-alpha.png", true, "b-w"},
        {"grey16.png", false, "grey16"},
        {"two-bit.png[bitdepth=2]", false, "b-w"},
        {"interlaced.png[interlace]", true, "srgb"},
        {"picture.gif", false, "srgb"},
        {"picture.webp[lossless]", true, "srgb"},
        {"picture.tif", true, "srgb"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.target);
        std::string target = (dir / kind.target).string();
        testsupport::WritePhotoLikeAs(target, 64, 48, kind.alpha, kind.space);
        const std::string path = target.substr(0, target.find('['));
        int width = 0, height = 0;
        std::vector<unsigned char> full;
        ASSERT_TRUE(testsupport::DecodeRgba(path, width, height, full));
        ASSERT_EQ(width, 64);
        // 40x30: no JPEG is decoded smaller for it, so both sides start from the same pixels.
        image::Picture shown = image::LoadScaled(path, 40, 30);
        std::vector<unsigned char> expected = image::ResizeLanczos3(full.data(), 64, 48, 40, 30);
        // Colours as they show over black (those of transparent pixels are nobody's), and alpha.
        auto overBlack = [](std::vector<unsigned char> rgba) {
            for (size_t i = 0; i < rgba.size(); i += 4) {
                for (size_t c = 0; c < 3; ++c) rgba[i + c] = static_cast<unsigned char>(rgba[i + c] * rgba[i + 3] / 255);
            }
            return rgba;
        };
        EXPECT_GE(testsupport::Psnr(overBlack(shown.rgba), overBlack(expected)), 40.0);
        // At its own size, the picture as it is.
        EXPECT_GE(testsupport::Psnr(overBlack(image::LoadScaled(path, 64, 48).rgba), overBlack(full)), 40.0);
        int alphaError = 0;
        for (size_t i = 3; i < expected.size(); i += 4) alphaError = std::max(alphaError, std::abs(shown.rgba[i] - expected[i]));
        EXPECT_LE(alphaError, 1);
    }
}

// A picture made before is given again only for the same bytes at the same size: a file changed in
// place, even one whose size and times are put back as they were, is decoded afresh.
TEST_F(ImageComponent, AChangedFileIsNeverShownFromBefore) {
    const std::string path = (dir / "changing.png").string();
    const std::string red = (dir / "red.png").string(), blue = (dir / "blue.png").string();
    // Two colours whose files have the same length.
    testsupport::WriteFlat(red, 16, 16, 30, 20, 10);
    testsupport::WriteFlat(blue, 16, 16, 10, 20, 30);
    ASSERT_EQ(Bytes(red).size(), Bytes(blue).size());
    auto pixel = [&](int width, int height) {
        image::Picture picture = image::LoadScaled(path, width, height);
        return std::vector<int>{picture.rgba[0], picture.rgba[1], picture.rgba[2]};
    };
    fs::copy_file(red, path);
    EXPECT_EQ(pixel(8, 8), (std::vector<int>{30, 20, 10}));
    EXPECT_EQ(pixel(8, 8), (std::vector<int>{30, 20, 10}));
    EXPECT_EQ(pixel(4, 4), (std::vector<int>{30, 20, 10}));
    const auto times = fs::last_write_time(path);
    Write(path, Bytes(blue));
    fs::last_write_time(path, times);
    EXPECT_EQ(pixel(8, 8), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(pixel(4, 4), (std::vector<int>{10, 20, 30}));
    fs::remove(path);
    EXPECT_THROW(image::LoadScaled(path, 8, 8), Fun::Error);
}

// The Windows side decodes at full size and scales with our resampler; the Linux side decodes a JPEG
// at a reduced size first. Both must show the same picture.
TEST_F(ImageComponent, OurLanczos3MatchesLibvipsOnAPhoto) {
    int width = 0, height = 0;
    std::vector<unsigned char> full;
    ASSERT_TRUE(testsupport::DecodeRgba(photo, width, height, full));
    ASSERT_EQ(width, 1600);
    for (auto [w, h] : {std::pair{300, 74}, std::pair{97, 203}, std::pair{800, 600}, std::pair{2000, 1500}}) {
        std::vector<unsigned char> ours = image::ResizeLanczos3(full.data(), width, height, w, h);
        image::Picture theirs = image::LoadScaled(photo, w, h);
        double psnr = testsupport::Psnr(ours, theirs.rgba);
        RecordProperty("psnr_" + std::to_string(w) + "x" + std::to_string(h), std::to_string(psnr));
        EXPECT_GE(psnr, 40.0) << w << "x" << h;
    }
}

TEST(Lanczos3, KeepsFlatColourAndSizeAndLendsNoColourFromTransparency) {
    // A flat colour stays exactly that colour at any size.
    std::vector<unsigned char> flat(13 * 7 * 4);
    for (size_t i = 0; i < flat.size(); i += 4) flat[i] = 10, flat[i + 1] = 200, flat[i + 2] = 77, flat[i + 3] = 255;
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{40, 29}}) {
        std::vector<unsigned char> out = image::ResizeLanczos3(flat.data(), 13, 7, w, h);
        ASSERT_EQ(out.size(), static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < out.size(); i += 4) {
            ASSERT_EQ(out[i], 10);
            ASSERT_EQ(out[i + 1], 200);
            ASSERT_EQ(out[i + 2], 77);
            ASSERT_EQ(out[i + 3], 255);
        }
    }
    // Transparent red beside opaque blue: wherever the result has any opacity, it is pure blue.
    std::vector<unsigned char> half(16 * 4 * 4);
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 4; ++y) {
            unsigned char* p = &half[static_cast<size_t>(y * 16 + x) * 4];
            if (x < 8) p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
            else p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    }
    std::vector<unsigned char> out = image::ResizeLanczos3(half.data(), 16, 4, 5, 2);
    for (size_t i = 0; i < out.size(); i += 4) {
        if (out[i + 3] == 0) continue;
        EXPECT_EQ(out[i], 0) << i;
        EXPECT_EQ(out[i + 2], 255) << i;
    }
    EXPECT_LT(out[3], 16);           // the left edge stays (nearly) transparent
    EXPECT_GT(out[4 * 4 + 3], 240);  // the right edge stays (nearly) opaque
}

}  // namespace
