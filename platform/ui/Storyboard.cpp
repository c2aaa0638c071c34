/*
 * Loads a storyboard: a JSON document listing view controllers by identifier, each with an
 * optional class name and a nested view tree. load finds the file in a bundle and loadFile reads
 * it; these and withData all pass the text to parse. parse checks the whole document with Reader
 * before building a Storyboard, and any failure becomes a Cocoa-domain error naming where in the
 * document it happened. Instantiation looks up the entry's class in a process-wide factory
 * registry under its mutex and builds a fresh View tree on each call. A class named in a document
 * must be registered before that document is parsed.
 */
#include "platform/ui/Storyboard.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/bundle/Bundle.h"
#include "platform/core/RegularFile.h"
#include "platform/json/JSONSerialization.h"

namespace ox {

// The parsed form of one view. Its defaults match a view whose object has no optional keys: no
// colour, opaque, shown, no autoresizing, no subviews.
struct Storyboard::ViewDescription {
    std::string identifier;
    Rect frame;
    std::optional<Color> backgroundColor;
    double alpha = 1;
    bool hidden = false;
    std::uint32_t autoresizing = AutoresizingNone;
    std::vector<ViewDescription> subviews;
};

// className is kDefaultClass unless the entry names a class; view stays empty when the entry has
// no "view" key.
struct Storyboard::ControllerDescription {
    std::string identifier;
    std::string className;
    std::optional<ViewDescription> view;
};

namespace {

constexpr std::string_view kDefaultClass = "ViewController";

// The registry starts with the default class, so entries without "class" can be instantiated
// without any registration.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Storyboard::Factory, std::less<>> factories{
        {std::string(kDefaultClass), [] { return std::make_shared<ViewController>(); }}};
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: used from static destructors' time too
    return *r;
}

// A format error: where in the document and what is wrong there.
struct Invalid {
    // where is a dotted path from the root, such as viewControllers[0].view.frame[2]; an empty
    // path means the root itself.
    std::string where, what;
};

using Keys = std::initializer_list<std::string_view>;

// Keeps only the first failure. Each reader returns nullptr or nullopt right after calling fail,
// and callers stop at the first empty result, so failure describes the earliest problem found.
class Reader {
public:
    std::optional<Invalid> failure;

    // Rejects any key outside allowed, so a misspelled key is an error rather than being silently
    // ignored.
    const Dictionary* object(const Value& v, const std::string& where, Keys allowed) {
        const Dictionary* d = v.dictionary();
        if (!d) return fail(where, "expected an object"), nullptr;
        for (const auto& [key, _] : *d) {
            bool known = false;
            for (auto k : allowed) known = known || k == key;
            if (!known) return fail(where, "unknown key \"" + key + "\""), nullptr;
        }
        return d;
    }

    // A missing optional key returns nullopt without setting failure, so callers must check
    // failure to tell an absent key from one of the wrong type.
    std::optional<std::string> text(const Dictionary& d, std::string_view key, const std::string& where,
                                    bool required) {
        auto it = d.find(key);
        if (it == d.end()) {
            if (required) fail(where, "missing \"" + std::string(key) + "\"");
            return std::nullopt;
        }
        const std::string* s = it->second.string();
        if (!s) return fail(at(where, key), "expected a text"), std::nullopt;
        return *s;
    }

    std::optional<double> number(const Value& v, const std::string& where, double lo, double hi) {
        // Booleans answer number reads too; only real numbers count here.
        if (v.kind() != Value::Kind::Int && v.kind() != Value::Kind::UInt && v.kind() != Value::Kind::Double) {
            return fail(where, "expected a number"), std::nullopt;
        }
        const double x = *v.doubleValue();
        // Ints are converted to double before the range check. Example: an alpha of 1.5 checked
        // against 0 to 1 fails with "expected a number from 0 to 1".
        if (!std::isfinite(x) || x < lo || x > hi) {
            return fail(where, "expected a number from " + show(lo) + " to " + show(hi)), std::nullopt;
        }
        return x;
    }

    // Accepts either the three RGB components or a single white component, and alpha defaults to
    // 1. Example: {"white": 0.5} gives Color::white(0.5, 1).
    std::optional<Color> color(const Value& v, const std::string& where) {
        const Dictionary* d = object(v, where, {"red", "green", "blue", "white", "alpha"});
        if (!d) return std::nullopt;
        auto component = [&](std::string_view key, double fallback) -> std::optional<double> {
            auto it = d->find(key);
            if (it == d->end()) return fallback;
            return number(it->second, at(where, key), 0, 1);
        };
        // The test rgb == white rejects both an object with neither form and one that mixes the
        // two forms.
        const bool rgb = d->contains("red") || d->contains("green") || d->contains("blue");
        const bool white = d->contains("white");
        if (rgb == white) return fail(where, "expected \"red\", \"green\" and \"blue\", or \"white\""), std::nullopt;
        auto alpha = component("alpha", 1);
        if (!alpha) return std::nullopt;
        if (white) {
            auto w = component("white", 0);
            if (!w) return std::nullopt;
            return Color::white(*w, *alpha);
        }
        // Any single RGB key selects the RGB form, so all three must then be present; component's
        // fallback of 0 is never used for them.
        for (auto key : {"red", "green", "blue"}) {
            if (!d->contains(key)) return fail(where, "missing \"" + std::string(key) + "\""), std::nullopt;
        }
        auto r = component("red", 0), g = component("green", 0), b = component("blue", 0);
        if (!r || !g || !b) return std::nullopt;
        return Color::rgb(*r, *g, *b, *alpha);
    }

    std::optional<Storyboard::ViewDescription> view(const Value& v, const std::string& where) {
        const Dictionary* d = object(
            v, where, {"identifier", "frame", "backgroundColor", "alpha", "hidden", "autoresizing", "subviews"});
        if (!d) return std::nullopt;
        Storyboard::ViewDescription described;
        if (auto id = text(*d, "identifier", where, false)) described.identifier = *id;
        // text sets failure only when the identifier is of the wrong type, hence the explicit
        // check here.
        if (failure) return std::nullopt;
        if (auto it = d->find("frame"); it != d->end()) {
            const std::string w = at(where, "frame");
            const Array* a = it->second.array();
            if (!a || a->size() != 4) return fail(w, "expected [x, y, width, height]"), std::nullopt;
            double f[4];
            for (std::size_t i = 0; i < 4; ++i) {
                // x and y may be negative but width and height may not; all four are bounded by
                // kLimit. Example: [10, 20, -5, 30] fails at frame[2].
                auto x = number((*a)[i], w + "[" + std::to_string(i) + "]", i < 2 ? -kLimit : 0, kLimit);
                if (!x) return std::nullopt;
                f[i] = *x;
            }
            described.frame = {{f[0], f[1]}, {f[2], f[3]}};
        }
        if (auto it = d->find("backgroundColor"); it != d->end()) {
            described.backgroundColor = color(it->second, at(where, "backgroundColor"));
            // A failed colour read leaves the optional empty, and that is the signal to stop.
            if (!described.backgroundColor) return std::nullopt;
        }
        if (auto it = d->find("alpha"); it != d->end()) {
            auto a = number(it->second, at(where, "alpha"), 0, 1);
            if (!a) return std::nullopt;
            described.alpha = *a;
        }
        if (auto it = d->find("hidden"); it != d->end()) {
            // Only a real JSON boolean is accepted here, not 0 or 1.
            if (it->second.kind() != Value::Kind::Bool) return fail(at(where, "hidden"), "expected true or false"), std::nullopt;
            described.hidden = *it->second.boolValue();
        }
        if (auto it = d->find("autoresizing"); it != d->end()) {
            auto mask = autoresizing(it->second, at(where, "autoresizing"));
            if (!mask) return std::nullopt;
            described.autoresizing = *mask;
        }
        if (auto it = d->find("subviews"); it != d->end()) {
            const std::string w = at(where, "subviews");
            const Array* a = it->second.array();
            if (!a) return fail(w, "expected a list of views"), std::nullopt;
            for (std::size_t i = 0; i < a->size(); ++i) {
                // Each level extends the path, so a failure deep in the tree reads like
                // view.subviews[1].subviews[0].alpha.
                auto sub = view((*a)[i], w + "[" + std::to_string(i) + "]");
                if (!sub) return std::nullopt;
                described.subviews.push_back(std::move(*sub));
            }
        }
        return described;
    }

    // The names are ORed together, so a repeated name changes nothing and an empty list gives 0.
    std::optional<std::uint32_t> autoresizing(const Value& v, const std::string& where) {
        static const std::map<std::string, std::uint32_t, std::less<>> names{
            {"flexibleLeftMargin", AutoresizingFlexibleLeftMargin},
            {"flexibleWidth", AutoresizingFlexibleWidth},
            {"flexibleRightMargin", AutoresizingFlexibleRightMargin},
            {"flexibleTopMargin", AutoresizingFlexibleTopMargin},
            {"flexibleHeight", AutoresizingFlexibleHeight},
            {"flexibleBottomMargin", AutoresizingFlexibleBottomMargin}};
        const Array* a = v.array();
        if (!a) return fail(where, "expected a list of names"), std::nullopt;
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < a->size(); ++i) {
            const std::string* s = (*a)[i].string();
            // A non-text entry fails the same way an unknown name does.
            auto it = s ? names.find(*s) : names.end();
            if (it == names.end()) {
                return fail(where + "[" + std::to_string(i) + "]", "expected one of flexibleLeftMargin, "
                            "flexibleWidth, flexibleRightMargin, flexibleTopMargin, flexibleHeight, "
                            "flexibleBottomMargin"), std::nullopt;
            }
            mask |= it->second;
        }
        return mask;
    }

    void fail(const std::string& where, std::string what) {
        if (!failure) failure = Invalid{where, std::move(what)};
    }

    static std::string at(const std::string& where, std::string_view key) {
        // With an empty where (the root), a top-level key gets no leading dot.
        return where.empty() ? std::string(key) : where + "." + std::string(key);
    }

private:
    // Far beyond any screen, small enough that sums stay exact and finite.
    static constexpr double kLimit = 1e7;

    // Trims the trailing zeros and a bare point from to_string's six decimals. For example, 1e7
    // prints as 10000000 and 0 prints as 0; the loop stops once no point remains, so zeros before
    // the point are kept.
    static std::string show(double x) {
        std::string s = std::to_string(x);
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) s.pop_back();
        return s;
    }
};

// Only the not-found code gets the "could not be found" description. The reason, and the path when
// it is known, go into the user info.
ErrorRef storyboardError(std::int64_t code, const std::string& name, std::string reason,
                         const std::optional<std::filesystem::path>& path) {
    Dictionary info;
    std::string description = code == NSFileReadNoSuchFileError
                                  ? "The storyboard \"" + name + "\" could not be found."
                                  : "The storyboard \"" + name + "\" could not be read.";
    info.emplace(std::string(NSLocalizedDescriptionKey), description);
    info.emplace(std::string(NSLocalizedFailureReasonErrorKey), std::move(reason));
    if (path) info.emplace(std::string(NSFilePathErrorKey), path->string());
    return Error::make(std::string(NSCocoaErrorDomain), code, std::move(info));
}

std::shared_ptr<Storyboard> parse(std::string_view json, const std::string& name,
                                  const std::optional<std::filesystem::path>& path, ErrorRef* error) {
    // Every failure goes through here, so error is optional: a null pointer simply gets nullptr
    // back.
    auto failWith = [&](std::int64_t code, std::string reason) -> std::shared_ptr<Storyboard> {
        if (error) *error = storyboardError(code, name, std::move(reason), path);
        return nullptr;
    };
    ErrorRef jsonError;
    std::optional<Value> doc = JSONSerialization::JSONObjectWithData(json, &jsonError);
    if (!doc) {
        return failWith(NSFileReadCorruptFileError,
                        "not JSON: " + (jsonError ? jsonError->localizedDescription() : std::string("unreadable")));
    }
    Reader r;
    // Reads r.failure, so it may be called only after a Reader step has failed. An empty where is
    // reported as "document".
    auto invalid = [&] {
        return failWith(NSFileReadCorruptFileError,
                        (r.failure->where.empty() ? std::string("document") : r.failure->where) + ": " +
                            r.failure->what);
    };
    const Dictionary* root = r.object(*doc, "", {"initialViewController", "viewControllers"});
    if (!root) return invalid();
    auto initial = r.text(*root, "initialViewController", "", true);
    if (!initial) return invalid();
    auto list = root->find("viewControllers");
    // fail records the message, then the comma operator returns invalid()'s result.
    if (list == root->end()) return r.fail("", "missing \"viewControllers\""), invalid();
    const Array* entries = list->second.array();
    if (!entries) return r.fail("viewControllers", "expected a list"), invalid();

    std::vector<Storyboard::ControllerDescription> controllers;
    std::set<std::string, std::less<>> seen;
    // Entries are checked in order and the first bad one ends the parse, so no later error is
    // reported.
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const std::string where = "viewControllers[" + std::to_string(i) + "]";
        const Dictionary* d = r.object((*entries)[i], where, {"identifier", "class", "view"});
        if (!d) return invalid();
        Storyboard::ControllerDescription described;
        auto id = r.text(*d, "identifier", where, true);
        if (!id) return invalid();
        if (id->empty()) return r.fail(Reader::at(where, "identifier"), "must not be empty"), invalid();
        // seen also serves after the loop to check that the initial identifier exists.
        if (!seen.insert(*id).second) {
            return r.fail(Reader::at(where, "identifier"), "\"" + *id + "\" is used twice"), invalid();
        }
        described.identifier = *id;
        described.className = std::string(kDefaultClass);
        if (auto cls = r.text(*d, "class", where, false)) {
            // Classes are checked against the registry at parse time, so registration must come
            // before parsing.
            if (!Storyboard::isViewControllerClassRegistered(*cls)) {
                return r.fail(Reader::at(where, "class"), "no view controller class \"" + *cls + "\" is registered"),
                       invalid();
            }
            described.className = *cls;
        }
        // Catches a "class" value that is not text, which text reports only by setting failure.
        if (r.failure) return invalid();
        if (auto it = d->find("view"); it != d->end()) {
            described.view = r.view(it->second, Reader::at(where, "view"));
            if (!described.view) return invalid();
        }
        controllers.push_back(std::move(described));
    }
    // This check runs after the loop, so the initial controller may appear anywhere in the list.
    if (!seen.contains(*initial)) {
        return r.fail("initialViewController", "no view controller has the identifier \"" + *initial + "\""),
               invalid();
    }
    return std::make_shared<Storyboard>(name, *initial, std::move(controllers));
}

// Builds a new tree on every call, so controllers instantiated from the same entry never share
// views. Subviews are added in document order.
std::shared_ptr<View> build(const Storyboard::ViewDescription& described) {
    auto view = std::make_shared<View>(described.frame);
    view->setIdentifier(described.identifier);
    view->setBackgroundColor(described.backgroundColor);
    view->setAlpha(described.alpha);
    view->setHidden(described.hidden);
    view->setAutoresizingMask(described.autoresizing);
    for (const auto& sub : described.subviews) view->addSubview(build(sub));
    return view;
}

}  // namespace

Storyboard::Storyboard(std::string name, std::string initial, std::vector<ControllerDescription> controllers)
    : name_(std::move(name)), initial_(std::move(initial)), controllers_(std::move(controllers)) {}

Storyboard::~Storyboard() = default;

std::shared_ptr<Storyboard> Storyboard::load(std::string_view name, const std::shared_ptr<Bundle>& bundle,
                                             ErrorRef* error) {
    // A null bundle means the main bundle.
    std::shared_ptr<Bundle> in = bundle ? bundle : Bundle::main();
    std::optional<std::filesystem::path> path;
    // An empty name skips the lookup and is reported as not found.
    if (!name.empty()) path = in->pathForResource(name, fileExtension);
    if (!path) {
        if (error) {
            *error = storyboardError(NSFileReadNoSuchFileError, std::string(name),
                                     "There is no \"" + std::string(name) + "." + std::string(fileExtension) +
                                         "\" in the bundle at " + in->bundlePath().string() + ".",
                                     std::nullopt);
        }
        return nullptr;
    }
    auto storyboard = loadFile(*path, error);
    // loadFile names the storyboard after the file's stem; load replaces that with the requested
    // name.
    if (storyboard) storyboard->name_ = std::string(name);
    return storyboard;
}

std::shared_ptr<Storyboard> Storyboard::loadFile(const std::filesystem::path& path, ErrorRef* error) {
    const std::string name = path.stem().string();
    FileReadFailure why;
    std::optional<Bytes> bytes = readRegularFile(path, maxFileBytes, &why);
    if (!bytes) {
        if (error) {
            *error = storyboardError(why.code == ENOENT ? NSFileReadNoSuchFileError : NSFileReadUnknownError, name,
                                     path.string() + " " + why.reason, path);
        }
        return nullptr;
    }
    // The view borrows the bytes, which stay alive until parse returns.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), name, path, error);
}

std::shared_ptr<Storyboard> Storyboard::withData(std::string_view json, std::string name, ErrorRef* error) {
    return parse(json, name, std::nullopt, error);
}

void Storyboard::registerViewControllerClass(std::string name, Factory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Replaces any factory already registered under that name, including the default class's.
    r.factories[std::move(name)] = std::move(factory);
}

bool Storyboard::isViewControllerClassRegistered(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.factories.find(name) != r.factories.end();
}

// The identifiers are returned in document order.
std::vector<std::string> Storyboard::viewControllerIdentifiers() const {
    std::vector<std::string> ids;
    for (const auto& c : controllers_) ids.push_back(c.identifier);
    return ids;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() const {
    return instantiateViewControllerWithIdentifier(initial_);
}

std::shared_ptr<ViewController> Storyboard::instantiateViewControllerWithIdentifier(std::string_view identifier) const {
    // parse rejects duplicate identifiers, so the first match is the only one; an unknown
    // identifier gives nullptr.
    for (const auto& described : controllers_) {
        if (described.identifier != identifier) continue;
        // The factory is copied out under the lock and called after the lock is released, so a
        // factory can use the registry without blocking on the non-recursive mutex.
        Factory factory;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            auto it = r.factories.find(described.className);
            if (it != r.factories.end()) factory = it->second;
        }
        auto controller = factory ? factory() : nullptr;
        // A class with no factory, an empty factory, or a factory that returns nullptr all give
        // nullptr.
        if (!controller) return nullptr;
        controller->storyboardIdentifier_ = described.identifier;
        if (described.view) controller->storyboardView_ = build(*described.view);
        return controller;
    }
    return nullptr;
}

}  // namespace ox
