/*
 * Converts between C++ types and ox::Value for generic dispatch. typeEncoding names a type's
 * runtime code, box and boxResult wrap a C++ value, and unbox and unboxArgument read one back or
 * raise through badMethodArguments. argumentClass and argumentKind describe what an argument must
 * be. equalStored, hashStored and memberLayout give typed comparison that agrees with Value's own.
 * Enums travel as their underlying integer, optionals as their element or the null marker, weak
 * pointers as what they lock to, and plain structures as raw bytes.
 */
#pragma once
// Conversions between C++ values and ox::Value for generic property reads and
// dynamic dispatch, and the runtime type encodings of C++ types.

#include <memory>
#include <optional>
#include <string>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <algorithm>
#include <array>
#include <bit>

#include "platform/core/Value.h"

namespace ox::detail {

// Traits that detect shared_ptr, weak_ptr and optional and expose the element type for the
// recursive branches below.
template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type { using element = T; };
template <class T> struct IsWeakPtr : std::false_type {};
template <class T> struct IsWeakPtr<std::weak_ptr<T>> : std::true_type { using element = T; };
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using element = T; };

// A plain structure (copied as its bytes): travels boxed as that many bytes and
// is encoded "{?=[<size>C]}", since its members cannot be named.
template <class T>
concept PlainStructure = std::is_class_v<T> && std::is_trivially_copyable_v<T> &&
                         !std::is_constructible_v<Value, const T&> && !IsOptional<T>::value;

// Order matters here: bool and char are integral, and enums are not, so they are tested before the
// generic integer cases. For example, int16_t gives "s", unsigned char gives "C", const char*
// gives "*" rather than "^v", and a 12-byte plain structure gives "{?=[12C]}".
template <class T>
std::string typeEncoding() {
    if constexpr (std::is_void_v<T>) return "v";
    else if constexpr (std::is_same_v<T, bool>) return "B";
    else if constexpr (std::is_same_v<T, char>) return "c";
    else if constexpr (std::is_enum_v<T>) return typeEncoding<std::underlying_type_t<T>>();
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return sizeof(T) == 8 ? "q" : sizeof(T) == 4 ? "i" : sizeof(T) == 2 ? "s" : "c";
    else if constexpr (std::is_integral_v<T>) return sizeof(T) == 8 ? "Q" : sizeof(T) == 4 ? "I" : sizeof(T) == 2 ? "S" : "C";
    else if constexpr (std::is_same_v<T, double>) return "d";
    else if constexpr (std::is_same_v<T, float>) return "f";
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) return "*";
    else if constexpr (std::is_pointer_v<T>) return "^v";
    else if constexpr (IsOptional<T>::value) return typeEncoding<typename IsOptional<T>::element>();
    else if constexpr (PlainStructure<T>) return "{?=[" + std::to_string(sizeof(T)) + "C]}";
    else return "@";  // text, data, URL, Value, object references: all objects to the runtime
}

// bool is tested before the integer cases, so it stays a truth value, while char is boxed as an
// int. Other integers widen to long long or unsigned long long, and floats become double. An empty
// optional, or an expired weak_ptr once locked, gives the null marker.
template <class T>
Value box(const T& v) {
    if constexpr (std::is_same_v<T, Value>) return v;
    else if constexpr (std::is_enum_v<T>) return Value(static_cast<std::underlying_type_t<T>>(v));
    else if constexpr (std::is_same_v<T, bool>) return Value(v);
    else if constexpr (std::is_same_v<T, char>) return Value(static_cast<int>(v));
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return Value(static_cast<long long>(v));
    else if constexpr (std::is_integral_v<T>) return Value(static_cast<unsigned long long>(v));
    else if constexpr (std::is_floating_point_v<T>) return Value(static_cast<double>(v));
    else if constexpr (IsOptional<T>::value) return v ? box(*v) : Value();
    else if constexpr (IsWeakPtr<T>::value) return box(v.lock());
    else if constexpr (IsSharedPtr<T>::value) {
        // An object pointer is cast to the non-const ObjectRef that Value holds, and a null
        // pointer becomes the null marker.
        if constexpr (std::is_base_of_v<Object, typename IsSharedPtr<T>::element>)
            return v ? Value(std::static_pointer_cast<Object>(std::const_pointer_cast<std::remove_const_t<typename IsSharedPtr<T>::element>>(v))) : Value();
        else if constexpr (std::is_same_v<std::remove_const_t<typename IsSharedPtr<T>::element>, Error>)
            return Value(ErrorRef(v));
        else static_assert(sizeof(T) == 0, "no boxing for this pointer type");
    } else if constexpr (PlainStructure<T>) {
        // The structure's bytes are copied in memory order; unbox reverses this with
        // std::bit_cast.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        return Value(Bytes(p, p + sizeof(T)));
    } else return Value(v);
}

// A method's result: an object reference it hands back is moved into the box.
template <class T>
Value boxResult(T&& v) {
    using D = std::remove_cvref_t<T>;
    // Only a shared_ptr passed as an rvalue to an Object type is moved into the box, which saves a
    // reference-count increment. Lvalues and other types go through box.
    if constexpr (!std::is_lvalue_reference_v<T> && IsSharedPtr<D>::value) {
        using E = std::remove_const_t<typename IsSharedPtr<D>::element>;
        if constexpr (std::is_base_of_v<Object, E>)
            return v ? Value(ObjectRef(std::const_pointer_cast<E>(std::move(v)))) : Value();
        else return box<D>(v);
    } else {
        return box<D>(v);
    }
}

// Declared [[noreturn]], so unbox can end with this call after every branch whose kind check
// failed.
[[noreturn]] void badMethodArguments(std::string_view method, std::string_view why);

// Each branch returns only when the Value has the matching kind. Every other case falls through to
// the badMethodArguments call at the end.
template <class T>
T unbox(const Value& v, std::string_view method) {
    if constexpr (std::is_same_v<T, Value>) return v;
    else if constexpr (std::is_same_v<T, bool>) {
        if (auto b = v.boolValue()) return *b;
    } else if constexpr (std::is_enum_v<T>) {
        if (auto i = v.intValue()) return static_cast<T>(*i);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        if (auto i = v.intValue()) return static_cast<T>(*i);
    } else if constexpr (std::is_integral_v<T>) {
        if (auto u = v.uintValue()) return static_cast<T>(*u);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (auto d = v.doubleValue()) return static_cast<T>(*d);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto* s = v.string()) return *s;
    } else if constexpr (IsOptional<T>::value) {
        // The null marker unboxes to an empty optional; any other value must unbox as the element
        // type or raise.
        if (v.isNull()) return std::nullopt;
        return unbox<typename IsOptional<T>::element>(v, method);
    } else if constexpr (IsSharedPtr<T>::value) {
        using E = std::remove_const_t<typename IsSharedPtr<T>::element>;
        // The null marker unboxes to a null pointer for every pointer type, before any kind check.
        if (v.isNull()) return nullptr;
        if constexpr (std::is_same_v<E, Error>) {
            if (auto e = v.error()) return e;
        } else if constexpr (std::is_same_v<E, Object>) {
            if (auto o = v.object()) return o;
        } else {
            // Any other Object subclass is checked with dynamic_pointer_cast, so an object of an
            // unrelated class falls through to the error.
            if (auto o = std::dynamic_pointer_cast<E>(v.object())) return o;
        }
    } else if constexpr (std::is_same_v<T, URL>) {
        if (auto* u = v.url()) return *u;
    } else if constexpr (std::is_same_v<T, Date>) {
        if (auto* d = v.date()) return *d;
    } else if constexpr (std::is_same_v<T, UUID>) {
        if (auto* u = v.uuid()) return *u;
    } else if constexpr (PlainStructure<T>) {
        // Only bytes exactly sizeof(T) long are accepted; a 12-byte structure needs 12 bytes. They
        // are copied into an array that std::bit_cast turns back into T.
        if (auto* b = v.bytes(); b && b->size() == sizeof(T)) {
            std::array<std::uint8_t, sizeof(T)> raw;
            std::copy(b->begin(), b->end(), raw.begin());
            return std::bit_cast<T>(raw);
        }
    } else {
        // The condition depends on T, so the assertion fires only when an unsupported type is
        // actually instantiated.
        static_assert(sizeof(T) == 0, "no unboxing for this argument type");
    }
    badMethodArguments(method, "argument of the wrong kind");
}

// A null reference with static lifetime, so unboxArgument can return a const reference even when
// the box holds the null marker.
inline constinit const ObjectRef kNullObjectRef{};

// A method's argument of declared type A: an object taken by const reference is
// handed over from its box without copying the reference.
template <class A>
decltype(auto) unboxArgument(const Value& v, std::string_view method) {
    using T = std::decay_t<A>;
    // Only for a const ObjectRef& parameter does this return a reference into `v`; `v` must
    // therefore outlive the call that receives it. Every other parameter type gets a value from
    // unbox.
    if constexpr (std::is_same_v<T, ObjectRef> && std::is_lvalue_reference_v<A> &&
                  std::is_const_v<std::remove_reference_t<A>>) {
        if (const ObjectRef* o = v.objectReference()) return static_cast<const ObjectRef&>(*o);
        // A non-null value that holds no object reference raises instead of passing as null.
        if (!v.isNull()) badMethodArguments(method, "argument of the wrong kind");
        return static_cast<const ObjectRef&>(kNullObjectRef);
    } else {
        return unbox<T>(v, method);
    }
}

// The registered class an object argument must be an instance of (null: any object).
template <class T>
const Class* argumentClass() {
    // A class is reported only for shared_ptr to a type with staticClass other than Object itself;
    // for ObjectRef, null means any object.
    if constexpr (IsSharedPtr<T>::value) {
        using E = std::remove_const_t<typename IsSharedPtr<T>::element>;
        if constexpr (!std::is_same_v<E, Object> && requires { E::staticClass(); }) return &E::staticClass();
    }
    return nullptr;
}

template <class T>
std::string argumentKind() {
    // Only types encoded "@" have a kind; std::optional<int> is encoded "i" and so yields empty
    // text.
    if (typeEncoding<T>() != "@") return "";
    if constexpr (IsOptional<T>::value) return argumentKind<typename IsOptional<T>::element>();
    else if constexpr (IsSharedPtr<T>::value) {
        using E = std::remove_const_t<typename IsSharedPtr<T>::element>;
        if constexpr (std::is_same_v<E, Error>) return "error";
        else if constexpr (!std::is_base_of_v<Object, E>) return "interface";
        else if constexpr (HasOwnClassRecord<E>) return "object";
        else return "object of a class without its own record";
    } else if constexpr (std::is_same_v<T, std::string>) return "text";
    else if constexpr (std::is_same_v<T, URL>) return "URL";
    else if constexpr (std::is_same_v<T, Date>) return "date";
    else if constexpr (std::is_same_v<T, UUID>) return "UUID";
    else return "value";
}

// Typed equality and hashing of stored values, agreeing with Value's (so that a
// value object compares the same whether it reads through them or through boxes).
template <class T>
constexpr bool hasStoredComparison() {
    // Typed comparison covers arithmetic types, enums, text, Value, and smart pointers, including
    // optionals of any of these.
    if constexpr (IsOptional<T>::value) return hasStoredComparison<typename IsOptional<T>::element>();
    else if constexpr (IsSharedPtr<T>::value || IsWeakPtr<T>::value) return true;
    else return std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, Value>;
}

template <class T>
bool equalStored(const T& a, const T& b) {
    if constexpr (IsOptional<T>::value) {
        // Two empty optionals are equal, and an empty one never equals a filled one.
        if (!a || !b) return !a && !b;
        return equalStored(*a, *b);
    } else if constexpr (IsWeakPtr<T>::value) {
        return equalStored(a.lock(), b.lock());
    } else if constexpr (IsSharedPtr<T>::value) {
        // Equal or both-null pointers compare equal, and one null pointer never does. Objects are
        // then compared with isEqual, and other pointees through their boxes.
        if (a == b) return true;
        if (!a || !b) return false;
        if constexpr (std::is_base_of_v<Object, std::remove_const_t<typename IsSharedPtr<T>::element>>)
            return a->isEqual(*b);
        else return box(a) == box(b);
    } else {
        return a == b;  // same C++ type: Value's cross-kind number rules reduce to this
    }
}

template <class T>
std::size_t hashStored(const T& v) {
    if constexpr (IsOptional<T>::value) {
        // An empty optional hashes to 0, the same value the boxed path gives a null box below.
        return v ? hashStored(*v) : 0;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return std::hash<std::string>()(v);
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        // Bools and doubles are hashed as doubles through hashNumber, so true hashes like 1.0,
        // matching Value's cross-kind equality.
        return hashNumber(static_cast<double>(v));
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
        // An enum is first cast to its underlying integer, so an enumerator with value 2 hashes
        // like the number 2.0.
        return hashNumber(static_cast<double>(static_cast<U>(v)));
    } else {
        Value boxed = box(v);
        return boxed.isNull() ? 0 : boxed.hash();
    }
}

// The layout tag of a member type whose typed comparison and hash are those of
// the tagged type (enums by their underlying integer); None for the rest.
template <class T>
constexpr PropertyInfo::Layout memberLayout() {
    using L = PropertyInfo::Layout;
    // bool is tested before the integer cases, which map by size and sign: int16_t gives Int16 and
    // uint64_t gives UInt64. Any integer of another size gets None.
    if constexpr (std::is_enum_v<T>) return memberLayout<std::underlying_type_t<T>>();
    else if constexpr (std::is_same_v<T, bool>) return L::Bool;
    else if constexpr (std::is_integral_v<T>) {
        constexpr bool s = std::is_signed_v<T>;
        if constexpr (sizeof(T) == 1) return s ? L::Int8 : L::UInt8;
        else if constexpr (sizeof(T) == 2) return s ? L::Int16 : L::UInt16;
        else if constexpr (sizeof(T) == 4) return s ? L::Int32 : L::UInt32;
        else if constexpr (sizeof(T) == 8) return s ? L::Int64 : L::UInt64;
        else return L::None;
    } else if constexpr (std::is_same_v<T, float>) return L::Float;
    else if constexpr (std::is_same_v<T, double>) return L::Double;
    else if constexpr (std::is_same_v<T, std::string>) return L::String;
    else return L::None;
}

}  // namespace ox::detail
