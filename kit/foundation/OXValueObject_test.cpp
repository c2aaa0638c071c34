/*
 * Exercises the derived equality, hash and description through small record classes covering each
 * plain member kind, optional values, object references, a computed property, an empty key list, a
 * subclass with no keys and a weak property. Equality is asked from both sides, between
 * thread-local shortcut hits and misses, and with C++ subclasses that share a class record. Texts
 * of lengths 0 to 40 are changed at each position. The hash is rebuilt independently from its
 * constants. Hand-built class records check that malformed properties raise the assertion
 * exception on every use.
 */
#include "kit/foundation/OXValueObject.h"

#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/Exception.h"

namespace ox {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Four stored properties of different kinds plus one computed one; ratio and link default to
// absent, which hashes as 0 and prints as (null).
class Sample : public OXValueObject {
    OX_CLASS(Sample, OXValueObject)
public:
    Sample(std::string name, std::int64_t count, std::optional<double> ratio = std::nullopt, ObjectRef link = nullptr)
        : name_(std::move(name)), count_(count), ratio_(ratio), link_(std::move(link)) {}
    std::string name_;
    std::int64_t count_;
    std::optional<double> ratio_;
    ObjectRef link_;
};
OX_REGISTER_CLASS(Sample, c) {
    c.property("name", &Sample::name_);
    c.property("count", &Sample::count_);
    c.property("ratio", &Sample::ratio_);
    c.storedProperty("link", [](const Sample& s) { return s.link_; });
    c.computed("shout", [](const Sample& s) { return s.name_ + "!"; });  // left out everywhere
}

// Adds nothing of its own: works on an empty key list.
class SampleChild : public Sample {
    OX_CLASS(SampleChild, Sample)
public:
    using Sample::Sample;
};
// Registers nothing, so its key list is empty even though Sample declares four stored properties.
OX_REGISTER_CLASS(SampleChild, c) {}

class Empty : public OXValueObject {
    OX_CLASS(Empty, OXValueObject)
};
OX_REGISTER_CLASS(Empty, c) {}

class Progressish : public OXValueObject {
    OX_CLASS(Progressish, OXValueObject)
public:
    double progress = 0.5;
    ObjectRef result;
};
OX_REGISTER_CLASS(Progressish, c) {
    c.property("progress", &Progressish::progress);
    c.property("result", &Progressish::result);
}

// Declares a weak_ptr member as a property, which key computation rejects with an assertion.
class WithWeak : public OXValueObject {
    OX_CLASS(WithWeak, OXValueObject)
public:
    std::string name;
    std::weak_ptr<Object> parent;
};
OX_REGISTER_CLASS(WithWeak, c) {
    c.property("name", &WithWeak::name);
    c.property("parent", &WithWeak::parent);
}

TEST(ValueObject, EqualContentMeansEqualObjectsAndInterchangeableKeys) {
    auto a = std::make_shared<Sample>("a", 3, 0.5);
    auto b = std::make_shared<Sample>("a", 3, 0.5);
    // Distinct objects: the pointers differ although the contents match.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    // The lookup with b finds a's entry only because the key's hash and equality follow content.
    std::unordered_map<Value, int> byKey{{Value(a), 1}};
    EXPECT_EQ(byKey.at(Value(b)), 1);

    // Each candidate differs from a in one property: name, count, ratio value, ratio present
    // versus absent, link present versus absent.
    for (auto other : {std::make_shared<Sample>("b", 3, 0.5), std::make_shared<Sample>("a", 4, 0.5),
                       std::make_shared<Sample>("a", 3, 0.25), std::make_shared<Sample>("a", 3),
                       std::make_shared<Sample>("a", 3, 0.5, std::make_shared<Empty>())}) {
        EXPECT_FALSE(a->isEqual(*other)) << other->description();
        EXPECT_FALSE(other->isEqual(*a)) << other->description();
    }
    // Nested value objects compare by content too; two empty properties are equal.
    auto x = std::make_shared<Sample>("n", 1, std::nullopt, std::make_shared<Sample>("in", 2));
    auto y = std::make_shared<Sample>("n", 1, std::nullopt, std::make_shared<Sample>("in", 2));
    EXPECT_TRUE(x->isEqual(*y));
    EXPECT_EQ(x->hash(), y->hash());
}

TEST(ValueObject, HashIsTheMurmurCombinationInDeclarationOrder) {
    auto s = std::make_shared<Sample>("abc", 7);
    // Written out apart from the implementation: the constants are part of the contract.
    auto step = [](std::uint64_t h, std::uint64_t k) {
        const std::uint64_t m = 0xc6a4a7935bd1e995ULL;
        k *= m;
        k ^= k >> 47;
        k *= m;
        h ^= k;
        return h * m + 0xe6546b64ULL;
    };
    std::uint64_t h = 0;
    // Each property contributes its own hash in declaration order: the text through std::hash, the
    // integer as its Value hash, an absent optional or null reference as 0.
    h = step(h, std::hash<std::string>()("abc"));
    h = step(h, Value(7).hash());
    h = step(h, 0);  // absent ratio
    h = step(h, 0);  // absent link
    EXPECT_EQ(s->hash(), h);
    // A present ratio replaces the third 0, so the result changes.
    EXPECT_NE(std::make_shared<Sample>("abc", 7, 1.0)->hash(), h);
}

TEST(ValueObject, ClassesWithoutOwnPropertiesCompareOnNothing) {
    auto e1 = std::make_shared<Empty>(), e2 = std::make_shared<Empty>();
    EXPECT_TRUE(e1->isEqual(*e2));
    EXPECT_EQ(e1->hash(), 0u);
    EXPECT_THAT(e1->description(), MatchesRegex("<Empty: 0x[0-9a-f]+>"));

    auto c1 = std::make_shared<SampleChild>("a", 1), c2 = std::make_shared<SampleChild>("b", 2);
    EXPECT_TRUE(c1->isEqual(*c2));  // the superclass's properties are not consulted
    EXPECT_EQ(c1->hash(), 0u);
    EXPECT_THAT(c1->description(), MatchesRegex("<SampleChild: 0x[0-9a-f]+>"));

    // Keys are the receiver's: the superclass side can see a subclass instance as equal, not conversely.
    auto parent = std::make_shared<Sample>("a", 1);
    // Sample's keys (name "a", count 1) match, and SampleChild is a subclass of Sample, so the
    // receiver accepts it.
    EXPECT_TRUE(parent->isEqual(*c1));
    EXPECT_FALSE(c1->isEqual(*parent));
    // Having no keys does not make everything equal: a Sample is not an Empty or a subclass of it.
    EXPECT_FALSE(e1->isEqual(*parent));
}

// Adds a 16-bit integer and a float, kinds outside the made-to-measure comparisons, next to one
// member of each other plain kind.
class Plainish : public OXValueObject {
    OX_CLASS(Plainish, OXValueObject)
public:
    std::string text;
    std::int64_t wide = 1;
    std::uint32_t mid = 2;
    std::int16_t narrow = 3;
    bool flag = true;
    double real = 0.5;
    float single = 0.25f;
};
OX_REGISTER_CLASS(Plainish, c) {
    c.property("text", &Plainish::text);
    c.property("wide", &Plainish::wide);
    c.property("mid", &Plainish::mid);
    c.property("narrow", &Plainish::narrow);
    c.property("flag", &Plainish::flag);
    c.property("real", &Plainish::real);
    c.property("single", &Plainish::single);
}

// Only kinds with a comparison made for their mix, one of each.
class Compact : public OXValueObject {
    OX_CLASS(Compact, OXValueObject)
public:
    // Twelve characters: in the 8-to-16 range that is compared with two overlapping 64-bit loads.
    std::string text = "notification";
    std::int64_t wide = 1;
    bool flag = true;
    double real = 0.5;
};
OX_REGISTER_CLASS(Compact, c) {
    c.property("text", &Compact::text);
    c.property("wide", &Compact::wide);
    c.property("flag", &Compact::flag);
    c.property("real", &Compact::real);
}

// The same kinds, several of each, declared interleaved.
class Doubled : public OXValueObject {
    OX_CLASS(Doubled, OXValueObject)
public:
    std::string text, note = "second";
    std::uint64_t first = 1, second = 2, third = 3;
    std::int32_t small = 4, smaller = 5;
    bool flag = true, other = false;
    double real = 0.5, imaginary = 0.25;
};
// Declared in an order unlike the member order, with several per kind: three 64-bit, two 32-bit,
// two bools, two doubles, two texts. Grouping must carry each offset to its kind's group.
OX_REGISTER_CLASS(Doubled, c) {
    c.property("first", &Doubled::first);
    c.property("text", &Doubled::text);
    c.property("flag", &Doubled::flag);
    c.property("small", &Doubled::small);
    c.property("real", &Doubled::real);
    c.property("second", &Doubled::second);
    c.property("note", &Doubled::note);
    c.property("other", &Doubled::other);
    c.property("smaller", &Doubled::smaller);
    c.property("imaginary", &Doubled::imaginary);
    c.property("third", &Doubled::third);
}

// A C++ subclass without a record of its own: the same class at run time.
template <class T>
class Variant : public T {};

// Each change alone makes objects unequal, whichever side asks; alternating
// with objects of other types on the same thread as well.
template <class T>
void expectEveryChangeCounts(const std::vector<std::function<void(T&)>>& changes) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto base = std::make_shared<T>();
        auto changed = std::make_shared<T>();
        changes[i](*changed);
        EXPECT_TRUE(base->isEqual(*std::make_shared<T>())) << i;
        // A comparison of another type between comparisons of T takes over the thread's last-type
        // record, so the next comparison of T resolves its plan again.
        EXPECT_FALSE(std::make_shared<Sample>("a", 1)->isEqual(*std::make_shared<Sample>("a", 2))) << i;
        EXPECT_FALSE(base->isEqual(*changed)) << i;
        EXPECT_FALSE(changed->isEqual(*base)) << i;
        // A different C++ type with T's class record: typeid differs, so the comparison misses the
        // last-type shortcut and goes through the class check.
        auto variant = std::make_shared<Variant<T>>();
        EXPECT_TRUE(base->isEqual(*variant)) << i;
        changes[i](*variant);
        EXPECT_FALSE(base->isEqual(*variant)) << i;
        // Both carry the same single change, so they agree.
        EXPECT_TRUE(changed->isEqual(*variant)) << i;
    }

    // Floating point compares as numbers: zeros of either sign agree, NaN never does.
    auto zero = std::make_shared<T>(), negativeZero = std::make_shared<T>();
    zero->real = 0.0;
    negativeZero->real = -0.0;
    EXPECT_TRUE(zero->isEqual(*negativeZero));
    auto nan = std::make_shared<T>(), otherNan = std::make_shared<T>();
    nan->real = otherNan->real = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan->isEqual(*otherNan));
}

TEST(ValueObject, EveryPlainMemberTakesPart) {
    expectEveryChangeCounts<Plainish>({
        [](Plainish& p) { p.text = "x"; },        [](Plainish& p) { p.wide = -1; },
        [](Plainish& p) { p.mid = 1u << 31; },    [](Plainish& p) { p.narrow = 300; },
        [](Plainish& p) { p.flag = false; },      [](Plainish& p) { p.real = 0.75; },
        [](Plainish& p) { p.single = 1.0f; },
    });
    // The text change flips only the last of twelve characters, which only the second, overlapping
    // load covers; the wide change sets bit 40, above the low 32 bits.
    expectEveryChangeCounts<Compact>({
        [](Compact& p) { p.text = "notificatioN"; },
        [](Compact& p) { p.wide = std::int64_t{1} << 40 | 1; },
        [](Compact& p) { p.flag = false; },
        [](Compact& p) { p.real = 0.75; },
    });
    // Every one of the eleven properties is changed alone, including the later members of each
    // group, which are compared after the group's first one.
    expectEveryChangeCounts<Doubled>({
        [](Doubled& p) { p.first = 0; },      [](Doubled& p) { p.second = 0; },  [](Doubled& p) { p.third = 0; },
        [](Doubled& p) { p.small = -4; },     [](Doubled& p) { p.smaller = 0; }, [](Doubled& p) { p.flag = false; },
        [](Doubled& p) { p.other = true; },   [](Doubled& p) { p.real = 1; },    [](Doubled& p) { p.imaginary = 1; },
        [](Doubled& p) { p.text = "t"; },     [](Doubled& p) { p.note = "secont"; },
    });
}

template <class T>
void expectTextsDifferingAnywhereUnequal() {
    // Lengths 0 to 40 pass through every branch of the text comparison: the byte loop below 4, two
    // 32-bit loads for 4 to 7, two 64-bit loads for 8 to 16, and a whole-range comparison above.
    for (std::size_t length = 0; length <= 40; ++length) {
        auto a = std::make_shared<T>(), b = std::make_shared<T>();
        // Compact starts with a non-empty default text, so it is cleared first.
        a->text.clear();
        for (std::size_t i = 0; i < length; ++i) a->text += static_cast<char>('a' + i % 26);
        b->text = a->text;
        EXPECT_TRUE(a->isEqual(*b)) << length;
        // One changed position at a time shows that the overlapping loads together cover every
        // byte.
        for (std::size_t at = 0; at < length; ++at) {
            b->text = a->text;
            b->text[at] = '#';
            EXPECT_FALSE(a->isEqual(*b)) << length << " at " << at;
        }
        // One more character changes the length, which is rejected before any byte is compared.
        b->text = a->text + "z";
        EXPECT_FALSE(a->isEqual(*b)) << length;
    }
}

TEST(ValueObject, TextsDifferingAnywhereAreUnequal) {
    expectTextsDifferingAnywhereUnequal<Plainish>();
    expectTextsDifferingAnywhereUnequal<Compact>();
    expectTextsDifferingAnywhereUnequal<Doubled>();
}

TEST(ValueObject, DescriptionListsStoredPropertiesInOrder) {
    auto p = std::make_shared<Progressish>();
    // The unset object reference prints as (null); the double prints as 0.5.
    EXPECT_THAT(p->description(), MatchesRegex("<Progressish: 0x[0-9a-f]+, progress: 0.5, result: \\(null\\)>"));
    auto s = std::make_shared<Sample>("a", 2);
    EXPECT_THAT(s->description(), MatchesRegex("<Sample: 0x[0-9a-f]+, name: a, count: 2, ratio: \\(null\\), "
                                               "link: \\(null\\)>"));
    // Four: the computed shout is not stored, so it is not a key.
    EXPECT_EQ(OXPropertyKeys(Sample::staticClass()).size(), 4u);
}

// Passes when f raises the internal-inconsistency exception whose reason starts with the assertion
// prefix and contains message; records a failure when nothing is raised.
void expectAssertion(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_THAT(e.reason(), ::testing::StartsWith("Assertion failure: "));
        EXPECT_THAT(e.reason(), HasSubstr(message));
    }
}

TEST(ValueObject, AWeakPropertyFailsOnEveryUse) {
    auto w = std::make_shared<WithWeak>();
    const std::string message = "Weak properties are prohibited by this, property: parent from class: WithWeak is weak";
    // hash, isEqual and description each reach the key computation first, and a failed computation
    // caches nothing, so all three raise the same message.
    expectAssertion([&] { (void)w->hash(); }, message);
    expectAssertion([&] { (void)w->isEqual(*std::make_shared<WithWeak>()); }, message);
    expectAssertion([&] { (void)w->description(); }, message);
}

// Records whose property table the builder could never produce.
class Handmade : public OXValueObject {
public:
    explicit Handmade(const Class& c) : class_(c) {}
    // Reports the class record given at construction instead of a registered one, so a test can
    // attach a property table by hand.
    const Class& objectClass() const override { return class_; }

private:
    const Class& class_;
};

TEST(ValueObject, UnreadablePropertiesFailWithTheirMessages) {
    struct Case {
        PropertyInfo property;
        std::string message;
    };
    auto reader = [](const Object&) { return Value(1); };
    // The first property has an empty name and the second has no read function; each is checked
    // during key computation.
    std::vector<Case> cases = {
        {{"", PropertyInfo::Storage::Stored, PropertyInfo::Ownership::Strong, "q", reader, {}, {}},
         "Failed fetching property name"},
        {{"size", PropertyInfo::Storage::Stored, PropertyInfo::Ownership::Strong, "q", nullptr, {}, {}},
         "Failed fetching property attributes for property: size from class: Handmade2"},
    };
    int n = 0;
    for (auto& c : cases) {
        static std::vector<std::unique_ptr<Class>> records;  // classes outlive their instances
        // A new record per case, named Handmade1 and Handmade2, so no key list from an earlier
        // case is reused and the second message names Handmade2.
        records.push_back(std::make_unique<Class>("Handmade" + std::to_string(++n), &OXValueObject::staticClass()));
        Class* record = records.back().get();
        record->addProperty(c.property);
        Handmade object(*record);
        expectAssertion([&] { (void)object.hash(); }, c.message);
        expectAssertion([&] { (void)object.hash(); }, c.message);  // not cached: fails again
    }
}

}  // namespace
}  // namespace ox
