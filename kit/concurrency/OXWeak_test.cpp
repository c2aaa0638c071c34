/*
 * Checks OXWeak reads and AnyClassHashable equality using two registered Object subclasses, with
 * Derived deriving from Base.
 */
#include "kit/concurrency/OXWeak.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace ox {
namespace {

class Base : public Object {
    OX_CLASS(Base, Object)
};
OX_REGISTER_CLASS(Base, c) {}
class Derived : public Base {
    OX_CLASS(Derived, Base)
};
OX_REGISTER_CLASS(Derived, c) {}

TEST(Weak, ReadsTheObjectWhileItLivesAndNoneAfterwards) {
    auto object = std::make_shared<Derived>();
    OXWeak<Base> weak(object);
    // Object is not convertible to Derived, so this read goes through dynamic_pointer_cast on the
    // live object.
    OXWeak<Derived> narrowed{std::static_pointer_cast<Object>(object)};
    // The Base made here has no other owner, and it is not a Derived, so reading it can only give
    // null.
    OXWeak<Derived> wrongType{std::make_shared<Base>()};
    EXPECT_EQ(weak.value(), object);
    EXPECT_EQ(narrowed.value(), object);
    EXPECT_EQ(wrongType.value(), nullptr);
    object.reset();
    EXPECT_EQ(weak.value(), nullptr);
    EXPECT_EQ(narrowed.value(), nullptr);
    // A value that is not an object is boxed, and nothing holds the box.
    EXPECT_EQ(OXWeak<std::string>(std::string("text")).value(), nullptr);
}

TEST(AnyClassHashable, EqualOnlyForTheVerySameClass) {
    std::unordered_map<AnyClassHashable, int> byClass{{AnyClassHashable(Base::staticClass()), 1},
                                                     {AnyClassHashable(Derived::staticClass()), 2}};
    EXPECT_EQ(byClass.size(), 2u);
    // Equality and hashing both use the class record's address. The lookup succeeds only if a
    // fresh instance's objectClass() returns the very record that staticClass() gave.
    EXPECT_EQ(byClass.at(AnyClassHashable(Derived().objectClass())), 2);
    EXPECT_EQ(AnyClassHashable(Base::staticClass()), AnyClassHashable(Base().objectClass()));
    EXPECT_FALSE(AnyClassHashable(Base::staticClass()) == AnyClassHashable(Derived::staticClass()));
}

}  // namespace
}  // namespace ox
