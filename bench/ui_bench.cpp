// Markdown links over a 100 KB styled text with 1,000 links, against running the
// same ICU pattern over the plain text (the floor); unclosed links
// ("[a](https://" repeated) at three sizes against one pass counting the
// brackets, so a steady ratio shows linear time; PNG loading of a 4096×4096
// image, and PNG encoding of a rendered 1170×2532 screen and of a noisy
// 2048×2048 image, against libpng's simplified API called directly.
#include <png.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "kit/ui/AttributedString+OX.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewRenderer.h"
#include "testing/EncodePng.h"

namespace {

ox::AttributedString styledText() {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "Some words before the link, héllo 😀 and [link " + std::to_string(i) +
                "](https://example.com/page/" + std::to_string(i) + ") ";
        while (text.size() < std::size_t(100 * (i + 1))) text += '.';
    }
    ox::AttributedString s = ox::AttributedString::fromUTF8(text, {{"font", ox::Value("Body")}});
    s.setAttributes({{"font", ox::Value("Title")}}, {0, 4});
    return s;
}

void BM_MarkdownLinks_OX(benchmark::State& state) {
    ox::AttributedString s = styledText();
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_formattedMarkdownLinks(s));
}

void BM_MarkdownLinks_ICUPattern(benchmark::State& state) {
    ox::AttributedString s = styledText();
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString(u"\\[([^\\]]*)\\]\\(((?:https://|mailto:)[^\\)]*)\\)"), 0, pe, status));
    icu::UnicodeString input(false, s.string().data(), int32_t(s.length()));
    for (auto _ : state) {
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        int n = 0;
        while (m->find(status)) n += m->start(1, status) + m->end(2, status);
        benchmark::DoNotOptimize(n);
    }
}

// What a backtracking search reads again from every '[': no ')' anywhere.
const std::u16string& unclosedLinks(std::size_t count) {
    static std::map<std::size_t, std::u16string> cache;
    auto [it, fresh] = cache.try_emplace(count);
    if (fresh)
        for (std::size_t i = 0; i < count; ++i) it->second += u"[a](https://";
    return it->second;
}

void BM_MarkdownUnclosed_OX(benchmark::State& state) {
    const std::u16string& text = unclosedLinks(std::size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_markdownLinkMatches(text));
}

void BM_MarkdownUnclosed_Count(benchmark::State& state) {
    const std::u16string& text = unclosedLinks(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(std::count(text.begin(), text.end(), u'[') + std::count(text.begin(), text.end(), u']') +
                                 std::count(text.begin(), text.end(), u')'));
}

ox::Bytes bigPng() {
    const std::uint32_t side = 4096;
    ox::Bytes rgba(std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t((i * 7) ^ (i >> 11));
    return ox::testing::encodePng(side, side, rgba);
}

void BM_PngLoad_OX(benchmark::State& state) {
    static const ox::Bytes png = bigPng();
    for (auto _ : state) benchmark::DoNotOptimize(ox::Image::withData(png));
}

void BM_PngLoad_Libpng(benchmark::State& state) {
    static const ox::Bytes png = bigPng();
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        image.format = PNG_FORMAT_RGBA;
        ox::Bytes pixels(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// A screen as the renderer draws one: large flat areas.
std::shared_ptr<const ox::Image> screenImage() {
    static const auto image = [] {
        auto root = std::make_shared<ox::View>(ox::Rect{{0, 0}, {390, 844}});
        root->setBackgroundColor(ox::Color::rgb(0.118, 0.176, 0.294, 1));
        for (int i = 0; i < 12; ++i) {
            auto v = std::make_shared<ox::View>(ox::Rect{{10.0 + i * 25, 40.0 + i * 60}, {120, 120}});
            v->setBackgroundColor(ox::Color::rgb(0.957, 0.635 - i * 0.03, 0.212, 0.5 + i * 0.04));
            root->addSubview(v);
        }
        ox::RenderOptions options;
        options.scale = 3;
        options.time = ox::View::TimePoint{};
        return ox::ViewRenderer::render(*root, options);
    }();
    return image;
}

std::shared_ptr<const ox::Image> noisyImage() {
    static const auto image = [] {
        const std::uint32_t side = 2048;
        ox::Bytes rgba(std::size_t{side} * side * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t((i * 7) ^ (i >> 11));
        return ox::Image::withPixels(side, side, 1, std::move(rgba));
    }();
    return image;
}

const ox::Image& encodeInput(benchmark::State& state) { return state.range(0) ? *noisyImage() : *screenImage(); }

void BM_PngEncode_OX(benchmark::State& state) {
    const ox::Image& image = encodeInput(state);
    for (auto _ : state) benchmark::DoNotOptimize(ox::ViewRenderer::pngData(image));
}

// One compression into a buffer of the largest size the PNG can have.
void BM_PngEncode_Libpng(benchmark::State& state) {
    const ox::Image& image = encodeInput(state);
    for (auto _ : state) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = image.pixelWidth();
        png.height = image.pixelHeight();
        png.format = PNG_FORMAT_RGBA;
        png_alloc_size_t length = PNG_IMAGE_PNG_SIZE_MAX(png);
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length]);
        png_image_write_to_memory(&png, buffer.get(), &length, 0, image.pixels().data(), 0, nullptr);
        png_image_free(&png);
        benchmark::DoNotOptimize(buffer.get());
    }
}

}  // namespace

BENCHMARK(BM_MarkdownLinks_OX);
BENCHMARK(BM_MarkdownLinks_ICUPattern);
BENCHMARK(BM_MarkdownUnclosed_OX)->Arg(2000)->Arg(16000)->Arg(128000);
BENCHMARK(BM_MarkdownUnclosed_Count)->Arg(2000)->Arg(16000)->Arg(128000);
// 0: the rendered screen, 1: the noisy image.
BENCHMARK(BM_PngEncode_OX)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode_Libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// A load takes a fifth of a second: more of them than the default half second
// gives, so one slow iteration on a busy machine does not decide the ratio.
BENCHMARK(BM_PngLoad_OX)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PngLoad_Libpng)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"BM_MarkdownLinks_OX", "BM_MarkdownLinks_ICUPattern"},
                                     {"BM_MarkdownUnclosed_OX", "BM_MarkdownUnclosed_Count"},
                                     {"BM_PngLoad_OX", "BM_PngLoad_Libpng"},
                                     {"BM_PngEncode_OX", "BM_PngEncode_Libpng"}});
}
