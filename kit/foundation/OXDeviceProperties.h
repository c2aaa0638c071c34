#pragma once
// Device-model facts: the hardware platform name (uname's machine field, such
// as "x86_64", or a phone's "iPhone14,2"), the device kind found for it through
// a fixed table of 112 kinds (exact names first, then the prefixes "iPhone",
// "iPod", "iPad" and "AppleTV" for models newer than the table, else the
// unknown device), the kind's name and screen density, the physical memory,
// and tests and callbacks by user-interface idiom.
//
//   auto props = ox::ox_deviceProperties();                 // this machine
//   ox::ox_deviceKind(ox::Device({.model = "iPad", .machine = "x86_64"}));  // UIDeviceKindSimulatorIPad
//   ox::ox_iPhoneiPad([] { phoneLayout(); }, [] { padLayout(); });
//
// On Linux the machine names "x86_64" and "arm64" are simulator kinds; a host
// or test chooses another platform name, model and idiom by building an
// ox::Device with them and passing it. The properties are computed once per
// device object under a once-guard and kept with it.
//
// Threading: any thread; OXDeviceProperties is immutable.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/foundation/OXValueObject.h"
#include "platform/bundle/Device.h"

namespace ox {

enum UIDeviceKind : std::uint64_t {
    UIDeviceKindIPhone1 = 0,
    UIDeviceKindIPhone3G = 1,
    UIDeviceKindIPhone3GS = 2,
    UIDeviceKindIPhone4 = 3,
    UIDeviceKindIPhone4S = 4,
    UIDeviceKindIPhone5 = 5,
    UIDeviceKindIPhone5C = 6,
    UIDeviceKindIPhone5S = 7,
    UIDeviceKindIPhone6 = 8,
    UIDeviceKindIPhone6Plus = 9,
    UIDeviceKindIPhone6S = 10,
    UIDeviceKindIPhone6SPlus = 11,
    UIDeviceKindIPhoneSE = 12,
    UIDeviceKindIPhone7 = 13,
    UIDeviceKindIPhone7Plus = 14,
    UIDeviceKindIPhone8 = 15,
    UIDeviceKindIPhone8Plus = 16,
    UIDeviceKindIPhoneX = 17,
    UIDeviceKindIPhoneXS = 18,
    UIDeviceKindIPhoneXSMax = 19,
    UIDeviceKindIPhoneXR = 20,
    UIDeviceKindIPhone11 = 21,
    UIDeviceKindIPhone11Pro = 22,
    UIDeviceKindIPhone11ProMax = 23,
    UIDeviceKindIPhoneSE2G = 24,
    UIDeviceKindIPhone12Mini = 25,
    UIDeviceKindIPhone12 = 26,
    UIDeviceKindIPhone12Pro = 27,
    UIDeviceKindIPhone12ProMax = 28,
    UIDeviceKindIPhone13Mini = 29,
    UIDeviceKindIPhone13 = 30,
    UIDeviceKindIPhone13Pro = 31,
    UIDeviceKindIPhone13ProMax = 32,
    UIDeviceKindIPhoneSE3G = 33,
    UIDeviceKindIPhone14 = 34,
    UIDeviceKindIPhone14Plus = 35,
    UIDeviceKindIPhone14Pro = 36,
    UIDeviceKindIPhone14ProMax = 37,
    UIDeviceKindIPhone15 = 38,
    UIDeviceKindIPhone15Plus = 39,
    UIDeviceKindIPhone15Pro = 40,
    UIDeviceKindIPhone15ProMax = 41,
    UIDeviceKindIPhone16 = 42,
    UIDeviceKindIPhone16Plus = 43,
    UIDeviceKindIPhone16Pro = 44,
    UIDeviceKindIPhone16ProMax = 45,
    UIDeviceKindIPhone16E = 46,
    UIDeviceKindIPhone17 = 47,
    UIDeviceKindIPhoneAir = 48,
    UIDeviceKindIPhone17Pro = 49,
    UIDeviceKindIPhone17ProMax = 50,
    UIDeviceKindIPhone17E = 51,
    UIDeviceKindIPod1G = 52,
    UIDeviceKindIPod2G = 53,
    UIDeviceKindIPod3G = 54,
    UIDeviceKindIPod4G = 55,
    UIDeviceKindIPod5G = 56,
    UIDeviceKindIPod6G = 57,
    UIDeviceKindIPod7G = 58,
    UIDeviceKindIPad1G = 59,
    UIDeviceKindIPad2G = 60,
    UIDeviceKindIPad3G = 61,
    UIDeviceKindIPad4G = 62,
    UIDeviceKindIPad5G = 63,
    UIDeviceKindIPad6G = 64,
    UIDeviceKindIPad7G = 65,
    UIDeviceKindIPad8G = 66,
    UIDeviceKindIPad9G = 67,
    UIDeviceKindIPad10G = 68,
    UIDeviceKindIPadAir1G = 69,
    UIDeviceKindIPadAir2G = 70,
    UIDeviceKindIPadPro9_7 = 71,
    UIDeviceKindIPadPro10_5 = 72,
    UIDeviceKindIPadPro12_9 = 73,
    UIDeviceKindIPadPro2G12_9 = 74,
    UIDeviceKindIPadPro11 = 75,
    UIDeviceKindIPadPro112G = 76,
    UIDeviceKindIPadPro12_93G = 77,
    UIDeviceKindIPadPro12_94G = 78,
    UIDeviceKindIPadAir3G = 79,
    UIDeviceKindIPadAir4G = 80,
    UIDeviceKindIPadPro113G = 81,
    UIDeviceKindIPadPro12_95G = 82,
    UIDeviceKindIPadAir5G = 83,
    UIDeviceKindIPadPro114G = 84,
    UIDeviceKindIPadPro12_96G = 85,
    UIDeviceKindIPadAir11M2 = 86,
    UIDeviceKindIPadAir13M2 = 87,
    UIDeviceKindIPadPro11M4 = 88,
    UIDeviceKindIPadPro13M4 = 89,
    UIDeviceKindIPadAir11M3 = 90,
    UIDeviceKindIPadAir13M3 = 91,
    UIDeviceKindIPad11G = 92,
    UIDeviceKindIPadMini1G = 93,
    UIDeviceKindIPadMini2G = 94,
    UIDeviceKindIPadMini3G = 95,
    UIDeviceKindIPadMini4G = 96,
    UIDeviceKindIPadMini5G = 97,
    UIDeviceKindIPadMini6G = 98,
    UIDeviceKindIPadMini7G = 99,
    UIDeviceKindAppleTV2 = 100,
    UIDeviceKindAppleTV3 = 101,
    UIDeviceKindAppleTV4 = 102,
    UIDeviceKindAppleTV4K1G = 103,
    UIDeviceKindAppleTV4K2G = 104,
    UIDeviceKindSimulatorIPhone = 105,
    UIDeviceKindSimulatorIPad = 106,
    UIDeviceKindUnknownIPhone = 107,
    UIDeviceKindUnknownIPod = 108,
    UIDeviceKindUnknownIPad = 109,
    UIDeviceKindUnknownAppleTV = 110,
    UIDeviceKindUnknownDevice = 111,
};

class OXDeviceProperties : public OXValueObject {
    OX_CLASS(OXDeviceProperties, OXValueObject)
public:
    OXDeviceProperties(std::string platformName, UIDeviceKind deviceKind, std::string deviceKindString,
                       double pixelsPerInch);

    const std::string& platformName() const { return platformName_; }
    UIDeviceKind deviceKind() const { return deviceKind_; }
    const std::string& deviceKindString() const { return deviceKindString_; }
    double pixelsPerInch() const { return pixelsPerInch_; }

    // The table's look-up with the prefix and simulator rules.
    static std::shared_ptr<const OXDeviceProperties> propertiesForPlatformName(std::string_view platformName,
                                                                               std::string_view model);
    // The kind's name ("UIDeviceKindIPhone1" for kinds outside 1 to 111) and
    // pixels per inch (326 above 109).
    static std::string nameOfKind(std::uint64_t kind);
    static double pixelsPerInchOfKind(std::uint64_t kind);

private:
    std::string platformName_;
    UIDeviceKind deviceKind_;
    std::string deviceKindString_;
    double pixelsPerInch_;
};

std::shared_ptr<const OXDeviceProperties> ox_deviceProperties(const Device& device = Device::current());
std::string ox_platformName(const Device& device = Device::current());
UIDeviceKind ox_deviceKind(const Device& device = Device::current());
std::string ox_deviceKindString(const Device& device = Device::current());
double ox_pixelsPerInch(const Device& device = Device::current());
std::uint64_t ox_physicalMemory();

bool ox_isPadIdiom(const Device& device = Device::current());
bool ox_isPhoneIdiom(const Device& device = Device::current());
// Calls the callback on the phone idiom; an empty callback does nothing.
void ox_iPhone(const std::function<void()>& block, const Device& device = Device::current());
// Calls the callback on the pad idiom; an empty callback raises the parameter assertion.
void ox_iPad(const std::function<void()>& block, const Device& device = Device::current());
// The phone callback on phone, the pad one on pad, neither otherwise; both are required.
void ox_iPhoneiPad(const std::function<void()>& iPhoneBlock, const std::function<void()>& iPadBlock,
                   const Device& device = Device::current());

// Pixels per inch divided by the screen's native scale factor.
double ox_pointsPerInchForPixelsPerInch(double pixelsPerInch, double nativeScale);

}  // namespace ox
