/*
 * Draws a lock-screen notification card to a PNG with Cairo and Pango, and converts notification
 * content to the flat form it draws. renderPreview lays out every text first on a one-pixel
 * scratch surface, because the card's height follows the text, then creates the final surface at
 * two pixels a point, moves the layouts onto it and paints wallpaper, card, header, text and
 * thumbnail. Laying out text also gathers font diagnostics: families used, glyphs with no font and
 * the font packages that would supply them. The PNG goes to standard output or, through a
 * temporary file renamed over the target, to a path, and the pixel rectangles of the drawn parts
 * are handed back.
 */
#include "apps/wrenfall-notify/NotificationPreview.h"

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/notifications/UNNotificationAttachment.h"
#include "platform/notifications/UNNotificationContent.h"

// Fontconfig keeps its font cache for the life of the process and never frees
// it; leak checking in sanitizer builds is told so here, for this library only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace wrfnotify {
namespace {

namespace fs = std::filesystem;

// Points; the image is drawn at two pixels a point, as on the phone.
constexpr double kScale = 2;
// Canvas width in points; the card takes it less a margin each side, 400 − 2 × 16 = 368 points,
// and the wallpaper shows 24 points above and below the card.
constexpr double kCanvasWidth = 400, kCardMargin = 16, kWallpaperMargin = 24;
// Inner padding and header metrics; the text column is 368 − 2 × 14 = 340 points, or 340 − (56 +
// 12) = 272 beside a thumbnail.
constexpr double kPadding = 14, kIcon = 20, kHeaderGap = 8, kThumbnail = 56, kThumbnailGap = 12;
constexpr double kCardRadius = 22, kIconRadius = 5, kThumbnailRadius = 8;
// The body wraps to at most this many lines; title, subtitle and header keep to one.
constexpr int kBodyLines = 4;
// A thumbnail never needs more; larger images would only cost memory to decode.
constexpr int kMaxImageSide = 16384;

struct RGBA {
    // Components from 0 to 1; alpha defaults to opaque.
    double r, g, b, a = 1;
};

struct Palette {
    // The card and secondary colours are translucent, letting the wallpaper show through.
    RGBA wallpaperTop, wallpaperBottom, card, primary, secondary, placeholder;
};

const Palette& paletteFor(Appearance appearance) {
    static const Palette light{{0.80, 0.86, 0.96}, {0.95, 0.86, 0.93}, {1, 1, 1, 0.82},
                               {0, 0, 0},          {0.24, 0.24, 0.26, 0.75}, {0.82, 0.82, 0.85}};
    static const Palette dark{{0.08, 0.10, 0.20}, {0.02, 0.02, 0.05}, {0.17, 0.17, 0.18, 0.86},
                              {1, 1, 1},          {0.92, 0.92, 0.96, 0.6}, {0.30, 0.30, 0.32}};
    // Any appearance other than Dark gets the light palette.
    return appearance == Appearance::Dark ? dark : light;
}

void setColor(cairo_t* cr, const RGBA& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// A closed sub-path of four quarter arcs, clockwise from the top-right corner, joined by the
// straight sides Cairo adds between them; r should be at most half of w and of h. The caller fills
// or clips it.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Lets std::unique_ptr release C library objects through their own free function.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontDescription =
    std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
// GObject types are released by dropping a reference rather than freed outright.
struct ObjectDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};
using Layout = std::unique_ptr<PangoLayout, ObjectDeleter>;
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectDeleter>;

// What the text layouts found: fonts used, characters without one.
struct TextReport {
    // Sum of Pango's unknown-glyph counts over the layouts.
    int unknown = 0;
    // Font families Pango actually chose, and the packages suggested for glyphs that no font had.
    std::set<std::string> families, packages;
    // Glyphs beyond the character count, summed line by line.
    int addedGlyphs = 0;
};

// fontconfig's choice of a Noto family that covers `c`, or nothing.
std::optional<std::string> notoFamilyFor(gunichar c) {
    // A pattern asking for Noto Sans that must cover c, completed with the configuration's and the
    // default substitutions before sorting.
    std::unique_ptr<FcPattern, Deleter<FcPattern, FcPatternDestroy>> pattern(FcPatternCreate());
    std::unique_ptr<FcCharSet, Deleter<FcCharSet, FcCharSetDestroy>> wanted(FcCharSetCreate());
    FcCharSetAddChar(wanted.get(), c);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans"));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    std::unique_ptr<FcFontSet, Deleter<FcFontSet, FcFontSetDestroy>> fonts(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!fonts) return std::nullopt;
    // The sans-serif face the rest of the card uses first (Noto Sans Arabic, not Kufi or Naskh), else any Noto.
    for (const char* prefix : {"Noto Sans", "Noto"}) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            FcCharSet* covers = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch ||
                FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &covers) != FcResultMatch)
                continue;
            const std::string name(reinterpret_cast<const char*>(family));
            // rfind at position 0 tests for a prefix; the family must also cover c itself.
            if (name.rfind(prefix, 0) == 0 && FcCharSetHasChar(covers, c)) return name;
        }
    }
    return std::nullopt;
}

// "Noto Sans" first, then for each other script in the text the Noto family
// fontconfig finds for it: asked for "Noto Sans" alone, fontconfig falls back
// to whatever covers a script first, often not Noto at all.
std::string familyList(const std::string& text) {
    std::string list = "Noto Sans";
    // Scripts the base Noto Sans covers, or that belong to no script of their own, never trigger a
    // lookup.
    std::set<GUnicodeScript> seen{G_UNICODE_SCRIPT_COMMON, G_UNICODE_SCRIPT_INHERITED, G_UNICODE_SCRIPT_LATIN,
                                  G_UNICODE_SCRIPT_UNKNOWN};
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char_validated(p, -1);
        // Invalid or truncated UTF-8 ends the scan; families found so far are kept.
        if (c == gunichar(-1) || c == gunichar(-2)) break;
        const GUnicodeScript script = g_unichar_get_script(c);
        // One lookup per new script, made with its first character: text mixing Latin and Greek
        // makes one query, for the first Greek letter.
        if (!seen.insert(script).second) continue;
        // Two scripts can resolve to the same family; the comma-prefixed search keeps it from
        // being listed twice.
        if (auto family = notoFamilyFor(c); family && list.find("," + *family) == std::string::npos) list += "," + *family;
    }
    return list;
}

// The Debian package whose fonts draw `c`.
const char* fontPackageFor(gunichar c) {
    // Han, kana, Hangul and Bopomofo all map to the one CJK package.
    switch (g_unichar_get_script(c)) {
        case G_UNICODE_SCRIPT_HAN:
        case G_UNICODE_SCRIPT_HIRAGANA:
        case G_UNICODE_SCRIPT_KATAKANA:
        case G_UNICODE_SCRIPT_HANGUL:
        case G_UNICODE_SCRIPT_BOPOMOFO: return "fonts-noto-cjk";
        default: break;
    }
    // Code points at or above U+1F000 are taken for emoji; everything else falls to the general
    // package.
    if (c >= 0x1F000) return "fonts-noto-color-emoji";
    return "fonts-noto-extra";
}

// Plain text, never markup: titles and bodies come from outside. `style` is
// what follows the family in a font description ("Bold 15").
Layout makeLayout(PangoContext* context, const std::string& text, const char* style, double width, int lines,
                  TextReport* report) {
    Layout layout(pango_layout_new(context));
    FontDescription description(pango_font_description_from_string((familyList(text) + " " + style).c_str()));
    pango_layout_set_font_description(layout.get(), description.get());
    // Width is in Pango units, so points times PANGO_SCALE.
    pango_layout_set_width(layout.get(), int(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    // A negative height caps the layout at that many lines, so longer text ends in an ellipsis on
    // the last one.
    pango_layout_set_height(layout.get(), -lines);
    // The phone breaks a word too long for a line without a hyphen.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout.get(), attributes);
    // The layout keeps its own reference to the list, so this one is dropped.
    pango_attr_list_unref(attributes);
    pango_layout_set_text(layout.get(), text.data(), int(text.size()));
    // Every layout made with the same report adds to it, so the totals cover all texts laid out
    // with it.
    report->unknown += pango_layout_get_unknown_glyphs_count(layout.get());
    for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l; l = l->next) {
        const auto* line = static_cast<PangoLayoutLine*>(l->data);
        int glyphs = 0;
        for (GSList* r = line->runs; r; r = r->next) {
            const auto* run = static_cast<PangoGlyphItem*>(r->data);
            glyphs += run->glyphs->num_glyphs;
            if (PangoFont* font = run->item->analysis.font) {
                FontDescription used(pango_font_describe(font));
                if (const char* family = pango_font_description_get_family(used.get())) report->families.insert(family);
            }
            for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
                const PangoGlyph glyph = run->glyphs->glyphs[g].glyph;
                // An unknown glyph carries its character's code point under the flag; clearing the
                // flag recovers it for the package choice.
                if (glyph & PANGO_GLYPH_UNKNOWN_FLAG) report->packages.insert(fontPackageFor(glyph & ~PANGO_GLYPH_UNKNOWN_FLAG));
            }
        }
        // start_index and length are bytes into the layout's text; g_utf8_strlen turns them into a
        // character count to compare with the glyphs.
        const int characters = int(g_utf8_strlen(pango_layout_get_text(layout.get()) + line->start_index, line->length));
        // Only lines with surplus glyphs count; a line with fewer glyphs than characters does not
        // offset another.
        if (glyphs > characters) report->addedGlyphs += glyphs - characters;
    }
    return layout;
}

double heightOf(PangoLayout* layout) {
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    // Logical size in Pango units divided by PANGO_SCALE gives points, the units both contexts
    // draw in after cairo_scale.
    return double(h) / PANGO_SCALE;
}

double widthOf(PangoLayout* layout) {
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    return double(w) / PANGO_SCALE;
}

// Cairo wants premultiplied native-endian ARGB; gdk-pixbuf gives straight RGB(A) bytes.
Surface surfaceFromPixbuf(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // Only 8-bit samples with at least three channels, four when there is alpha, are converted;
    // anything else yields null.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3)) return nullptr;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Flush before writing pixel memory directly and mark it dirty after, so Cairo neither
    // overwrites nor misses the change.
    cairo_surface_flush(surface.get());
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    unsigned char* target = cairo_image_surface_get_data(surface.get());
    const int targetStride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        // Rows are addressed by each side's own stride, since either may pad its rows.
        const guchar* in = source + std::ptrdiff_t(y) * stride;
        auto* out = reinterpret_cast<uint32_t*>(target + std::ptrdiff_t(y) * targetStride);
        for (int x = 0; x < width; ++x, in += channels) {
            const uint32_t a = alpha ? in[3] : 255;
            // Rounded premultiplication: colour 200 at alpha 128 becomes (200 × 128 + 127) / 255 =
            // 100.
            auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
            // Built as one 32-bit word with alpha in the top byte, which is what native-endian
            // ARGB32 means on any byte order.
            out[x] = (a << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) | premultiply(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

Surface loadImage(const fs::path& path) {
    int width = 0, height = 0;
    // Only the header is read here, so empty or oversized images are turned away before any
    // decoding.
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) return nullptr;
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
    GError* error = nullptr;
    Pixbuf loaded(gdk_pixbuf_new_from_file(path.c_str(), &error));
    // The error is only freed; a failed load shows as the null pixbuf.
    if (error) g_error_free(error);
    if (!loaded) return nullptr;
    // Turns the image upright from its orientation tag; the result holds its own reference, and
    // the loaded pixbuf is used when it is null.
    Pixbuf oriented(gdk_pixbuf_apply_embedded_orientation(loaded.get()));
    return surfaceFromPixbuf(oriented ? oriented.get() : loaded.get());
}

// "public.mpeg-4" -> "MPEG-4"; the file's extension when the type says nothing.
std::string placeholderLabel(const PreviewContent& content) {
    // The attachment's extension wins over the type: "clip.mov" gives "MOV" whatever type is
    // given.
    std::string label = content.attachment ? content.attachment->extension().string() : "";
    if (!label.empty()) label.erase(0, 1);
    if (label.empty()) {
        const auto dot = content.attachmentType.rfind('.');
        label = dot == std::string::npos ? content.attachmentType : content.attachmentType.substr(dot + 1);
    }
    // Labels that are empty or over eight characters become FILE.
    if (label.empty() || label.size() > 8) label = "FILE";
    std::transform(label.begin(), label.end(), label.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return label;
}

// First character of the app name, upper-cased, for the icon.
std::string iconLetter(const std::string& appName) {
    // Empty or invalid UTF-8 gives no letter, and the icon is then drawn without one.
    if (appName.empty() || !g_utf8_validate(appName.data(), gssize(appName.size()), nullptr)) return "";
    char buffer[8] = {};
    // g_unichar_to_utf8 writes at most six bytes, which the zeroed eight-byte buffer holds.
    const int n = g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(appName.c_str())), buffer);
    return std::string(buffer, std::size_t(n));
}

// Cairo's write callback, with closure pointing to a file descriptor. Partial writes are resumed,
// an interrupted write is retried, and a zero or failed write ends with a write error, leaving
// errno for the caller's message.
cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
    const int fd = *static_cast<int*>(closure);
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
        data += n;
        length -= unsigned(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

PreviewRect pixels(double x, double y, double w, double h) {
    // Points to pixels, with each of x, y, width and height rounded on its own: the card at (16,
    // 24, 368, h) becomes (32, 48, 736, 2h).
    return {int(std::lround(x * kScale)), int(std::lround(y * kScale)), int(std::lround(w * kScale)),
            int(std::lround(h * kScale))};
}

bool writePNG(cairo_surface_t* surface, const fs::path& out, std::string* problem) {
    // "-" means standard output, written directly with no temporary file.
    if (out == "-") {
        int handle = STDOUT_FILENO;
        const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFile, &handle);
        if (status == CAIRO_STATUS_SUCCESS) return true;
        *problem = std::string("cannot write standard output: ") +
                   (status == CAIRO_STATUS_WRITE_ERROR ? std::strerror(errno) : cairo_status_to_string(status));
        return false;
    }
    const fs::path directory = out.has_parent_path() ? out.parent_path() : fs::path(".");
    // The temporary sits beside the target, hidden by a leading dot, so the final rename stays
    // within one directory and replaces the target in one step.
    std::string temporary = (directory / ("." + out.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the six X's and creates the file exclusively, with mode 0600.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *problem = "cannot write " + out.string() + ": " + std::strerror(errno);
        return false;
    }
    int handle = fd;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFile, &handle);
    // Saved at once, before fchmod and close can change errno.
    const int writeErrno = errno;
    ::fchmod(fd, 0644);
    // A failed close can mean unwritten data, so it fails an otherwise good write.
    if (::close(fd) != 0 && status == CAIRO_STATUS_SUCCESS) status = CAIRO_STATUS_WRITE_ERROR;
    if (status != CAIRO_STATUS_SUCCESS || ::rename(temporary.c_str(), out.c_str()) != 0) {
        // The errno from writing when the PNG did not go out, else the one from rename.
        const int error = status != CAIRO_STATUS_SUCCESS ? writeErrno : errno;
        ::unlink(temporary.c_str());
        *problem = "cannot write " + out.string() + ": " +
                   (status == CAIRO_STATUS_WRITE_ERROR || status == CAIRO_STATUS_SUCCESS
                        ? std::string(std::strerror(error))
                        : std::string(cairo_status_to_string(status)));
        return false;
    }
    return true;
}

}  // namespace

PreviewContent previewContent(const ox::UNNotificationContent& content, std::string appName) {
    // Attachment fields start empty and are filled only from the first attachment.
    PreviewContent preview{std::move(appName), content.title(), content.subtitle(), content.body(), {}, {}};
    if (!content.attachments().empty()) {
        const auto& attachment = *content.attachments().front();
        // Only a file URL gives a path to load; the type is kept regardless, so a remote
        // attachment still gets a labelled tile.
        if (attachment.URL().isFileURL()) preview.attachment = attachment.URL().filePath();
        preview.attachmentType = attachment.type();
    }
    return preview;
}

bool renderPreview(const PreviewContent& content, Appearance appearance, const fs::path& out, std::string* problem,
                   PreviewLayout* result) {
    std::string ignored;
    // problem may be null; messages then go to a local string.
    if (!problem) problem = &ignored;
    const Palette& palette = paletteFor(appearance);
    PreviewLayout layout;

    // Text is laid out once, before the surface exists, since the card's height
    // follows it; unhinted metrics keep the layout the same on the final surface.
    Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context measure(cairo_create(scratch.get()));
    // Scaled as the final context will be, so measured sizes come out in points.
    cairo_scale(measure.get(), kScale, kScale);
    std::unique_ptr<cairo_font_options_t, Deleter<cairo_font_options_t, cairo_font_options_destroy>> fontOptions(
        cairo_font_options_create());
    cairo_font_options_set_antialias(fontOptions.get(), CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fontOptions.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fontOptions.get(), CAIRO_HINT_METRICS_OFF);
    std::unique_ptr<PangoContext, ObjectDeleter> pango(pango_cairo_create_context(measure.get()));
    pango_cairo_context_set_resolution(pango.get(), 72);  // one font point is one unit
    pango_cairo_context_set_font_options(pango.get(), fontOptions.get());

    // A thumbnail tile appears for a local file or for a declared type alone.
    const bool hasThumbnail = content.attachment.has_value() || !content.attachmentType.empty();
    const double cardWidth = kCanvasWidth - 2 * kCardMargin;
    // 272 points wide with a thumbnail, otherwise 340.
    const double textWidth = cardWidth - 2 * kPadding - (hasThumbnail ? kThumbnail + kThumbnailGap : 0);

    TextReport report;
    // The time is measured first because the app name gets what is left of the header: 368 − 28 −
    // 20 − 16 − timeWidth points.
    Layout time = makeLayout(pango.get(), "now", "12", cardWidth, 1, &report);
    const double timeWidth = widthOf(time.get());
    Layout appName = makeLayout(pango.get(), content.appName, "Semi-Bold 12",
                                cardWidth - 2 * kPadding - kIcon - timeWidth - 2 * kHeaderGap, 1, &report);
    Layout title, subtitle, body;
    // An empty title or subtitle gets no layout and takes no space.
    if (!content.title.empty()) title = makeLayout(pango.get(), content.title, "Bold 15", textWidth, 1, &report);
    if (!content.subtitle.empty())
        subtitle = makeLayout(pango.get(), content.subtitle, "Semi-Bold 15", textWidth, 1, &report);
    // When title and subtitle are both absent, the body is laid out even if empty, so at least one
    // text layout exists.
    if (!content.body.empty() || (!title && !subtitle))
        body = makeLayout(pango.get(), content.body, "15", textWidth, kBodyLines, &report);
    // Diagnostics are copied before the icon letter and placeholder label are laid out, so those
    // two never count in them.
    layout.unknownGlyphs = report.unknown;
    layout.missingFontPackages.assign(report.packages.begin(), report.packages.end());
    layout.fontFamilies = report.families;
    layout.addedGlyphs = report.addedGlyphs;
    const std::string letter = iconLetter(content.appName);
    Layout iconGlyph = makeLayout(pango.get(), letter, "Bold 12", kIcon, 1, &report);
    pango_layout_set_alignment(iconGlyph.get(), PANGO_ALIGN_CENTER);
    Layout label;
    if (hasThumbnail) {
        label = makeLayout(pango.get(), placeholderLabel(content), "Bold 11", kThumbnail, 1, &report);
        pango_layout_set_alignment(label.get(), PANGO_ALIGN_CENTER);
    }

    double textHeight = 0;
    for (PangoLayout* l : {title.get(), subtitle.get(), body.get()})
        if (l) textHeight += heightOf(l);
    // Text and thumbnail start 14 + 20 + 8 = 42 points below the card's top.
    const double contentTop = kPadding + kIcon + kHeaderGap;
    const double contentHeight = std::max(textHeight, hasThumbnail ? kThumbnail : 0.0);
    // With a thumbnail and 60 points of text, the card is 42 + 60 + 14 = 116 points and the canvas
    // 116 + 48 = 164 points, 328 pixels tall.
    const double cardHeight = contentTop + contentHeight + kPadding;
    const double canvasHeight = cardHeight + 2 * kWallpaperMargin;

    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::lround(kCanvasWidth * kScale)),
                                               int(std::lround(canvasHeight * kScale))));
    // A surface too large or otherwise unusable is reported rather than drawn on.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        *problem = std::string("cannot draw the preview: ") + cairo_status_to_string(cairo_surface_status(surface.get()));
        return false;
    }
    Context cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), kScale, kScale);
    // The layouts were measured on the scratch context; moving the Pango context to the final one
    // and flagging each layout makes them update for it.
    pango_cairo_update_context(cr.get(), pango.get());
    for (PangoLayout* l : {time.get(), appName.get(), title.get(), subtitle.get(), body.get(), iconGlyph.get(), label.get()})
        if (l) pango_layout_context_changed(l);

    // Wallpaper.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, kCanvasWidth, canvasHeight);
    // The wallpaper gradient runs diagonally from the top-left to the bottom-right corner.
    cairo_pattern_add_color_stop_rgb(gradient, 0, palette.wallpaperTop.r, palette.wallpaperTop.g, palette.wallpaperTop.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, palette.wallpaperBottom.r, palette.wallpaperBottom.g,
                                     palette.wallpaperBottom.b);
    cairo_set_source(cr.get(), gradient);
    cairo_paint(cr.get());
    cairo_pattern_destroy(gradient);

    // Card.
    const double cardX = kCardMargin, cardY = kWallpaperMargin;
    // The card sits 16 points in from each side and 24 below the canvas top.
    roundedRect(cr.get(), cardX, cardY, cardWidth, cardHeight, kCardRadius);
    setColor(cr.get(), palette.card);
    cairo_fill(cr.get());

    // Header: icon, app name, time.
    const double iconX = cardX + kPadding, iconY = cardY + kPadding;
    roundedRect(cr.get(), iconX, iconY, kIcon, kIcon, kIconRadius);
    cairo_pattern_t* accent = cairo_pattern_create_linear(iconX, iconY, iconX, iconY + kIcon);
    cairo_pattern_add_color_stop_rgb(accent, 0, 1.0, 0.58, 0.26);
    cairo_pattern_add_color_stop_rgb(accent, 1, 0.93, 0.33, 0.16);
    cairo_set_source(cr.get(), accent);
    cairo_fill(cr.get());
    cairo_pattern_destroy(accent);

    if (!letter.empty()) {
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        // The letter is centred horizontally by its layout's alignment across the 20-point width
        // and vertically by this offset.
        cairo_move_to(cr.get(), iconX, iconY + (kIcon - heightOf(iconGlyph.get())) / 2);
        pango_cairo_show_layout(cr.get(), iconGlyph.get());
    }
    setColor(cr.get(), palette.secondary);
    // App name and time share one top edge, chosen to centre the app name beside the icon.
    const double headerTextY = iconY + (kIcon - heightOf(appName.get())) / 2;
    cairo_move_to(cr.get(), iconX + kIcon + kHeaderGap, headerTextY);
    pango_cairo_show_layout(cr.get(), appName.get());
    // The time is right-aligned to the card's inner edge by its measured width.
    cairo_move_to(cr.get(), cardX + cardWidth - kPadding - timeWidth, headerTextY);
    pango_cairo_show_layout(cr.get(), time.get());

    // Title, subtitle, body.
    const double textX = cardX + kPadding;
    double y = cardY + contentTop;
    setColor(cr.get(), palette.primary);
    // Title, subtitle and body stack in that order, each moved down by the previous one's height.
    for (PangoLayout* l : {title.get(), subtitle.get(), body.get()}) {
        if (!l) continue;
        cairo_move_to(cr.get(), textX, y);
        pango_cairo_show_layout(cr.get(), l);
        y += heightOf(l);
    }

    // Thumbnail: the image, cropped to fill its square; a labelled tile for anything else.
    const double thumbX = cardX + cardWidth - kPadding - kThumbnail, thumbY = cardY + contentTop;
    if (hasThumbnail) {
        Surface image = content.attachment ? loadImage(*content.attachment) : nullptr;
        // save and restore keep the clip and the image transform from reaching later drawing.
        cairo_save(cr.get());
        roundedRect(cr.get(), thumbX, thumbY, kThumbnail, kThumbnail, kThumbnailRadius);
        cairo_clip(cr.get());
        if (image) {
            const double w = cairo_image_surface_get_width(image.get()), h = cairo_image_surface_get_height(image.get());
            // The larger ratio covers the square and the centred offset crops the overflow: a 100
            // × 50 image scales by max(0.56, 1.12) = 1.12 to 112 × 56, shifted left 28 points.
            const double scale = std::max(kThumbnail / w, kThumbnail / h);
            cairo_translate(cr.get(), thumbX + (kThumbnail - w * scale) / 2, thumbY + (kThumbnail - h * scale) / 2);
            cairo_scale(cr.get(), scale, scale);
            cairo_set_source_surface(cr.get(), image.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
            cairo_paint(cr.get());
            // Set only when an image was actually drawn; an unreadable file falls back to the
            // labelled tile.
            layout.thumbnailFromImage = true;
        } else {
            setColor(cr.get(), palette.placeholder);
            // Fills the whole clip, which is the rounded square.
            cairo_paint(cr.get());
            setColor(cr.get(), palette.secondary);
            cairo_move_to(cr.get(), thumbX, thumbY + (kThumbnail - heightOf(label.get())) / 2);
            pango_cairo_show_layout(cr.get(), label.get());
        }
        cairo_restore(cr.get());
        layout.thumbnail = pixels(thumbX, thumbY, kThumbnail, kThumbnail);
    }
    cairo_surface_flush(surface.get());
    // The context's status catches any error from the drawing calls, which Cairo records rather
    // than reporting call by call.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        *problem = std::string("cannot draw the preview: ") + cairo_status_to_string(cairo_status(cr.get()));
        return false;
    }

    layout.width = cairo_image_surface_get_width(surface.get());
    layout.height = cairo_image_surface_get_height(surface.get());
    layout.card = pixels(cardX, cardY, cardWidth, cardHeight);
    layout.icon = pixels(iconX, iconY, kIcon, kIcon);
    // The text rectangle spans the text's own height, not the taller thumbnail's.
    layout.text = pixels(textX, cardY + contentTop, textWidth, textHeight);
    if (!writePNG(surface.get(), out, problem)) return false;
    // result is filled only after the PNG is written.
    if (result) *result = layout;
    return true;
}

}  // namespace wrfnotify
