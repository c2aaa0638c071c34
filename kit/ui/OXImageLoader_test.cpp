/*
 * Tests the image loader against a temporary bundle of solid PNGs whose pixel sizes show which
 * file a lookup chose. The fixture writes the files, builds the bundle, and saves and restores the
 * device scale. The cases cover trait scale versus device scale, falling back to the main bundle,
 * decoding files and data, and replacing the shared loader through Override, setSharedInstance and
 * racing threads.
 */
#include "kit/ui/OXImageLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundle/Bundle.h"
#include "testing/EncodePng.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// A solid PNG of the given pixel size, so the file a lookup picked shows in
// the image's size and scale.
Bytes png(std::uint32_t width, std::uint32_t height) {
    // width × height × 4 bytes of RGBA, each 0x80, widened to size_t before multiplying.
    Bytes rgba(std::size_t{width} * height * 4, 0x80);
    return testing::encodePng(width, height, rgba);
}

void write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A bundle holding Icon at 1x, 2x and 3x (10 × 6 points each), and a Logo at 1x only.
class OXImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir.path() / "Icon.png", png(10, 6));
        write(dir.path() / "Icon@2x.png", png(20, 12));
        write(dir.path() / "Icon@3x.png", png(30, 18));
        write(dir.path() / "Logo.png", png(4, 4));
        bundle = Bundle::make(dir.path());
        ASSERT_NE(bundle, nullptr);
        // Saved so that TearDown can restore the device scale the tests change.
        savedScale = Image::deviceScale();
    }
    void TearDown() override { Image::setDeviceScale(savedScale); }

    testing::TempDir dir;
    std::shared_ptr<Bundle> bundle;
    // If the assert in SetUp fails, SetUp returns before saving, and TearDown restores this
    // starting 2.
    double savedScale = 2;
};

TEST_F(OXImageLoaderTest, NamedInBundleTakesTheTraitsDisplayScaleElseTheDevices) {
    Image::setDeviceScale(2);
    const auto loader = OXImageLoader::sharedInstance();
    struct Case {
        std::optional<TraitCollection> traits;
        double scale;
    } cases[] = {
        {TraitCollection::withDisplayScale(3), 3},
        {TraitCollection::withDisplayScale(1), 1},
        {TraitCollection::withUserInterfaceStyle(UserInterfaceStyle::Dark), 2},  // no display scale
        {std::nullopt, 2},
    };
    // Whichever scale is chosen, the size in points is 10 × 6; for example Icon@3x is 30 × 18
    // pixels at scale 3.
    for (const Case& c : cases) {
        auto image = loader->imageNamed("Icon", bundle.get(), c.traits);
        ASSERT_NE(image, nullptr) << c.scale;
        EXPECT_EQ(image->scale(), c.scale);
        EXPECT_EQ(image->size(), (Size{10, 6})) << c.scale;
    }
    // Only a 1x file: found at any scale, keeping its own.
    auto logo = loader->imageNamed("Logo", bundle.get(), TraitCollection::withDisplayScale(3));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->scale(), 1);
    EXPECT_EQ(loader->imageNamed("Missing", bundle.get(), std::nullopt), nullptr);
}

TEST_F(OXImageLoaderTest, NamedWithoutABundleLooksInTheMainBundle) {
    Image::setDeviceScale(3);
    // The main bundle path is put back before any assert, so a failed assert cannot leave it
    // changed.
    const fs::path previous = Bundle::mainBundlePath();
    Bundle::setMainBundlePath(dir.path());
    const auto loader = OXImageLoader::sharedInstance();
    auto plain = loader->imageNamed("Icon");
    auto noBundle = loader->imageNamed("Icon", nullptr, TraitCollection::withDisplayScale(1));
    auto missing = loader->imageNamed("Missing");
    Bundle::setMainBundlePath(previous);
    ASSERT_NE(plain, nullptr);
    // Without traits the device scale applies, 3 here, so Icon@3x is chosen.
    EXPECT_EQ(plain->scale(), 3);
    ASSERT_NE(noBundle, nullptr);
    // The traits' scale of 1 wins over the device's 3.
    EXPECT_EQ(noBundle->scale(), 1);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(OXImageLoaderTest, FileAndDataLoadingGiveAbsentForWhatDoesNotDecode) {
    const auto loader = OXImageLoader::sharedInstance();
    auto file = loader->imageWithContentsOfFile(dir.path() / "Icon@2x.png");
    ASSERT_NE(file, nullptr);
    // The @2x in the file name sets the scale: 20 × 12 pixels at scale 2 is 10 × 6 points.
    EXPECT_EQ(file->scale(), 2);
    EXPECT_EQ(file->size(), (Size{10, 6}));
    EXPECT_EQ(loader->imageWithContentsOfFile(dir.path() / "none.png"), nullptr);

    const Bytes bytes = png(7, 5);
    auto data = loader->imageWithData(bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->scale(), 1);
    EXPECT_EQ(data->pixelWidth(), 7u);
    // The first half of a valid PNG, which must not decode.
    const Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    EXPECT_EQ(loader->imageWithData(cut), nullptr);
    // An empty span also gives null.
    EXPECT_EQ(loader->imageWithData({}), nullptr);
}

// Stands in for the platform: every lookup is recorded and answered with one image.
class RecordingLoader : public OXImageLoader {
public:
    // Only the two imageNamed overloads are overridden; file and data loading fall through to the
    // base class.
    explicit RecordingLoader(std::shared_ptr<const Image> answer) : answer_(std::move(answer)) {}
    std::shared_ptr<const Image> imageNamed(std::string_view name) const override { return record(name); }
    std::shared_ptr<const Image> imageNamed(std::string_view name, const Bundle*,
                                            std::optional<TraitCollection>) const override {
        return record(name);
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    // Locked because several threads may load through the same loader.
    std::shared_ptr<const Image> record(std::string_view name) const {
        std::lock_guard lock(mutex_);
        names_.emplace_back(name);
        return answer_;
    }
    std::shared_ptr<const Image> answer_;
    mutable std::mutex mutex_;
    // mutable so that the const overrides can record.
    mutable std::vector<std::string> names_;
};

// What kit code does: asks whichever loader is shared at the time.
std::shared_ptr<const Image> iconForTheme(bool dark) {
    return OXImageLoader::sharedInstance()->imageNamed(dark ? "IconDark" : "Icon");
}

TEST_F(OXImageLoaderTest, AReplacementLoaderServesCodeUsingTheSharedOneUntilPutBack) {
    const auto original = OXImageLoader::sharedInstance();
    EXPECT_EQ(OXImageLoader::sharedInstance(), original);  // one per process
    const auto answer = Image::withContentsOfFile(dir.path() / "Logo.png");
    ASSERT_NE(answer, nullptr);
    auto fake = std::make_shared<RecordingLoader>(answer);
    {
        OXImageLoader::Override scoped(fake);
        EXPECT_EQ(iconForTheme(true), answer);
        EXPECT_EQ(iconForTheme(false), answer);
        // The files of a real lookup are not read: the main bundle has no "IconDark".
        EXPECT_EQ(fake->names(), (std::vector<std::string>{"IconDark", "Icon"}));
        // Falls through to the platform for what it does not override.
        EXPECT_NE(OXImageLoader::sharedInstance()->imageWithContentsOfFile(dir.path() / "Icon.png"), nullptr);
    }
    // The Override's destructor put the original back.
    EXPECT_EQ(OXImageLoader::sharedInstance(), original);

    auto previous = OXImageLoader::setSharedInstance(fake);
    EXPECT_EQ(previous, original);
    EXPECT_EQ(OXImageLoader::setSharedInstance(nullptr), fake);  // nullptr: the default again
    EXPECT_EQ(OXImageLoader::sharedInstance(), original);
}

TEST_F(OXImageLoaderTest, ReplacingWhileOtherThreadsLoadKeepsEachLoaderAlive) {
    const auto answer = Image::withContentsOfFile(dir.path() / "Logo.png");
    ASSERT_NE(answer, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Copies whichever loader is shared at this moment; the copy keeps it alive while
                // the main thread replaces it.
                auto loader = OXImageLoader::sharedInstance();
                // An ASSERT inside this lambda returns only from the lambda, which ends this
                // thread's loop.
                ASSERT_NE(loader, nullptr);
                // Either loader: both answer Logo with a 4 × 4 image.
                auto image = loader->imageNamed("Logo", bundle.get(), std::nullopt);
                ASSERT_NE(image, nullptr);
                EXPECT_EQ(image->pixelWidth(), 4u);
            }
        });
    }
    // 200 replacements race the readers; each new RecordingLoader frees the one before it once no
    // thread holds it.
    for (int i = 0; i < 200; ++i) OXImageLoader::setSharedInstance(std::make_shared<RecordingLoader>(answer));
    for (std::thread& thread : threads) thread.join();
    // Back to the default, so later tests see the original loader.
    OXImageLoader::setSharedInstance(nullptr);
}

}  // namespace
}  // namespace ox
