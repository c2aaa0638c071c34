// Looks the kit's load-time registrations up by name and calls nothing else of
// the kit above the object runtime: no symbol of libox_transformers,
// libox_storage, … is referred to. They must be loaded all the same (built with
// --as-needed, a linker drops a library nothing refers to) and must have
// registered their classes and the seven named value transformers. Prints what
// it found; exits 1 when something is missing. Built with TRANSFORMERS_ONLY, it
// links ox::transformers alone and looks for that library's registrations.
#include <ox/platform/core/Object.h>
#include <ox/platform/core/ValueTransformer.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main() {
    bool ok = true;
    const std::vector<std::string> names = ox::ValueTransformer::valueTransformerNames();
    for (const char* expected : {"OXClassValueTransformer", "OXColorValueTransformer", "OXUUIDValueTransformer",
                                 "OXStandardDateValueTransformer", "OXTimeZoneValueTransformer",
                                 "OXPathValueTransformer", "OXURLValueTransformer"}) {
        const bool found = std::find(names.begin(), names.end(), expected) != names.end() &&
                           ox::ValueTransformer::valueTransformerForName(expected) != nullptr;
        std::cout << "transformer " << expected << (found ? " found" : " MISSING") << '\n';
        ok &= found;
    }
    // One class of each kit library that registers classes at load.
#ifdef TRANSFORMERS_ONLY
    for (const char* expected : {"OXColorObject", "OXClassObject"}) {
#else
    for (const char* expected : {"OXEventBusObserver", "OXWeakProxy", "OXColorObject", "OXRandomState", "OXPath",
                                 "OXValueObject", "OXKill", "OXFastEnumerator", "OXProgress"}) {
#endif
        const bool found = ox::Class::named(expected) != nullptr;
        std::cout << "class " << expected << (found ? " found" : " MISSING") << '\n';
        ok &= found;
    }
    std::cout << (ok ? "by-name: ok" : "by-name: FAILED") << '\n';
    return ok ? 0 : 1;
}
