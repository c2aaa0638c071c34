// The preview module's entry point (see PreviewModule.h).
#include "apps/wrenfall-notify/PreviewModule.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) bool wrenfall_render_preview(
    const ox::UNNotificationContent& content, const std::string& appName, wrfnotify::Appearance appearance,
    const std::filesystem::path& out, std::string* problem, wrfnotify::PreviewLayout* layout) {
    return wrfnotify::renderPreview(wrfnotify::previewContent(content, appName), appearance, out, problem, layout);
}

// Checked at build time: the entry point has the type the program calls it by.
static_assert(std::is_same_v<decltype(&wrenfall_render_preview), wrfnotify::RenderPreviewFunction>);
