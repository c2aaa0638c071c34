// Value transformers read stored and received values: any JSON document (and
// any text) through every registered transformer, alone and inside the JSON
// array and dictionary transformers, both ways, must give a value, nothing,
// or the kit's exception for a refused value. A value that a transformer makes
// must go back and come forward again to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/foundation/OXObjcTrinary.h"
#include "kit/transformers/ValueTransformer+OX.h"
#include "platform/core/Exception.h"
#include "platform/json/JSONSerialization.h"

namespace {

struct Named {
    std::string name;
    ox::ValueTransformer::Ref transformer;
};

struct Transformers {
    std::vector<Named> plain, arrays, dictionaries;
};

const Transformers& transformers() {
    static const Transformers all = [] {
        Transformers t;
        for (const std::string& name : ox::ValueTransformer::valueTransformerNames()) {
            auto found = ox::ValueTransformer::valueTransformerForName(name);
            t.plain.push_back({name, found});
            t.arrays.push_back({name + " in an array", ox::ox_JSONArrayTransformerWithTransformer(found)});
            t.dictionaries.push_back({name + " in a dictionary", ox::ox_JSONDictionaryTransformerWithTransformer(found)});
        }
        t.plain.push_back({"enumeration by class", ox::ox_enumNameTransformerForClass(ox::OXObjcTrinary::staticClass())});
        t.plain.push_back({"enumeration by map", ox::ox_enumTransformerWithMap({{ox::Value(1), ox::Value("one")},
                                                                                {ox::Value(2), ox::Value("two")}})});
        return t;
    }();
    return all;
}

[[noreturn]] void fail(const Named& t, const char* why, const ox::Value& input) {
    std::fprintf(stderr, "%s: %s for %s\n", t.name.c_str(), why, input.description().c_str());
    std::abort();
}

// The result, or nothing when the transformer refuses the value.
std::optional<std::optional<ox::Value>> attempt(const ox::ValueTransformer& t, bool reverse, const ox::Value* v) {
    try {
        return reverse ? t.reverseTransformedValue(v) : t.transformedValue(v);
    } catch (const ox::Exception& e) {
        if (e.name() != ox::NSInvalidArgumentException && e.name() != ox::NSInternalInconsistencyException)
            std::abort();
        return std::nullopt;
    }
}

void exercise(const Named& t, const ox::Value& input, bool bothWays) {
    if (bothWays) (void)attempt(*t.transformer, true, &input);
    auto model = attempt(*t.transformer, false, &input);
    if (!model || !*model) return;
    auto back = attempt(*t.transformer, true, &**model);
    if (!back) fail(t, "the reverse refused a value the forward made", input);
    if (!*back) return;  // nothing to write (a path without a relative form)
    auto again = attempt(*t.transformer, false, &**back);
    if (!again || !*again || !(**again == **model)) fail(t, "a value did not come back as it was", input);
}

}  // namespace

// A container meets the container transformers, anything else the plain ones
// (each refuses the other kind at once, which the tests cover); the bytes
// themselves, as one text, meet the plain ones forward.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Transformers& all = transformers();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ox::Value raw{std::string(text)};
    for (const Named& t : all.plain) exercise(t, raw, false);
    const std::optional<ox::Value> json = ox::JSONSerialization::JSONObjectWithData(text);
    if (!json) return 0;
    const std::vector<Named>& meeting = json->array()        ? all.arrays
                                        : json->dictionary() ? all.dictionaries
                                                             : all.plain;
    for (const Named& t : meeting) exercise(t, *json, true);
    return 0;
}
