/*
 * Keeps a process-wide registry of class and interface records by name and answers the runtime
 * queries over them. Interface records enter the registry when they are constructed, class records
 * only through Class::publish once they are built. Lookups take the shared lock and registration
 * takes the exclusive one. Subclass, conformance, property and method queries walk the superclass
 * chain from the receiver's class, so a nearer class's entry hides an inherited one of the same
 * name.
 */
#include "platform/core/Object.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/core/Exception.h"

namespace ox {

namespace {

// std::less<> lets lookups by string_view search without building a std::string.
struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, const Class*, std::less<>> classes;
    std::map<std::string, const Interface*, std::less<>> interfaces;
};

Registry& registry() {
    static Registry* r = new Registry;  // lives for the whole process, like the classes it names
    return *r;
}

}  // namespace

// ---- Object ----

const Class& Object::staticClass() {
    // Built and published on the first call; it has no superclass, so chains that reach ox::Object
    // end here.
    static const Class* root = [] {
        auto* c = new Class("NSObject", nullptr);
        Class::publish(*c);
        return c;
    }();
    return *root;
}

const Class& Object::objectClass() const { return staticClass(); }

// Hashes the address, which agrees with the identity isEqual; subclasses that compare by content
// override both.
std::size_t Object::hash() const { return std::hash<const void*>()(this); }

// Gives text like <Name: address>, with the address as %p prints it; 32 bytes is ample for a
// pointer.
std::string Object::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + objectClass().name() + ": " + buf + ">";
}

bool Object::isKindOfClass(const Class& c) const { return objectClass().isSubclassOf(c); }

bool Object::conformsTo(const Interface& i) const { return objectClass().conformsTo(i); }

// Superclasses are searched too; a property without a read function counts as missing.
std::optional<Value> Object::valueForKey(std::string_view key) const {
    const PropertyInfo* p = objectClass().property(key);
    if (!p || !p->read) return std::nullopt;
    return p->read(*this);
}

Value Object::perform(std::string_view method, const std::vector<Value>& arguments) {
    return sendMessage(*this, method, arguments);
}

// Always throws, with a message shaped as -[Class method]: unrecognized selector sent to instance
// address.
Value Object::forwardInvocation(std::string_view method, std::span<const Value>) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    throw Exception(std::string(NSInvalidArgumentException),
                    "-[" + objectClass().name() + " " + std::string(method) +
                        "]: unrecognized selector sent to instance " + buf);
}

namespace detail {
// Prefixes the reason with the method name, e.g. "moveBy:: wrong number of arguments".
void badMethodArguments(std::string_view method, std::string_view why) {
    throw Exception(std::string(NSInvalidArgumentException), std::string(method) + ": " + std::string(why));
}
}  // namespace detail

// ---- Interface ----

Interface::Interface(std::string name, std::vector<const Interface*> incorporated)
    : name_(std::move(name)), incorporated_(std::move(incorporated)) {
    // Registers the interface by name as soon as it is constructed; emplace keeps the first record
    // under a name and ignores a later one.
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.interfaces.emplace(name_, this);
}

// Depth-first over the incorporated interfaces, returning true at the first match.
bool Interface::incorporates(const Interface& other) const {
    if (this == &other) return true;
    for (const Interface* i : incorporated_)
        if (i->incorporates(other)) return true;
    return false;
}

const Interface* Interface::named(std::string_view name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.interfaces.find(name);
    return it == r.interfaces.end() ? nullptr : it->second;
}

// ---- Class ----

Class::Class(std::string name, const Class* superclass) : name_(std::move(name)), superclass_(superclass) {}

// Reflexive because the walk starts at this class itself.
bool Class::isSubclassOf(const Class& other) const {
    for (const Class* c = this; c; c = c->superclass_)
        if (c == &other) return true;
    return false;
}

// Each adopted interface counts together with everything it incorporates, on this class and on
// every superclass.
bool Class::conformsTo(const Interface& target) const {
    for (const Class* c = this; c; c = c->superclass_)
        for (const Interface* i : c->interfaces_)
            if (i->incorporates(target)) return true;
    return false;
}

// The first match from this class upward wins, so a subclass's property hides a superclass's of
// the same name; the pointer refers into the record's own vector.
const PropertyInfo* Class::property(std::string_view name) const {
    for (const Class* c = this; c; c = c->superclass_)
        for (const PropertyInfo& p : c->properties_)
            if (p.name == name) return &p;
    return nullptr;
}

// Same search as property(): nearest class first, and within a class the first method declared
// under that name.
const MethodInfo* Class::method(std::string_view name) const {
    for (const Class* c = this; c; c = c->superclass_)
        for (const MethodInfo& m : c->methods_)
            if (m.name == name) return &m;
    return nullptr;
}

const Class* Class::named(std::string_view name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second;
}

// Ordered by name, as the map is; the result is a snapshot taken under the shared lock.
std::vector<const Class*> Class::allClasses() {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    std::vector<const Class*> out;
    for (const auto& [name, c] : r.classes) out.push_back(c);
    return out;
}

// Publishing the same record again is harmless, as OX_REGISTER_CLASS does from staticClass and
// again from its registrar; a different record under a name already taken is fatal.
void Class::publish(const Class& c) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto [it, inserted] = r.classes.emplace(c.name(), &c);
    if (!inserted && it->second != &c) {
        // The lock is released before fatalError so the registry is not held exclusively while it
        // runs.
        lock.unlock();
        fatalError("Two classes registered with the name " + c.name());
    }
}

}  // namespace ox
