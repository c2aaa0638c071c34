#pragma once
// Storyboards: view controllers and their view trees described in a bundle
// resource, "<Name>.storyboard", a JSON document. Loading reads and checks the
// whole file once; each instantiate call builds fresh controllers and views.
//
//   ox::ErrorRef error;
//   auto storyboard = ox::Storyboard::load("LaunchScreen", ox::Bundle::main(), &error);
//   if (!storyboard) report(error);
//   std::shared_ptr<ox::ViewController> launch = storyboard->instantiateInitialViewController();
//
// The format (every key but "initialViewController", "viewControllers" and
// "identifier" of a controller is optional; unknown keys are errors, so a
// misspelt key does not pass silently):
//
//   {
//     "initialViewController": "launch",           // identifier of an entry below
//     "viewControllers": [
//       { "identifier": "launch",                  // unique, not empty
//         "class": "ViewController",               // a registered factory (default)
//         "view": VIEW }                           // absent: an empty view
//     ]
//   }
//   VIEW = {
//     "identifier": "logo",                        // View::identifier
//     "frame": [x, y, width, height],              // points; finite, sizes >= 0
//     "backgroundColor": {"red": 1, "green": 0.5, "blue": 0, "alpha": 1}
//                      | {"white": 0.2, "alpha": 1},  // components in [0, 1], alpha 1 by default
//     "alpha": 1,                                  // in [0, 1]
//     "hidden": false,
//     "autoresizing": ["flexibleWidth", "flexibleHeight", "flexibleLeftMargin",
//                      "flexibleRightMargin", "flexibleTopMargin", "flexibleBottomMargin"],
//     "subviews": [VIEW, ...]                      // back to front
//   }
//
// Errors (never an exception or a crash) are NSCocoaErrorDomain records:
// NSFileReadNoSuchFileError when the bundle has no such storyboard,
// NSFileReadCorruptFileError when the file is not JSON, breaks the format or
// names a class nobody registered (the failure reason says where, as a path
// like "viewControllers[0].view.subviews[1].frame"), NSFileReadUnknownError
// when it cannot be read or exceeds maxFileBytes. The records carry the file's
// path under NSFilePath where there is one.
//
// Threading: load and the class registry from any thread; instantiate on the
// main thread (it makes views). Factories run on the instantiating thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Error.h"
#include "platform/ui/ViewController.h"

namespace ox {

class Bundle;

class Storyboard {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;
    static constexpr std::size_t maxFileBytes = std::size_t{4} << 20;
    static constexpr std::string_view fileExtension = "storyboard";

    // "<name>.storyboard" in the bundle (the main bundle when nullptr).
    static std::shared_ptr<Storyboard> load(std::string_view name, const std::shared_ptr<Bundle>& bundle = nullptr,
                                            ErrorRef* error = nullptr);
    static std::shared_ptr<Storyboard> loadFile(const std::filesystem::path& path, ErrorRef* error = nullptr);
    // From the document's text; `name` only labels errors.
    static std::shared_ptr<Storyboard> withData(std::string_view json, std::string name = "storyboard",
                                                ErrorRef* error = nullptr);

    // Makes "class" names known; registering a name again replaces its factory.
    // "ViewController" is registered from the start. Register before loading:
    // unknown names are load errors.
    static void registerViewControllerClass(std::string name, Factory factory);
    static bool isViewControllerClassRegistered(std::string_view name);

    const std::string& name() const { return name_; }
    const std::string& initialViewControllerIdentifier() const { return initial_; }
    // The controllers' identifiers in file order.
    std::vector<std::string> viewControllerIdentifiers() const;

    // nullptr when the factory gives none.
    std::shared_ptr<ViewController> instantiateInitialViewController() const;
    // nullptr for an identifier the storyboard does not have.
    std::shared_ptr<ViewController> instantiateViewControllerWithIdentifier(std::string_view identifier) const;

    struct ViewDescription;
    struct ControllerDescription;
    Storyboard(std::string name, std::string initial, std::vector<ControllerDescription> controllers);
    ~Storyboard();

private:
    std::string name_;
    std::string initial_;
    std::vector<ControllerDescription> controllers_;
};

}  // namespace ox
