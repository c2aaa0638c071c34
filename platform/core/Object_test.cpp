/*
 * Tests the class registry and the reflection data that registration produces. This covers names,
 * superclasses, conformance to interfaces including incorporated ones, declared properties with
 * their order, storage and ownership, method type encodings with argument checks, creation by
 * name, and object identity. Animal, Dog and Tagged are registered through OX_REGISTER_CLASS
 * blocks; Mover, Walker and Swimmer are declared with OX_INTERFACE. The Tagged test compares each
 * property's typed equality and hash against comparing the values that property reads, over every
 * pair of sample objects.
 */
#include "platform/core/Object.h"

#include <gtest/gtest.h>

#include "platform/core/Exception.h"

#include <optional>

namespace ox {
namespace {

class Mover {
    OX_INTERFACE(Mover)
public:
    virtual ~Mover() = default;
};
// Walker names Mover in its declaration, so a class that adopts Walker also conforms to Mover.
class Walker : public Mover {
    OX_INTERFACE(Walker, Mover)
};
class Swimmer {
    OX_INTERFACE(Swimmer)
public:
    virtual ~Swimmer() = default;
};

class Animal : public Object {
    OX_CLASS(Animal, Object)
public:
    std::string name = "rex";
    std::int64_t legs = 4;
    // A weak_ptr property is recorded with Weak ownership and reads as null once the target is
    // gone.
    std::weak_ptr<Animal> friendAnimal;
    // Not registered, so it is reachable only from C++.
    int fed = 0;
    void feed(std::int64_t amount) { fed += static_cast<int>(amount); }
    std::string greet(const std::string& who) const { return "hello " + who; }
};

// Animal adopts no interface, so only Dog conforms to Walker and Mover.
class Dog : public Animal, public Walker {
    OX_CLASS(Dog, Animal)
public:
    double weight = 12.5;
};

OX_REGISTER_CLASS(Animal, c) {
    c.property("name", &Animal::name);
    c.property("legs", &Animal::legs);
    c.property("friendAnimal", &Animal::friendAnimal);
    // Computed from name, so a default Animal reads "rex!".
    c.computed("shout", [](const Animal& a) { return a.name + "!"; });
    c.method("feed:", &Animal::feed);
    c.method("greet:", &Animal::greet);
    // Only creatable classes can be made by name; Dog does not repeat this, so makeInstance on Dog
    // gives null.
    c.creatable();
}

OX_REGISTER_CLASS(Dog, c) {
    c.adopts<Walker>();
    c.property("weight", &Dog::weight);
}

TEST(Class, RegistryKnowsNamesSuperclassesAndInterfaces) {
    ASSERT_EQ(Class::named("Dog"), &Dog::staticClass());
    EXPECT_EQ(Class::named("Nope"), nullptr);
    EXPECT_EQ(Dog::staticClass().superclass(), &Animal::staticClass());
    EXPECT_EQ(Animal::staticClass().superclass(), &Object::staticClass());
    EXPECT_TRUE(Dog::staticClass().isSubclassOf(Object::staticClass()));
    EXPECT_FALSE(Animal::staticClass().isSubclassOf(Dog::staticClass()));

    EXPECT_TRUE(Dog::staticClass().conformsTo(Walker::staticInterface()));
    EXPECT_TRUE(Dog::staticClass().conformsTo(Mover::staticInterface()));  // incorporated
    EXPECT_FALSE(Dog::staticClass().conformsTo(Swimmer::staticInterface()));
    EXPECT_FALSE(Animal::staticClass().conformsTo(Mover::staticInterface()));
    EXPECT_EQ(Interface::named("Walker"), &Walker::staticInterface());

    auto dog = std::make_shared<Dog>();
    EXPECT_EQ(&dog->objectClass(), &Dog::staticClass());
    EXPECT_TRUE(dog->isKindOfClass(Animal::staticClass()));
}

TEST(Class, DeclaredPropertiesKeepOrderStorageAndOwnership) {
    const auto& props = Animal::staticClass().declaredProperties();
    // Four properties in registration order: name, legs, friendAnimal and the computed shout.
    ASSERT_EQ(props.size(), 4u);
    EXPECT_EQ(props[0].name, "name");
    EXPECT_EQ(props[1].name, "legs");
    EXPECT_EQ(props[1].typeEncoding, "q");
    EXPECT_EQ(props[2].ownership, PropertyInfo::Ownership::Weak);
    EXPECT_EQ(props[3].storage, PropertyInfo::Storage::Computed);
    // Inherited properties are not declared again by the subclass.
    ASSERT_EQ(Dog::staticClass().declaredProperties().size(), 1u);

    auto dog = std::make_shared<Dog>();
    auto buddy = std::make_shared<Animal>();
    dog->friendAnimal = buddy;
    EXPECT_EQ(dog->valueForKey("legs"), Value(4));
    // weight is Dog's own property, while legs is inherited, yet both are read the same way.
    EXPECT_EQ(dog->valueForKey("weight"), Value(12.5));
    EXPECT_EQ(dog->valueForKey("shout"), Value("rex!"));
    EXPECT_EQ(dog->valueForKey("friendAnimal")->object(), buddy);
    buddy.reset();
    EXPECT_TRUE(dog->valueForKey("friendAnimal")->isNull());
    EXPECT_FALSE(dog->valueForKey("missing"));
}

TEST(Class, MethodTableDispatchesAndChecksArguments) {
    const MethodInfo* feed = Dog::staticClass().method("feed:");
    ASSERT_NE(feed, nullptr);
    // A void return is encoded "v", an int64 argument "q", and a string argument "@".
    EXPECT_EQ(feed->returnType, "v");
    EXPECT_EQ(feed->argumentTypes, std::vector<std::string>{"q"});
    EXPECT_EQ(Dog::staticClass().method("greet:")->argumentTypes, std::vector<std::string>{"@"});

    auto dog = std::make_shared<Dog>();
    dog->perform("feed:", {Value(3)});
    EXPECT_EQ(dog->fed, 3);
    EXPECT_EQ(dog->perform("greet:", {Value("you")}), Value("hello you"));
    // A missing argument and a string where an int64 is expected both throw before feed runs.
    EXPECT_THROW(dog->perform("feed:", {}), Exception);
    EXPECT_THROW(dog->perform("feed:", {Value("three")}), Exception);
    EXPECT_THROW(dog->perform("bark"), Exception);
}

TEST(Class, CreatableClassesAreMadeByName) {
    auto made = Class::named("Animal")->makeInstance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(&made->objectClass(), &Animal::staticClass());
    EXPECT_EQ(Dog::staticClass().makeInstance(), nullptr);
}

class Tagged : public Object {
    OX_CLASS(Tagged, Object)
public:
    std::string label;
    std::optional<std::int64_t> rank;
    std::shared_ptr<Animal> pet;
    double score = 0;
    std::uint64_t big = 0;
    bool flag = false;
    void take(const std::shared_ptr<Animal>&) {}
    void takeAny(const ObjectRef&) {}
};

OX_REGISTER_CLASS(Tagged, c) {
    c.property("label", &Tagged::label);
    c.property("rank", &Tagged::rank);
    c.property("pet", &Tagged::pet);
    c.property("score", &Tagged::score);
    c.property("big", &Tagged::big);
    // Declared through a reader lambda rather than a member pointer, yet the test below still
    // needs an equality and a hash for it.
    c.storedProperty("flag", [](const Tagged& t) { return t.flag; });
    c.method("take:", &Tagged::take);
    c.method("takeAny:", &Tagged::takeAny);
}

// The typed comparison of stored properties must agree with comparing boxed reads,
// or value objects would compare differently depending on how a property is declared.
TEST(Class, TypedStoredComparisonAgreesWithBoxedReads) {
    auto make = [](std::string label, std::optional<std::int64_t> rank, std::shared_ptr<Animal> pet, double score,
                   std::uint64_t big, bool flag) {
        auto t = std::make_shared<Tagged>();
        t->label = std::move(label);
        t->rank = rank;
        t->pet = std::move(pet);
        t->score = score;
        t->big = big;
        t->flag = flag;
        return t;
    };
    auto rex = std::make_shared<Animal>();
    // The samples cover empty and null values, a negative rank, UINT64_MAX and 1<<63. Two
    // different Animals make the pet comparison depend on identity.
    std::vector<std::shared_ptr<Tagged>> samples = {
        make("", std::nullopt, nullptr, 0, 0, false),
        make("a", 1, rex, 0.5, 1, true),
        make("a", 1, std::make_shared<Animal>(), 1.0, UINT64_MAX, false),
        make("b", -7, rex, -2.25, 1ull << 63, true),
        make("a", std::nullopt, nullptr, 3, 3, false),
    };
    for (const PropertyInfo& p : Tagged::staticClass().declaredProperties()) {
        ASSERT_TRUE(p.equal && p.hash) << p.name;
        for (const auto& a : samples) {
            Value boxed = p.read(*a);
            // A null read must hash to 0; any other read must hash like its boxed Value.
            EXPECT_EQ(p.hash(*a), boxed.isNull() ? 0u : boxed.hash()) << p.name << " " << boxed.description();
            for (const auto& b : samples)
                EXPECT_EQ(p.equal(*a, *b), boxed == p.read(*b)) << p.name << " " << boxed.description();
        }
    }
}

TEST(Class, MethodTableNamesTheClassOfTypedObjectArguments) {
    EXPECT_EQ(Tagged::staticClass().method("take:")->argumentClasses,
              std::vector<const Class*>{&Animal::staticClass()});
    // An ObjectRef argument names no particular class, so null stands in its slot.
    EXPECT_EQ(Tagged::staticClass().method("takeAny:")->argumentClasses, std::vector<const Class*>{nullptr});
    EXPECT_EQ(Tagged::staticClass().method("take:")->argumentTypes, std::vector<std::string>{"@"});
}

TEST(Object, IdentityIsTheDefaultEquality) {
    auto a = std::make_shared<Animal>(), b = std::make_shared<Animal>();
    EXPECT_EQ(Value(a), Value(a));
    EXPECT_NE(Value(a), Value(b));
    // The default description starts with the class name and an address.
    EXPECT_EQ(a->description().rfind("<Animal: 0x", 0), 0u);
}

}  // namespace
}  // namespace ox
