// oxkit ui: look at what the headless user-interface model holds. `render`
// builds a storyboard's initial view controller and draws its view to a PNG.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "apps/oxkit/OptionTable.h"
#include "platform/bundle/Bundle.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewRenderer.h"

namespace oxkit {

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// Pixel operations a render may take (each view's pixels, twice a fading
// group's): about a second's drawing, hundreds of full-screen views at scale
// 3. A storyboard within its size cap could otherwise ask for minutes.
constexpr std::uint64_t kMaxRenderWork = std::uint64_t{1} << 30;

// Printed to standard error with every usage error of the command, which then exits with 2.
constexpr const char* kUsage =
    "usage: oxkit ui render STORYBOARD -o OUT.png [--bundle DIR] [--size WxH] [--scale S]\n"
    "\n"
    "STORYBOARD is a storyboard's name in the bundle (the main bundle without --bundle),\n"
    "or the path of a .storyboard file. Its initial view controller's view is drawn at\n"
    "--size points (default: the view's own size), S pixels per point (default 1).\n"
    "Drawing is limited to 2^30 pixel operations (each view's area in pixels).\n";

// Thrown by render and turned by runUi into a message, the usage text and status 2; oxcli's own
// UsageError is converted into this one.
struct UsageError {
    std::string message;
};

// A positive finite number, all of `text`.
std::optional<double> positive(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Refuses trailing text ("3px"), infinities, NaN (no comparison with it is true), zero and
    // negative numbers.
    if (end != text.c_str() + text.size() || !std::isfinite(v) || !(v > 0)) return std::nullopt;
    return v;
}

std::string errorText(const ox::ErrorRef& error) {
    // A null error still gives a one-word message.
    if (!error) return "failed";
    std::string text = error->localizedDescription();
    // When the error carries a failure reason as a string, it is appended after the description.
    if (const ox::Value* reason = error->infoValue(ox::NSLocalizedFailureReasonErrorKey); reason && reason->string()) {
        text += " " + *reason->string();
    }
    return text;
}

int render(const std::vector<std::string>& args, std::ostream& err) {
    std::optional<std::string> storyboardName, output, bundleDir;
    std::optional<ox::Size> size;
    double scale = 1;
    using namespace oxkit::options;
    oxcli::Parsed parsed;
    try {
        parsed = oxcli::parse({&kFileOutput, &kBundle, &kSize, &kScale}, args);
    } catch (const oxcli::UsageError& e) {
        throw UsageError{e.message};
    }
    // Options are applied in the order given, so a repeated option keeps its last value.
    for (const auto& [option, value] : parsed.options) {
        if (option == &kFileOutput) {
            output = *value;
        } else if (option == &kBundle) {
            bundleDir = *value;
        } else if (option == &kSize) {
            const std::string& text = *value;
            // The first 'x' splits the text: "390x844" gives 390 by 844 points, while "390X844" or
            // "390" is refused.
            const auto x = text.find('x');
            auto w = x == std::string::npos ? std::nullopt : positive(text.substr(0, x));
            auto h = x == std::string::npos ? std::nullopt : positive(text.substr(x + 1));
            if (!w || !h) throw UsageError{"--size wants WIDTHxHEIGHT in points, such as 390x844"};
            size = ox::Size{*w, *h};
        } else if (option == &kScale) {
            auto s = positive(*value);
            if (!s) throw UsageError{"--scale wants a positive number"};
            scale = *s;
        }
    }
    if (parsed.operands.size() > 1) throw UsageError{"one STORYBOARD only"};
    if (!parsed.operands.empty()) storyboardName = parsed.operands[0];
    if (!storyboardName) throw UsageError{"needs a STORYBOARD"};
    if (!output) throw UsageError{"needs -o OUT.png"};

    ox::ErrorRef error;
    std::shared_ptr<ox::Storyboard> storyboard;
    // Without --bundle, a name holding a '/' or ending in ".storyboard" is read as a file. With
    // --bundle, every name is looked up in that bundle.
    const bool isPath = !bundleDir && (storyboardName->find('/') != std::string::npos ||
                                       storyboardName->ends_with(".storyboard"));
    if (isPath) {
        storyboard = ox::Storyboard::loadFile(*storyboardName, &error);
    } else {
        std::shared_ptr<ox::Bundle> bundle = bundleDir ? ox::Bundle::make(*bundleDir, &error) : ox::Bundle::main();
        if (!bundle) {
            err << "oxkit ui: " << *bundleDir << " is not a bundle directory\n";
            return kFailure;
        }
        storyboard = ox::Storyboard::load(*storyboardName, bundle, &error);
    }
    if (!storyboard) {
        err << "oxkit ui: " << errorText(error) << '\n';
        return kFailure;
    }
    auto controller = storyboard->instantiateInitialViewController();
    if (!controller) {
        err << "oxkit ui: the storyboard's initial view controller could not be made\n";
        return kFailure;
    }
    auto view = controller->view();
    if (size) {
        // --size replaces the view's frame and places it at the origin.
        view->setFrame({{0, 0}, *size});
    } else if (!(view->frame().size.width > 0 && view->frame().size.height > 0)) {
        err << "oxkit ui: the storyboard's view has no size of its own; give --size WxH\n";
        return kFailure;
    }
    ox::RenderOptions options;
    options.scale = scale;
    // The work cap makes an oversized storyboard fail instead of drawing for minutes.
    options.maxWork = kMaxRenderWork;
    auto image = ox::ViewRenderer::render(*view, options, &error);
    // writePNG runs only after a successful render, and either failure leaves its reason in error.
    if (!image || !ox::ViewRenderer::writePNG(*image, *output, &error)) {
        err << "oxkit ui: " << errorText(error) << '\n';
        return kFailure;
    }
    return 0;
}

}  // namespace

int runUi(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (auto status = helpOrUsage(args, kUsage, out, err)) return *status;
    if (args[0] != "render") {
        err << "oxkit ui: unknown subcommand " << args[0] << '\n' << kUsage;
        return kUsageError;
    }
    try {
        // render gets the arguments that follow "render".
        return render(std::vector<std::string>(args.begin() + 1, args.end()), err);
    } catch (const UsageError& e) {
        err << "oxkit ui render: " << e.message << '\n' << kUsage;
        return kUsageError;
    }
}

}  // namespace oxkit
