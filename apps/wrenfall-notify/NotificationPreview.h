// Draws a delivered notification the way the lock screen shows it, into a PNG
// file: app name, title, subtitle and body (wrapped, any script, colour emoji)
// with the attachment's image as a thumbnail, on a light or dark wallpaper.
// Text layout is Pango's, with the Noto family fontconfig finds for each script
// in the text (a word too long for a line breaks without a hyphen), drawing is
// Cairo's.
//
//   wrfnotify::PreviewContent content = wrfnotify::previewContent(*delivery.content, "Wrenfall");
//   std::string problem;
//   if (!wrfnotify::renderPreview(content, wrfnotify::Appearance::Dark, "out.png", &problem))
//       std::cerr << problem << '\n';
//
// The PNG is written to a temporary file beside the target and renamed over it,
// so a failed render leaves an existing file as it was; the target "-" is
// standard output.
//
// Threading: any thread; calls share nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ox {
class UNNotificationContent;
}

namespace wrfnotify {

enum class Appearance { Light, Dark };

// "light" / "dark"; anything else is absent.
inline std::optional<Appearance> appearanceNamed(std::string_view name) {
    if (name == "light") return Appearance::Light;
    if (name == "dark") return Appearance::Dark;
    return std::nullopt;
}

struct PreviewContent {
    std::string appName, title, subtitle, body;
    std::optional<std::filesystem::path> attachment;  // first attachment's file, if any
    std::string attachmentType;                       // its type, e.g. "public.png"
};

PreviewContent previewContent(const ox::UNNotificationContent& content, std::string appName);

// Where things landed, in pixels of the written image.
struct PreviewRect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct PreviewLayout {
    int width = 0, height = 0;
    PreviewRect card, icon, text, thumbnail;  // thumbnail is empty without an attachment
    bool thumbnailFromImage = false;          // false: a placeholder tile stands in for it
    int unknownGlyphs = 0;                    // characters no installed font could draw
    std::vector<std::string> missingFontPackages;  // Debian packages whose fonts would draw them
    std::set<std::string> fontFamilies;             // the families the app name, title, subtitle and body use
    int addedGlyphs = 0;                            // glyphs the layout drew beyond the text's (hyphens)
};

// Renders and writes the PNG; false with *problem set when it cannot.
bool renderPreview(const PreviewContent& content, Appearance appearance, const std::filesystem::path& out,
                   std::string* problem, PreviewLayout* layout = nullptr);

}  // namespace wrfnotify
