#include "platform/json/JSONSerialization.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace ox {

namespace {

constexpr std::string_view kCocoaDomain = "NSCocoaErrorDomain";

ErrorRef makeError(std::int64_t code, std::string description) {
    return Error::make(std::string(kCocoaDomain), code,
                       Dictionary{{std::string(NSLocalizedDescriptionKey), Value(std::move(description))}});
}

Value fromJSON(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(static_cast<long long>(j.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<long long>(u));
            return Value(static_cast<unsigned long long>(u));
        }
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array a;
            a.reserve(j.size());
            for (const auto& e : j) a.push_back(fromJSON(e));
            return Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d.insert_or_assign(it.key(), fromJSON(it.value()));
            return Value(std::move(d));
        }
        default: return Value();
    }
}

// Returns false with a reason when the value has no JSON form.
bool toJSON(const Value& v, nlohmann::json& out, std::string& why) {
    switch (v.kind()) {
        case Value::Kind::Null: out = nullptr; return true;
        case Value::Kind::Bool: out = *v.boolValue(); return true;
        case Value::Kind::Int: out = *v.intValue(); return true;
        case Value::Kind::UInt: out = *v.uintValue(); return true;
        case Value::Kind::Double: {
            double d = *v.doubleValue();
            if (!std::isfinite(d)) {
                why = "Invalid number value (infinite or NaN) in JSON write";
                return false;
            }
            out = d;
            return true;
        }
        case Value::Kind::String: out = *v.string(); return true;
        case Value::Kind::Array: {
            out = nlohmann::json::array();
            for (const Value& e : *v.array()) {
                nlohmann::json item;
                if (!toJSON(e, item, why)) return false;
                out.push_back(std::move(item));
            }
            return true;
        }
        case Value::Kind::Dictionary: {
            out = nlohmann::json::object();
            for (const auto& [k, e] : *v.dictionary()) {
                nlohmann::json item;
                if (!toJSON(e, item, why)) return false;
                out[k] = std::move(item);
            }
            return true;
        }
        default:
            why = "Invalid type in JSON write (" + std::string(Value::kindName(v.kind())) + ")";
            return false;
    }
}

}  // namespace

std::optional<Value> JSONSerialization::JSONObjectWithData(std::string_view data, ErrorRef* error,
                                                           std::size_t maxDepth) {
    // The conversion to values recurses once per level.
    maxDepth = std::min(maxDepth, kMaximumNestingDepth);
    std::size_t depth = 0;
    bool tooDeep = false;
    auto callback = [&](int d, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) {
            depth = static_cast<std::size_t>(d) + 1;
            if (depth > maxDepth) tooDeep = true;
        }
        return !tooDeep;
    };
    // The parser takes a NUL byte for the end of the text, so what follows one
    // would go unread; no JSON text holds a raw NUL (in a string it is \u0000).
    if (auto nul = data.find('\0'); nul != std::string_view::npos) {
        if (error)
            *error = makeError(NSPropertyListReadCorruptErrorCode,
                               "The data couldn’t be read because it isn’t in the correct format. (NUL byte at "
                               "offset " + std::to_string(nul) + ")");
        return std::nullopt;
    }
    try {
        nlohmann::json j = nlohmann::json::parse(data.begin(), data.end(), callback);
        if (tooDeep) {
            if (error) *error = makeError(NSPropertyListReadCorruptErrorCode, "JSON nesting is too deep");
            return std::nullopt;
        }
        return fromJSON(j);
    } catch (const nlohmann::json::exception& e) {
        if (error)
            *error = makeError(NSPropertyListReadCorruptErrorCode,
                               tooDeep ? std::string("JSON nesting is too deep")
                                       : std::string("The data couldn’t be read because it isn’t in the correct "
                                                     "format. (") + e.what() + ")");
        return std::nullopt;
    }
}

std::optional<std::string> JSONSerialization::dataWithJSONObject(const Value& object, ErrorRef* error) {
    nlohmann::json j;
    std::string why;
    if (!toJSON(object, j, why)) {
        if (error) *error = makeError(NSPropertyListWriteInvalidErrorCode, why);
        return std::nullopt;
    }
    try {
        return j.dump();
    } catch (const nlohmann::json::exception& e) {  // text that is not UTF-8
        if (error) *error = makeError(NSPropertyListWriteInvalidErrorCode, std::string("Invalid text in JSON write (") + e.what() + ")");
        return std::nullopt;
    }
}

bool JSONSerialization::isValidJSONObject(const Value& object) {
    return dataWithJSONObject(object).has_value();
}

}  // namespace ox
