#pragma once
// The value oxkit's --json outputs write for a property-list or archive value:
// what JSON lacks spelled out, bytes as {"$data": Base64}, dates as {"$date":
// seconds since 1970}, numbers JSON cannot hold (infinities, NaN) as text.
//
//   std::cout << *ox::JSONSerialization::dataWithJSONObject(oxkit::jsonReady(plist)) << '\n';
//
// Threading: any thread.

#include <cmath>

#include "kit/data/OXDataEncoding.h"
#include "platform/core/Value.h"

namespace oxkit {

inline ox::Value jsonReady(const ox::Value& v) {
    if (const ox::Dictionary* d = v.dictionary()) {
        ox::Dictionary out;
        for (const auto& [k, e] : *d) out.emplace(k, jsonReady(e));
        return out;
    }
    if (const ox::Array* a = v.array()) {
        ox::Array out;
        for (const auto& e : *a) out.push_back(jsonReady(e));
        return out;
    }
    if (const ox::Bytes* b = v.bytes()) return ox::Dictionary{{"$data", ox::ox_base64(*b)}};
    if (const ox::Date* t = v.date()) return ox::Dictionary{{"$date", t->timeIntervalSince1970}};
    if (v.kind() == ox::Value::Kind::Double && !std::isfinite(*v.doubleValue())) return v.description();
    return v;
}

}  // namespace oxkit
