/*
 * Runs the `serve` command: it reads the options, builds a runner that takes each accepted push
 * through the phone's rules, the extension host and an optional preview, and then serves until a
 * stop signal. `serve` pulls pushes from the endpoint one at a time on the calling thread, runs
 * each through the runner, records the outcome on the page and then prints it. `gStop` is the only
 * state shared between the signal handler and that loop. `serveCommand` chooses the bundle,
 * container, language and transport security before serving, and afterwards waits a bounded time
 * for the service to wind down.
 */
#include "apps/wrenfall-notify/ServeCommand.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "apps/wrenfall-notify/DataFiles.h"
#include "apps/wrenfall-notify/NotificationPreview.h"
#include "apps/wrenfall-notify/NotifyHost.h"
#include "apps/wrenfall-notify/PhoneRules.h"
#include "apps/wrenfall-notify/PreviewModule.h"
#include "extension/WRFNotificationService.h"
#include "kit/logging/OXLogger.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/locale/Locale.h"
#include "platform/net/AppTransportSecurity.h"

namespace wrfnotify {

namespace fs = std::filesystem;

// Printed by serveCommand on -h or --help, before any bundle or endpoint setup.
const char* const kServeHelp = R"(usage: wrenfall-notify serve [options]

Stands in for the push service on this machine: a backend sends to
POST /3/device/<64 hex digits> over HTTP/2 with its real client code and gets
the service's answers (status, apns-id header, {"reason": …} body). Each
accepted push then runs through the notification extension and is printed as
a wrenfall-notify run prints it. The page at / lists the pushes received.

options:
  --listen HOST:PORT    where to listen (default 127.0.0.1:0, a free port; the
                        address in use is printed on standard error)
  --tls                 TLS with a certificate generated at start (ALPN h2);
                        cleartext HTTP/2 with prior knowledge otherwise
  --certificate FILE    with --tls: write the generated certificate there (PEM)
  --allow-remote        with --tls: allow a non-loopback listen address
  --auth-key FILE       token authentication: the provider's ES256 key (PEM,
                        public or private); without it no token is asked for
  --key-id KID          with --auth-key: the "kid" tokens must name
  --team-id TEAM        with --auth-key: the "iss" tokens must name
  --topic TOPIC         the app's topic; pushes to others are refused
  --unregistered TOKEN  answer this device token with 410 Unregistered
                        (repeatable)
  --idle-timeout SECS   close a connection quiet this long with a GOAWAY
                        carrying {"reason":"IdleTimeout"} (default 3600)
  --json                one JSON object per push and line, as a run prints
  --preview-dir DIR     draw each delivered push as the lock screen shows it
                        into DIR/<apns-id>.png (shown on the page)
  --appearance MODE     light (default) or dark, for the previews
  --bundle DIR, --container DIR, --language CODE, --expire-after SECS
                        as for a run
  -h, --help            this text
)";

namespace {

// Written by onStopSignal and polled by serve's loop. It is atomic so the handler's write is seen
// by the loop, and serve resets it each time it starts.
std::atomic<bool> gStop{false};

// Has C linkage because it is handed to std::signal for SIGINT and SIGTERM. It only sets the flag
// and does no other work.
extern "C" void onStopSignal(int) { gStop = true; }

// Registered at Error level by serveCommand for the length of the command, so logged errors appear
// on standard error next to the program's own messages.
class ErrorLines : public ox::OXLoggerTarget {
public:
    void outputString(std::string_view message, const char* file, std::int32_t line, ox::OXLogLevel,
                      std::string_view category) override {
        // Builds the whole line first, so it reaches cerr as one string rather than as several
        // pieces.
        std::ostringstream text;
        text << "wrenfall-notify: [" << category << ' ' << (file ? file : "?") << ':' << line << "] " << message
             << '\n';
        std::cerr << text.str() << std::flush;
    }
};

// The time of day of the page's timelines: 05:31:07.412.
std::string clockTime() { return isoTime(std::chrono::system_clock::now()).substr(11, 12); }

}  // namespace

// Reads the arguments in a single pass, with no positional arguments. Flags set booleans, and
// valued options take the next argument. Checks that need all options seen, and loading the key,
// happen after the loop, so option order does not matter. A repeated single-valued option keeps
// its last value, while --unregistered adds to a set. On failure it returns nothing and sets
// *problem.
std::optional<ServeOptions> parseServeOptions(const std::vector<std::string>& args, std::string* problem) {
    ServeOptions options;
    // Remembers whether --key-id or --team-id appeared, so they can be checked against --auth-key
    // after the loop in either order.
    bool keyIdOrTeam = false;
    // Only the path is kept during the loop. The PEM file is read once, after every usage check
    // has passed.
    std::optional<fs::path> authKey;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Steps i past the value, so the loop's own ++i lands on the next option. As the last
        // argument it sets *problem instead, e.g. "--topic needs a value".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                *problem = arg + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        std::optional<std::string> v;
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--tls") {
            options.endpoint.tls = true;
        } else if (arg == "--allow-remote") {
            options.endpoint.allowRemote = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--listen" || arg == "--certificate" || arg == "--auth-key" || arg == "--key-id" ||
                   arg == "--team-id" || arg == "--topic" || arg == "--unregistered" || arg == "--preview-dir" ||
                   arg == "--appearance" || arg == "--bundle" || arg == "--container" || arg == "--language" ||
                   arg == "--expire-after" || arg == "--idle-timeout") {
            if (!(v = value())) return std::nullopt;
            if (arg == "--listen") {
                auto address = parseListenAddress(*v);
                if (!address) {
                    *problem = "--listen needs HOST:PORT, not \"" + *v + "\"";
                    return std::nullopt;
                }
                options.endpoint.host = address->first;
                options.endpoint.port = address->second;
            } else if (arg == "--certificate") {
                options.endpoint.certificateFile = *v;
            } else if (arg == "--auth-key") {
                authKey = *v;
            } else if (arg == "--key-id") {
                options.endpoint.policy.keyId = *v;
                keyIdOrTeam = true;
            } else if (arg == "--team-id") {
                options.endpoint.policy.teamId = *v;
                keyIdOrTeam = true;
            } else if (arg == "--topic") {
                options.endpoint.policy.topic = *v;
            } else if (arg == "--unregistered") {
                std::string token = *v;
                // Lowercases the token, so a token given as "AB12…" and one sent as "ab12…" match
                // the same set entry. Repeats collapse in the set.
                for (auto& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                options.endpoint.policy.unregistered.insert(token);
            } else if (arg == "--preview-dir") {
                options.previewDir = *v;
            } else if (arg == "--appearance") {
                // Only names that appearanceNamed accepts are stored. The string is kept as given,
                // and extensionRunner converts it later.
                if (!appearanceNamed(*v)) {
                    *problem = "--appearance needs light or dark, not \"" + *v + "\"";
                    return std::nullopt;
                }
                options.appearance = *v;
            } else if (arg == "--bundle") {
                options.bundle = *v;
            } else if (arg == "--container") {
                options.container = *v;
            } else if (arg == "--language") {
                options.language = *v;
            } else {
                // Handles the two remaining timed options. strtod must consume the whole text:
                // "30s" fails because end stops at 's', "" fails the empty check, and NaN fails
                // both comparisons. For example, "--idle-timeout 1.5" passes and becomes 1500 ms.
                char* end = nullptr;
                const double seconds = std::strtod(v->c_str(), &end);
                if (v->empty() || *end != '\0' || !(seconds > 0 && seconds <= 86400)) {
                    *problem = arg + " needs a number of seconds above 0 and at most 86400, not \"" + *v + "\"";
                    return std::nullopt;
                }
                if (arg == "--expire-after") options.expireAfter = seconds;
                else options.endpoint.idleTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
            }
        } else if (!arg.empty() && arg[0] == '-') {
            *problem = "unknown option " + arg;
            // Any argument starting with '-' not matched above, including a lone "-", is rejected.
            return std::nullopt;
        } else {
            *problem = "serve takes no request files";
            // Any non-option argument is a usage error, because serve reads pushes from the
            // network and not from files.
            return std::nullopt;
        }
    }
    // Help returns before the combination checks and key loading, so "--help --allow-remote" still
    // prints the help text.
    if (options.help) return options;
    if (options.endpoint.allowRemote && !options.endpoint.tls) {
        *problem = "--allow-remote needs --tls";
        return std::nullopt;
    }
    if (options.endpoint.certificateFile && !options.endpoint.tls) {
        *problem = "--certificate needs --tls";
        return std::nullopt;
    }
    if (keyIdOrTeam && !authKey) {
        *problem = "--key-id and --team-id need --auth-key";
        return std::nullopt;
    }
    if (authKey) {
        std::string why;
        // fromPEMFile fills why when it returns no key. That text follows "--auth-key " in the
        // usage message.
        options.endpoint.policy.providerKey = ProviderKey::fromPEMFile(*authKey, &why);
        if (!options.endpoint.policy.providerKey) {
            *problem = "--auth-key " + why;
            return std::nullopt;
        }
    }
    return options;
}

// Every call of the returned runner shares one NotifyHost, so pushes run on one extension
// instance. The preview module is loaded once, when the runner is built. If it fails to load, one
// warning is printed and pushes still run, just without previews.
PushRunner extensionRunner(const ServeOptions& options, std::shared_ptr<ox::UNNotificationServiceExtension> service) {
    auto host = std::make_shared<NotifyHost>(std::move(service), std::chrono::duration<double>(options.expireAfter));
    // The parser has already checked the name, and Light covers the default.
    const Appearance appearance = appearanceNamed(options.appearance).value_or(Appearance::Light);
#ifdef WRENFALL_HAS_PREVIEW
    // The graphics stack is loaded only when previews are asked for.
    RenderPreviewFunction renderPreview = nullptr;
    if (options.previewDir) {
        std::string problem;
        renderPreview = loadPreviewModule(&problem);
        if (!renderPreview) std::cerr << "wrenfall-notify: --preview-dir: " << problem << '\n';
    }
#endif
    // Captures plain values and the shared host, so the runner stays usable after options goes
    // away.
    return [host, appearance, json = options.json, previewDir = options.previewDir
#ifdef WRENFALL_HAS_PREVIEW
            , renderPreview
#endif
    ](const AcceptedPush& push) {
        PushOutcome outcome;
        std::string problem;
        // An unparsable payload is marked failed with nothing printed. serve then reports the
        // verdict on standard error.
        auto payload = parsePayload("push " + push.apnsId, push.payload, &problem);
        if (!payload) {
            outcome.failed = true;
            outcome.verdict = "not run: " + problem;
            return outcome;
        }
        // The endpoint stands in for the service and the phone, so it follows the phone's rules exactly.
        const PhoneVerdict phone = judgePayload(payload->size, payload->dictionary);
        // When the phone's rules show no alert, the extension is never run. The outcome is printed
        // but not marked failed.
        if (!phone.alertShown) {
            outcome.printed = describeNotShown(payload->source, phone, json);
            outcome.verdict = summaryLine(payload->source, phone);
            return outcome;
        }
        // The clock starts just before the hand-off, so each "+N ms" on the timeline counts from
        // the extension's start.
        const auto started = std::chrono::steady_clock::now();
        auto since = [&] {
            return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()) +
                   " ms";
        };
        outcome.timeline.push_back(clockTime() + " handed to the extension");
        // When the rules say the extension does not run, the content is shown as it was sent.
        const Delivery delivery = phone.extensionRuns ? host->run(*payload) : host->showAsSent(*payload);
        // No content even after expiry is the only post-extension failure. The timeline ends with
        // "given up".
        if (!delivery.content) {
            outcome.failed = true;
            outcome.verdict = "nothing delivered, not even after the expiry notice";
            outcome.timeline.push_back(clockTime() + " given up (+" + since() + ")");
            return outcome;
        }
        // The verdict is chosen in this order: the rules' summary when the extension was skipped,
        // then the expiry wording, then the plain delivery wording.
        outcome.verdict = !phone.extensionRuns ? summaryLine(payload->source, phone)
                          : delivery.byExpiry ? "shown as the expiry notice left it (the extension ran out of time)"
                                            : "shown as the extension delivered it";
        outcome.timeline.push_back(clockTime() + (delivery.byExpiry ? " delivered by the expiry notice (+"
                                                                    : " delivered by the extension (+") +
                                   since() + ")");
        // JSON mode gives one object per push and per line, with the phone's verdict added. Text
        // mode uses the run's description.
        outcome.printed =
            json ? withPhone(deliveryValue(*payload, delivery), phone) + "\n" : describeText(*payload, delivery);
        // With a preview folder but no loaded module, nothing is drawn and no per-push message
        // appears, because the warning was already given once.
        if (previewDir) {
#ifdef WRENFALL_HAS_PREVIEW
          if (renderPreview) {
            const fs::path target = *previewDir / (push.apnsId + ".png");
            // The file is named after the push's apns-id inside the preview folder. On a drawing
            // failure the outcome keeps no preview, and the reason goes to standard error.
            if (renderPreview(*delivery.content, appNameOfMainBundle(), appearance, target, &problem, nullptr)) {
                outcome.preview = target;
                outcome.timeline.push_back(clockTime() + " preview drawn (+" + since() + ")");
            } else {
                std::cerr << "wrenfall-notify: --preview-dir: " << problem << '\n';
            }
          }
#else
            (void)appearance;
#endif
        }
        return outcome;
    };
}

// Starts the endpoint, announces its address on standard error, and then loops until a stop
// signal. It returns 1 only when the endpoint cannot start.
int serve(const ServeOptions& options, const PushRunner& runner) {
    std::string problem;
    auto endpoint = PushEndpoint::start(options.endpoint, &problem);
    if (!endpoint) {
        std::cerr << "wrenfall-notify: " << problem << '\n';
        return 1;
    }
    std::cerr << "wrenfall-notify: serving the push API on " << endpoint->baseURL()
              << (options.endpoint.tls ? " (HTTP/2 over TLS)" : " (HTTP/2 with prior knowledge)") << "; the page is at "
              << endpoint->baseURL() << "/\n"
              << std::flush;
    // Reset first, so a second serve in the same process does not stop at once.
    gStop = false;
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    while (!gStop) {
        // A short wait, so a stop signal is seen soon.
        auto push = endpoint->nextAccepted(std::chrono::milliseconds(200));
        // No push within 200 ms simply loops again to re-check gStop.
        if (!push) continue;
        PushOutcome outcome = runner(*push);
        // Copied out because the outcome is moved into record on the next line.
        const std::string printed = outcome.printed, verdict = outcome.verdict;
        const bool failed = outcome.failed;
        // On the page first: whoever reads the printed line finds the push there too.
        endpoint->record(push->apnsId, std::move(outcome));
        std::cout << printed << std::flush;
        // Failed pushes are reported on standard error as well as through the page and standard
        // output.
        if (failed) std::cerr << "wrenfall-notify: push " << push->apnsId << ": " << verdict << '\n';
    }
    // Default handlers are restored after the endpoint stops, so a later signal ends the process
    // normally.
    endpoint->stop();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}

// Exit status 2 means a usage mistake, 1 means a setup failure, and otherwise serve's status is
// returned. The preview folder is checked before the bundle, and the bundle before the service is
// made.
int serveCommand(int argc, char** argv) {
    std::string problem;
    auto options = parseServeOptions(std::vector<std::string>(argv, argv + argc), &problem);
    if (!options) {
        std::cerr << "wrenfall-notify: " << problem << "\nTry 'wrenfall-notify serve --help'.\n";
        return 2;
    }
    if (options->help) {
        std::cout << kServeHelp;
        return 0;
    }
#ifndef WRENFALL_HAS_PREVIEW
    if (options->previewDir) {
        std::cerr << "wrenfall-notify: --preview-dir: this build has no preview support\n";
        return 1;
    }
#endif
    // create_directories with an error_code does not throw. is_directory then covers both a folder
    // that already existed and a path that names a file.
    if (options->previewDir) {
        std::error_code ec;
        fs::create_directories(*options->previewDir, ec);
        if (!fs::is_directory(*options->previewDir, ec)) {
            std::cerr << "wrenfall-notify: --preview-dir " << options->previewDir->string() << " is no directory\n";
            return 1;
        }
    }
    // Registered before chooseMainBundle so its logged errors show, and unregistered on every
    // return after this point.
    auto errors = std::make_shared<ErrorLines>();
    ox::OXLogger::sharedLogger().registerTarget(errors, ox::OXLogLevel::Error);
    if (!chooseMainBundle(options->bundle, &problem)) {
        std::cerr << "wrenfall-notify: " << problem << '\n';
        ox::OXLogger::sharedLogger().unregisterTarget(errors);
        return 1;
    }
    if (options->container) ox::ApplicationContainer::setContainerPath(*options->container);
    if (options->language) ox::Locale::setPreferredLanguages(std::vector<std::string>{*options->language});
    // Applied after the bundle is chosen, because it reads the main bundle's settings.
    applyTransportSecurityOfMainBundle();

    int status;
    bool finished;
    {
        // Scoped so this reference to the service is dropped before logging is torn down.
        auto service = wrf::WRFNotificationService::make();
        status = serve(*options, extensionRunner(*options, service));
        // Waits at most 5 seconds for the service to finish its outstanding work.
        finished = service->invalidateAndWait(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    ox::OXLogger::sharedLogger().unregisterTarget(errors);
    std::cout << std::flush;
    // std::_Exit skips static destructors and does not flush streams, which is why cout is flushed
    // just before. It is taken only when the service did not finish in time.
    if (!finished) std::_Exit(status);
    return status;
}

}  // namespace wrfnotify
