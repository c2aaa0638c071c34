/*
 * Converts between JSON text and Value with nlohmann::json. Reading feeds the SAX parser's events
 * into ValueBuilder, which keeps a stack of open containers and refuses to open one past the depth
 * limit. Writing turns a Value into an nlohmann::json tree with toJSON and dumps it. Failures on
 * either side become error records in one domain, with the read or the write code and a
 * description saying why.
 */
#include "platform/json/JSONSerialization.h"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>
#include <nlohmann/json.hpp>

namespace ox {

namespace {

constexpr std::string_view kCocoaDomain = "NSCocoaErrorDomain";

// The description is the record's only user-info entry, under NSLocalizedDescriptionKey.
ErrorRef makeError(std::int64_t code, std::string description) {
    return Error::make(std::string(kCocoaDomain), code,
                       Dictionary{{std::string(NSLocalizedDescriptionKey), Value(std::move(description))}});
}

// Builds values straight from the parser's events, counting depth on the way
// in: no intermediate document, and no rescans of a parent container.
class ValueBuilder {
public:
    using json = nlohmann::json;
    // maxDepth counts open containers: with 3, "[[[]]]" parses, and "[[[[]]]]" fails at the fourth
    // '['.
    explicit ValueBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(json::number_integer_t i) { return add(Value(static_cast<long long>(i))); }
    bool number_unsigned(json::number_unsigned_t u) {
        // 9223372036854775807 stays Int, and 9223372036854775808 becomes UInt; negative numbers
        // arrive through number_integer.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return add(Value(static_cast<long long>(u)));
        return add(Value(static_cast<unsigned long long>(u)));
    }
    // The number's source text is dropped; only the double is kept.
    bool number_float(json::number_float_t d, const json::string_t&) { return add(Value(d)); }
    bool string(json::string_t& s) { return add(Value(std::move(s))); }
    bool binary(json::binary_t&) { return false; }  // not produced by the text parser
    bool start_object(std::size_t) { return open(Object{}); }
    bool key(json::string_t& k) {
        // The key waits in its open object until add() receives the value that goes with it.
        std::get<Object>(stack_.back()).key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Array{}); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        reason_ = e.what();
        // Returning false stops the parse, and sax_parse then returns false.
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& reason() const { return reason_; }
    Value take() { return std::move(root_); }

private:
    struct Object {
        Dictionary members;
        std::string key;
    };
    using Container = std::variant<Array, Object>;

    bool open(Container c) {
        // The check comes before the push, so even a 40,000-deep text holds at most maxDepth stack
        // entries. tooDeep_ lets the caller report depth rather than a syntax fault.
        if (stack_.size() >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        stack_.push_back(std::move(c));
        return true;
    }
    bool close() {
        // The finished container is popped and handed to add(), which files it in its parent or
        // makes it the root.
        Container done = std::move(stack_.back());
        stack_.pop_back();
        if (auto* a = std::get_if<Array>(&done)) return add(Value(std::move(*a)));
        return add(Value(std::move(std::get<Object>(done).members)));
    }
    bool add(Value v) {
        if (stack_.empty()) {
            // Only a value with no open container around it becomes the root, which is the
            // top-level document.
            root_ = std::move(v);
        } else if (auto* a = std::get_if<Array>(&stack_.back())) {
            a->push_back(std::move(v));
        } else {
            // A repeated key keeps its last value.
            auto& o = std::get<Object>(stack_.back());
            // The key is moved out of the object, and an existing entry with that key is replaced.
            o.members.insert_or_assign(std::move(o.key), std::move(v));
        }
        return true;
    }

    std::size_t maxDepth_;
    std::vector<Container> stack_;
    Value root_;
    bool tooDeep_ = false;
    std::string reason_;
};

// Returns false with a reason when the value has no JSON form.
bool toJSON(const Value& v, nlohmann::json& out, std::string& why) {
    // Recursion adds one call per nesting level; kinds with no JSON form fall to the default case.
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
                // nlohmann::json's default object type is a std::map, so the dump writes keys in
                // sorted order.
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
    // Values are released recursively, once per level.
    maxDepth = std::min(maxDepth, kMaximumNestingDepth);
    // The parser takes a NUL byte for the end of the text, so what follows one
    // would go unread; no JSON text holds a raw NUL (in a string it is \u0000).
    if (auto nul = data.find('\0'); nul != std::string_view::npos) {
        // The offset is the first NUL's index, so "[1]\0" reports 3.
        if (error)
            *error = makeError(NSPropertyListReadCorruptErrorCode,
                               "The data couldn’t be read because it isn’t in the correct format. (NUL byte at "
                               "offset " + std::to_string(nul) + ")");
        return std::nullopt;
    }
    ValueBuilder builder(maxDepth);
    // The parser reads the whole range strictly, so any text after the document, such as a second
    // "{}", fails.
    if (nlohmann::json::sax_parse(data.begin(), data.end(), &builder)) return builder.take();
    // The depth flag decides which message to give: the depth refusal, or the parser's own reason.
    if (error)
        *error = makeError(NSPropertyListReadCorruptErrorCode,
                           builder.tooDeep() ? std::string("JSON nesting is too deep")
                                             : "The data couldn’t be read because it isn’t in the correct format. (" +
                                                   builder.reason() + ")");
    return std::nullopt;
}

std::optional<std::string> JSONSerialization::dataWithJSONObject(const Value& object, ErrorRef* error) {
    nlohmann::json j;
    std::string why;
    if (!toJSON(object, j, why)) {
        if (error) *error = makeError(NSPropertyListWriteInvalidErrorCode, why);
        return std::nullopt;
    }
    try {
        // dump() throws on a string that is not valid UTF-8, and the catch turns that into the
        // write error.
        return j.dump();
    } catch (const nlohmann::json::exception& e) {  // text that is not UTF-8
        if (error) *error = makeError(NSPropertyListWriteInvalidErrorCode, std::string("Invalid text in JSON write (") + e.what() + ")");
        return std::nullopt;
    }
}

bool JSONSerialization::isValidJSONObject(const Value& object) {
    // The check writes the value for real and discards the text, so it follows exactly the
    // writer's rules.
    return dataWithJSONObject(object).has_value();
}

}  // namespace ox
