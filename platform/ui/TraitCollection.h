#pragma once
// The environment a view is shown in, as far as the model needs it: the
// interface style (light or dark appearance) and the display scale. Dynamic
// colors resolve against one of these.
//
//   auto dark = ox::TraitCollection::withUserInterfaceStyle(ox::UserInterfaceStyle::Dark);
//
// Threading: plain value, any thread.

namespace ox {

enum class UserInterfaceStyle { Unspecified = 0, Light = 1, Dark = 2 };

struct TraitCollection {
    UserInterfaceStyle userInterfaceStyle = UserInterfaceStyle::Unspecified;
    double displayScale = 0;  // 0: unspecified

    static TraitCollection withUserInterfaceStyle(UserInterfaceStyle style) { return {style, 0}; }
    static TraitCollection withDisplayScale(double scale) { return {UserInterfaceStyle::Unspecified, scale}; }
    friend bool operator==(const TraitCollection&, const TraitCollection&) = default;
};

}  // namespace ox
