// Uses the installed kit the way an application would: its version, a log
// target, an error from the kit's domain, an event on the bus and a digest.
// Prints what it saw and exits 1 if anything differs from what the kit promises.
#include <ox/Version.h>
#include <ox/kit/data/OXDataHashing.h>
#include <ox/kit/errors/OXError.h>
#include <ox/kit/errors/OXErrorCode.h>
#include <ox/kit/events/OXEventBus.h>
#include <ox/kit/logging/OXLogger.h>

#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

class PrintingTarget : public ox::OXLoggerTarget {
public:
    void outputString(std::string_view message, const char*, std::int32_t, ox::OXLogLevel,
                      std::string_view category) override {
        std::cout << "log [" << category << "] " << message << '\n';
        ++lines;
    }
    int lines = 0;
};

class Greeting : public ox::Object {
    OX_CLASS(Greeting, ox::Object)
public:
    explicit Greeting(std::string text) : text(std::move(text)) {}
    std::string text;
};
OX_REGISTER_CLASS(Greeting, c) {}

class Listener : public ox::Object {
    OX_CLASS(Listener, ox::Object)
public:
    void greeted(const std::shared_ptr<Greeting>& greeting) { received = greeting->text; }
    std::string received;
};
OX_REGISTER_CLASS(Listener, c) {}

bool check(bool ok, const std::string& what) {
    if (!ok) std::cerr << "consumer: " << what << '\n';
    return ok;
}

}  // namespace

int main() {
    bool ok = true;

    // Built with the pkg-config file there is no package version to compare with.
#ifdef CONSUMER_PACKAGE_VERSION
    ok &= check(std::string_view(OX_VERSION_STRING) == CONSUMER_PACKAGE_VERSION,
                "<ox/Version.h> is not the package's version");
#endif
    const std::string parts = std::to_string(OX_VERSION_MAJOR) + '.' + std::to_string(OX_VERSION_MINOR) + '.' +
                              std::to_string(OX_VERSION_PATCH);
    std::cout << "version " << OX_VERSION_STRING << '\n';
    ok &= check(parts == OX_VERSION_STRING && OX_VERSION_MAJOR >= 1, "the version numbers do not match the text");

    auto target = std::make_shared<PrintingTarget>();
    ox::OXLogger::sharedLogger().registerTarget(target, ox::OXLogLevel::Info);
    OX_LOG_INFO("consumer started, kit says %@", std::string("hello"));
    ox::OXLogger::sharedLogger().unregisterTarget(target);
    ok &= check(target->lines == 1, "the log line did not reach the target");

    // The code's name comes from the kit's registry, filled when the kit is loaded.
    ox::ErrorRef error = ox::ox_errorWithCodePath(ox::OXErrorCodeFileNotFound, std::string("/no/such/file"));
    const auto name = ox::ox_errorCodeDescription(error);
    std::cout << "error " << error->domain() << ' ' << error->code() << ' ' << name.value_or("(unnamed)") << '\n';
    ok &= check(name == "OXErrorCodeFileNotFound", "the kit's error codes are not registered");

    auto bus = std::make_shared<ox::OXEventBus>();
    auto listener = std::make_shared<Listener>();
    bus->addObserver(listener, &Listener::greeted, Greeting::staticClass());
    bus->post(std::make_shared<Greeting>("hi from the bus"));
    std::cout << "event " << listener->received << '\n';
    ok &= check(listener->received == "hi from the bus", "the event did not arrive");

    const auto digest = ox::ox_SHA256(std::string_view("abc"));
    std::cout << "sha256 " << digest.value_or("(none)") << '\n';
    ok &= check(digest == "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "wrong digest");

    std::cout << (ok ? "consumer: ok" : "consumer: FAILED") << '\n';
    return ok ? 0 : 1;
}
