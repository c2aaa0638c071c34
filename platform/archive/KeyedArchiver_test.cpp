/*
 * Tests the keyed archiver and unarchiver against one another, against libplist, and against
 * archives built node by node with libplist. Round trips archive a Value graph or registered
 * coding objects with secure coding required, then read it back through a list of allowed class
 * names. Hand-built archives come from the helpers handmade, arrayOf and classRecord, and from the
 * PhoneArchive builder, which lays out the same header and "$objects" table and can emit it as
 * binary or XML. Hostile, damaged, over-deep and self-multiplying inputs must each fail with an
 * NSCocoaErrorDomain error, and the objectGraph inspection view is held to the same header checks.
 */
#include "platform/archive/KeyedArchiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <map>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/archive/KeyedUnarchiver.h"
#include "platform/core/NestingDepth.h"
#include "testing/PropertyListBomb.h"

namespace ox {
namespace {

using ::testing::HasSubstr;

// The allowed-class list most reads use; it covers every value kind in sampleGraph, so a read
// fails only when a graph holds something outside it.
const std::vector<std::string> kCommon = {"NSString", "NSNumber", "NSData", "NSArray", "NSDictionary", "NSDate",
                                          "NSURL",    "NSUUID",   "NSNull", "NSSet",   "NSError"};

// A secure-coded test object with a text and a signed level; equality compares both fields so
// round-trip results can be checked with EXPECT_EQ.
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
    // The label goes through encodeObject and so is stored by reference, while the level is stored
    // inline; LayoutIsThePlatformsContainer checks exactly this split.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(label), "label");
        coder.encodeInt64(level, "level");
    }
    // Returns nullptr when "label" is missing or not an NSString, which makes this object's read
    // fail; decodeObjectOfClass restricts the label to NSString.
    static std::shared_ptr<Badge> initWithCoder(KeyedUnarchiver& coder) {
        Value label = coder.decodeObjectOfClass("NSString", "label");
        if (!label.string()) return nullptr;
        return std::make_shared<Badge>(*label.string(), coder.decodeInt64ForKey("level"));
    }
};
// Registration declares secure coding and marks the class decodable; Badge still reads only when
// the caller names it or its superclass NSObject.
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
// Adopts only NSCoding, so archiving it with secure coding required fails with
// NSCoderInvalidValueError, while archiving without that requirement succeeds.
OX_REGISTER_CLASS(Loose, c) { c.adopts<NSCoding>(); }

// Writes every kind of entry, and sets one key twice.
class Gauge : public Object, public NSSecureCoding {
    OX_CLASS(Gauge, Object)
public:
    Gauge() = default;
    Gauge(std::string name, double reading, bool on, std::int64_t count)
        : name(std::move(name)), reading(reading), on(on), count(count) {}
    std::string name;
    double reading = 0;
    bool on = false;
    std::int64_t count = 0;
    bool isEqual(const Object& o) const override {
        auto* g = dynamic_cast<const Gauge*>(&o);
        return g && g->name == name && g->reading == reading && g->on == on && g->count == count;
    }
    // "name" is written twice, "stale" first; the later write must replace the earlier one, so the
    // record ends with four keys plus "$class".
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value("stale"), "name");
        coder.encodeDouble(reading, "reading");
        coder.encodeBool(on, "on");
        coder.encodeInt64(count, "count");
        coder.encodeObject(Value(name), "name");
    }
    // Reads in the same field order as the constructor's parameters; a name that is not text makes
    // the whole object read as nullptr.
    static std::shared_ptr<Gauge> initWithCoder(KeyedUnarchiver& coder) {
        Value name = coder.decodeObjectOfClass("NSString", "name");
        if (!name.string()) return nullptr;
        return std::make_shared<Gauge>(*name.string(), coder.decodeDoubleForKey("reading"),
                                       coder.decodeBoolForKey("on"), coder.decodeInt64ForKey("count"));
    }
};
OX_REGISTER_CLASS(Gauge, c) {
    c.adopts<NSSecureCoding>();
    c.decodable();
}

// One dictionary holding each value kind once, including empty containers, a null Value inside an
// array and a set, and an error nesting another error in its info; it serves both the round trip
// and the truncation sweep.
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
        {"set", Set{1, "two", Array{3.5}, Set{}, Value()}},
        {"error", Error::make("com.example", -7,
                              Dictionary{{"NSLocalizedDescription", "broke"},
                                         {"NSUnderlyingError", Error::make("NSPOSIXErrorDomain", 2)}})},
    });
}

// Archives with secure coding required; a failure at either step gives nullopt, and `error`, when
// given, is filled by whichever step failed.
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
    // An empty Value as the root must read back as an empty Value, not as a failure.
    EXPECT_EQ(roundTrip(Value(), kCommon), Value());
}

TEST(KeyedArchive, EveryEntryKindAndARepeatedKeyRoundTrip) {
    // Hundreds of distinct numbers and texts, nested objects between entries.
    Array gauges;
    // Each gauge differs in name, reading and count, and the on flag alternates, so the table
    // holds many distinct scalars and texts.
    for (int i = 0; i < 1500; ++i)
        gauges.push_back(Value(std::make_shared<Gauge>("g" + std::to_string(i), i * 0.25, i % 2 == 0, -i)));
    Value graph = Dictionary{{"gauges", gauges}, {"inner", Array{Value(std::make_shared<Gauge>("deep", -0.0, true, 1ll << 40))}}};
    auto data = KeyedArchiver::archivedDataWithRootObject(graph, true, nullptr);
    ASSERT_TRUE(data);
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSDictionary", "NSString", "Gauge"}, *data, nullptr),
              graph);

    // libplist reads it too; a key set again holds the later value, once.
    plist_t tree = nullptr;
    // libplist parses the bytes on its own, so the layout is checked by a reader other than
    // KeyedUnarchiver.
    plist_from_bin(reinterpret_cast<const char*>(data->data()), static_cast<std::uint32_t>(data->size()), &tree);
    ASSERT_NE(tree, nullptr);
    plist_t objects = plist_dict_get_item(tree, "$objects");
    bool found = false;
    for (std::uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t o = plist_array_get_item(objects, i);
        // Only dictionaries with a "name" entry are gauge records; texts, class records and the
        // top-level containers are skipped.
        plist_t name = plist_get_node_type(o) == PLIST_DICT ? plist_dict_get_item(o, "name") : nullptr;
        if (!name) continue;
        std::uint64_t uid = 0;
        plist_get_uid_val(name, &uid);
        // "name" holds a UID, an index into "$objects", so the text is looked up there.
        const char* text = plist_get_string_ptr(plist_array_get_item(objects, static_cast<std::uint32_t>(uid)), nullptr);
        EXPECT_STRNE(text, "stale");
        // Five is the four distinct keys (name, reading, on, count) plus "$class".
        EXPECT_EQ(plist_dict_get_size(o), 5u);
        found = true;
    }
    EXPECT_TRUE(found);
    plist_free(tree);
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
    // The test expects this exact header version; the hand-built archives below write the same
    // number.
    EXPECT_EQ(version, 100000u);
    plist_get_uid_val(plist_dict_get_item(plist_dict_get_item(p, "$top"), "root"), &root);
    plist_t objects = plist_dict_get_item(p, "$objects");
    plist_get_string_val(plist_array_get_item(objects, 0), &s);
    EXPECT_STREQ(s, "$null");
    free(s);
    // The root UID indexes "$objects"; slot 0 holds the "$null" text, so real objects start at 1.
    plist_t badge = plist_array_get_item(objects, static_cast<std::uint32_t>(root));
    plist_get_uid_val(plist_dict_get_item(badge, "$class"), &cls);
    plist_t record = plist_array_get_item(objects, static_cast<std::uint32_t>(cls));
    plist_t chain = plist_dict_get_item(record, "$classes");
    // The class record lists the class and then its superclasses; for Badge that is "Badge" then
    // "NSObject".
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
    // Allowed through NSObject, the superclass recorded in Badge's class chain, even though
    // "Badge" itself is not named.
    EXPECT_TRUE(roundTrip(Value(std::make_shared<Badge>("x", 1)), {"NSObject", "NSString"}));  // by superclass

    // Objects that cannot be read back securely are not written when secure coding is required.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Loose>()), true, &error));
    EXPECT_EQ(error->code(), NSCoderInvalidValueError);
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Loose>()), false, nullptr));
    // An unsigned value above the signed 64-bit range cannot be archived.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(UINT64_MAX), true, &error));
    // Text with an embedded NUL is refused when archiving, because the property-list reader would
    // end the text there.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(std::string("a\0b", 3)), true, &error));
}

// The property list in one of its forms; the list is freed.
template <auto Write, auto Free>
Bytes written(plist_t p) {
    char* text = nullptr;
    std::uint32_t length = 0;
    // Write allocates `text`; it is copied into `out` before Free, and the caller's plist is
    // consumed as well.
    Write(p, &text, &length);
    Bytes out(text, text + length);
    Free(text);
    plist_free(p);
    return out;
}

// Converts to the binary form and takes ownership of `p`.
Bytes toBinary(plist_t p) { return written<plist_to_bin, plist_to_bin_free>(p); }

// The archive dictionary: the usual header around `objects` (taken over) and the root.
plist_t archiveAround(plist_t objects, std::uint64_t root) {
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    // The root is a UID into "$objects", not an object placed inline.
    plist_dict_set_item(top, "root", plist_new_uid(root));
    plist_dict_set_item(archive, "$top", top);
    plist_dict_set_item(archive, "$objects", objects);
    return archive;
}

// A keyed archive written by hand: `objects` are appended after "$null".
Bytes handmade(std::vector<plist_t> objects, std::uint64_t root) {
    // "$null" occupies index 0, so the k-th object passed in gets UID k+1; for example,
    // handmade({a, b}, 1) makes `a` the root.
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("$null"));
    for (plist_t o : objects) plist_array_append_item(list, o);
    return toBinary(archiveAround(list, root));
}

plist_t classRecord(const char* name) {
    // The chain is always the name followed by "NSObject", so the reader sees one superclass.
    plist_t r = plist_new_dict();
    plist_dict_set_item(r, "$classname", plist_new_string(name));
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string(name));
    plist_array_append_item(chain, plist_new_string("NSObject"));
    plist_dict_set_item(r, "$classes", chain);
    return r;
}

// Builds an array record with NS.objects as a UID list and a class UID; nothing checks that the
// UIDs exist, which lets tests point past the end.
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
    // The class records name only the mutable classes and NSObject, yet the allowed list names
    // only NSArray and NSString, so the reader must treat these mutable names as their immutable
    // kinds.
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSString"}, data, nullptr),
              Value(Array{Value("s"), Value("m")}));
}

// `depth` arrays, each holding the next through a reference.
Bytes archivedChain(std::uint64_t depth) {
    // Object i, at UID i, refers to UID i+1, and the last one is empty; the shared NSArray record
    // follows at UID depth+1. For depth 3 that is 1→2→3, with the record at 4.
    std::vector<plist_t> objects;
    for (std::uint64_t i = 1; i <= depth; ++i)
        objects.push_back(i < depth ? arrayOf({i + 1}, depth + 1) : arrayOf({}, depth + 1));
    objects.push_back(classRecord("NSArray"));
    return handmade(objects, 1);
}

// A binary property list of `depth` nested plain arrays, written byte by byte:
// libplist's own parser recurses on it without a limit.
Bytes nestedBinary(std::uint32_t depth) {
    // The eight-byte header that opens a binary property list; the objects begin right after it at
    // offset 8.
    Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    // Writes `v` big-endian in `width` bytes, as the binary format's offsets and references
    // require.
    auto put = [&](std::uint64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(b.size());
        // Each object but the last is a marker byte followed by a 4-byte reference to object i+1,
        // and the last is a single marker byte; for depth 2 the objects sit at offsets 8 and 13,
        // and the table at 14.
        b.push_back(i + 1 < depth ? 0xA1 : 0xA0);
        if (i + 1 < depth) put(i + 1, 4);
    }
    std::uint64_t table = b.size();
    for (std::uint64_t o : offsets) put(o, 4);
    // The trailer begins with six unused zero bytes, then the two sizes and three 8-byte fields:
    // object count, top object and table offset.
    b.insert(b.end(), 6, 0);
    b.push_back(4);  // offset size
    b.push_back(4);  // reference size
    put(depth, 8);
    put(0, 8);  // top object
    put(table, 8);
    return b;
}

TEST(KeyedArchive, NestingStopsAtTheSharedLimit) {
    // A chain exactly at the limit must still read.
    auto v = KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, archivedChain(kMaximumNestingDepth), nullptr);
    ASSERT_TRUE(v);
    std::size_t depth = 0;
    // Follows the first element down until an empty array, counting one level per array reached.
    for (const Value* at = &*v; at && at->array(); ++depth)
        at = at->array()->empty() ? nullptr : &at->array()->front();
    EXPECT_EQ(depth, kMaximumNestingDepth);

    // Reference chains fail in the unarchiver with "too deep"; raw nested binary arrays fail
    // earlier, in the property-list check, with the nesting message.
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
    // Each case is malformed in one way, and every one must return nothing with an
    // NSCocoaErrorDomain error, whatever the cause.
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"cycle", handmade({arrayOf({1}, 2), classRecord("NSArray")}, 1)},
        {"reference past the end", handmade({arrayOf({9}, 2), classRecord("NSArray")}, 1)},
        {"class reference past the end", handmade({arrayOf({}, 7)}, 1)},
        {"class record without a name", handmade({arrayOf({}, 2), plist_new_dict()}, 1)},
        {"root past the end", handmade({}, 4)},
        {"unknown class", handmade({arrayOf({}, 2), classRecord("NSBogus")}, 1)},
        {"dictionary with unmatched lists", [] {
             // Zero keys but one object: the two lists must be the same length for a dictionary to
             // read.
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
        // The property-list library copies each shared object per reference before any archive check.
        {"shared objects expanding past the limit", [] {
             // The property-list bomb helper supplies the bytes; expansion must be stopped before
             // the archive layout is even looked at.
             const auto bomb = testing::propertyListBomb();
             return Bytes(bomb.begin(), bomb.end());
         }()},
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
        // Archives a single "hello" so its bytes sit stored as text in the file.
        auto data = *KeyedArchiver::archivedDataWithRootObject(Value("hello"), true, nullptr);
        // Searches for the five letters without the literal's terminating NUL, which is why the
        // end iterator is moved back by one.
        auto at = std::search(data.begin(), data.end(), std::begin("hello"), std::end("hello") - 1);
        ASSERT_NE(at, data.end());
        // Overwrites the letter after 'h', leaving the length and the rest of the archive intact.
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
    // Tries every strict prefix, from empty up to one byte short, so a cut at any point is
    // exercised.
    for (std::size_t n = 0; n < data.size(); ++n) {
        Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        auto v = KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, cut, nullptr);
        // A prefix that still parses must give the complete graph, never part of it.
        if (v) {
            EXPECT_EQ(*v, sampleGraph()) << n;
        }
    }
}

}  // namespace
}  // namespace ox

namespace ox {
namespace {

// Archives laid out object by object as the phone's archiver writes them, in
// binary or XML form (where references become {"CF$UID": n} dictionaries).
class PhoneArchive {
public:
    // Starts the object table with "$null" at index 0, as readers expect, so the first added
    // object gets UID 1.
    PhoneArchive() : objects_(plist_new_array()) { plist_array_append_item(objects_, plist_new_string("$null")); }
    // The builder owns the table; archive() hands out copies, so one builder can yield both a
    // binary and an XML archive.
    ~PhoneArchive() { plist_free(objects_); }

    // The returned index is the UID other nodes use to refer to this object.
    std::uint64_t add(plist_t object) {
        plist_array_append_item(objects_, object);
        return plist_array_get_size(objects_) - 1;
    }
    std::uint64_t text(const char* s) { return add(plist_new_string(s)); }
    // The class record: the class, then its superclasses up to NSObject.
    std::uint64_t classRecord(std::vector<const char*> chain) {
        // Records are cached by the class's own name, so a class used again shares one record;
        // NSObject is appended and must not be passed in.
        std::string name = chain.front();
        if (auto it = classes_.find(name); it != classes_.end()) return it->second;
        plist_t r = plist_new_dict();
        plist_t list = plist_new_array();
        for (const char* c : chain) plist_array_append_item(list, plist_new_string(c));
        plist_array_append_item(list, plist_new_string("NSObject"));
        plist_dict_set_item(r, "$classes", list);
        plist_dict_set_item(r, "$classname", plist_new_string(name.c_str()));
        return classes_[name] = add(r);
    }
    // Members are plist nodes: plist_new_uid for references, scalars inline.
    std::uint64_t instance(std::vector<const char*> chain, std::vector<std::pair<const char*, plist_t>> members) {
        plist_t d = plist_new_dict();
        // The instance's slot is taken before its class record is created, so a new record gets a
        // higher UID than its first instance.
        std::uint64_t uid = add(d);
        for (auto& [k, v] : members) plist_dict_set_item(d, k, v);
        plist_dict_set_item(d, "$class", plist_new_uid(classRecord(std::move(chain))));
        return uid;
    }
    // A plain array of UIDs, used as the NS.objects or NS.keys lists.
    static plist_t refs(std::vector<std::uint64_t> uids) {
        plist_t a = plist_new_array();
        for (auto u : uids) plist_array_append_item(a, plist_new_uid(u));
        return a;
    }
    // The archive dictionary around a copy of the objects.
    plist_t archive(std::uint64_t root) const { return archiveAround(plist_copy(objects_), root); }
    // Consumes the archive given to it.
    static Bytes binary(plist_t archive) { return toBinary(archive); }
    static Bytes xml(plist_t archive) { return written<plist_to_xml, plist_to_xml_free>(archive); }

private:
    // Owned plist array holding the "$objects" table, freed in the destructor.
    plist_t objects_;
    // Maps a class name to the UID of its one record.
    std::map<std::string, std::uint64_t> classes_;
};

const std::vector<const char*> kNSURL = {"NSURL"};

// A base of UID 0 refers to "$null", meaning no base; the relative part is always a separate text
// object.
std::uint64_t phoneURL(PhoneArchive& a, const char* relative, std::uint64_t base = 0) {
    return a.instance(kNSURL, {{"NS.base", plist_new_uid(base)}, {"NS.relative", plist_new_uid(a.text(relative))}});
}

TEST(KeyedArchive, ReadsThePhonesLayoutsInBinaryAndXML) {
    PhoneArchive a;
    // Numbers are stored as unsigned nodes; a negative value is cast to its two's-complement bit
    // pattern.
    auto number = [&](std::int64_t n) { return a.add(plist_new_uint(static_cast<std::uint64_t>(n))); };
    // NSMutableSet of mixed kinds (with a member repeated), inside an array.
    std::uint64_t inner = a.instance({"NSArray"}, {{"NS.objects", PhoneArchive::refs({a.text("x")})}});
    // `one` appears twice in the set's member list and reads back as a single member, since sets
    // drop duplicates.
    std::uint64_t one = number(1);
    std::uint64_t set = a.instance({"NSMutableSet", "NSSet"},
                                   {{"NS.objects", PhoneArchive::refs({one, a.text("one"), inner, one})}});
    std::uint64_t null = a.instance({"NSNull"}, {});
    std::uint64_t list = a.instance({"NSMutableArray", "NSArray"},
                                    {{"NS.objects", PhoneArchive::refs({set, null, a.add(plist_new_real(0.5))})}});
    // An error whose info holds text and a cause.
    std::uint64_t cause = a.instance({"NSError"}, {{"NSCode", plist_new_uint(2)},
                                                   {"NSDomain", plist_new_uid(a.text("NSPOSIXErrorDomain"))},
                                                   {"NSUserInfo", plist_new_uid(0)}});
    std::uint64_t info = a.instance(
        {"NSMutableDictionary", "NSDictionary"},
        {{"NS.keys", PhoneArchive::refs({a.text("NSLocalizedDescription"), a.text("NSUnderlyingError")})},
         {"NS.objects", PhoneArchive::refs({a.text("Nope"), cause})}});
    // The negative code is stored as its unsigned bit pattern and must read back as -25300.
    std::uint64_t error = a.instance({"NSError"}, {{"NSCode", plist_new_uint(static_cast<std::uint64_t>(-25300))},
                                                   {"NSDomain", plist_new_uid(a.text("NSOSStatusErrorDomain"))},
                                                   {"NSUserInfo", plist_new_uid(info)}});
    std::uint64_t base = phoneURL(a, "https://example.org/a/b/");
    std::uint64_t url = phoneURL(a, "../c?x=1", base);
    std::uint64_t mstring = a.instance({"NSMutableString", "NSString"}, {{"NS.string", plist_new_string("m")}});
    const char raw[] = {1, 2};
    std::uint64_t mdata = a.instance({"NSMutableData", "NSData"}, {{"NS.data", plist_new_data(raw, 2)}});
    // NS.time 1.5 reads as 978307201.5, so the reader adds 978307200 to stored times.
    std::uint64_t date = a.instance({"NSDate"}, {{"NS.time", plist_new_real(1.5)}});
    const UUID uuid = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    std::uint64_t uuidRef = a.instance(
        {"NSUUID"}, {{"NS.uuidbytes", plist_new_data(reinterpret_cast<const char*>(uuid.bytes().data()), 16)}});
    std::vector<std::pair<const char*, std::uint64_t>> entries = {
        {"list", list}, {"error", error}, {"url", url},   {"mstring", mstring},
        {"mdata", mdata}, {"date", date},  {"uuid", uuidRef}, {"flag", a.add(plist_new_bool(1))}};
    // Key texts are added in order, so keys and values stay parallel lists for the dictionary
    // record.
    std::vector<std::uint64_t> keys, values;
    for (auto [k, v] : entries) {
        keys.push_back(a.text(k));
        values.push_back(v);
    }
    std::uint64_t root = a.instance({"NSMutableDictionary", "NSDictionary"},
                                    {{"NS.keys", PhoneArchive::refs(keys)}, {"NS.objects", PhoneArchive::refs(values)}});

    const Value expected = Dictionary{
        {"list", Array{Set{1, "one", Array{"x"}}, Null{}, 0.5}},
        {"error", Error::make("NSOSStatusErrorDomain", -25300,
                              Dictionary{{"NSLocalizedDescription", "Nope"},
                                         {"NSUnderlyingError", Error::make("NSPOSIXErrorDomain", 2)}})},
        {"url", URL("https://example.org/a/c?x=1")},
        {"mstring", "m"},
        {"mdata", Bytes{1, 2}},
        {"date", Date{978307201.5}},
        {"uuid", uuid},
        {"flag", true},
    };
    for (bool xml : {false, true}) {
        Bytes data = xml ? PhoneArchive::xml(a.archive(root)) : PhoneArchive::binary(a.archive(root));
        ErrorRef e;
        auto v = KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, data, &e);
        ASSERT_TRUE(v) << (xml ? "XML: " : "binary: ") << (e ? e->description() : "");
        EXPECT_EQ(*v, expected) << v->description();
        // A stored boolean must stay Bool and not turn into an integer.
        EXPECT_EQ(v->find("flag")->kind(), Value::Kind::Bool);
    }
    // The phone's messages name the class a caller left out.
    ErrorRef e;
    auto noSets = kCommon;
    // With NSSet removed, the error must name the class as the archive spells it, the mutable one.
    std::erase(noSets, "NSSet");
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(noSets, PhoneArchive::binary(a.archive(root)), &e));
    EXPECT_THAT(e->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("'NSMutableSet'"));
}

TEST(KeyedArchive, URLsWithABaseReadAsTheAbsoluteURL) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://h/a/b/c", "d", "https://h/a/b/d"},
        {"https://h/a/b/c", "../../../g", "https://h/g"},
        {"https://h/a/b/", "/x/./y/..", "https://h/x/"},
        {"https://h/a", "//other:8080/p", "https://other:8080/p"},
        {"https://h/a?x#f", "", "https://h/a?x"},
        {"https://h/a?x", "#g", "https://h/a?x#g"},
        {"https://h/a?x", "?y", "https://h/a?y"},
        {"https://h", "p", "https://h/p"},
        {"file:///tmp/dir/", "f%20g.txt", "file:///tmp/dir/f%20g.txt"},
        {"https://h/a/b", "http://z/s/../q", "http://z/q"},
    };
    for (const auto& [base, relative, absolute] : cases) {
        PhoneArchive a;
        // The base URL is archived first and the relative one refers to it by UID.
        std::uint64_t root = phoneURL(a, relative, phoneURL(a, base));
        auto v = KeyedUnarchiver::unarchivedObjectOfClasses({"NSURL"}, PhoneArchive::binary(a.archive(root)), nullptr);
        ASSERT_TRUE(v && v->url()) << base << " + " << relative;
        EXPECT_EQ(v->url()->absoluteString(), absolute) << base << " + " << relative;
    }
    // A base that is no URL is corrupt.
    PhoneArchive a;
    // Here the base is a plain text, not a URL record; this is corrupt even though NSString is
    // allowed.
    std::uint64_t root = a.instance(kNSURL, {{"NS.base", plist_new_uid(a.text("https://h/"))},
                                             {"NS.relative", plist_new_uid(a.text("p"))}});
    ErrorRef e;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({"NSURL", "NSString"}, PhoneArchive::binary(a.archive(root)), &e));
    EXPECT_EQ(e->code(), NSCoderReadCorruptError);
}

TEST(KeyedArchive, ErrorRecordsKeepWhatCanBeArchived) {
    // What cannot be archived (an object without coding, a number beyond the
    // format) is left out of the info; the record itself still travels.
    Value error = Error::make("com.orrimax", 4,
                              Dictionary{{"ErrorDescription", "failed"},
                                         {"object", Value(std::make_shared<Loose>())},
                                         {"huge", UINT64_MAX},
                                         {"UnderlyingErrors", Array{Error::make("d", 1, Dictionary{{"n", Null{}}})}}});
    // The expected result keeps the description and the underlying errors but drops "object" and
    // "huge".
    Value kept = Error::make("com.orrimax", 4,
                             Dictionary{{"ErrorDescription", "failed"},
                                        {"UnderlyingErrors", Array{Error::make("d", 1, Dictionary{{"n", Null{}}})}}});
    ErrorRef e;
    EXPECT_EQ(roundTrip(error, {"NSError"}, &e), kept) << (e ? e->description() : "");
    // A record without info reads back without one.
    auto bare = roundTrip(Value(Error::make("d", -1)), {"NSError"});
    ASSERT_TRUE(bare && bare->error());
    EXPECT_EQ(bare->error()->userInfo(), nullptr);
    EXPECT_EQ(bare->error()->code(), -1);
    // The info reads with the value classes, not with kit classes the caller did not name.
    Value withBadge = Error::make("d", 1, Dictionary{{"badge", Value(std::make_shared<Badge>("b", 1))}});
    // Only NSError is allowed, so a Badge inside the info is refused, and the message names it.
    EXPECT_FALSE(roundTrip(withBadge, {"NSError"}, &e));
    EXPECT_THAT(e->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("'Badge'"));
    EXPECT_EQ(roundTrip(withBadge, {"NSError", "Badge"}), withBadge);
}

// Entries of "$objects" in an archive.
std::uint32_t objectCount(const Bytes& data) {
    // Parses with libplist and counts the "$objects" entries, including "$null".
    plist_t p = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &p);
    std::uint32_t n = plist_array_get_size(plist_dict_get_item(p, "$objects"));
    plist_free(p);
    return n;
}

TEST(KeyedArchive, RepeatedObjectsAreStoredOnce) {
    Value shared = Array{"inner", 2.5};
    auto badge = std::make_shared<Badge>("b", 1);
    // The same array value twice, equal texts, the same Badge twice, a true and a 1, and two empty
    // Values: this measures what is stored once.
    Value graph = Array{shared, shared, "inner", "inner", badge, badge, true, 1, Value(), Value()};
    auto data = KeyedArchiver::archivedDataWithRootObject(graph, true, nullptr);
    ASSERT_TRUE(data);
    // $null; the outer and the shared array with their one class record; "inner", 2.5;
    // the badge, its record and "b"; true and 1 apart (distinct kinds); one NSNull and its record.
    EXPECT_EQ(objectCount(*data), 13u);
    auto back = KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSString", "NSNumber", "NSNull", "Badge"},
                                                           *data, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, graph);
    const Array& items = *back->array();
    EXPECT_EQ(items[6].kind(), Value::Kind::Bool);
    EXPECT_EQ(items[7].kind(), Value::Kind::Int);
    // One archived object reads as one object.
    EXPECT_EQ(items[4].object(), items[5].object());
    // Equal arrays built apart stay apart, as they are distinct objects.
    EXPECT_EQ(objectCount(*KeyedArchiver::archivedDataWithRootObject(Value(Array{Array{1}, Array{1}}), true, nullptr)),
              6u);
}

TEST(KeyedArchive, StructureErrorsSayWhatIsWrong) {
    // Builds a valid one-text archive, then removes one header key, so each case breaks exactly
    // one thing.
    auto without = [](const char* key) {
        PhoneArchive a;
        plist_t archive = a.archive(a.text("x"));
        plist_dict_remove_item(archive, key);
        return PhoneArchive::binary(archive);
    };
    // Same, but replaces a header key with the given node, which the dictionary takes over.
    auto with = [](const char* key, plist_t value) {
        PhoneArchive a;
        plist_t archive = a.archive(a.text("x"));
        plist_dict_set_item(archive, key, value);
        return PhoneArchive::binary(archive);
    };
    PhoneArchive good;
    const Bytes xml = PhoneArchive::xml(good.archive(good.text("x")));
    std::string deep;
    // One hundred thousand opening array tags with no closing tags, so the XML depth check must
    // fire before anything else.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    // Each case holds the text its message must contain and the expected error code; only the
    // missing-root case expects the second code.
    const std::vector<std::tuple<std::string, Bytes, std::int64_t>> cases = {
        {"without $archiver", without("$archiver"), 4864},
        {"unknown archiver 'NSArchiver'", with("$archiver", plist_new_string("NSArchiver")), 4864},
        {"without $version", without("$version"), 4864},
        {"unknown $version", with("$version", plist_new_uint(99999)), 4864},
        {"without a $top", without("$top"), 4864},
        {"without an $objects", without("$objects"), 4864},
        {"without an $objects", with("$objects", plist_new_dict()), 4864},
        {"no root", with("$top", plist_new_dict()), 4865},
        {"damaged", Bytes(xml.begin(), xml.end() - 20), 4864},
        {"damaged", [] {
             PhoneArchive a;
             Bytes b = PhoneArchive::binary(a.archive(a.text("x")));
             b.resize(b.size() - 10);
             return b;
         }(), 4864},
        {"neither binary nor XML", Bytes{'{', '}'}, 4864},
        {"neither binary nor XML", Bytes{}, 4864},
        {"nested too deeply", Bytes(deep.begin(), deep.end()), 4864},
        {"no dictionary at its top", PhoneArchive::binary(plist_new_array()), 4864},
        // The property-list reader cannot give keys holding a NUL character.
        {"a dictionary key holds a NUL", [] {
             PhoneArchive a;
             plist_t archive = a.archive(a.instance({"Thing"}, {{"keyXwithNUL", plist_new_uint(1)}}));
             Bytes b = PhoneArchive::binary(archive);
             auto at = std::search(b.begin(), b.end(), std::begin("keyXwith"), std::end("keyXwith") - 1);
             at[3] = 0;
             return b;
         }(), 4864},
        {"XML holding a NUL", [&] {
             std::string text(xml.begin(), xml.end());
             // Swaps the 15-character "<key>$top</key>" for a version holding a NUL character
             // reference.
             text.replace(text.find("<key>$top</key>"), 15, "<key>$t&#x00;op</key>");
             return Bytes(text.begin(), text.end());
         }(), 4864},
    };
    for (const auto& [what, data, code] : cases) {
        ErrorRef e;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, data, &e)) << what;
        ASSERT_TRUE(e) << what;
        EXPECT_EQ(e->domain(), NSCocoaErrorDomain) << what;
        EXPECT_EQ(e->code(), code) << what;
        EXPECT_THAT(e->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr(what));
        // The inspection view reads the same header.
        ErrorRef viewError;
        // objectGraph must refuse the same bytes with the same code.
        EXPECT_FALSE(KeyedUnarchiver::objectGraph(data, &viewError)) << what;
        ASSERT_TRUE(viewError) << what;
        EXPECT_EQ(viewError->code(), code) << what;
    }
    // The unaltered XML archive reads as "x", so the failures above come from the damage done to
    // it.
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, xml, nullptr), Value("x"));
}

TEST(KeyedArchive, SharingCannotMakeASmallArchiveExpandWithoutBound) {
    // Each array names the one before it twice: n levels stand for 2^n leaves.
    auto doubling = [](int levels) {
        PhoneArchive a;
        std::uint64_t prev = a.text("leaf");
        for (int i = 0; i < levels; ++i)
            prev = a.instance({"NSArray"}, {{"NS.objects", PhoneArchive::refs({prev, prev})}});
        return PhoneArchive::binary(a.archive(prev));
    };
    auto small = KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, doubling(8), nullptr);
    ASSERT_TRUE(small);
    // The two halves must be one shared array, which keeps the small case cheap.
    EXPECT_EQ(small->array()->front().array(), small->array()->back().array());  // one value, shared
    ErrorRef e;
    // Read in full, 64 levels would be 2^64 leaves, so the reader must stop and report that the
    // archive expands.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(kCommon, doubling(64), &e));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), NSCoderReadCorruptError);
    EXPECT_THAT(e->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("expands"));
}

}  // namespace
}  // namespace ox

namespace ox {
namespace {

TEST(KeyedArchive, ObjectGraphShowsObjectsAsStored) {
    // Any class, known or not; a repeated object once, then by reference.
    PhoneArchive a;
    // Any class name, known or not, is shown; a scalar member appears inline, and a reference
    // member is followed to its text.
    std::uint64_t thing = a.instance({"AppThing"}, {{"count", plist_new_uint(3)}, {"name", plist_new_uid(a.text("n"))}});
    std::uint64_t root = a.instance({"NSMutableArray", "NSArray"}, {{"NS.objects", PhoneArchive::refs({thing, thing, 0})}});
    // The first time an object appears it is expanded with its class, chain and index; later
    // appearances become {"$ref": index}, and UID 0 shows as Null.
    const Value expected = Dictionary{
        {"$class", "NSMutableArray"},
        {"$classes", Array{"NSMutableArray", "NSArray", "NSObject"}},
        {"$index", root},
        {"NS.objects", Array{Dictionary{{"$class", "AppThing"},
                                        {"$classes", Array{"AppThing", "NSObject"}},
                                        {"$index", thing},
                                        {"count", 3},
                                        {"name", "n"}},
                             Dictionary{{"$ref", thing}}, Null{}}},
    };
    for (bool xml : {false, true}) {
        ErrorRef e;
        auto graph = KeyedUnarchiver::objectGraph(xml ? PhoneArchive::xml(a.archive(root)) : PhoneArchive::binary(a.archive(root)), &e);
        ASSERT_TRUE(graph) << e->description();
        EXPECT_EQ(*graph, expected) << graph->description();
    }
    ErrorRef e;
    // The class UID 9 is past the end, and the message must mention "$class".
    EXPECT_FALSE(KeyedUnarchiver::objectGraph(handmade({arrayOf({1}, 9)}, 1), &e));
    EXPECT_THAT(e->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("$class"));
    // The element reference 5 lies past the table, and the message must say "beyond".
    EXPECT_FALSE(KeyedUnarchiver::objectGraph(handmade({arrayOf({5}, 2), classRecord("NSArray")}, 1), &e));
    EXPECT_THAT(e->infoValue(NSDebugDescriptionErrorKey)->description(), HasSubstr("beyond"));
    // Containers stored as objects of their own are shown once too, however
    // often a hostile archive names them.
    PhoneArchive doubling;
    std::uint64_t prev = doubling.text("leaf");
    // Plain arrays added as objects of their own, each naming the previous one twice, without any
    // class record.
    for (int i = 0; i < 64; ++i) prev = doubling.add(PhoneArchive::refs({prev, prev}));
    auto graph = KeyedUnarchiver::objectGraph(PhoneArchive::binary(doubling.archive(prev)), &e);
    ASSERT_TRUE(graph);
    // The root's second element names the level below, at prev-1 because each level is appended
    // right after the last, as a reference rather than being expanded again.
    EXPECT_EQ(graph->array()->at(1).find("$ref")->intValue(), static_cast<std::int64_t>(prev - 1));
}

}  // namespace
}  // namespace ox
