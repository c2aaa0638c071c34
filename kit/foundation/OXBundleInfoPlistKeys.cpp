/*
 * Holds the process-wide, replaceable key names for the build number, name and identifier. A
 * single mutex guards them. Reads return a copy taken under the lock, so a reader never sees a
 * half-written string. The record is allocated once and never freed, so it stays valid during
 * static destruction.
 */
#include "kit/foundation/OXBundleInfoPlistKeys.h"

#include <mutex>

namespace ox {

namespace {

// Each field starts as the platform key and changes only through set.
struct Keys {
    std::mutex mutex;  // cheap, and it keeps a late setter from tearing a reader's string
    std::string buildNumber = "CFBundleVersion";
    std::string bundleName = "CFBundleName";
    std::string bundleIdentifier = "CFBundleIdentifier";
};

Keys& keys() {
    static auto* k = new Keys;
    return *k;
}

// A pointer to a member picks the field, so one locked getter serves all three keys.
std::string get(std::string Keys::*field) {
    std::lock_guard lock(keys().mutex);
    return keys().*field;
}

// Moving the new text in while holding the lock keeps writers and readers apart.
void set(std::string Keys::*field, std::string value) {
    std::lock_guard lock(keys().mutex);
    keys().*field = std::move(value);
}

}  // namespace

std::string OXBundleInfoPlistKeys::buildNumberKey() { return get(&Keys::buildNumber); }
std::string OXBundleInfoPlistKeys::bundleNameKey() { return get(&Keys::bundleName); }
std::string OXBundleInfoPlistKeys::bundleIdentifierKey() { return get(&Keys::bundleIdentifier); }

void OXBundleInfoPlistKeys::setBuildNumberKey(std::string key) { set(&Keys::buildNumber, std::move(key)); }
void OXBundleInfoPlistKeys::setBundleNameKey(std::string key) { set(&Keys::bundleName, std::move(key)); }
void OXBundleInfoPlistKeys::setBundleIdentifierKey(std::string key) { set(&Keys::bundleIdentifier, std::move(key)); }

}  // namespace ox
