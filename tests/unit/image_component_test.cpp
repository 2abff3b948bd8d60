// The image component without a display: libvips through its module, and the Lanczos3 resampler of
// the Windows side measured against it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/Fun.h"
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

TEST_F(ImageComponent, LibvipsGivesExactlyTheAskedSize) {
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

// The Windows side decodes at full size and scales with our resampler; libvips decodes JPEG at a
// reduced size and scales the rest. Both must show the same picture.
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
