// wrenfall-notify: feeds push payloads to the notification extension the way
// the phone's notification host does and prints what the phone would show.
// Unusable input exits with 1, a usage mistake with 2.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "apps/cli/CommandLine.h"
#include "apps/wrenfall-notify/DataFiles.h"
#include "apps/wrenfall-notify/DemoServer.h"
#include "apps/wrenfall-notify/NotificationPreview.h"
#include "apps/wrenfall-notify/PreviewModule.h"
#include "apps/wrenfall-notify/PushEndpoint.h"
#include "apps/wrenfall-notify/NotifyHost.h"
#include "apps/wrenfall-notify/PhoneRules.h"
#include "apps/wrenfall-notify/Trace.h"
#include "apps/wrenfall-notify/ServeCommand.h"
#include "extension/WRFAnalyticsService.h"
#include "extension/WRFNotificationService.h"
#include "kit/errors/OXError.h"
#include "kit/logging/OXLogger.h"
#include "platform/analytics/Analytics.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/json/JSONSerialization.h"
#include "platform/locale/Locale.h"
#include "platform/net/AppTransportSecurity.h"

namespace {

namespace fs = std::filesystem;

// The push service refuses payloads over 4 KB (5 KB for VoIP); requests made
// by hand for local testing get more room, but never so much that parsing and
// copying one could eat the time granted per request.
constexpr std::size_t kMaximumPayloadSize = 256 * 1024;

// How long cancelled work may take to wind down before the program leaves anyway.
constexpr std::chrono::seconds kDrainTime{5};

// Printed after every usage mistake and at the top of --help.
constexpr const char* kUsage =
    "usage: wrenfall-notify [options] REQUEST.json...\n"
    "       wrenfall-notify --demo [options] [REQUEST.json...]\n"
    "       wrenfall-notify --check [--json] REQUEST.json...\n"
    "       wrenfall-notify serve [options]   (the local push endpoint: serve --help)\n";

constexpr const char* kDescription =
    "Runs each push payload through the notification service extension, one after\n"
    "another on one extension instance, and prints the content the phone would show.\n"
    "A request file holds a push-service-style payload:\n"
    "\n"
    "  {\"aps\": {\"alert\": {\"title\": ..., \"subtitle\": ..., \"body\": ...}, \"category\": ...,\n"
    "           \"mutable-content\": 1},\n"
    "   \"notification_id\": ..., \"asset_url\": ..., \"localization_url\": ..., ...}\n"
    "\n"
    "The request's title, subtitle and body come from aps.alert (a plain text alert\n"
    "is the body), its category from aps.category, and the whole payload is its\n"
    "user info. \"-\" reads a payload from standard input. A payload may hold up to\n"
    "256 KB (the push service itself takes 4 KB, 5 KB for VoIP; the larger limit\n"
    "is for local testing); a larger one is unusable input.";

constexpr const char* kBundleNote =
    "The application bundle is, without --bundle, the one OX_MAIN_BUNDLE names, else\n"
    "the sample bundle installed with the program (share/wrenfall/).";

// Only --help prints this; the manual page takes its EXIT STATUS section from program() instead.
constexpr const char* kExitStatus =
    "Requests are read and run one at a time; an unusable one is reported and the\n"
    "others still run. Exit status: 0 when every request was delivered; 1 for\n"
    "unusable input (an unreadable file, invalid JSON, a payload that is not an\n"
    "object), a request that was not delivered exactly once, under --as-phone a\n"
    "payload the push service would refuse, or a --trace file that cannot be\n"
    "written; 2 for a usage mistake. The extension's error lines and what the phone\n"
    "would do differently go to standard error.\n";

// ---- the option table: parsing, --help, the manual page and the completions all read it ----

using oxcli::Option;
using oxcli::ValueKind;
const Option kBundle{"bundle", 0, ValueKind::Directory, "DIR", "the application bundle (Info.plist, *.lproj)"};
const Option kContainer{"container", 0, ValueKind::Directory, "DIR",
                        "the application container (analytics and crash-reporter spools, attachment files, the vendor "
                        "identifier)"};
const Option kGateway{"gateway", 0, ValueKind::Url, "URL",
                      "the usage gateway (https; http only for loopback hosts), or \"none\": no usage reporting (the "
                      "sample bundle's setting)"};
const Option kLanguage{"language", 0, ValueKind::Text, "CODE", "the preferred language, in place of the environment's"};
// The default stated here matches Options::expireAfter.
const Option kExpireAfter{"expire-after", 0, ValueKind::Number, "SECS",
                          "time granted per request before the expiry notice (default 30)"};
const Option kJson{"json", 0, ValueKind::None, "",
                   "one JSON object per request and line: {\"input\", \"delivered_by\": \"normal\"|\"expiry\"|"
                   "\"as_sent\"|\"none\", \"title\", \"subtitle\", \"body\", \"category_identifier\", \"user_info\", "
                   "\"attachments\": [{\"identifier\", \"path\", \"type\", \"size\"}], \"phone\": {\"extension_runs\", "
                   "\"refused\", \"alert_shown\", \"reason\", \"size\", \"limit\", \"findings\": [{\"rule\", "
                   "\"consequence\", \"field\", \"message\", \"source\"}]}}"};
const Option kPreview{"preview", 0, ValueKind::File, "FILE.png",
                      "draw each delivered notification as the lock screen shows it (app name, title, subtitle, body, "
                      "the attachment's thumbnail) into a PNG file; with several requests the N-th goes to "
                      "FILE-N.png; \"-\" writes the one request's image to standard output instead of its "
                      "description"};
const Option kAppearance{"appearance", 0, ValueKind::Choice, "MODE", "light (default) or dark, for --preview",
                         {"light", "dark"}};
const Option kVerbose{"verbose", 'v', ValueKind::None, "", "the same as --log-level debug"};
const Option kLogLevel{"log-level", 0, ValueKind::Choice, "LEVEL",
                       "debug, info, warning or error (default): which log lines go to standard error; info shows "
                       "the settings in force and each request's way through the host, debug adds every task of "
                       "the extension with its time",
                       {"debug", "info", "warning", "error"}};
const Option kLogFormat{"log-format", 0, ValueKind::Choice, "FORMAT",
                        "text (default) or json: every line on standard error, the program's own messages included, "
                        "as one object {\"time\", \"level\", \"category\", \"file\", \"line\", \"message\"}",
                        {"text", "json"}};
// The bounds stated here are kMinimumSpoolLimit and kMaximumSpoolLimit; the default is the
// analytics library's default spool size limit.
const Option kSpoolLimit{"spool-limit", 0, ValueKind::Number, "BYTES",
                         "the size the analytics and crash-reporter spools may reach; past it the oldest lines are "
                         "dropped (default 1048576, at least 4096, at most 67108864)"};
const Option kTrace{"trace", 0, ValueKind::File, "FILE.json",
                    "write every request's steps (the request, the reports, the download, the localization fetch, "
                    "the expiry notice, the delivery) as trace-event JSON, which Perfetto and chrome://tracing open; "
                    "the step the delivery waited for is marked \"decided_delivery\""};
const Option kAsPhone{"as-phone", 0, ValueKind::None, "",
                      "follow the phone exactly: a payload the phone would not hand to the extension (no visible "
                      "alert, no aps.mutable-content 1, refused by the push service) is shown as sent, or not at "
                      "all; without it such a payload is run through the extension after a warning"};
const Option kCheck{"check", 0, ValueKind::None, "",
                    "check each payload against the phone's and the push service's rules without running anything: "
                    "one line per finding and one per file (with --json one object per file); exit 1 when one would "
                    "be refused or not run through the extension"};
const Option kDemo{"demo", 0, ValueKind::None, "",
                   "serve a sample image, a localization document and a usage-gateway sink on 127.0.0.1, run "
                   "examples/payloads/demo.json (or the given files; \"${SERVER}\" in them stands for the server's "
                   "address) and show the usage events the sink received"};
const Option kHelpOption{"help", 'h', ValueKind::None, "", "this text"};
const Option kVersion{"version", 'V', ValueKind::None, "", "the program's version"};

// Both parsing and the --help listing use this list, and optionHelp prints the options in this
// order.
const std::vector<const Option*> kOptions{&kBundle,   &kContainer, &kGateway,  &kLanguage,   &kExpireAfter,
                                          &kJson,     &kPreview,   &kAppearance, &kVerbose,  &kLogLevel,
                                          &kLogFormat, &kSpoolLimit, &kTrace,  &kAsPhone,   &kCheck,
                                          &kDemo,     &kHelpOption, &kVersion};

// Built on first use and kept for the program's lifetime; main hands it to generateIfAsked before
// any option parsing.
const oxcli::Program& program() {
    static const oxcli::Program description = [] {
        oxcli::Program p;
        p.name = "wrenfall-notify";
        p.summary = "run push payloads through the notification extension";
        p.synopsis = {"[options] REQUEST.json...", "--demo [options] [REQUEST.json...]",
                      "--check [--json] REQUEST.json...", "serve [options]"};
        // The joined text is static, so it outlives the lambda even if description only refers to
        // it rather than holding a copy.
        static const std::string text = std::string(kDescription) + "\n\n" + kBundleNote;
        p.description = text;
        p.options = kOptions;
        p.operandPattern = "*.json";
        p.sections = {
            {"EXIT STATUS",
             {{"0", "every request was delivered"},
              {"1", "unusable input (an unreadable file, invalid JSON, a payload that is not an object), a request "
                    "that was not delivered exactly once, a preview or --trace file that could not be written, under "
                    "--as-phone a payload the push service would refuse, under --check a payload the phone would "
                    "not run through the extension"},
              {"2", "a usage mistake"}}},
            {"ENVIRONMENT",
             {{"OX_MAIN_BUNDLE", "the application bundle when --bundle is not given"},
              {"OX_CONTAINER", "the application container when --container is not given"},
              {"XDG_DATA_HOME", "holds the container (wrenfall/) when neither is given"},
              {"http_proxy, https_proxy, all_proxy, no_proxy",
               "proxies for gateway and payload fetches; loopback hosts never use one"}}},
            {"FILES",
             {{"share/wrenfall/WrenfallNotify.bundle", "the sample bundle, beside the program's installation"},
              {"share/wrenfall/payloads", "sample payloads; demo.json is what --demo runs"},
              {"~/.local/share/wrenfall", "the default application container"}}},
            {"EXAMPLES",
             {{"wrenfall-notify payload.json", "readable output"},
              {"wrenfall-notify --json --language de --gateway https://usage.example.com payload.json",
               "JSON lines, German texts, reports to a gateway"},
              {"wrenfall-notify --preview shot.png --appearance dark payload.json", "a lock-screen picture as well"},
              {"wrenfall-notify --check templates/*.json", "the phone's rules only, for a backend's CI"},
              {"wrenfall-notify --trace run.trace.json payload.json", "each request's steps, for Perfetto"},
              {"wrenfall-notify serve --listen 127.0.0.1:8443", "a local push endpoint for a backend to send to"},
              {"wrenfall-notify --demo", "the embedded loopback demo"}}},
            {"SEE ALSO", {{"", "oxkit(1)"}}},
        };
        return p;
    }();
    return description;
}

// Filled by parseOptions and then moved into run. The defaults hold whenever an option is not
// given.
struct Options {
    std::optional<fs::path> bundle, container;
    std::optional<std::string> gateway, language;
    std::optional<fs::path> preview;
    wrfnotify::Appearance appearance = wrfnotify::Appearance::Light;
    double expireAfter = 30;
    // Only error lines reach standard error unless --log-level or --verbose lowers the threshold.
    ox::OXLogLevel logLevel = ox::OXLogLevel::Error;
    bool jsonLog = false;
    std::uint64_t spoolLimit = ox::AnalyticsConfiguration::defaultSpoolSizeLimit;
    bool json = false, demo = false, help = false, version = false;
    bool asPhone = false, check = false;  // the phone's rules: follow them; only check them
    std::optional<fs::path> trace;         // where the requests' timeline goes
    std::vector<std::string> inputs;
};

// Below a few records a spool would keep next to nothing; above this a reader refuses it.
constexpr std::uint64_t kMinimumSpoolLimit = 4096;
// 64 << 20 is 67108864 bytes, the maximum named in --spool-limit's help.
constexpr std::uint64_t kMaximumSpoolLimit = 64 << 20;

// "debug", "info", "warning", "error": the names the options take and JSON lines carry.
std::string lowerCaseName(ox::OXLogLevel level) {
    std::string name(ox::OXLogLevelName(level));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// Returns nothing for a name that matches no level. By the time parseOptions calls it,
// checkChoices has already limited the value to kLogLevel's choices.
std::optional<ox::OXLogLevel> logLevelNamed(std::string_view name) {
    for (ox::OXLogLevel level : ox::OXLogLevelAllCases)
        if (lowerCaseName(level) == name) return level;
    return std::nullopt;
}

// Thrown while options are checked. main catches it and prints the message with the usage text
// before exiting with 2.
struct UsageError {
    std::string message;
};

// An empty value is a usage mistake in its own right. Otherwise the path is resolved against the
// current directory, and a failure is reported with the option's spelling and the system's reason.
fs::path absolutePath(const std::string& text, const std::string& option) {
    if (text.empty()) throw UsageError{option + " needs a path"};
    std::error_code ec;
    fs::path path = fs::absolute(text, ec);
    if (ec) throw UsageError{option + " " + text + ": " + ec.message()};
    return path;
}

// A file-system error as "path: reason", the path left out when it is the container itself.
std::string reasonOf(const ox::ErrorRef& error, const fs::path& home) {
    if (!error) return "it cannot be set up";
    if (error->domain() != ox::NSPOSIXErrorDomain) return error->localizedDescription();
    std::string reason = std::strerror(static_cast<int>(error->code()));
    const ox::Value* path = error->infoValue(ox::NSFilePathErrorKey);
    if (path && path->string() && *path->string() != home.string()) reason = *path->string() + ": " + reason;
    return reason;
}

// Why the container cannot hold what the extension writes (spools, the vendor
// identifier, attachments), or nothing when it can. Checked before any request
// runs: a reporter that finds nowhere to store mid-run helps nobody.
std::optional<std::string> containerProblem(std::uint64_t spoolLimit) {
    const fs::path home = ox::ApplicationContainer::containerPath();
    ox::ErrorRef error;
    auto container = ox::ApplicationContainer::current(&error);
    if (!container) return reasonOf(error, home);
    struct stat info {};
    if (::stat(home.c_str(), &info) != 0) return std::string(std::strerror(errno));
    if (info.st_uid != ::geteuid()) return std::string("it belongs to another user");
    // The spool directory is taken from the standard configuration before configure is called, and
    // it is tested only after configure has run.
    const auto analytics = ox::AnalyticsConfiguration::standard().spoolDirectory;
    for (const fs::path& dir : {home, container->library(), container->applicationSupport(), container->tmp()})
        if (::access(dir.c_str(), W_OK | X_OK) != 0)
            return dir.string() + " is not writable: " + std::strerror(errno);
    ox::ErrorRef configureError;
    auto configuration = ox::AnalyticsConfiguration::standard();
    configuration.spoolSizeLimit = spoolLimit;
    // A failed configure is accepted when a configuration is already in force; only when none is
    // does its error become the problem.
    if (!ox::Analytics::configure(configuration, &configureError) && !ox::Analytics::configuration())
        return reasonOf(configureError, home);
    if (::access(analytics.c_str(), W_OK | X_OK) != 0)
        return analytics.string() + " is not writable: " + std::strerror(errno);
    return std::nullopt;
}

// Parses into Options and rejects bad values and contradictory combinations with UsageError,
// before anything touches the bundle, container or network.
Options parseOptions(int argc, char** argv) {
    Options options;
    oxcli::Parsed parsed;
    try {
        // argv + 1 skips the program name. The library's own usage errors are rethrown as this
        // file's UsageError, so main has one type to catch.
        parsed = oxcli::parse(kOptions, std::vector<std::string>(argv + 1, argv + argc));
        oxcli::checkChoices(parsed);
    } catch (const oxcli::UsageError& e) {
        throw UsageError{e.message};
    }
    options.inputs = std::move(parsed.operands);
    // --verbose and --log-level both set logLevel, so whichever comes later in parsed.options
    // decides.
    for (const auto& [option, given] : parsed.options) {
        const std::string value = given.value_or("");
        const std::string arg = option->spelled();
        // Paths are made absolute here: file URLs and the working directory must never meet later.
        if (option == &kBundle) {
            options.bundle = absolutePath(value, arg);
        } else if (option == &kContainer) {
            options.container = absolutePath(value, arg);
        } else if (option == &kGateway) {
            options.gateway = value;
            // A gateway the transport rules refuse would only fail later, request by request.
            ox::ErrorRef problem;
            // "none" turns usage reporting off and is not a URL, so it skips the endpoint check.
            // Any other value must pass the transport rules now rather than failing once per
            // request.
            if (*options.gateway != wrf::WRFUsageGatewayNone &&
                !wrf::WRFAnalyticsService::usageEndpoint(options.gateway, &problem))
                throw UsageError{"--gateway " + *options.gateway + ": " +
                                 ox::ox_errorDescription(problem).value_or(problem->localizedDescription()) +
                                 " (or \"none\": no usage reporting)"};
        } else if (option == &kLanguage) {
            options.language = value;
            if (options.language->empty()) throw UsageError{"--language needs a language code"};
        } else if (option == &kExpireAfter) {
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(value.c_str(), &end);
            // strtod must consume the whole text without a range error, and the value must lie in
            // (0, 86400]. The !(seconds > 0) test also turns away NaN; "1.5" passes, while "0",
            // "-3", "nan", "inf" and "30s" are refused.
            if (value.empty() || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 86400)
                throw UsageError{"--expire-after needs a number of seconds above 0, not \"" + value + "\""};
            options.expireAfter = seconds;
        } else if (option == &kPreview) {
            options.preview = value;
            if (options.preview->empty()) throw UsageError{"--preview needs a file name"};
            // The extension is compared lower-cased, so "shot.PNG" is accepted. The bare "-" has
            // no extension and is let through separately.
            std::string extension = options.preview->extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (*options.preview != "-" && extension != ".png")
                throw UsageError{"--preview writes PNG images: give a name ending in .png (or \"-\" for standard "
                                 "output), not \"" + options.preview->string() + "\""};
        } else if (option == &kAppearance) {
            // The value has already passed checkChoices against kAppearance's choices, so a name
            // is found.
            options.appearance = *wrfnotify::appearanceNamed(value);
        } else if (option == &kLogLevel) {
            options.logLevel = *logLevelNamed(value);
        } else if (option == &kVerbose) {
            options.logLevel = ox::OXLogLevel::Debug;
        } else if (option == &kLogFormat) {
            options.jsonLog = value == "json";
        } else if (option == &kSpoolLimit) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
            // strtoull accepts leading spaces and a minus sign, and wraps a negative number into a
            // huge value. Requiring a digit first refuses "-1" and " 4096" before the range check.
            if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || errno != 0 ||
                bytes < kMinimumSpoolLimit || bytes > kMaximumSpoolLimit)
                throw UsageError{"--spool-limit needs a number of bytes from " + std::to_string(kMinimumSpoolLimit) +
                                 " to " + std::to_string(kMaximumSpoolLimit) + ", not \"" + value + "\""};
            options.spoolLimit = bytes;
        } else if (option == &kJson) {
            options.json = true;
        } else if (option == &kDemo) {
            options.demo = true;
        } else if (option == &kHelpOption) {
            options.help = true;
        } else if (option == &kVersion) {
            options.version = true;
        } else if (option == &kTrace) {
            options.trace = absolutePath(value, arg);
        } else if (option == &kAsPhone) {
            options.asPhone = true;
        } else if (option == &kCheck) {
            options.check = true;
        }
    }
    // Help and version skip the consistency checks, so "--help" works without any request file.
    if (options.help || options.version) return options;
    // --demo may go without files because run then supplies the installed demo.json.
    if (options.inputs.empty() && !options.demo) throw UsageError{"no request file given"};
    if (options.check && options.demo) throw UsageError{"--check takes payload files, not --demo"};
    if (options.demo && options.gateway) throw UsageError{"--demo brings its own gateway; leave out --gateway"};
    // Comparing the optional path with "-" is false when --preview was not given.
    if (options.preview == "-") {
        // The image takes standard output's place: one image, nothing else written there.
        if (options.demo || options.inputs.size() > 1)
            throw UsageError{"--preview - writes one image to standard output: give one request, no --demo"};
        // PNG bytes on a terminal would be garbage, so output must be redirected.
        if (::isatty(STDOUT_FILENO)) throw UsageError{"--preview -: standard output is a terminal; redirect it"};
    }
    // Standard input can be read only once, so a second "-" would find it already exhausted.
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        throw UsageError{"standard input (\"-\") can be given only once"};
    if (options.bundle && !fs::is_directory(*options.bundle))
        throw UsageError{"--bundle " + options.bundle->string() + " is not a directory"};
    return options;
}

// One line of --log-format json, newline included.
std::string jsonLogLine(ox::OXLogLevel level, std::string_view category, std::string_view file, std::int32_t line,
                        std::string_view message) {
    // The time is taken when the line is formatted, not when the event happened. If serialization
    // fails the line falls back to "{}".
    ox::Dictionary record{{"time", wrfnotify::isoTime(std::chrono::system_clock::now())},
                          {"level", lowerCaseName(level)},
                          {"category", std::string(category)},
                          {"file", std::string(file)},
                          {"line", static_cast<std::int64_t>(line)},
                          {"message", std::string(message)}};
    return ox::JSONSerialization::dataWithJSONObject(record).value_or("{}") + "\n";
}

// Set once the options are known: the program's own messages then follow --log-format too.
bool gJSONLog = false;

// One message of the program's own on standard error, written when the
// statement ends: "wrenfall-notify: message", or a JSON line.
class Complaint {
public:
    explicit Complaint(std::int32_t line, ox::OXLogLevel level = ox::OXLogLevel::Error) : line_(line), level_(level) {}
    Complaint(const Complaint&) = delete;
    Complaint& operator=(const Complaint&) = delete;
    // Flushed at once, so the line appears in order with the program's standard output even when
    // both go to one terminal or file.
    ~Complaint() {
        std::cerr << (gJSONLog ? jsonLogLine(level_, "wrenfall-notify", "main", line_, text_.str())
                               : "wrenfall-notify: " + text_.str() + "\n")
                  << std::flush;
    }
    template <class T>
    Complaint& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    std::ostringstream text_;
    std::int32_t line_;
    ox::OXLogLevel level_;
};

// Log lines for the person running the program: error lines as they always
// read, lower levels named, or one JSON object per line for tools.
class StandardErrorTarget : public ox::OXLoggerTarget {
public:
    explicit StandardErrorTarget(bool json) : json_(json) {}
    void outputString(std::string_view message, const char* file, std::int32_t line, ox::OXLogLevel level,
                      std::string_view category) override {
        std::ostringstream text;
        if (json_) {
            text << jsonLogLine(level, category, file ? file : "", line, message);
        } else {
            text << "wrenfall-notify: ";
            // Error lines carry no level name; warning, info and debug lines are prefixed with
            // theirs, for example "wrenfall-notify: info: [category file:line] …".
            if (level != ox::OXLogLevel::Error) text << lowerCaseName(level) << ": ";
            // Progress lines quote payload values: keep a terminal from acting on them. Error
            // lines stay as they have always read.
            text << '[' << category << ' ' << (file ? file : "?") << ':' << line << "] "
                 << (level == ox::OXLogLevel::Error ? std::string(message) : wrfnotify::escapeForTerminal(message))
                 << '\n';
        }
        // Each line is assembled first and written in one insertion, then flushed.
        std::cerr << text.str() << std::flush;
    }

private:
    bool json_;
};

// Items are joined with ", ". An empty list reads "(none)", so a settings line never ends in a
// bare colon.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "(none)" : text;
}

// What this run resolved to, for -v: where it reads and writes and whom it tells.
void logSettings(const Options& options) {
    auto note = [](const std::string& line) {
        OX_LOG_CATEGORY(ox::OXLogLevel::Info, "wrenfall-notify", "%s", line);
    };
    note("bundle: " + ox::Bundle::mainBundlePath().string());
    note("container: " + ox::ApplicationContainer::containerPath().string());
    const auto gateway = wrf::WRFAnalyticsService::usageGatewaySetting();
    note("gateway: " + (gateway == wrf::WRFUsageGatewayNone ? std::string("none: usage reporting is off")
                                                             : gateway.value_or("(none)")));
    auto bundle = ox::Bundle::main();
    note("languages: " + joined(ox::Locale::preferredLanguages()) + "; the bundle's choice: " +
         joined(bundle ? bundle->preferredLocalizations() : std::vector<std::string>{}));
    std::ostringstream budget;
    budget << "time budget: " << options.expireAfter << " s per request";
    note(budget.str());
    note("spool limit: " + std::to_string(options.spoolLimit) + " bytes");
}

// At most kMaximumPayloadSize + 1 bytes of the stream: enough to tell a payload over the limit.
std::string readBounded(std::istream& in) {
    std::string text(kMaximumPayloadSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount trims the buffer to what was actually read; a short payload hits end of input early,
    // and that is expected.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Text at or under the limit is passed back; a longer one sets the problem and yields nothing.
std::optional<std::string> checkedSize(std::string text, std::string* problem) {
    if (text.size() <= kMaximumPayloadSize) return text;
    *problem = "the payload is larger than " + std::to_string(kMaximumPayloadSize) +
               " bytes (the push service takes 4096, 5120 for VoIP; this program allows more for local testing)";
    return std::nullopt;
}

// Reads one request's text, or explains why not. Only bad() counts as a read failure: reading a
// payload shorter than the buffer stops at end of input, which sets fail() as well.
std::optional<std::string> readInput(const std::string& name, std::string* problem) {
    if (name == "-") {
        std::string text = readBounded(std::cin);
        if (std::cin.bad()) {
            *problem = "cannot read standard input";
            return std::nullopt;
        }
        return checkedSize(std::move(text), problem);
    }
    std::error_code ec;
    // A directory is turned away before any opening, with a message of its own.
    if (fs::is_directory(name, ec)) {
        *problem = "cannot read: it is a directory";
        return std::nullopt;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        *problem = std::string("cannot read: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string text = readBounded(in);
    if (in.bad()) {
        *problem = "cannot read: an I/O error occurred";
        return std::nullopt;
    }
    return checkedSize(std::move(text), problem);
}

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text is not expanded again. Only used for "${SERVER}".
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Lists what the demo's usage-gateway sink received. With --json, each request is one line with
// its body as parsed JSON, or as the raw string when it does not parse; otherwise the request is
// shown with its method, path, headers and each top-level body field.
void printUsageEvents(const wrfnotify::DemoServer& server, bool json) {
    const auto received = server.usageRequests();
    if (!json)
        std::cout << "== usage events received by the gateway sink at " << server.baseURL() << "/usage ("
                  << received.size() << ")\n";
    for (const auto& request : received) {
        ox::ErrorRef error;
        auto body = ox::JSONSerialization::JSONObjectWithData(request.body, &error);
        if (json) {
            ox::Dictionary line{{"gateway_request", ox::Dictionary{{"method", request.method},
                                                                    {"path", request.path},
                                                                    {"content_type", request.contentType},
                                                                    {"accept", request.accept},
                                                                    {"body", body ? *body : ox::Value(request.body)}}}};
            std::cout << ox::JSONSerialization::dataWithJSONObject(line).value_or("{}") << '\n';
            continue;
        }
        std::cout << "  " << request.method << ' ' << request.path << "  Content-Type: " << request.contentType
                  << "  Accept: " << request.accept << '\n';
        // A body that parses but is not an object is printed raw, like one that does not parse.
        const ox::Dictionary* fields = body ? body->dictionary() : nullptr;
        if (!fields) {
            std::cout << "    (body is no JSON object) " << request.body << '\n';
            continue;
        }
        for (const auto& [key, value] : *fields)
            std::cout << "    " << key << ": "
                      << ox::JSONSerialization::dataWithJSONObject(value).value_or(value.description()) << '\n';
    }
}

// " (install fonts-noto-cjk)": the packages whose fonts draw what showed as boxes.
[[maybe_unused]] std::string installHint(const std::vector<std::string>& packages) {
    if (packages.empty()) return "";
    std::string list;
    for (const auto& p : packages) list += (list.empty() ? "" : " ") + p;
    return " (install " + list + ")";
}

// With one request the requested name is used as is. With several, the 1-based index goes before
// the extension: shot.png for index 1 of 3 becomes shot-2.png.
fs::path previewPath(const fs::path& requested, std::size_t index, std::size_t count) {
    if (count <= 1) return requested;
    fs::path numbered = requested;
    numbered.replace_filename(requested.stem().string() + "-" + std::to_string(index + 1) +
                              requested.extension().string());
    return numbered;
}

// Returns the exit status. --check returns before any logging, bundle or container setup.
// Otherwise the bundle is chosen first, then the container and language are set, and only after
// that is the container checked. Requests then run one by one on a single service and host created
// at the first usable payload. Afterwards the remaining work is drained, the trace is written, and
// the program exits, bypassing destructors if work is still running.
int run(Options options) {
    gJSONLog = options.jsonLog;
    // The check path only reads and judges payloads; its problems go through Complaint, which
    // already follows --log-format.
    if (options.check)
        return wrfnotify::checkPayloads(options.inputs, options.json, std::cout, readInput,
                                        [](const std::string& problem) { Complaint(__LINE__) << problem; });
    auto errors = std::make_shared<StandardErrorTarget>(options.jsonLog);
    ox::OXLogger::sharedLogger().registerTarget(errors, options.logLevel);
    // A guard that unregisters the target on every return below. Log lines from the extension
    // therefore never outlive their target.
    struct Unregister {
        std::shared_ptr<StandardErrorTarget> target;
        ~Unregister() { ox::OXLogger::sharedLogger().unregisterTarget(target); }
    } unregister{errors};
    if (std::string problem; !wrfnotify::chooseMainBundle(options.bundle, &problem)) {
        Complaint(__LINE__) << problem;
        return 1;
    }
    // The container path and the preferred languages are set before containerProblem, which reads
    // the container path, and before the service exists.
    if (options.container) ox::ApplicationContainer::setContainerPath(*options.container);
    if (options.language) ox::Locale::setPreferredLanguages(std::vector<std::string>{*options.language});
    if (auto problem = containerProblem(options.spoolLimit)) {
        Complaint(__LINE__) << "cannot use container " << ox::ApplicationContainer::containerPath().string() << ": "
                            << *problem;
        return 1;
    }

#ifndef WRENFALL_HAS_PREVIEW
    if (options.preview) {
        Complaint(__LINE__) << "--preview: this build has no preview support (it needs Cairo, Pango and "
                               "gdk-pixbuf at build time)";
        return 1;
    }
#else
    // The graphics stack is loaded here, only when a preview is asked for.
    wrfnotify::RenderPreviewFunction renderPreview = nullptr;
    if (options.preview) {
        std::string problem;
        renderPreview = wrfnotify::loadPreviewModule(&problem);
        if (!renderPreview) {
            Complaint(__LINE__) << "--preview: " << problem;
            return 1;
        }
    }
#endif
    std::vector<std::string>& inputs = options.inputs;
    if (options.demo && inputs.empty()) {
        const auto data = wrfnotify::dataDirectory();
        if (!data) {
            Complaint(__LINE__) << "demo: the sample payloads are not installed beside the program "
                                   "(share/wrenfall/payloads); name a payload file instead";
            return 1;
        }
        // With --demo and no files, the installed sample is the only request.
        inputs.push_back((*data / "payloads" / "demo.json").string());
    }

    // One request at a time: read, parse, deliver, print, then let it go, so
    // that memory stays flat however many requests are given. An unusable one
    // is reported and the rest still run.
    int status = 0;
    // The server, service, host and trace are created lazily or left empty, so a run whose every
    // input is unusable starts none of them.
    std::unique_ptr<wrfnotify::DemoServer> server;
    std::shared_ptr<wrf::WRFNotificationService> service;
    std::optional<wrfnotify::NotifyHost> host;
    auto trace = options.trace ? std::make_shared<wrfnotify::Trace>() : nullptr;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const std::string& name = inputs[index];
        std::string problem;
        auto text = readInput(name, &problem);
        if (!text) {
            Complaint(__LINE__) << name << ": " << problem;
            status = 1;
            continue;
        }
        // The demo server starts at the first readable input, before the "${SERVER}" substitution
        // that needs its address. It starts only once for the whole run.
        if (options.demo && !server) {
            server = wrfnotify::DemoServer::start(&problem);
            if (!server) {
                Complaint(__LINE__) << "demo: " << problem;
                return 1;
            }
        }
        if (server) replaceAll(*text, "${SERVER}", server->baseURL());
        auto payload = wrfnotify::parsePayload(name, *text, &problem);
        // The raw text is released once parsed, so that only the parsed payload stays in memory.
        text.reset();
        if (!payload) {
            Complaint(__LINE__) << name << ": " << problem;
            status = 1;
            continue;
        }
        // The service starts with the first usable request: without one nothing runs.
        if (!service) {
            // Transport security and the gateway override are set before make(), so the new
            // service sees them. The demo server's gateway always wins, because parseOptions
            // refuses --gateway together with --demo.
            wrfnotify::applyTransportSecurityOfMainBundle();
            if (server) wrf::WRFAnalyticsService::setUsageGatewayURLOverride(server->baseURL());
            else if (options.gateway) wrf::WRFAnalyticsService::setUsageGatewayURLOverride(*options.gateway);
            logSettings(options);
            service = wrf::WRFNotificationService::make();
            // Each request is granted expireAfter seconds before the host sends the expiry notice.
            host.emplace(service, std::chrono::duration<double>(options.expireAfter));
            // Both are wired: the service reports the extension's steps through the trace's
            // observer, and the host records its own spans.
            if (trace) {
                service->setStepObserver(trace->observer());
                host->setTrace(trace);
            }
        }
        // Judged on every payload, with or without --as-phone. Without it the findings are only
        // warnings, and the payload still runs through the extension.
        const wrfnotify::PhoneVerdict phone = wrfnotify::judgePayload(payload->size, payload->dictionary);
        for (const auto& line : wrfnotify::phoneWarnings(payload->source, phone, options.asPhone))
            Complaint(__LINE__, ox::OXLogLevel::Warning) << line;
        // The summary line appears only when nothing was found; findings have already been printed
        // as warnings.
        if (phone.findings.empty())
            OX_LOG_CATEGORY(ox::OXLogLevel::Info, "wrenfall-notify", "%s", wrfnotify::summaryLine(payload->source, phone));
        // Under --as-phone, a payload the phone would not show is described and skipped. Only a
        // refusal by the push service counts as a failure; a silent payload does not.
        if (options.asPhone && !phone.alertShown) {
            std::cout << wrfnotify::describeNotShown(payload->source, phone, options.json) << std::flush;
            if (phone.refused) status = 1;
            continue;
        }
        wrfnotify::Delivery delivery =
            options.asPhone && !phone.extensionRuns ? host->showAsSent(*payload) : host->run(*payload);
        // No content even after the expiry notice counts as a failed request, and nothing is
        // printed or drawn for it.
        if (!delivery.content) {
            Complaint(__LINE__) << payload->source << ": nothing was delivered, not even after the expiry notice";
            status = 1;
            continue;
        }
        // With --preview - the image takes standard output's place.
        if (options.preview != "-")
            std::cout << (options.json ? wrfnotify::withPhone(wrfnotify::deliveryValue(*payload, delivery), phone) + "\n"
                                       : wrfnotify::describeText(*payload, delivery))
                      << std::flush;
#ifdef WRENFALL_HAS_PREVIEW
        if (options.preview) {
            // index counts all inputs, unusable ones included, so file numbers follow the command
            // line.
            const fs::path target = previewPath(*options.preview, index, inputs.size());
            wrfnotify::PreviewLayout drawn;
            if (!renderPreview(*delivery.content, wrfnotify::appNameOfMainBundle(), options.appearance, target, &problem,
                               &drawn)) {
                Complaint(__LINE__) << "--preview: " << problem;
                status = 1;
            } else if (drawn.unknownGlyphs > 0) {
                Complaint(__LINE__, ox::OXLogLevel::Warning)
                    << "--preview: " << drawn.unknownGlyphs
                    << " characters have no installed font and show as boxes in " << target.string()
                    << installHint(drawn.missingFontPackages);
            }
        }
#endif
    }

    // Stays true when no service was ever made, for example when every input was unusable.
    bool finished = true;
    if (service) {
        if (server) {
            printUsageEvents(*server, options.json);
            if (!options.json) {
                std::cout << "\n== requests the demo server received\n";
                for (const auto& line : server->requestLog()) std::cout << "  " << line << '\n';
            }
        }
        // Each request delivered more than once is reported and fails the run.
        for (const auto& repeated : host->repeatedDeliveries()) {
            Complaint(__LINE__) << repeated << " deliveries of one request (the host takes one)";
            status = 1;
        }
        // Requests the expiry notice delivered may still be fetching and reporting;
        // all of it ends here, before process-wide state is torn down.
        finished = service->invalidateAndWait(std::chrono::steady_clock::now() + kDrainTime);
        // The host lets go of the service first, then the host and the service are destroyed.
        host->releaseService();
        host.reset();
        service.reset();
    }
    // Written after the drain, so steps that ended after their delivery are in the timeline too.
    if (std::string problem; trace && !trace->write(*options.trace, &problem)) {
        Complaint(__LINE__) << "--trace: " << problem;
        status = 1;
    }
    if (std::string problem; trace && !trace->write(*options.trace, &problem)) {
        Complaint(__LINE__) << "--trace: " << problem;
        status = 1;
    }
    // Unregistered here explicitly, because std::_Exit below would skip the guard's destructor.
    ox::OXLogger::sharedLogger().unregisterTarget(errors);
    // std::_Exit does not flush C++ streams, so standard output is flushed first.
    std::cout << std::flush;
    if (!finished) {
        // Work still runs and would outlive the objects exit destroys: leave without destroying them.
        Complaint(__LINE__) << "work still running after the deliveries; exiting without cleanup";
        // Leaves with the status collected so far, without running destructors or static teardown.
        std::_Exit(status);
    }
    return status;
}

}  // namespace

// The "serve" subcommand is dispatched first and takes its own options: argc - 2 and argv + 2 drop
// the program name and the word "serve".
int main(int argc, char** argv) {
    // `serve`: the local push endpoint, with options of its own (ServeCommand.h).
    if (argc > 1 && std::string_view(argv[1]) == "serve") return wrfnotify::serveCommand(argc - 2, argv + 2);

    // When the arguments ask for output generated from program(), that output is produced and its
    // status is returned, before the ordinary options are parsed.
    if (auto generated = oxcli::generateIfAsked(program(), OX_VERSION, std::vector<std::string>(argv + 1, argv + argc)))
        return *generated;
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        // Usage mistakes are always written as plain text, whatever --log-format says, and exit
        // with 2.
        std::cerr << "wrenfall-notify: " << e.message << '\n' << kUsage << "Try 'wrenfall-notify --help'.\n";
        return 2;
    }
    if (options.help) {
        // Help is assembled from the same texts and option table the parser uses, followed by the
        // exit statuses.
        std::cout << kUsage << '\n' << kDescription << "\n\noptions:\n" << oxcli::optionHelp(kOptions) << '\n'
                  << kBundleNote << "\n\n" << kExitStatus;
        return 0;
    }
    if (options.version) {
        std::cout << "wrenfall-notify " << OX_VERSION << '\n';
        return 0;
    }
    return run(std::move(options));
}
