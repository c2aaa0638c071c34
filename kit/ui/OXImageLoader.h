#pragma once
// Loads images for the kit's code, handing each request straight to
// ox::Image. Code that loads through sharedInstance() can be given another
// loader (a subclass overriding the operations) with setSharedInstance or, in
// tests, a scoped Override.
//
//   auto logo = ox::OXImageLoader::sharedInstance()->imageNamed("Logo");
//   ox::OXImageLoader::Override fake(std::make_shared<FakeLoader>());  // until `fake` goes away
//
// Every operation gives nullptr when nothing is found or the file does not
// decode.
//
// Threading: the operations and the shared-instance accessors may be called
// from any thread; a replaced loader stays alive for callers still holding it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ui/Image.h"
#include "platform/ui/TraitCollection.h"

namespace ox {

class Bundle;

class OXImageLoader {
public:
    OXImageLoader() = default;
    virtual ~OXImageLoader() = default;
    OXImageLoader(const OXImageLoader&) = delete;
    OXImageLoader& operator=(const OXImageLoader&) = delete;

    // The loader in use: the process's default one (created once) unless replaced.
    static std::shared_ptr<OXImageLoader> sharedInstance();
    // Puts `loader` in use and returns the one it replaces; nullptr puts the
    // default loader back.
    static std::shared_ptr<OXImageLoader> setSharedInstance(std::shared_ptr<OXImageLoader> loader);

    // Puts a loader in use for its lifetime, then the previous one back.
    class Override {
    public:
        explicit Override(std::shared_ptr<OXImageLoader> loader) : previous_(setSharedInstance(std::move(loader))) {}
        ~Override() { setSharedInstance(std::move(previous_)); }
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::shared_ptr<OXImageLoader> previous_;
    };

    // The main bundle's image at the device's scale.
    virtual std::shared_ptr<const Image> imageNamed(std::string_view name) const;
    // `bundle` null: the main bundle. The scale is the traits' display scale
    // when they have one, else the device's.
    virtual std::shared_ptr<const Image> imageNamed(std::string_view name, const Bundle* bundle,
                                                    std::optional<TraitCollection> traits) const;
    // Scale from the file name ("a@2x.png" is 2).
    virtual std::shared_ptr<const Image> imageWithContentsOfFile(const std::filesystem::path& path) const;
    // Scale 1.
    virtual std::shared_ptr<const Image> imageWithData(std::span<const std::uint8_t> bytes) const;
};

}  // namespace ox
