// Storyboards come from bundles: any bytes must give a storyboard whose
// controllers can be built, or an error record, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ui/Storyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::ErrorRef error;
    auto storyboard =
        ox::Storyboard::withData(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", &error);
    if (!storyboard) {
        if (!error) std::abort();
        return 0;
    }
    for (const auto& id : storyboard->viewControllerIdentifiers()) {
        auto controller = storyboard->instantiateViewControllerWithIdentifier(id);
        if (!controller || !controller->view()) std::abort();
    }
    return 0;
}
