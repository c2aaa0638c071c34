/*
 * Converts core Value trees to nlohmann JSON and back, recursing through arrays, sets and
 * dictionaries, and dumps one record as a compact JSON line. Kinds that JSON lacks become text or
 * numbers, so fromJSON cannot recover them: bytes, URLs and UUIDs come back as strings, dates as
 * doubles and sets as arrays.
 */
#include "platform/analytics/internal/JSONValue.h"

#include "platform/core/Error.h"
#include "platform/core/Object.h"

namespace ox::analytics_internal {

namespace {

std::string base64(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes gives four characters, so 4 bytes reserve (6 / 3) * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes into the low 24 bits; a byte past the end stays zero, which only
        // affects padded positions.
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        // One leftover byte gives two '=' and two leftover bytes give one; for example, the single
        // byte 0x4D gives "TQ==".
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
    }
    return out;
}

nlohmann::json errorToJSON(const Error& error) {
    nlohmann::json out = {{"domain", error.domain()}, {"code", error.code()}};
    // "user_info" is always written, as an empty object when the error has no info dictionary.
    nlohmann::json info = nlohmann::json::object();
    if (const Dictionary* d = error.userInfo())
        for (const auto& [key, value] : *d) info[key] = toJSON(value);
    out["user_info"] = std::move(info);
    return out;
}

}  // namespace

nlohmann::json toJSON(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null: return nullptr;
        case Value::Kind::Bool: return *value.boolValue();
        case Value::Kind::Int: return *value.intValue();
        case Value::Kind::UInt: return *value.uintValue();
        case Value::Kind::Double: return *value.doubleValue();
        case Value::Kind::String: return *value.string();
        case Value::Kind::Bytes: return base64(*value.bytes());
        case Value::Kind::URL: return value.url()->absoluteString();
        case Value::Kind::UUID: return value.uuid()->string();
        case Value::Kind::Date: return value.date()->timeIntervalSince1970;
        case Value::Kind::Array: {
            nlohmann::json out = nlohmann::json::array();
            for (const Value& v : *value.array()) out.push_back(toJSON(v));
            return out;
        }
        // Sets become plain JSON arrays.
        case Value::Kind::Set: {
            nlohmann::json out = nlohmann::json::array();
            for (const Value& v : *value.set()) out.push_back(toJSON(v));
            return out;
        }
        case Value::Kind::Dictionary: {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [key, v] : *value.dictionary()) out[key] = toJSON(v);
            return out;
        }
        case Value::Kind::Error: return errorToJSON(*value.error());
        case Value::Kind::Object: return value.object()->description();
    }
    // Reached only for a kind outside the cases above.
    return nullptr;
}

Value fromJSON(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::boolean: return json.get<bool>();
        case nlohmann::json::value_t::number_integer: return json.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned: return json.get<std::uint64_t>();
        case nlohmann::json::value_t::number_float: return json.get<double>();
        case nlohmann::json::value_t::string: return json.get<std::string>();
        case nlohmann::json::value_t::array: {
            Array out;
            out.reserve(json.size());
            for (const auto& element : json) out.push_back(fromJSON(element));
            return out;
        }
        case nlohmann::json::value_t::object: {
            Dictionary out;
            for (const auto& [key, element] : json.items()) out.emplace(key, fromJSON(element));
            return out;
        }
        // JSON null and any other type, such as binary or discarded values, read back as Null.
        default: return Null{};
    }
}

std::string serializeLine(const Value& value) {
    // An indent of -1 writes no line breaks, and newlines inside strings are escaped, so the
    // output is a single line.
    return toJSON(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ox::analytics_internal
