/*
 * Maps a hardware platform name to a device kind, the kind's printable name and its screen
 * density, and caches the result with each device. A fixed table, indexed by kind value, feeds a
 * lazily built name-to-kind map. propertiesForPlatformName tries that map first, then a few name
 * prefixes, and builds an immutable value object from the kind it finds. ox_deviceProperties takes
 * the device's machine name, drops it if it is not plain ASCII, and stores the built object with
 * the device so later calls reuse it. The remaining helpers read fields of that object or branch
 * on the device's user-interface idiom.
 */
#include "kit/foundation/OXDeviceProperties.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/logging/OXNullability.h"
#include "platform/core/Exception.h"
#include "platform/system/ProcessInfo.h"

namespace ox {

namespace {

// One table row: a kind, the name text reported for it, its pixels per inch, and every platform
// name that maps to it exactly.
struct KindRow {
    UIDeviceKind kind;
    const char* name;
    double pixelsPerInch;
    // Exact platform names for this kind. An empty list means the kind is reached only through the
    // prefix or simulator rules, never by a name look-up.
    std::vector<std::string_view> platformNames;
};

// Rows are listed in enum order so that row i describes kind i. nameOfKind and pixelsPerInchOfKind
// index the vector by kind value, so inserting, removing or reordering a row without renumbering
// the enum shifts every later name and density. The function-local static is built once, on first
// use, with thread-safe initialization.
const std::vector<KindRow>& kinds() {
    static const std::vector<KindRow> table = {
    {UIDeviceKindIPhone1, "UIDeviceKindIPhone1", 163, {"iPhone1,1"}},
    {UIDeviceKindIPhone3G, "UIDeviceKindIPhone3G", 163, {"iPhone1,2"}},
    {UIDeviceKindIPhone3GS, "UIDeviceKindIPhone3GS", 163, {"iPhone2"}},
    {UIDeviceKindIPhone4, "UIDeviceKindIPhone4", 326, {"iPhone3"}},
    {UIDeviceKindIPhone4S, "UIDeviceKindIPhone4S", 326, {"iPhone4"}},
    {UIDeviceKindIPhone5, "UIDeviceKindIPhone5", 326, {"iPhone5,1", "iPhone5,2"}},
    {UIDeviceKindIPhone5C, "UIDeviceKindIPhone5C", 326, {"iPhone5,3", "iPhone5,4"}},
    {UIDeviceKindIPhone5S, "UIDeviceKindIPhone5S", 326, {"iPhone6,1", "iPhone6,2"}},
    {UIDeviceKindIPhone6, "UIDeviceKindIPhone6", 326, {"iPhone7,2"}},
    {UIDeviceKindIPhone6Plus, "UIDeviceKindIPhone6Plus", 401, {"iPhone7,1"}},
    {UIDeviceKindIPhone6S, "UIDeviceKindIPhone6S", 326, {"iPhone8,1"}},
    {UIDeviceKindIPhone6SPlus, "UIDeviceKindIPhone6SPlus", 401, {"iPhone8,2"}},
    {UIDeviceKindIPhoneSE, "UIDeviceKindIPhoneSE", 326, {"iPhone8,4"}},
    {UIDeviceKindIPhone7, "UIDeviceKindIPhone7", 326, {"iPhone9,1", "iPhone9,3"}},
    {UIDeviceKindIPhone7Plus, "UIDeviceKindIPhone7Plus", 401, {"iPhone9,2", "iPhone9,4"}},
    {UIDeviceKindIPhone8, "UIDeviceKindIPhone8", 326, {"iPhone10,1", "iPhone10,4"}},
    {UIDeviceKindIPhone8Plus, "UIDeviceKindIPhone8Plus", 401, {"iPhone10,2", "iPhone10,5"}},
    {UIDeviceKindIPhoneX, "UIDeviceKindIPhoneX", 458, {"iPhone10,3", "iPhone10,6"}},
    {UIDeviceKindIPhoneXS, "UIDeviceKindIPhoneXS", 458, {"iPhone11,2"}},
    {UIDeviceKindIPhoneXSMax, "UIDeviceKindIPhoneXSMax", 458, {"iPhone11,4", "iPhone11,6"}},
    {UIDeviceKindIPhoneXR, "UIDeviceKindIPhoneXR", 326, {"iPhone11,8"}},
    {UIDeviceKindIPhone11, "UIDeviceKindIPhone11", 326, {"iPhone12,1"}},
    {UIDeviceKindIPhone11Pro, "UIDeviceKindIPhone11Pro", 458, {"iPhone12,3"}},
    {UIDeviceKindIPhone11ProMax, "UIDeviceKindIPhone11ProMax", 458, {"iPhone12,5"}},
    {UIDeviceKindIPhoneSE2G, "UIDeviceKindIPhoneSE2G", 326, {"iPhone12,8"}},
    {UIDeviceKindIPhone12Mini, "UIDeviceKindIPhone12Mini", 476, {"iPhone13,1"}},
    {UIDeviceKindIPhone12, "UIDeviceKindIPhone12", 460, {"iPhone13,2"}},
    {UIDeviceKindIPhone12Pro, "UIDeviceKindIPhone12Pro", 460, {"iPhone13,3"}},
    {UIDeviceKindIPhone12ProMax, "UIDeviceKindIPhone12ProMax", 458, {"iPhone13,4"}},
    {UIDeviceKindIPhone13Mini, "UIDeviceKindIPhone13Mini", 476, {"iPhone14,4"}},
    {UIDeviceKindIPhone13, "UIDeviceKindIPhone13", 460, {"iPhone14,5"}},
    {UIDeviceKindIPhone13Pro, "UIDeviceKindIPhone13Pro", 460, {"iPhone14,2"}},
    {UIDeviceKindIPhone13ProMax, "UIDeviceKindIPhone13ProMax", 458, {"iPhone14,3"}},
    {UIDeviceKindIPhoneSE3G, "UIDeviceKindIPhoneSE3G", 326, {"iPhone14,6"}},
    {UIDeviceKindIPhone14, "UIDeviceKindIPhone14", 460, {"iPhone14,7"}},
    {UIDeviceKindIPhone14Plus, "UIDeviceKindIPhone14Plus", 458, {"iPhone14,8"}},
    {UIDeviceKindIPhone14Pro, "UIDeviceKindIPhone14Pro", 460, {"iPhone15,2"}},
    {UIDeviceKindIPhone14ProMax, "UIDeviceKindIPhone14ProMax", 460, {"iPhone15,3"}},
    {UIDeviceKindIPhone15, "UIDeviceKindIPhone15", 460, {"iPhone15,4"}},
    {UIDeviceKindIPhone15Plus, "UIDeviceKindIPhone15Plus", 460, {"iPhone15,5"}},
    {UIDeviceKindIPhone15Pro, "UIDeviceKindIPhone15Pro", 460, {"iPhone16,1"}},
    {UIDeviceKindIPhone15ProMax, "UIDeviceKindIPhone15ProMax", 460, {"iPhone16,2"}},
    {UIDeviceKindIPhone16, "UIDeviceKindIPhone16", 460, {"iPhone17,3"}},
    {UIDeviceKindIPhone16Plus, "UIDeviceKindIPhone16Plus", 460, {"iPhone17,4"}},
    {UIDeviceKindIPhone16Pro, "UIDeviceKindIPhone16Pro", 460, {"iPhone17,1"}},
    {UIDeviceKindIPhone16ProMax, "UIDeviceKindIPhone16ProMax", 460, {"iPhone17,2"}},
    {UIDeviceKindIPhone16E, "UIDeviceKindIPhone16E", 460, {"iPhone17,5"}},
    {UIDeviceKindIPhone17, "UIDeviceKindIPhone17", 326, {"iPhone18,3"}},
    {UIDeviceKindIPhoneAir, "UIDeviceKindIPhoneAir", 326, {"iPhone18,4"}},
    {UIDeviceKindIPhone17Pro, "UIDeviceKindIPhone17Pro", 326, {"iPhone18,1"}},
    {UIDeviceKindIPhone17ProMax, "UIDeviceKindIPhone17ProMax", 326, {"iPhone18,2"}},
    {UIDeviceKindIPhone17E, "UIDeviceKindIPhone17E", 460, {"iPhone18,5"}},
    {UIDeviceKindIPod1G, "UIDeviceKindIPod1G", 163, {"iPod1,1"}},
    {UIDeviceKindIPod2G, "UIDeviceKindIPod2G", 163, {"iPod2,1"}},
    {UIDeviceKindIPod3G, "UIDeviceKindIPod3G", 163, {"iPod3,1"}},
    {UIDeviceKindIPod4G, "UIDeviceKindIPod4G", 326, {"iPod4,1"}},
    {UIDeviceKindIPod5G, "UIDeviceKindIPod5G", 326, {"iPod5,1"}},
    {UIDeviceKindIPod6G, "UIDeviceKindIPod6G", 326, {"iPod7,1"}},
    {UIDeviceKindIPod7G, "UIDeviceKindIPod7G", 326, {"iPod9,1"}},
    {UIDeviceKindIPad1G, "UIDeviceKindIPad1G", 132, {"iPad1"}},
    {UIDeviceKindIPad2G, "UIDeviceKindIPad2G", 132, {"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}},
    {UIDeviceKindIPad3G, "UIDeviceKindIPad3G", 264, {"iPad3,1", "iPad3,2", "iPad3,3"}},
    {UIDeviceKindIPad4G, "UIDeviceKindIPad4G", 264, {"iPad3,4", "iPad3,5", "iPad3,6"}},
    {UIDeviceKindIPad5G, "UIDeviceKindIPad5G", 264, {"iPad6,11", "iPad6,12"}},
    {UIDeviceKindIPad6G, "UIDeviceKindIPad6G", 264, {"iPad7,5", "iPad7,6"}},
    {UIDeviceKindIPad7G, "UIDeviceKindIPad7G", 264, {"iPad7,11", "iPad7,12"}},
    {UIDeviceKindIPad8G, "UIDeviceKindIPad8G", 264, {"iPad11,6", "iPad11,7"}},
    {UIDeviceKindIPad9G, "UIDeviceKindIPad9G", 264, {"iPad12,1", "iPad12,2"}},
    {UIDeviceKindIPad10G, "UIDeviceKindIPad10G", 264, {"iPad13,18", "iPad13,19"}},
    {UIDeviceKindIPadAir1G, "UIDeviceKindIPadAir1G", 264, {"iPad4,1", "iPad4,2", "iPad4,3"}},
    {UIDeviceKindIPadAir2G, "UIDeviceKindIPadAir2G", 264, {"iPad5,3", "iPad5,4"}},
    {UIDeviceKindIPadPro9_7, "UIDeviceKindIPadPro9_7", 264, {"iPad6,3", "iPad6,4"}},
    {UIDeviceKindIPadPro10_5, "UIDeviceKindIPadPro10_5", 264, {"iPad7,3", "iPad7,4"}},
    {UIDeviceKindIPadPro12_9, "UIDeviceKindIPadPro12_9", 264, {"iPad6,7", "iPad6,8"}},
    {UIDeviceKindIPadPro2G12_9, "UIDeviceKindIPadPro2G12_9", 264, {"iPad7,1", "iPad7,2"}},
    {UIDeviceKindIPadPro11, "UIDeviceKindIPadPro11", 264, {"iPad8,1", "iPad8,2", "iPad8,3", "iPad8,4"}},
    {UIDeviceKindIPadPro112G, "UIDeviceKindIPadPro112G", 264, {"iPad8,10", "iPad8,9"}},
    {UIDeviceKindIPadPro12_93G, "UIDeviceKindIPadPro12_93G", 264, {"iPad8,5", "iPad8,6", "iPad8,7", "iPad8,8"}},
    {UIDeviceKindIPadPro12_94G, "UIDeviceKindIPadPro12_94G", 264, {"iPad8,11", "iPad8,12"}},
    {UIDeviceKindIPadAir3G, "UIDeviceKindIPadAir3G", 264, {"iPad11,3", "iPad11,4"}},
    {UIDeviceKindIPadAir4G, "UIDeviceKindIPadAir4G", 264, {"iPad13,1", "iPad13,2"}},
    {UIDeviceKindIPadPro113G, "UIDeviceKindIPadPro113G", 264, {"iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7"}},
    {UIDeviceKindIPadPro12_95G, "UIDeviceKindIPadPro12_95G", 264, {"iPad13,10", "iPad13,11", "iPad13,8", "iPad13,9"}},
    {UIDeviceKindIPadAir5G, "UIDeviceKindIPadAir5G", 264, {"iPad13,16", "iPad13,17"}},
    {UIDeviceKindIPadPro114G, "UIDeviceKindIPadPro114G", 264, {"iPad14,3", "iPad14,4"}},
    {UIDeviceKindIPadPro12_96G, "UIDeviceKindIPadPro12_96G", 264, {"iPad14,5", "iPad14,6"}},
    {UIDeviceKindIPadAir11M2, "UIDeviceKindIPadAir11M2", 264, {"iPad14,8", "iPad14,9"}},
    {UIDeviceKindIPadAir13M2, "UIDeviceKindIPadAir13M2", 264, {"iPad14,10", "iPad14,11"}},
    {UIDeviceKindIPadPro11M4, "UIDeviceKindIPadPro11M4", 264, {"iPad16,3", "iPad16,4"}},
    {UIDeviceKindIPadPro13M4, "UIDeviceKindIPadPro13M4", 264, {"iPad16,5", "iPad16,6"}},
    {UIDeviceKindIPadAir11M3, "UIDeviceKindIPadAir11M3", 264, {"iPad15,3", "iPad15,4"}},
    {UIDeviceKindIPadAir13M3, "UIDeviceKindIPadAir13M3", 264, {"iPad15,5", "iPad15,6"}},
    {UIDeviceKindIPad11G, "UIDeviceKindIPad11G", 264, {"iPad15,7", "iPad15,8"}},
    {UIDeviceKindIPadMini1G, "UIDeviceKindIPadMini1G", 132, {"iPad2,5", "iPad2,6", "iPad2,7"}},
    {UIDeviceKindIPadMini2G, "UIDeviceKindIPadMini2G", 326, {"iPad4,4", "iPad4,5", "iPad4,6"}},
    {UIDeviceKindIPadMini3G, "UIDeviceKindIPadMini3G", 326, {"iPad4,7", "iPad4,8", "iPad4,9"}},
    {UIDeviceKindIPadMini4G, "UIDeviceKindIPadMini4G", 326, {"iPad5,1", "iPad5,2"}},
    {UIDeviceKindIPadMini5G, "UIDeviceKindIPadMini5G", 326, {"iPad11,1", "iPad11,2"}},
    {UIDeviceKindIPadMini6G, "UIDeviceKindIPadMini6G", 326, {"iPad14,1", "iPad14,2"}},
    {UIDeviceKindIPadMini7G, "UIDeviceKindIPadMini7G", 326, {"iPad16,1", "iPad16,2"}},
    {UIDeviceKindAppleTV2, "UIDeviceKindAppleTV2", 326, {"AppleTV2,1"}},
    {UIDeviceKindAppleTV3, "UIDeviceKindAppleTV3", 326, {"AppleTV3,1", "AppleTV3,2"}},
    {UIDeviceKindAppleTV4, "UIDeviceKindAppleTV4", 326, {"AppleTV5,3"}},
    {UIDeviceKindAppleTV4K1G, "UIDeviceKindAppleTV4K1G", 326, {"AppleTV6,2"}},
    {UIDeviceKindAppleTV4K2G, "UIDeviceKindAppleTV4K2G", 326, {"AppleTV11,1"}},
    {UIDeviceKindSimulatorIPhone, "UIDeviceKindSimulatorIPhone", 326, {"arm64", "i386", "x86_64"}},
    {UIDeviceKindSimulatorIPad, "UIDeviceKindSimulatorIPad", 264, {}},
    {UIDeviceKindUnknownIPhone, "UIDeviceKindUnknownIPhone", 326, {}},
    {UIDeviceKindUnknownIPod, "UIDeviceKindUnknownIPod", 326, {}},
    {UIDeviceKindUnknownIPad, "UIDeviceKindUnknownIPad", 264, {}},
    {UIDeviceKindUnknownAppleTV, "UIDeviceKindUnknownAppleTV", 326, {}},
    {UIDeviceKindUnknownDevice, "UIDeviceKindUnknownDevice", 326, {}},
    };
    return table;
}

// Inverts the table into a platform-name-to-kind map. The keys are string_views into the table's
// string literals, which live for the whole program, so the keys stay valid. emplace keeps the
// first row for a name that appears twice, so a later duplicate in the table is ignored.
const std::unordered_map<std::string_view, UIDeviceKind>& kindsByPlatformName() {
    // The map is allocated and never deleted, so it stays usable even from code that runs during
    // static destruction. The lambda runs once under the static's initialization guard.
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, UIDeviceKind>();
        for (const KindRow& row : kinds()) {
            for (std::string_view name : row.platformNames) m->emplace(name, row.kind);
        }
        return m;
    }();
    return *map;
}

// Returns true when every byte is in the range 1 to 0x7F; a NUL or any byte with the high bit set
// fails. An empty string passes.
bool isASCII(std::string_view s) {
    for (unsigned char c : s) {
        if (c == 0 || c > 0x7F) return false;
    }
    return true;
}

}  // namespace

OXDeviceProperties::OXDeviceProperties(std::string platformName, UIDeviceKind deviceKind,
                                       std::string deviceKindString, double pixelsPerInch)
    : platformName_(std::move(platformName)),
      deviceKind_(deviceKind),
      deviceKindString_(std::move(deviceKindString)),
      pixelsPerInch_(pixelsPerInch) {}

std::string OXDeviceProperties::nameOfKind(std::uint64_t kind) {
    // Kind 0 and any value above 111 both return row 0's name, so nameOfKind(0) and
    // nameOfKind(112) each give "UIDeviceKindIPhone1". Because the parameter is unsigned, a
    // negative input arrives as a huge value and also lands here.
    if (kind < 1 || kind > UIDeviceKindUnknownDevice) return kinds()[0].name;
    return kinds()[kind].name;
}

double OXDeviceProperties::pixelsPerInchOfKind(std::uint64_t kind) {
    // Kinds 110 and 111, and any larger value, get 326 without touching the table. Kinds 109 and
    // below read their row, so UnknownIPad gives 264. The unsigned type leaves no lower bound to
    // check.
    if (kind > UIDeviceKindUnknownIPad) return 326;
    return kinds()[kind].pixelsPerInch;
}

std::shared_ptr<const OXDeviceProperties> OXDeviceProperties::propertiesForPlatformName(std::string_view platformName,
                                                                                        std::string_view model) {
    // Falls back to the unknown device when neither an exact name nor a prefix matches, as with
    // "aarch64" or an empty name.
    UIDeviceKind kind = UIDeviceKindUnknownDevice;
    // The exact look-up runs first, so a listed name such as "iPhone3" wins over the prefix rule.
    // "iPhone3,1", which is not listed, falls through to the prefix and gives UnknownIPhone.
    // Matching is case-sensitive: "iphone14,2" matches nothing.
    if (auto it = kindsByPlatformName().find(platformName); it != kindsByPlatformName().end()) {
        kind = it->second;
        // Only the simulator machine names ("arm64", "i386", "x86_64") map to SimulatorIPhone, and
        // the model string then picks between the two simulator kinds. For example, "x86_64" with
        // model "iPad" gives SimulatorIPad and 264 ppi. Real device names never consult the model.
        if (kind == UIDeviceKindSimulatorIPhone && model.starts_with("iPad")) kind = UIDeviceKindSimulatorIPad;
    } else if (platformName.starts_with("iPhone")) {
        kind = UIDeviceKindUnknownIPhone;
    } else if (platformName.starts_with("iPod")) {
        kind = UIDeviceKindUnknownIPod;
    } else if (platformName.starts_with("iPad")) {
        kind = UIDeviceKindUnknownIPad;
    } else if (platformName.starts_with("AppleTV")) {
        kind = UIDeviceKindUnknownAppleTV;
    }
    // The kind's name and density come from the table through the static helpers. Each call
    // allocates a new object, so two calls with the same input give equal but distinct objects.
    return std::make_shared<const OXDeviceProperties>(std::string(platformName), kind, nameOfKind(kind),
                                                      pixelsPerInchOfKind(kind));
}

std::shared_ptr<const OXDeviceProperties> ox_deviceProperties(const Device& device) {
    // The factory runs only when the device has no cached object yet. Per the header this happens
    // once per device object under a once-guard, so concurrent first callers share one result.
    ObjectRef cached = device.cachedObject([&]() -> ObjectRef {
        std::string name = device.machine();
        // A name containing a NUL or a non-ASCII byte is logged and replaced by the empty string,
        // which then resolves to the unknown device with 326 ppi.
        if (!isASCII(name)) {
            OXLogNullability();
            name.clear();
        }
        // The cache holds a mutable ObjectRef, so constness is cast away here and restored by the
        // cast below.
        return std::const_pointer_cast<OXDeviceProperties>(
            OXDeviceProperties::propertiesForPlatformName(name, device.model()));
    });
    // The cached object comes back as a base reference; the dynamic cast recovers the concrete
    // type. A type mismatch is logged and returned as null.
    auto properties = std::dynamic_pointer_cast<const OXDeviceProperties>(cached);
    if (!properties) OXLogNullability();
    return properties;
}

// Each of these accessors goes through the cached properties, so the first one called for a device
// pays for the look-up and the rest reuse it.
std::string ox_platformName(const Device& device) { return ox_deviceProperties(device)->platformName(); }
UIDeviceKind ox_deviceKind(const Device& device) { return ox_deviceProperties(device)->deviceKind(); }
std::string ox_deviceKindString(const Device& device) { return ox_deviceProperties(device)->deviceKindString(); }
double ox_pixelsPerInch(const Device& device) { return ox_deviceProperties(device)->pixelsPerInch(); }
// Reads the host's physical memory directly; the value is not cached with the device.
std::uint64_t ox_physicalMemory() { return ProcessInfo::physicalMemory(); }

// The idiom is read from the device itself, independently of the platform name, so a phone
// platform name with the pad idiom counts as pad here.
bool ox_isPadIdiom(const Device& device) { return device.userInterfaceIdiom() == UserInterfaceIdiom::Pad; }
bool ox_isPhoneIdiom(const Device& device) { return device.userInterfaceIdiom() == UserInterfaceIdiom::Phone; }

void ox_iPhone(const std::function<void()>& block, const Device& device) {
    // An empty callback is skipped silently, whereas ox_iPad raises on one.
    if (block && ox_isPhoneIdiom(device)) block();
}

void ox_iPad(const std::function<void()>& block, const Device& device) {
    // The empty check runs before the idiom check, so an empty callback raises even on a device
    // whose idiom would never call it.
    if (!block) raiseParameterAssertion("block", "-[UIDevice(Hardware) ox_iPad:]", "UIDevice+Hardware", 597, "");
    if (ox_isPadIdiom(device)) block();
}

void ox_iPhoneiPad(const std::function<void()>& iPhoneBlock, const std::function<void()>& iPadBlock,
                   const Device& device) {
    // Both callbacks are checked before dispatch, the phone one first, so when both are empty the
    // raised reason names iPhoneBlock.
    if (!iPhoneBlock) {
        raiseParameterAssertion("iPhoneBlock", "-[UIDevice(Hardware) ox_iPhone:iPad:]", "UIDevice+Hardware", 607, "");
    }
    if (!iPadBlock) {
        raiseParameterAssertion("iPadBlock", "-[UIDevice(Hardware) ox_iPhone:iPad:]", "UIDevice+Hardware", 608, "");
    }
    // Phone is tested first. Any idiom other than phone or pad, such as TV, calls neither
    // callback.
    if (ox_isPhoneIdiom(device)) {
        iPhoneBlock();
    } else if (ox_isPadIdiom(device)) {
        iPadBlock();
    }
}

// For example, 326 pixels per inch at native scale 2 gives 163 points per inch. A zero scale
// follows plain IEEE double division.
double ox_pointsPerInchForPixelsPerInch(double pixelsPerInch, double nativeScale) {
    return pixelsPerInch / nativeScale;
}

// Registers the four fields as named stored properties of the value object. The tests show
// equality, hash and the description text ("deviceKindString: …") following these values.
OX_REGISTER_CLASS(OXDeviceProperties, c) {
    c.storedProperty("platformName", [](const OXDeviceProperties& p) { return p.platformName(); });
    // The kind is exposed as its raw unsigned number rather than as the enum type.
    c.storedProperty("deviceKind", [](const OXDeviceProperties& p) { return static_cast<std::uint64_t>(p.deviceKind()); });
    c.storedProperty("deviceKindString", [](const OXDeviceProperties& p) { return p.deviceKindString(); });
    c.storedProperty("pixelsPerInch", [](const OXDeviceProperties& p) { return p.pixelsPerInch(); });
}

}  // namespace ox
