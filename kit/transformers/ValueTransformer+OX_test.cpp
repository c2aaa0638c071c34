/*
 * Exercises the ready-made transformers through their public functions and through the registry by
 * name, checking results and failure text as listed in the header. Each case table runs a value
 * through the `apply` helper: a missing input becomes a null pointer, and an empty result means
 * nothing. Round trips run forward from the serialized form, then in reverse from the expected
 * model. Failures are caught with testing::raised and matched on the exception's name, the
 * assertion's file, its message and sometimes its condition. The last tests cover registration,
 * the one shared UTC formatter, and use from many threads at once.
 */
#include "kit/transformers/ValueTransformer+OX.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kit/foundation/OXObjcTrinary.h"
#include "kit/storage/OXPath.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// An empty optional; `apply` turns it into a null pointer, which is how a case passes "nothing" to
// a transformer.
const std::optional<Value> kNothing;

// Maps an optional input to the pointer form the transformer takes, so that tables can hold
// nothing and values alike. `reverse` picks reverseTransformedValue over transformedValue.
std::optional<Value> apply(const ValueTransformer& t, bool reverse, const std::optional<Value>& input) {
    // Points into `input` itself, so the pointer is only valid while the caller's optional lives.
    const Value* v = input ? &*input : nullptr;
    return reverse ? t.reverseTransformedValue(v) : t.transformedValue(v);
}

// Wraps a model object such as OXColorObject or OXPath as a Value of object kind, so the case
// tables can list it beside plain values.
Value object(ObjectRef o) { return Value(std::move(o)); }

// Compares through the values' own equality and prints both on a mismatch.
void expectSame(const std::optional<Value>& got, const std::optional<Value>& want, const std::string& what) {
    // A result where none was wanted, or the other way round, fails here, and the values are then
    // not compared.
    EXPECT_EQ(got.has_value(), want.has_value()) << what;
    if (got && want) {
        // Uses Value's own == rather than EXPECT_EQ, so the mismatch message prints both
        // descriptions, including those of model objects.
        EXPECT_TRUE(*got == *want) << what << ": got " << got->description() << ", want " << want->description();
    }
}

// Both directions: serialized → model forward, and model → serialized back.
struct RoundTrip {
    // Label that prefixes every mismatch message, with ", forward" or ", reverse" appended.
    const char* what;
    OXValueTransformerRef transformer;
    std::optional<Value> serialized;
    std::optional<Value> model;
    // Left empty, the reverse is expected to give back `serialized` itself. For "#F80" it is
    // "#FFFF8800": each short digit is doubled (F→FF, 8→88, 0→00) and full alpha FF is written
    // first.
    std::optional<Value> serializedAgain;  // when the reverse form differs from the input
};

TEST(ReadyMadeTransformers, TransformBothWays) {
    // Parsed from upper case, so the lower-case case also shows that forward ignores case while
    // reverse writes upper case.
    const UUID uuid = *UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    // The relative path holds a space, which the serialized form in the "path" case carries as
    // %20.
    const Value path = object(std::const_pointer_cast<OXPath>(
        OXPath::pathWithBaseDirectory(OXPathBaseDirectoryDocuments, "/Projects/a b.json")));
    // Noteworthy expectations: 2020-01-02T03:04:05.678Z is 1577836800 (2020-01-01) + 86400 + 11045
    // seconds + 0.678 = 1577934245.678. "80FF0000" without '#' parses to red at alpha 0x80 and
    // returns with '#'. The nested case shows containers compose.
    const RoundTrip cases[] = {
        {"class", ox_classValueTransformer(), Value("OXPath"), object(std::make_shared<OXClassObject>(OXPath::staticClass())), {}},
        {"color", ox_colorValueTransformer(), Value("#F80"),
         object(std::make_shared<OXColorObject>(Color::rgb(1, 0x88 / 255.0, 0, 1))), Value("#FFFF8800")},
        {"color with alpha", ox_colorValueTransformer(), Value("80FF0000"),
         object(std::make_shared<OXColorObject>(Color::rgb(1, 0, 0, 0x80 / 255.0))), Value("#80FF0000")},
        {"UUID in lower case", ox_UUIDValueTransformer(), Value("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), Value(uuid),
         Value("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")},
        {"UUID, nothing", ox_UUIDValueTransformer(), {}, {}, {}},
        {"UTC date", ox_UTCDateFormatterValueTransformer(), Value("2020-01-02T03:04:05.678Z"),
         Value(Date{1577934245.678}), {}},
        {"time zone", ox_timeZoneValueTransformer(), Value("Europe/Berlin"),
         object(OXTimeZoneObject::timeZoneWithName("Europe/Berlin")), {}},
        {"path", ox_pathValueTransformer(), Value("com.orrimax.path://documents/Projects/a%20b.json"), path, {}},
        {"URL", ox_URLValueTransformer(), Value("https://example.com/a?b=1#c"),
         Value(*URL::parse("https://example.com/a?b=1#c")), {}},
        {"JSON array of UUIDs", ox_JSONArrayTransformerWithTransformer(ox_UUIDValueTransformer()),
         Value(Array{Value(uuid.string()), Value(uuid.string())}), Value(Array{Value(uuid), Value(uuid)}), {}},
        {"JSON array, empty", ox_JSONArrayTransformerWithTransformer(ox_UUIDValueTransformer()), Value(Array{}),
         Value(Array{}), {}},
        {"JSON array, nothing", ox_JSONArrayTransformerWithTransformer(ox_UUIDValueTransformer()), {}, {}, {}},
        {"JSON dictionary of URLs", ox_JSONDictionaryTransformerWithTransformer(ox_URLValueTransformer()),
         Value(Dictionary{{"a", "https://a.example/"}, {"b", "mailto:x@y.z"}}),
         Value(Dictionary{{"a", *URL::parse("https://a.example/")}, {"b", *URL::parse("mailto:x@y.z")}}), {}},
        {"JSON dictionary, nothing", ox_JSONDictionaryTransformerWithTransformer(ox_URLValueTransformer()), {}, {}, {}},
        {"nested containers",
         ox_JSONDictionaryTransformerWithTransformer(ox_JSONArrayTransformerWithTransformer(ox_UUIDValueTransformer())),
         Value(Dictionary{{"ids", Array{Value(uuid.string())}}}), Value(Dictionary{{"ids", Array{Value(uuid)}}}), {}},
        {"enumeration by class", ox_enumNameTransformerForClass(OXObjcTrinary::staticClass()),
         Value("OXObjcTrinaryUnknown"), object(OXObjcTrinary::unknown()), {}},
        {"enumeration by map", ox_enumTransformerWithMap({{Value(1), Value("one")}, {Value(2), Value("two")}}),
         Value("two"), Value(2), {}},
    };
    // Reverse starts from the expected model, not from the forward result, so a wrong forward
    // value cannot hide or cause a reverse mismatch.
    for (const RoundTrip& c : cases) {
        // For the all-empty cases, forward of nothing must also give nothing.
        std::optional<Value> model = apply(*c.transformer, false, c.serialized);
        expectSame(model, c.model, std::string(c.what) + ", forward");
        expectSame(apply(*c.transformer, true, c.model), c.serializedAgain ? c.serializedAgain : c.serialized,
                   std::string(c.what) + ", reverse");
    }
    // Forward of nothing fails (below); reverse of nothing gives nothing.
    EXPECT_EQ(ox_classValueTransformer()->reverseTransformedValue(nullptr), std::nullopt);
}

// Unlike the path transformer, which raises for text that is no URL, the URL transformer gives
// nothing quietly, also for the empty text, a relative path and a host with a space.
TEST(ReadyMadeTransformers, TextsThatAreNoURLGiveNothingWithoutFailing) {
    for (const char* text : {"not a url", "", "/relative/path", "https://exa mple.com"}) {
        const Value v(text);
        EXPECT_EQ(ox_URLValueTransformer()->transformedValue(&v), std::nullopt) << text;
    }
}

// What a failure must say: the parameter assertion from the transformers'
// file, ending in the message.
struct Failure {
    // Becomes the SCOPED_TRACE label, so a failed expectation names its case.
    const char* what;
    OXValueTransformerRef transformer;
    bool reverse;
    // Empty means the transformer receives a null pointer.
    std::optional<Value> input;
    // Matched as the end of the reason after ". ". An empty message therefore only checks that the
    // reason ends in ". ", which is how the map cases with no message are written.
    std::string message;
    // Name of the failed condition in the assertion text; left empty, it is not checked.
    std::string condition = "";  // checked when given
};

void expectFailure(const Failure& f) {
    SCOPED_TRACE(f.what);
    // The transformer's result is thrown away; only the raised exception matters.
    Exception e = testing::raised([&] { apply(*f.transformer, f.reverse, f.input); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    // The exception must come from the transformers' own assertion file; the line number after the
    // colon is not checked.
    EXPECT_THAT(e.reason(), HasSubstr(" on line NSValueTransformer+DEDiv:"));
    EXPECT_THAT(e.reason(), EndsWith(". " + f.message));
    if (!f.condition.empty()) {
        // The condition is checked only as text between the fixed prefix and " in ", so only its
        // name is pinned.
        EXPECT_THAT(e.reason(), HasSubstr("Parameter assertion failure: " + f.condition + " in "));
    }
}

TEST(ReadyMadeTransformers, UnexpectedKindsAndMalformedTextsFailWithTheirMessages) {
    // Named flags keep the bool column of the table readable.
    const bool fwd = false, rev = true;
    // One value of each unexpected kind, used across cases to show which class name appears after
    // "got:".
    const Value number(7), text("nope"), null(Null{}), array(Array{}), dict(Dictionary{});
    // Noteworthy cases: the class transformer names the offending value itself (7 or "(null)"),
    // not its class. An empty time zone name leaves two spaces in the message. Trailing text after
    // a valid date fails, so the whole text must match. In the dictionary of UUIDs, the inner
    // transformer's own message about NSNumber wins over the container's.
    const Failure failures[] = {
        {"class: unknown name", ox_classValueTransformer(), fwd, Value("NoSuchClass"),
         "Got invalid class name: NoSuchClass", "classObject"},
        {"class: nothing", ox_classValueTransformer(), fwd, kNothing, "Got invalid class name: (null)", "classObject"},
        {"class: a number", ox_classValueTransformer(), fwd, number, "Got invalid class name: 7", "classObject"},
        {"class: reverse of a text", ox_classValueTransformer(), rev, text, "Expected a Class, got: NSString"},
        {"color: a number", ox_colorValueTransformer(), fwd, number, "Expected a NSString, got: NSNumber"},
        {"color: nothing", ox_colorValueTransformer(), fwd, kNothing, "Expected a NSString, got: (null)"},
        {"color: bad hex", ox_colorValueTransformer(), fwd, Value("#GG0000"),
         "Couldn't create color from the given hex string: '#GG0000'"},
        {"color: wrong length", ox_colorValueTransformer(), fwd, Value("#12345"),
         "Couldn't create color from the given hex string: '#12345'"},
        {"color: reverse of a text", ox_colorValueTransformer(), rev, text, "Expected a UIColor, got: NSString"},
        {"color: reverse of nothing", ox_colorValueTransformer(), rev, kNothing, "Expected a UIColor, got: (null)"},
        {"UUID: the null marker", ox_UUIDValueTransformer(), fwd, null, "Expected a NSString, got: NSNull"},
        {"UUID: no UUID", ox_UUIDValueTransformer(), fwd, text,
         "Given string nope is not according to standard UUID format"},
        {"UUID: a digit short", ox_UUIDValueTransformer(), fwd, Value("6ba7b810-9dad-11d1-80b4-00c04fd430c"),
         "Given string 6ba7b810-9dad-11d1-80b4-00c04fd430c is not according to standard UUID format"},
        {"UUID: reverse of a text", ox_UUIDValueTransformer(), rev, text, "Expected a NSUUID, got: NSString"},
        {"date: an array", ox_UTCDateFormatterValueTransformer(), fwd, array, "Expected a NSString, got: NSArray"},
        {"date: other format", ox_UTCDateFormatterValueTransformer(), fwd, Value("2020-01-02 03:04:05"),
         "Given string 2020-01-02 03:04:05 is not according to expected format"},
        {"date: trailing text", ox_UTCDateFormatterValueTransformer(), fwd, Value("2020-01-02T03:04:05.678Zx"),
         "Given string 2020-01-02T03:04:05.678Zx is not according to expected format"},
        {"date: reverse of a number", ox_UTCDateFormatterValueTransformer(), rev, number,
         "Expected a NSDate, got: NSNumber"},
        {"date: reverse of nothing", ox_UTCDateFormatterValueTransformer(), rev, kNothing,
         "Expected a NSDate, got: (null)"},
        {"time zone: unknown", ox_timeZoneValueTransformer(), fwd, Value("Mars/Olympus_Mons"),
         "Given string Mars/Olympus_Mons is not a known time zone name"},
        {"time zone: empty", ox_timeZoneValueTransformer(), fwd, Value(""), "Given string  is not a known time zone name"},
        {"time zone: a dictionary", ox_timeZoneValueTransformer(), fwd, dict, "Expected a NSString, got: NSDictionary"},
        {"time zone: reverse of a text", ox_timeZoneValueTransformer(), rev, Value("UTC"),
         "Expected a NSTimeZone, got: NSString"},
        {"path: no URL", ox_pathValueTransformer(), fwd, text, "Couldn't create url from the string nope"},
        {"path: another scheme", ox_pathValueTransformer(), fwd, Value("https://documents/a"),
         "Given string https://documents/a is not according to expected format"},
        {"path: unknown base", ox_pathValueTransformer(), fwd, Value("com.orrimax.path://attic/a"),
         "Given string com.orrimax.path://attic/a is not according to expected format"},
        {"path: a number", ox_pathValueTransformer(), fwd, number, "Expected a NSString, got: NSNumber"},
        {"path: reverse of a URL", ox_pathValueTransformer(), rev, Value(*URL::parse("com.orrimax.path://documents/a")),
         "Expected an OXPath, got: NSURL"},
        {"path: reverse of another object", ox_pathValueTransformer(), rev,
         object(OXTimeZoneObject::timeZoneWithName("UTC")), "Expected an OXPath, got: OXTimeZoneObject"},
        {"URL: a number", ox_URLValueTransformer(), fwd, number, "Expected a NSString, got: NSNumber"},
        {"URL: nothing", ox_URLValueTransformer(), fwd, kNothing, "Expected a NSString, got: (null)"},
        {"URL: reverse of a text", ox_URLValueTransformer(), rev, text, "Expected a NSURL, got: NSString"},
        {"array: a dictionary", ox_JSONArrayTransformerWithTransformer(ox_UUIDValueTransformer()), fwd, dict,
         "Expected an array, got: NSDictionary"},
        {"array: reverse of a text", ox_JSONArrayTransformerWithTransformer(ox_UUIDValueTransformer()), rev, text,
         "Expected an array, got: NSString"},
        // The inner transformer's own failure comes first.
        {"array: one element no UUID", ox_JSONArrayTransformerWithTransformer(ox_UUIDValueTransformer()), fwd,
         Value(Array{Value("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), Value("bad")}),
         "Given string bad is not according to standard UUID format"},
        {"dictionary: an array", ox_JSONDictionaryTransformerWithTransformer(ox_UUIDValueTransformer()), fwd, array,
         "Expected a dictionary, got: NSArray"},
        {"dictionary: reverse of the null marker", ox_JSONDictionaryTransformerWithTransformer(ox_UUIDValueTransformer()),
         rev, null, "Expected a dictionary, got: NSNull"},
        {"dictionary: one value no UUID", ox_JSONDictionaryTransformerWithTransformer(ox_UUIDValueTransformer()), fwd,
         Value(Dictionary{{"k", 5}}), "Expected a NSString, got: NSNumber"},
        {"enumeration by class: nothing", ox_enumNameTransformerForClass(OXObjcTrinary::staticClass()), fwd, kNothing,
         "Given enum name is nil"},
        {"enumeration by class: a number", ox_enumNameTransformerForClass(OXObjcTrinary::staticClass()), fwd, number,
         "Expected a NSString, got: NSNumber"},
        {"enumeration by class: reverse of nothing", ox_enumNameTransformerForClass(OXObjcTrinary::staticClass()), rev,
         kNothing, "Given enum object is nil"},
        {"enumeration by class: reverse of a text", ox_enumNameTransformerForClass(OXObjcTrinary::staticClass()), rev,
         text, "Expected a OXObjcTrinary, got: NSString"},
        {"enumeration by map: nothing", ox_enumTransformerWithMap({{Value(1), Value("one")}}), fwd, kNothing, "",
         "name"},
        {"enumeration by map: reverse of nothing", ox_enumTransformerWithMap({{Value(1), Value("one")}}), rev, kNothing,
         "", "enumObject"},
    };
    // Each failure runs apart and is traced by its label, so one failing case does not stop the
    // rest.
    for (const Failure& f : failures) expectFailure(f);
}

TEST(ReadyMadeTransformers, ContainerFailuresNameThePlaceAndTheInnerTransformer) {
    // Gives nothing for "none", both ways; everything else passes.
    auto partial = OXValueTransformer::reversibleTransformerWithBlock([](const Value* v) -> std::optional<Value> {
        // Only the exact text "none" gives nothing; values of other kinds, where string() has no
        // value, pass through.
        if (v && v->string() && *v->string() == "none") return std::nullopt;
        // Nothing stays nothing, and every other value comes back unchanged in both directions, so
        // one transformer serves forward and reverse cases with the same input.
        return v ? std::optional<Value>(*v) : std::nullopt;
    });
    // Container messages name the inner transformer by its description, so the expected text is
    // built from it.
    const std::string inner = partial->description();
    // "none" sits at index 1 and again at index 3; the message names index 1, so the array stops
    // at the first element that gives nothing.
    const Value list(Array{Value("a"), Value("none"), Value("b"), Value("none")});
    // The key "second" and its value, not a position, identify the failing entry of a dictionary.
    const Value map(Dictionary{{"first", "a"}, {"second", "none"}});
    const Failure failures[] = {
        {"array forward", ox_JSONArrayTransformerWithTransformer(partial), false, list,
         "Transformation of object at index 1 with value none using transformer " + inner + " returned nil"},
        {"array reverse", ox_JSONArrayTransformerWithTransformer(partial), true, list,
         "Reverse transformation of object at index 1 with value none using transformer " + inner + " returned nil"},
        {"dictionary forward", ox_JSONDictionaryTransformerWithTransformer(partial), false, map,
         "Transformation of key second with value none using transformer " + inner + " returned nil"},
        {"dictionary reverse", ox_JSONDictionaryTransformerWithTransformer(partial), true, map,
         "Reverse transformation of key second with value none using transformer " + inner + " returned nil"},
    };
    for (const Failure& f : failures) expectFailure(f);
}

TEST(ReadyMadeTransformers, EnumerationMapFailsForNamesAndValuesItLacks) {
    // Pairs are (value, name): forward takes "one"/"two" to 1/2, reverse takes 1/2 back to the
    // names.
    auto t = ox_enumTransformerWithMap({{Value(1), Value("one")}, {Value(2), Value("two")}});
    // `null` is the null marker value, which is not the same as passing nothing: it reaches the
    // map lookup and fails there.
    const Value one(1), three("three"), four(4), null(Null{});
    EXPECT_EQ(t->reverseTransformedValue(&one), Value("one"));
    // Each reason is captured once and then checked piecewise, because the map's description spans
    // several lines.
    const std::string messages[] = {
        testing::raised([&] { t->transformedValue(&three); }).reason(),
        testing::raised([&] { t->reverseTransformedValue(&four); }).reason(),
        testing::raised([&] { t->reverseTransformedValue(&null); }).reason(),
    };
    // The map is named by its description, whose order is the map's own.
    EXPECT_THAT(messages[0], HasSubstr(". Map {\n    "));
    // Only the map's first line and the entry "1 = one;" are pinned; the rest depends on the map's
    // own order.
    EXPECT_THAT(messages[0], EndsWith("\n} must contain given name three"));
    EXPECT_THAT(messages[0], HasSubstr("1 = one;"));
    EXPECT_THAT(messages[1], EndsWith("\n} must contain given enum value 4"));
    // The null marker prints as "<null>" in the message, unlike nothing, which fails earlier on
    // the "enumObject" condition.
    EXPECT_THAT(messages[2], EndsWith("\n} must contain given enum value <null>"));

    // Two values sharing the name "one" fail while the transformer is built, before any value is
    // transformed.
    Exception e = testing::raised([] { ox_enumTransformerWithMap({{Value(1), Value("one")}, {Value(2), Value("one")}}); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_THAT(e.reason(), HasSubstr("is not bijective"));
}

TEST(ReadyMadeTransformers, EnumerationByClassChecksTheClassWhenBuilt) {
    // OXPath does not adopt OXEnum, so the check happens at build time rather than on first use.
    Exception e = testing::raised([] { ox_enumNameTransformerForClass(OXPath::staticClass()); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_THAT(e.reason(), EndsWith(". Given class OXPath doesn't conform to the OXEnum protocol"));

    // A name that is no member's fails as the enumeration itself says.
    auto t = ox_enumNameTransformerForClass(OXObjcTrinary::staticClass());
    // Not a member of OXObjcTrinary; the failure text comes from the enumeration class, not from
    // this file's messages.
    const Value maybe("OXObjcTrinaryMaybe");
    EXPECT_THAT(testing::raised([&] { t->transformedValue(&maybe); }).reason(),
                EndsWith("Field OXObjcTrinaryMaybe does not exist in the enum OXObjcTrinary"));
}

TEST(ReadyMadeTransformers, TheSevenNamesAreRegisteredWhenTheLibraryIsLoaded) {
    // One input per registered name, each one the forward direction accepts.
    const Value uuidText("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), dateText("2020-01-02T03:04:05.678Z");
    const Value className("OXPath"), color("#000000"), zone("UTC"), url("https://example.com/");
    const Value path("com.orrimax.path://caches/x");
    // Pairs a name with its input; the pointer's identity later picks which inputs come back in
    // another spelling.
    struct Registered {
        const char* name;
        const Value* input;
    };
    const Registered names[] = {
        {"OXClassValueTransformer", &className},   {"OXColorValueTransformer", &color},
        {"OXUUIDValueTransformer", &uuidText},      {"OXStandardDateValueTransformer", &dateText},
        {"OXTimeZoneValueTransformer", &zone},      {"OXPathValueTransformer", &path},
        {"OXURLValueTransformer", &url},
    };
    for (const Registered& r : names) {
        // Looked up by name only, with nothing built here, so success shows registration happened
        // when the library was loaded.
        auto t = ValueTransformer::valueTransformerForName(r.name);
        ASSERT_NE(t, nullptr) << r.name;
        // Every registered one must also be reversible, since the loop reverses each result.
        EXPECT_TRUE(t->isKindOfClass(OXReversibleValueTransformer::staticClass())) << r.name;
        std::optional<Value> model = t->transformedValue(r.input);
        ASSERT_TRUE(model) << r.name;
        std::optional<Value> back = t->reverseTransformedValue(&*model);
        ASSERT_TRUE(back) << r.name;
        // UUIDs come back in upper case.
        EXPECT_EQ(r.input == &uuidText ? Value("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")
                  : r.input == &color  ? Value("#FF000000")
                                       : *r.input,
                  *back)
            << r.name;
    }
    auto dates = ValueTransformer::valueTransformerForName("OXStandardDateValueTransformer");
    // Ties the registered date transformer to the same timestamp, 1577934245.678, as the direct
    // round trip.
    EXPECT_EQ(dates->transformedValue(&dateText), Value(Date{1577934245.678}));
}

TEST(ReadyMadeTransformers, TheUTCFormatterIsOneInstanceOfItsOwn) {
    // Kept as a reference to see whether a second call returns the same instance.
    const auto& formatter = ox_valueTransformerUTCDateFormatter();
    // Same pointer on both calls shows it is made once, not per call.
    EXPECT_EQ(formatter.get(), ox_valueTransformerUTCDateFormatter().get());
    EXPECT_EQ(formatter->locale(), "en_US_POSIX");
    EXPECT_EQ(formatter->timeZone(), "UTC");
    // The format ends in a literal 'Z', so parsing does not read a zone from the text; the
    // formatter's "UTC" zone is what fixes the offset.
    EXPECT_EQ(formatter->dateFormat(), "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
}

// The registered transformers are shared by every thread of the process, the
// date transformer with its one formatter: each thread's dates come back as its own.
TEST(ReadyMadeTransformers, SharedTransformersServeManyThreadsAtOnce) {
    // 6 threads × 300 rounds give 1800 date round trips and 1800 UUID array parses.
    constexpr int kThreads = 6, kRounds = 300;
    auto dates = ValueTransformer::valueTransformerForName("OXStandardDateValueTransformer");
    // Wraps the registered UUID transformer, so the shared instance also runs inside a container.
    auto uuids = ox_JSONArrayTransformerWithTransformer(ValueTransformer::valueTransformerForName("OXUUIDValueTransformer"));
    // Each thread waits until all six have arrived, so the rounds overlap instead of running one
    // after another.
    std::latch start(kThreads);
    // Counted rather than asserted inside the threads, and checked once after all have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied into each thread; the rest is captured by reference and outlives the
        // threads through the joins.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                // Dates differ by a day per thread and a millisecond per round, e.g. t=2, i=5
                // gives 1577934245 + 172800 + 0.005 = 1578107045.005, so a result mixed up between
                // threads would not match.
                const Value date(Date{1577934245.0 + t * 86400.0 + i * 0.001});
                auto text = dates->reverseTransformedValue(&date);
                // A reverse that gives nothing skips the forward step and counts as one wrong
                // result.
                auto back = text ? dates->transformedValue(&*text) : std::nullopt;
                if (!back || !(*back == date)) ++wrong;
                // Sent as text and compared after parsing, through the shared array transformer.
                const UUID id;
                const Value list(Array{Value(id.string())});
                auto parsed = uuids->transformedValue(&list);
                if (!parsed || !(*parsed == Value(Array{Value(id)}))) ++wrong;
            }
        });
    }
    // Every thread is joined before the counter is read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ox
