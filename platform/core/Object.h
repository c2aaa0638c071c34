#pragma once
// Run-time identity for the classes that need it (events, value objects,
// enumeration classes, archivable and dynamically dispatched classes): each such
// class derives from ox::Object and registers an ox::Class record with its name,
// superclass, adopted interfaces, declared properties and method table. Name
// lookup, subclass and conformance tests, generic property reads and dynamic
// dispatch all go through this registry.
//
//   // header
//   class Point : public ox::Object {
//       OX_CLASS(Point, ox::Object)
//   public:
//       double x = 0, y = 0;
//       double length() const;
//       void moveBy(const ox::ObjectRef& delta);
//   };
//   // source: the one registration of the class
//   OX_REGISTER_CLASS(Point, c) {
//       c.property("x", &Point::x);
//       c.property("y", &Point::y);
//       c.computed("length", [](const Point& p) { return ox::Value(p.length()); });
//       c.method("moveBy:", &Point::moveBy);
//   }
//
// Interfaces are abstract classes that declare OX_INTERFACE(Name, Incorporated...)
// and are adopted by a class with c.adopts<Name>().
//
// Class-level methods are static member functions entered with
// c.classMethod("name", &C::fn) and called with cls.performClassMethod(...).
//
// Threading: records are built once (at load or on first use, under a one-time
// guard) and are read-only afterwards, apart from the derived-plan word, which
// is set atomically, and the methods' implementations, which are replaced under
// one process-wide lock (platform/core/MethodImplementation.h); every query is
// safe from any thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/MethodImplementation.h"
#include "platform/core/Value.h"

namespace ox {

class Class;
class Interface;
class KeyedUnarchiver;  // platform/archive

class Object : public std::enable_shared_from_this<Object> {
public:
    using RecordedClass = Object;  // redeclared by OX_CLASS in every class with its own record
    virtual ~Object() = default;
    static const Class& staticClass();
    virtual const Class& objectClass() const;

    // Identity by default; subclasses with content identity override all three.
    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual std::size_t hash() const;
    virtual std::string description() const;

    bool isKindOfClass(const Class& c) const;
    bool conformsTo(const Interface& i) const;
    // Generic read of a declared property by name; absent when the class has none.
    std::optional<Value> valueForKey(std::string_view key) const;
    // Reads a dotted path of keys: each step reads a declared property of an
    // object or a member of a dictionary; absent when a step finds nothing.
    std::optional<Value> valueForKeyPath(std::string_view keyPath) const;
    // Dynamic dispatch through the method table; throws the invalid-argument
    // exception when the method is missing or the arguments do not fit.
    // A name missing from the table goes to forwardInvocation.
    Value perform(std::string_view method, const std::vector<Value>& arguments = {});

    // Message forwarding. perform() hands a call whose name the class's table
    // lacks to forwardInvocation; the default raises the invalid-argument
    // exception "unrecognized selector". Proxies override all four; isProxy
    // answers for the type (dispatch caches the answer per type).
    virtual Value forwardInvocation(std::string_view method, std::span<const Value> arguments);
    virtual bool respondsToSelector(std::string_view method) const;
    virtual bool isProxy() const { return false; }
    virtual std::string debugDescription() const { return description(); }
};

// The call behind Object::perform, taking its arguments from anywhere.
Value sendMessage(Object& receiver, std::string_view method, std::span<const Value> arguments);
// valueForKeyPath from a value: an object or a dictionary.
std::optional<Value> valueForKeyPath(const Value& root, std::string_view keyPath);

// True when T declares its own class record (OX_CLASS), so that an object whose
// record is T's, or a subclass's, is a T. A C++ subclass without one shares its
// base's record, and a base instance must not be taken for it.
template <class T>
concept HasOwnClassRecord =
    std::is_base_of_v<Object, T> && std::is_same_v<typename T::RecordedClass, std::remove_cv_t<T>>;

class Interface {
public:
    Interface(std::string name, std::vector<const Interface*> incorporated);
    const std::string& name() const { return name_; }
    const std::vector<const Interface*>& incorporated() const { return incorporated_; }
    // True when this is `other` or incorporates it, directly or further down.
    bool incorporates(const Interface& other) const;
    static const Interface* named(std::string_view name);

private:
    std::string name_;
    std::vector<const Interface*> incorporated_;
};

struct PropertyInfo {
    enum class Storage { Stored, Computed };
    enum class Ownership { Strong, Weak };
    std::string name;
    Storage storage = Storage::Stored;
    Ownership ownership = Ownership::Strong;
    // Type encoding of the platform's runtime: "@" object, "q" int64, "Q" uint64,
    // "d" double, "B" bool, "i"/"I" 32-bit, "*" text… Empty when unknown.
    std::string typeEncoding;
    std::function<Value(const Object&)> read;
    // Typed comparison and hashing of the stored value, without boxing: present
    // for members and getters whose C++ type has them. Each agrees with `read`:
    // equal(a, b) == (read(a) == read(b)) and hash(a) == read(a).hash(), except
    // that an absent value (null) hashes to 0.
    std::function<bool(const Object&, const Object&)> equal;
    std::function<std::size_t(const Object&)> hash;
    // For a data member of a plain type (c.property): that type, and the
    // member's address in an object of the declaring class (or a subclass).
    // Its distance from the object is fixed, so readers may work it out once
    // and then compare and hash without a call; null and None otherwise.
    enum class Layout : unsigned char { None, Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float,
                                        Double, String };
    Layout layout = Layout::None;
    std::function<const void*(const Object&)> member = nullptr;
};

struct MethodInfo {
    std::string name;                        // selector name, e.g. "handleEvent:"
    std::string returnType;                  // type encoding; "v" for nothing
    std::vector<std::string> argumentTypes;  // type encodings, in order
    // For object arguments declared as std::shared_ptr<C> of a registered class C:
    // that class (callers must pass instances of it); null for any object.
    std::vector<const Class*> argumentClasses;
    // What each argument coded "@" takes, since the code is shared by every boxed
    // kind: "object" for an ox::Object reference that any instance of its
    // argumentClasses entry can be passed as, else "text", "error", "URL", "date",
    // "UUID", "value", "interface" or "object of a class without its own record";
    // empty for other codes.
    std::vector<std::string> argumentKinds;
    // The current implementation: call it as invoke(object, arguments), replace
    // it with invoke.replace(...).
    ImplementationSlot invoke;

    MethodSignature signature() const { return {returnType, argumentTypes}; }
};

class Class {
public:
    Class(std::string name, const Class* superclass);

    const std::string& name() const { return name_; }
    const Class* superclass() const { return superclass_; }
    bool isSubclassOf(const Class& other) const;  // reflexive
    bool conformsTo(const Interface& i) const;    // including superclasses' interfaces
    const std::vector<const Interface*>& adoptedInterfaces() const { return interfaces_; }
    // The properties this class itself declares, in declaration order (not inherited).
    const std::vector<PropertyInfo>& declaredProperties() const { return properties_; }
    const PropertyInfo* property(std::string_view name) const;  // searches superclasses
    const MethodInfo* method(std::string_view name) const;      // searches superclasses
    const std::vector<MethodInfo>& declaredMethods() const { return methods_; }
    // This class's own instance method of that name (the first declared), not an inherited one.
    const MethodInfo* ownMethod(std::string_view name) const;
    // Class-level methods: the same three lookups in the class-level table.
    const MethodInfo* classMethod(std::string_view name) const;  // searches superclasses
    const std::vector<MethodInfo>& declaredClassMethods() const { return classMethods_; }
    const MethodInfo* ownClassMethod(std::string_view name) const;
    // Calls a class-level method by name; a missing name or arguments that do not
    // fit throw the invalid-argument exception, as Object::perform does.
    Value performClassMethod(std::string_view method, std::span<const Value> arguments = {}) const;
    Value performClassMethod(std::string_view method, std::initializer_list<Value> arguments) const {
        return performClassMethod(method, std::span<const Value>(arguments.begin(), arguments.size()));
    }
    // The signature of the instance method of that name (inherited ones too); absent without one.
    std::optional<MethodSignature> instanceMethodSignature(std::string_view name) const;
    // Instances made by name (archives, value transformers); null when not creatable.
    std::shared_ptr<Object> makeInstance() const { return factory_ ? factory_() : nullptr; }
    // Keyed coding: classes that decode themselves from an archive (C::initWithCoder)
    // support secure coding; only they can be named in archives that are read back.
    bool supportsSecureCoding() const { return static_cast<bool>(decoder_); }
    std::shared_ptr<Object> decode(KeyedUnarchiver& coder) const { return decoder_ ? decoder_(coder) : nullptr; }

    static const Class* named(std::string_view name);
    static std::vector<const Class*> allClasses();

    // One word that a layer above may fill once with something it derives
    // from this record and keeps for the life of the process (value objects
    // keep their comparison plan here), so that finding it costs one load.
    const void* derivedPlan() const { return derivedPlan_.load(std::memory_order_acquire); }
    void setDerivedPlan(const void* plan) const { derivedPlan_.store(plan, std::memory_order_release); }

    // Building (used by OX_REGISTER_CLASS before the record is published).
    void addInterface(const Interface& i) { interfaces_.push_back(&i); }
    void addProperty(PropertyInfo p) { properties_.push_back(std::move(p)); }
    void addMethod(MethodInfo m) { methods_.push_back(std::move(m)); }
    void addClassMethod(MethodInfo m) { classMethods_.push_back(std::move(m)); }
    void setFactory(std::function<std::shared_ptr<Object>()> f) { factory_ = std::move(f); }
    void setDecoder(std::function<std::shared_ptr<Object>(KeyedUnarchiver&)> f) { decoder_ = std::move(f); }
    static void publish(const Class& c);

private:
    std::string name_;
    const Class* superclass_;
    std::vector<const Interface*> interfaces_;
    std::vector<PropertyInfo> properties_;
    std::vector<MethodInfo> methods_;
    std::vector<MethodInfo> classMethods_;
    std::function<std::shared_ptr<Object>()> factory_;
    std::function<std::shared_ptr<Object>(KeyedUnarchiver&)> decoder_;
    mutable std::atomic<const void*> derivedPlan_{nullptr};
};

namespace detail {
template <class T> std::string typeEncoding();
template <class T> Value box(const T& v);
template <class T> Value boxResult(T&& v);
template <class A> decltype(auto) unboxArgument(const Value& v, std::string_view method);
template <class T> T unbox(const Value& v, std::string_view method);
template <class T> const Class* argumentClass();
template <class T> std::string argumentKind();
template <class T> bool equalStored(const T& a, const T& b);
template <class T> std::size_t hashStored(const T& v);
template <class T> constexpr bool hasStoredComparison();
template <class T> constexpr PropertyInfo::Layout memberLayout();
[[noreturn]] void badMethodArguments(std::string_view method, std::string_view why);
}  // namespace detail

template <class C>
class ClassBuilder {
public:
    explicit ClassBuilder(Class& c) : c_(c) {}

    template <class I>
    ClassBuilder& adopts() {
        c_.addInterface(I::staticInterface());
        return *this;
    }

    // A stored property read from a data member.
    template <class M>
    ClassBuilder& property(std::string name, M C::*member) {
        PropertyInfo p{std::move(name), PropertyInfo::Storage::Stored, ownershipOf<M>(), detail::typeEncoding<M>(),
                       [member](const Object& o) { return detail::box(static_cast<const C&>(o).*member); }, {}, {}};
        if constexpr (detail::hasStoredComparison<M>()) {
            p.equal = [member](const Object& a, const Object& b) {
                return detail::equalStored(static_cast<const C&>(a).*member, static_cast<const C&>(b).*member);
            };
            p.hash = [member](const Object& o) { return detail::hashStored(static_cast<const C&>(o).*member); };
        }
        if constexpr (detail::memberLayout<M>() != PropertyInfo::Layout::None) {
            p.layout = detail::memberLayout<M>();
            p.member = [member](const Object& o) -> const void* { return &(static_cast<const C&>(o).*member); };
        }
        c_.addProperty(std::move(p));
        return *this;
    }
    // A stored property read through a getter (private storage).
    template <class F>
    ClassBuilder& storedProperty(std::string name, F getter,
                                 PropertyInfo::Ownership own = PropertyInfo::Ownership::Strong) {
        using R = std::decay_t<std::invoke_result_t<F, const C&>>;
        PropertyInfo p{std::move(name), PropertyInfo::Storage::Stored, own, detail::typeEncoding<R>(),
                       [getter](const Object& o) { return detail::box(getter(static_cast<const C&>(o))); }, {}, {}};
        if constexpr (detail::hasStoredComparison<R>()) {
            p.equal = [getter](const Object& a, const Object& b) {
                return detail::equalStored<R>(getter(static_cast<const C&>(a)), getter(static_cast<const C&>(b)));
            };
            p.hash = [getter](const Object& o) { return detail::hashStored<R>(getter(static_cast<const C&>(o))); };
        }
        c_.addProperty(std::move(p));
        return *this;
    }
    // A computed property: no storage of its own.
    template <class F>
    ClassBuilder& computed(std::string name, F getter) {
        using R = std::decay_t<std::invoke_result_t<F, const C&>>;
        c_.addProperty({std::move(name), PropertyInfo::Storage::Computed, PropertyInfo::Ownership::Strong,
                        detail::typeEncoding<R>(),
                        [getter](const Object& o) { return detail::box(getter(static_cast<const C&>(o))); },
                        {}, {}});
        return *this;
    }
    // A method callable by name; its type encodings are derived from the signature.
    template <class R, class... A>
    ClassBuilder& method(std::string name, R (C::*fn)(A...)) {
        return addMethod<R, A...>(std::move(name), [fn](C& self, auto&&... a) -> R { return (self.*fn)(a...); });
    }
    template <class R, class... A>
    ClassBuilder& method(std::string name, R (C::*fn)(A...) const) {
        return addMethod<R, A...>(std::move(name), [fn](C& self, auto&&... a) -> R { return (self.*fn)(a...); });
    }
    // A class-level method callable by name (a static member function).
    template <class R, class... A>
    ClassBuilder& classMethod(std::string name, R (*fn)(A...)) {
        c_.addClassMethod(describe<R, A...>(std::move(name), [fn](const Receiver&, auto&&... a) -> R { return fn(a...); }));
        return *this;
    }
    // Instances can be made by name.
    ClassBuilder& creatable() {
        c_.setFactory([] { return std::static_pointer_cast<Object>(std::make_shared<C>()); });
        return *this;
    }
    // Instances are read from keyed archives by `static std::shared_ptr<C>
    // C::initWithCoder(KeyedUnarchiver&)` (null on failure); the class then
    // supports secure coding. Encoding is the NSCoding interface (platform/archive).
    ClassBuilder& decodable() {
        c_.setDecoder([](KeyedUnarchiver& coder) { return std::static_pointer_cast<Object>(C::initWithCoder(coder)); });
        return *this;
    }
    Class& record() { return c_; }

private:
    template <class M>
    static PropertyInfo::Ownership ownershipOf() {
        if constexpr (requires(M m) { m.lock(); }) return PropertyInfo::Ownership::Weak;
        else return PropertyInfo::Ownership::Strong;
    }
    template <class R, class... A, class F>
    ClassBuilder& addMethod(std::string name, F call) {
        c_.addMethod(describe<R, A...>(name, [call, name](const Receiver& r, auto&&... a) -> R {
            if (!r.object) detail::badMethodArguments(name, "an instance method called without an instance");
            return call(static_cast<C&>(*r.object), a...);
        }));
        return *this;
    }
    // `call` takes the receiver and the unboxed arguments.
    template <class R, class... A, class F>
    static MethodInfo describe(std::string name, F call) {
        MethodInfo m;
        m.name = name;
        m.returnType = detail::typeEncoding<std::decay_t<R>>();
        (m.argumentTypes.push_back(detail::typeEncoding<std::decay_t<A>>()), ...);
        (m.argumentClasses.push_back(detail::argumentClass<std::decay_t<A>>()), ...);
        (m.argumentKinds.push_back(detail::argumentKind<std::decay_t<A>>()), ...);
        m.invoke.install([call, name](const Receiver& r, std::span<const Value> args) -> Value {
            if (args.size() != sizeof...(A)) detail::badMethodArguments(name, "wrong number of arguments");
            return invokeUnpacked<R, A...>(call, r, args, name, std::index_sequence_for<A...>{});
        });
        return m;
    }
    template <class R, class... A, class F, std::size_t... I>
    static Value invokeUnpacked(const F& call, const Receiver& r, std::span<const Value> args,
                                const std::string& name, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            call(r, detail::unboxArgument<A>(args[I], name)...);
            return Value();
        } else {
            return detail::boxResult(call(r, detail::unboxArgument<A>(args[I], name)...));
        }
    }
    Class& c_;
};

// Registers a class with the runtime; hold with OX_INTERFACE / OX_CLASS in the body.
struct ClassRegistrar {
    explicit ClassRegistrar(const Class& c) { Class::publish(c); }
};

}  // namespace ox

// In the class body: declares the class record accessors.
#define OX_CLASS(Name, Super)                               \
public:                                                     \
    using SuperClass = Super;                               \
    using RecordedClass = Name;                             \
    static const ::ox::Class& staticClass();                \
    const ::ox::Class& objectClass() const override;        \
                                                            \
private:

// In one source file: defines the record; the block that follows declares the
// class's interfaces, properties and methods through `builder`.
#define OX_REGISTER_CLASS(Name, builder)                                                         \
    static void ox_describe_##Name(::ox::ClassBuilder<Name>& builder);                           \
    const ::ox::Class& Name::staticClass() {                                                     \
        static const ::ox::Class* record = [] {                                                  \
            auto* c = new ::ox::Class(#Name, &SuperClass::staticClass());                        \
            ::ox::ClassBuilder<Name> b(*c);                                                      \
            ox_describe_##Name(b);                                                               \
            ::ox::Class::publish(*c);                                                            \
            return c;                                                                            \
        }();                                                                                     \
        return *record;                                                                          \
    }                                                                                            \
    const ::ox::Class& Name::objectClass() const { return staticClass(); }                       \
    static const ::ox::ClassRegistrar ox_registrar_##Name{Name::staticClass()};                 \
    static void ox_describe_##Name([[maybe_unused]] ::ox::ClassBuilder<Name>& builder)

// In an interface's body (an abstract class): its runtime record.
#define OX_INTERFACE(Name, ...)                                                                  \
public:                                                                                          \
    static const ::ox::Interface& staticInterface() {                                            \
        static const ::ox::Interface record(#Name, ::ox::detail::interfaceList<__VA_ARGS__>());  \
        return record;                                                                           \
    }                                                                                            \
                                                                                                 \
private:

namespace ox::detail {
template <class... I>
std::vector<const Interface*> interfaceList() {
    return {&I::staticInterface()...};
}
}  // namespace ox::detail

#include "platform/core/internal/ObjectBoxing.h"
