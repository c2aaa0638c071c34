// Markdown links over a 100 KB styled text with 1,000 links, against running the
// same ICU pattern over the plain text (the floor); PNG loading of a 4096×4096
// image against libpng's simplified API called directly.
#include <png.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "kit/ui/AttributedString+OX.h"
#include "platform/ui/Image.h"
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

}  // namespace

BENCHMARK(BM_MarkdownLinks_OX);
BENCHMARK(BM_MarkdownLinks_ICUPattern);
// A load takes a fifth of a second: more of them than the default half second
// gives, so one slow iteration on a busy machine does not decide the ratio.
BENCHMARK(BM_PngLoad_OX)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PngLoad_Libpng)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"BM_MarkdownLinks_OX", "BM_MarkdownLinks_ICUPattern"},
                                     {"BM_PngLoad_OX", "BM_PngLoad_Libpng"}});
}
