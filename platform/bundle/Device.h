#pragma once
// The device the program runs on: its names from uname, the kind of device, the
// user-interface idiom, and the identifier for vendor. That identifier is a
// random UUID made on first use and kept in the application container
// (Library/Application Support/identifierForVendor), so it stays the same for as
// long as the container does; it is absent when it cannot be kept there.
// Programs and tests may build a device with chosen names.
//
//   const ox::Device& device = ox::Device::current();
//   device.machine();                                 // "x86_64"
//   if (auto id = device.identifierForVendor()) crashReporter.setUserIdentifier(id->string());
//
// Threading: any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/bundle/ApplicationContainer.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

enum class UserInterfaceIdiom : int { Unspecified = -1, Phone = 0, Pad = 1, TV = 2, CarPlay = 3, Mac = 5 };

class Device {
public:
    struct Description {
        std::string name;           // the machine's network name
        std::string systemName;     // "Linux"
        std::string systemVersion;  // the kernel release
        std::string model;          // the kind of device: "Linux" for this port's machines
        std::string machine;        // the hardware identifier: "x86_64", "aarch64"
        UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::Unspecified;
    };

    explicit Device(Description description) : d_(std::move(description)) {}

    // This machine, read from uname once.
    static const Device& current();

    const std::string& name() const { return d_.name; }
    const std::string& systemName() const { return d_.systemName; }
    const std::string& systemVersion() const { return d_.systemVersion; }
    const std::string& model() const { return d_.model; }
    const std::string& machine() const { return d_.machine; }
    UserInterfaceIdiom userInterfaceIdiom() const { return d_.userInterfaceIdiom; }

    // The identifier kept in the current application container.
    std::optional<UUID> identifierForVendor(ErrorRef* error = nullptr) const;
    // The identifier kept in the given container (made there when missing or unreadable as a UUID).
    static std::optional<UUID> identifierForVendor(const ApplicationContainer& container, ErrorRef* error = nullptr);

    // A value a layer above computes once per device and keeps with it (the
    // kit's device properties): the first caller runs `make`, concurrent callers
    // wait for it, later ones get the kept value. Copies of a device share it.
    template <class F>
    ObjectRef cachedObject(F&& make) const {
        std::call_once(cache_->once, [&] { cache_->object = std::forward<F>(make)(); });
        return cache_->object;
    }

private:
    struct Cache {
        std::once_flag once;
        ObjectRef object;
    };
    Description d_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace ox
