/*
 * Keeps the process-wide image loader behind a mutex and passes each load straight to Image's
 * static functions. shared() holds the default loader and the current one. setSharedInstance swaps
 * the current pointer under the lock and returns the one it replaced, and null puts the default
 * back.
 */
#include "kit/ui/OXImageLoader.h"

#include <mutex>

#include "platform/bundle/Bundle.h"

namespace ox {
namespace {

// current starts as the default; both are shared_ptrs, so a replaced loader lives on in every
// caller that copied it.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<OXImageLoader> defaultLoader = std::make_shared<OXImageLoader>();
    std::shared_ptr<OXImageLoader> current = defaultLoader;
};

Shared& shared() {
    // Never deleted, so no destruction order at exit applies to this state.
    static auto* state = new Shared;  // usable from other statics' destructors
    return *state;
}

}  // namespace

std::shared_ptr<OXImageLoader> OXImageLoader::sharedInstance() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    // Copied out under the lock, so the caller keeps its loader even if another thread replaces it
    // right after.
    return s.current;
}

std::shared_ptr<OXImageLoader> OXImageLoader::setSharedInstance(std::shared_ptr<OXImageLoader> loader) {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<OXImageLoader> previous = std::move(s.current);
    // The previous pointer is moved out first and returned, and a null loader puts the default
    // back.
    s.current = loader ? std::move(loader) : s.defaultLoader;
    return previous;
}

std::shared_ptr<const Image> OXImageLoader::imageNamed(std::string_view name) const { return Image::named(name); }

std::shared_ptr<const Image> OXImageLoader::imageNamed(std::string_view name, const Bundle* bundle,
                                                       std::optional<TraitCollection> traits) const {
    // Image::named takes 0 as the device's scale, as an unspecified display scale is.
    const double scale = traits ? traits->displayScale : 0;
    if (bundle) return Image::named(name, *bundle, scale);
    return Image::named(name, *Bundle::main(), scale);
}

std::shared_ptr<const Image> OXImageLoader::imageWithContentsOfFile(const std::filesystem::path& path) const {
    return Image::withContentsOfFile(path);
}

std::shared_ptr<const Image> OXImageLoader::imageWithData(std::span<const std::uint8_t> bytes) const {
    return Image::withData(bytes);
}

}  // namespace ox
