// The lock-screen preview as a module of its own (wrenfall-preview.so), loaded
// with dlopen the first time a preview is asked for: a run without --preview
// never maps Cairo, Pango, gdk-pixbuf, fontconfig and what they bring, which
// would otherwise be most of the program's start-up.
//
//   std::string problem;
//   wrfnotify::RenderPreviewFunction render = wrfnotify::loadPreviewModule(&problem);
//   if (!render) std::cerr << "--preview: " << problem << '\n';
//   else render(*delivery.content, "Wrenfall", wrfnotify::Appearance::Dark, "out.png", &problem, nullptr);
//
// The module is looked for beside the program (a build tree), then in
// <bin>/../<libdir>/wrenfall and <bin>/../lib/<multiarch>/wrenfall (installed,
// also the Debian packages' layout). Failure texts: "the preview module
// wrenfall-preview.so is not installed beside the program (looked in …)" and
// "cannot load the preview module <path>: <loader's message>".
//
// Threading: loadPreviewModule may be called from any thread; the module is
// loaded once and never unloaded.
#pragma once

#include <filesystem>
#include <string>

#include "apps/wrenfall-notify/NotificationPreview.h"

namespace wrfnotify {

// previewContent(content, appName) drawn by renderPreview.
using RenderPreviewFunction = bool (*)(const ox::UNNotificationContent& content, const std::string& appName,
                                       Appearance appearance, const std::filesystem::path& out, std::string* problem,
                                       PreviewLayout* layout);

// The module's one entry point, by this name.
inline constexpr const char* kRenderPreviewSymbol = "wrenfall_render_preview";
inline constexpr const char* kPreviewModuleName = "wrenfall-preview.so";

// The module's renderer; null with *problem set when it cannot be loaded.
RenderPreviewFunction loadPreviewModule(std::string* problem);

}  // namespace wrfnotify
