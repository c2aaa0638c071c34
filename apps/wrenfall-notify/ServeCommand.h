#pragma once
// `wrenfall-notify serve`: the local push endpoint (PushEndpoint.h) with each
// accepted push run through the notification extension on the main thread, one
// after another on one extension instance, and printed as a wrenfall-notify run
// prints it. The run is a PushRunner, so what happens to a push between its
// arrival and the extension (the phone's delivery rules, say) can be put in
// front of the default one without touching the endpoint:
//
//   auto options = wrfnotify::parseServeOptions(args, &problem);
//   wrfnotify::PushRunner runner = wrfnotify::extensionRunner(*options, service);
//   return wrfnotify::serve(*options, runner);
//
// Usage failure texts (exit status 2): "--listen needs HOST:PORT, not \"X\"",
// "unknown option X", "serve takes no request files", "--allow-remote needs
// --tls", "--certificate needs --tls", "--key-id and --team-id need
// --auth-key", "--auth-key FILE: <why the key is unusable>", "--idle-timeout
// needs a number of seconds above 0 and at most 86400, not \"X\"" (the same
// for --expire-after). Exit status 1: the endpoint cannot start (PushEndpoint.h
// has the texts) or the bundle or preview folder is unusable.
//
// Threading: main thread only (the extension's host runs the main run loop).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/wrenfall-notify/PushEndpoint.h"

namespace ox {
class UNNotificationServiceExtension;
}

namespace wrfnotify {

struct ServeOptions {
    EndpointConfig endpoint;
    bool json = false;
    std::optional<std::filesystem::path> previewDir;
    std::optional<std::filesystem::path> bundle, container;
    std::optional<std::string> language;
    std::string appearance = "light";
    double expireAfter = 30;
    bool help = false;
};

extern const char* const kServeHelp;

// The arguments after "serve". Absent with *problem set on a usage mistake.
std::optional<ServeOptions> parseServeOptions(const std::vector<std::string>& args, std::string* problem);

// The default run: the payload through the host and the extension, described
// as text or JSON, a preview drawn into the preview folder when one is given.
PushRunner extensionRunner(const ServeOptions& options,
                           std::shared_ptr<ox::UNNotificationServiceExtension> service);

// Serves until SIGINT or SIGTERM; 0 then, 1 when the endpoint cannot start.
int serve(const ServeOptions& options, const PushRunner& runner);

// The whole command for main(): arguments after "serve"; exit status.
int serveCommand(int argc, char** argv);

}  // namespace wrfnotify
