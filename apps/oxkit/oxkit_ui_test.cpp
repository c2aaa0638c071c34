/*
 * Runs oxkit's ui command in-process through oxkit::runUi, capturing its status and both output
 * streams, and checks the PNGs it renders pixel by pixel and its failures by message. The fixture
 * gives each test a temporary directory, an output path inside it and the sample bundle from the
 * source tree. The first test renders the sample launch screen at its own size, then again at a
 * given size and scale, and reads the file back to check dimensions and colours. The second runs a
 * table of bad inputs, expecting status 1 for failures while running, 2 for usage mistakes, and no
 * output file left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "platform/ui/Image.h"
#include "testing/TempDir.h"

namespace {

using ::testing::HasSubstr;

struct Result {
    int status;
    std::string out, err;
};

// Runs the command with string streams in place of standard output and error, so each call's text
// is kept apart.
Result runUi(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = oxkit::runUi(args, out, err);
    return {status, out.str(), err.str()};
}

// Reads one pixel's four bytes in stored order, assuming rows packed at four bytes a pixel with no
// padding: pixel (5, 5) of a 390-wide image starts at byte (5 × 390 + 5) × 4 = 7820.
std::array<int, 4> pixel(const ox::Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels().data() + (std::size_t{y} * image.pixelWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

class OxkitUi : public ::testing::Test {
protected:
    // out.png lives inside the test's temporary directory, so every test starts without it.
    ox::testing::TempDir dir;
    std::filesystem::path out = dir.path() / "out.png";
    std::string sample = std::string(OX_SOURCE_DIR) + "/examples/WrenfallNotify.bundle";
};

TEST_F(OxkitUi, RendersTheSampleLaunchScreen) {
    Result r = runUi({"render", "LaunchScreen", "--bundle", sample, "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto image = ox::Image::withContentsOfFile(out);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 390u);
    EXPECT_EQ(image->pixelHeight(), 844u);
    EXPECT_EQ(pixel(*image, 5, 5), (std::array{30, 45, 75, 255}));       // background
    // (195, 422) is the middle of the 390 × 844 image.
    EXPECT_EQ(pixel(*image, 195, 422), (std::array{244, 162, 54, 255}));  // logo, centred

    // Another size keeps the logo centred; a file path works without a bundle.
    r = runUi({"render", sample + "/LaunchScreen.storyboard", "--size", "600x400", "--scale", "2", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    image = ox::Image::withContentsOfFile(out);
    ASSERT_TRUE(image);
    // 600 × 400 points at scale 2 gives 1200 × 800 pixels, so (600, 400) is again the centre, and
    // (600, 100) lies above the logo in the background.
    EXPECT_EQ(image->pixelWidth(), 1200u);
    EXPECT_EQ(pixel(*image, 600, 400), (std::array{244, 162, 54, 255}));
    EXPECT_EQ(pixel(*image, 600, 100), (std::array{30, 45, 75, 255}));
}

TEST_F(OxkitUi, FailuresAndUsageMistakes) {
    // Parses as a storyboard but holds an alpha of 2, which the case table expects rejected with a
    // message naming view.alpha.
    std::ofstream(dir.path() / "Bad.storyboard") << R"({"initialViewController": "a", "viewControllers": [
        {"identifier": "a", "view": {"alpha": 2}}]})";
    // A view controller with no view, hence no frame to size the image by, so the render must ask
    // for --size.
    std::ofstream(dir.path() / "Sizeless.storyboard") << R"({"initialViewController": "a", "viewControllers": [
        {"identifier": "a"}]})";
    // A hundred views as large as the image, well within the storyboard's
    // size cap: at 8192 x 2048 pixels, 1.6 G pixel operations.
    {
        std::ofstream many(dir.path() / "Many.storyboard");
        // 100 subviews × 8192 × 2048 pixels = 1677721600, the figure the case table expects in the
        // refusal.
        many << R"({"initialViewController": "a", "viewControllers": [{"identifier": "a", "view": {"frame": [0, 0, 8192, 2048], "subviews": [)";
        for (int i = 0; i < 100; ++i)
            many << (i ? "," : "") << R"({"frame": [0, 0, 8192, 2048], "alpha": 0.5, "backgroundColor": {"red": 1, "green": 1, "blue": 1}})";
        many << "]}}]}";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 marks a command that was understood but could not be carried out; status 2 a
    // malformed command line. Each case is checked only for a substring of standard error.
    const std::vector<Case> cases = {
        {{"render", "Nope", "--bundle", sample, "-o", out.string()}, 1, "could not be found"},
        {{"render", (dir.path() / "Bad.storyboard").string(), "-o", out.string()}, 1, "view.alpha"},
        {{"render", "LaunchScreen", "--bundle", sample, "--size", "100000x100000", "-o", out.string()}, 1,
         "pixels a side"},
        {{"render", "LaunchScreen", "--bundle", (dir.path() / "none").string(), "-o", out.string()}, 1,
         "not a bundle"},
        {{"render", "LaunchScreen", "--bundle", sample, "-o", (dir.path() / "no" / "x.png").string()}, 1,
         "x.png"},
        {{"render", (dir.path() / "Sizeless.storyboard").string(), "-o", out.string()}, 1, "give --size"},
        {{"render", (dir.path() / "Many.storyboard").string(), "-o", out.string()}, 1,
         "would take 1677721600 pixel operations"},
        {{"render", "LaunchScreen", "--bundle", sample}, 2, "needs -o"},
        {{"render", "-o", out.string()}, 2, "needs a STORYBOARD"},
        {{"render", "A", "-o", out.string(), "--size", "12"}, 2, "--size wants"},
        {{"render", "A", "-o", out.string(), "--size", "0x5"}, 2, "--size wants"},
        {{"render", "A", "-o", out.string(), "--scale", "nan"}, 2, "--scale wants"},
        {{"render", "A", "-o"}, 2, "-o needs a value"},
        {{"render", "A", "-o", out.string(), "--frobnicate"}, 2, "unknown option"},
        {{"draw"}, 2, "unknown subcommand"},
        {{}, 2, "usage"},
    };
    for (const auto& c : cases) {
        Result r = runUi(c.args);
        // The arguments are printed with each failure, since the cases otherwise look alike in the
        // log.
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
    }
    // No case, failing or refused, may leave the output file behind; no successful render runs in
    // this test.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(runUi({"--help"}).status, 0);
}

}  // namespace
