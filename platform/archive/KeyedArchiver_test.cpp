#include "platform/archive/KeyedArchiver.h"

#include <plist/plist.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/archive/KeyedUnarchiver.h"
#include "platform/core/NestingDepth.h"

namespace ox {
namespace {

using ::testing::HasSubstr;

const std::vector<std::string> kCommon = {"NSString", "NSNumber", "NSData",  "NSArray", "NSDictionary",
                                          "NSDate",   "NSURL",    "NSUUID", "NSNull"};

class Badge : public Object, public NSSecureCoding {
    OX_CLASS(Badge, Object)
public:
    Badge() = default;
    Badge(std::string label, std::int64_t level) : label(std::move(label)), level(level) {}
    std::string label;
    std::int64_t level = 0;
    bool isEqual(const Object& o) const override {
        auto* b = dynamic_cast<const Badge*>(&o);
        return b && b->label == label && b->level == level;
    }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(label), "label");
        coder.encodeInt64(level, "level");
    }
    static std::shared_ptr<Badge> initWithCoder(KeyedUnarchiver& coder) {
        Value label = coder.decodeObjectOfClass("NSString", "label");
        if (!label.string()) return nullptr;
        return std::make_shared<Badge>(*label.string(), coder.decodeInt64ForKey("level"));
    }
};
OX_REGISTER_CLASS(Badge, c) {
    c.adopts<NSSecureCoding>();
    c.decodable();
}

// Codes itself but cannot be read back securely.
class Loose : public Object, public NSCoding {
    OX_CLASS(Loose, Object)
public:
    void encodeWithCoder(KeyedArchiver&) const override {}
};
OX_REGISTER_CLASS(Loose, c) { c.adopts<NSCoding>(); }

Value sampleGraph() {
    return Value(Dictionary{
        {"text", "héllo"},
        {"int", -42},
        {"big", 1ll << 40},
        {"real", 2.5},
        {"flag", true},
        {"bytes", Bytes{0, 1, 255}},
        {"date", Date{1700000000.25}},
        {"url", URL("https://example.org/a?b=c")},
        {"uuid", *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
        {"list", Array{Value(1), Value("two"), Value(Array{}), Value()}},
        {"nested", Dictionary{{"k", Dictionary{}}}},
    });
}

std::optional<Value> roundTrip(const Value& v, const std::vector<std::string>& classes, ErrorRef* error = nullptr) {
    auto data = KeyedArchiver::archivedDataWithRootObject(v, true, error);
    if (!data) return std::nullopt;
    return KeyedUnarchiver::unarchivedObjectOfClasses(classes, *data, error);
}

TEST(KeyedArchive, CommonValuesAndKitObjectsRoundTrip) {
    Value graph = sampleGraph();
    EXPECT_EQ(roundTrip(graph, kCommon), graph);

    auto badges = Value(Array{Value(std::make_shared<Badge>("gold", 3)), Value(std::make_shared<Badge>("tin", -1))});
    auto classes = kCommon;
    classes.push_back("Badge");
    EXPECT_EQ(roundTrip(badges, classes), badges);
    EXPECT_EQ(roundTrip(Value(), kCommon), Value());
}

TEST(KeyedArchive, LayoutIsThePlatformsContainer) {
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Badge>("gold", 3)), true, nullptr);
    ASSERT_TRUE(data);
    plist_t p = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(data->data()), static_cast<std::uint32_t>(data->size()), &p);
    ASSERT_NE(p, nullptr);
    char* s = nullptr;
    plist_get_string_val(plist_dict_get_item(p, "$archiver"), &s);
    EXPECT_STREQ(s, "NSKeyedArchiver");
    free(s);
    std::uint64_t version = 0, root = 0, cls = 0;
    plist_get_uint_val(plist_dict_get_item(p, "$version"), &version);
    EXPECT_EQ(version, 100000u);
    plist_get_uid_val(plist_dict_get_item(plist_dict_get_item(p, "$top"), "root"), &root);
    plist_t objects = plist_dict_get_item(p, "$objects");
    plist_get_string_val(plist_array_get_item(objects, 0), &s);
    EXPECT_STREQ(s, "$null");
    free(s);
    plist_t badge = plist_array_get_item(objects, static_cast<std::uint32_t>(root));
    plist_get_uid_val(plist_dict_get_item(badge, "$class"), &cls);
    plist_t record = plist_array_get_item(objects, static_cast<std::uint32_t>(cls));
    plist_t chain = plist_dict_get_item(record, "$classes");
    ASSERT_EQ(plist_array_get_size(chain), 2u);
    plist_get_string_val(plist_array_get_item(chain, 1), &s);
    EXPECT_STREQ(s, "NSObject");
    free(s);
    plist_get_string_val(plist_dict_get_item(record, "$classname"), &s);
    EXPECT_STREQ(s, "Badge");
    free(s);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(badge, "level")), PLIST_UINT);  // scalars inline
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(badge, "label")), PLIST_UID);   // objects by reference
    plist_free(p);
}

TEST(KeyedArchive, DecodingRefusesClassesOutsideTheAllowedSet) {
    ErrorRef error;
    // A refused class anywhere in the graph fails the whole read.
    EXPECT_FALSE(roundTrip(Value(Array{Value("a"), Value(2)}), {"NSArray", "NSString"}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error->code(), NSCoderReadCorruptError);
    EXPECT_THAT(error->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("unexpected class 'NSNumber'"));

    EXPECT_FALSE(roundTrip(Value(std::make_shared<Badge>("x", 1)), kCommon, &error));
    EXPECT_THAT(error->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("'Badge'"));
    EXPECT_TRUE(roundTrip(Value(std::make_shared<Badge>("x", 1)), {"NSObject", "NSString"}));  // by superclass

    // Objects that cannot be read back securely are not written when secure coding is required.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Loose>()), true, &error));
    EXPECT_EQ(error->code(), NSCoderInvalidValueError);
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Loose>()), false, nullptr));
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(UINT64_MAX), true, &error));
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(std::string("a\0b", 3)), true, &error));
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(Error::make("d", 1)), true, &error));
}

Bytes toBinary(plist_t p) {
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(p, &bin, &length);
    Bytes out(bin, bin + length);
    plist_to_bin_free(bin);
    plist_free(p);
    return out;
}

// A keyed archive written by hand: `objects` are appended after "$null".
Bytes handmade(std::vector<plist_t> objects, std::uint64_t root) {
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root));
    plist_dict_set_item(archive, "$top", top);
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("$null"));
    for (plist_t o : objects) plist_array_append_item(list, o);
    plist_dict_set_item(archive, "$objects", list);
    return toBinary(archive);
}

plist_t classRecord(const char* name) {
    plist_t r = plist_new_dict();
    plist_dict_set_item(r, "$classname", plist_new_string(name));
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string(name));
    plist_array_append_item(chain, plist_new_string("NSObject"));
    plist_dict_set_item(r, "$classes", chain);
    return r;
}

plist_t arrayOf(std::vector<std::uint64_t> uids, std::uint64_t cls) {
    plist_t a = plist_new_dict();
    plist_t refs = plist_new_array();
    for (auto u : uids) plist_array_append_item(refs, plist_new_uid(u));
    plist_dict_set_item(a, "NS.objects", refs);
    plist_dict_set_item(a, "$class", plist_new_uid(cls));
    return a;
}

TEST(KeyedArchive, ReadsMutableFormsWrittenElsewhere) {
    // 1: NSMutableArray of 2 and 3; 2: inline text; 3: NSMutableString; 4, 5: class records.
    plist_t mstring = plist_new_dict();
    plist_dict_set_item(mstring, "NS.string", plist_new_string("m"));
    plist_dict_set_item(mstring, "$class", plist_new_uid(5));
    auto data = handmade({arrayOf({2, 3}, 4), plist_new_string("s"), mstring, classRecord("NSMutableArray"),
                          classRecord("NSMutableString")},
                         1);
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSString"}, data, nullptr),
              Value(Array{Value("s"), Value("m")}));
}

// `depth` arrays, each holding the next through a reference.
Bytes archivedChain(std::uint64_t depth) {
    std::vector<plist_t> objects;
    for (std::uint64_t i = 1; i <= depth; ++i)
        objects.push_back(i < depth ? arrayOf({i + 1}, depth + 1) : arrayOf({}, depth + 1));
    objects.push_back(classRecord("NSArray"));
    return handmade(objects, 1);
}

// A binary property list of `depth` nested plain arrays, written byte by byte:
// libplist's own parser recurses on it without a limit.
Bytes nestedBinary(std::uint32_t depth) {
    Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    auto put = [&](std::uint64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(b.size());
        b.push_back(i + 1 < depth ? 0xA1 : 0xA0);
        if (i + 1 < depth) put(i + 1, 4);
    }
    std::uint64_t table = b.size();
    for (std::uint64_t o : offsets) put(o, 4);
    b.insert(b.end(), 6, 0);
    b.push_back(4);  // offset size
    b.push_back(4);  // reference size
    put(depth, 8);
    put(0, 8);  // top object
    put(table, 8);
    return b;
}

TEST(KeyedArchive, NestingStopsAtTheSharedLimit) {
    auto v = KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, archivedChain(kMaximumNestingDepth), nullptr);
    ASSERT_TRUE(v);
    std::size_t depth = 0;
    for (const Value* at = &*v; at && at->array(); ++depth)
        at = at->array()->empty() ? nullptr : &at->array()->front();
    EXPECT_EQ(depth, kMaximumNestingDepth);

    struct Case {
        const char* name;
        Bytes data;
        const char* reason;
    } cases[] = {
        {"one reference past the limit", archivedChain(kMaximumNestingDepth + 1), "too deep"},
        {"40,000 references", archivedChain(40000), "too deep"},
        {"40,000 plain arrays", nestedBinary(40000), "nests deeper than 512 levels"},
        {"1,000,000 plain arrays", nestedBinary(1000000), "nests deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        ErrorRef error;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, c.data, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain) << c.name;
        EXPECT_THAT(error->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr(c.reason)) << c.name;
    }
}

TEST(KeyedArchive, HostileArchivesGiveErrors) {
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"cycle", handmade({arrayOf({1}, 2), classRecord("NSArray")}, 1)},
        {"reference past the end", handmade({arrayOf({9}, 2), classRecord("NSArray")}, 1)},
        {"class reference past the end", handmade({arrayOf({}, 7)}, 1)},
        {"class record without a name", handmade({arrayOf({}, 2), plist_new_dict()}, 1)},
        {"root past the end", handmade({}, 4)},
        {"unknown class", handmade({arrayOf({}, 2), classRecord("NSBogus")}, 1)},
        {"dictionary with unmatched lists", [] {
             plist_t d = plist_new_dict();
             plist_dict_set_item(d, "NS.keys", plist_new_array());
             plist_t objects = plist_new_array();
             plist_array_append_item(objects, plist_new_uid(0));
             plist_dict_set_item(d, "NS.objects", objects);
             plist_dict_set_item(d, "$class", plist_new_uid(2));
             return handmade({d, classRecord("NSDictionary")}, 1);
         }()},
        {"not an archive", toBinary(plist_new_array())},
        {"not a property list", Bytes{'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& [name, data] : cases) {
        ErrorRef error;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, data, &error)) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain) << name;
    }
    // Text that is not UTF-8 (a high byte in an ASCII string entry) is corrupt; a NUL
    // in one never reaches the value (the property-list reader ends the text there).
    for (std::uint8_t bad : {0xd1, 0x00}) {
        auto data = *KeyedArchiver::archivedDataWithRootObject(Value("hello"), true, nullptr);
        auto at = std::search(data.begin(), data.end(), std::begin("hello"), std::end("hello") - 1);
        ASSERT_NE(at, data.end());
        at[1] = bad;
        ErrorRef error;
        auto v = KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, data, &error);
        if (bad) {
            EXPECT_FALSE(v);
            ASSERT_TRUE(error);
            EXPECT_THAT(error->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("UTF-8"));
        } else if (v) {
            ASSERT_TRUE(v->string());
            EXPECT_EQ(v->string()->find('\0'), std::string::npos);
        }
    }
    // Every truncation of a real archive fails cleanly or reads back the whole value.
    auto data = *KeyedArchiver::archivedDataWithRootObject(sampleGraph(), true, nullptr);
    for (std::size_t n = 0; n < data.size(); ++n) {
        Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        auto v = KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, cut, nullptr);
        if (v) {
            EXPECT_EQ(*v, sampleGraph()) << n;
        }
    }
}

}  // namespace
}  // namespace ox
