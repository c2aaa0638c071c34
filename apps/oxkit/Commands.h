#pragma once
// Subcommands of the oxkit program. Each takes the arguments after its own
// name and returns the process exit status.

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace oxkit {

// The common start of a subcommand: without arguments, the usage on `err` and
// status 2; with --help or -h first, the usage on `out` and status 0; else
// absent, and the subcommand goes on.
inline std::optional<int> helpOrUsage(const std::vector<std::string>& args, std::string_view usage, std::ostream& out,
                                      std::ostream& err) {
    if (args.empty()) {
        err << usage;
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << usage;
        return 0;
    }
    return std::nullopt;
}

// oxkit random (--seed N | --state TEXT) OP…
int runRandom(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// oxkit archive (print [--json] | check --classes A,B,...) FILE; "-" reads `in`.
int runArchive(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
// oxkit keychain (list|get|set|delete) …
int runKeychain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// oxkit plist (convert --to xml|binary IN [-o OUT] | print IN)
int runPlist(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// oxkit ui render STORYBOARD -o OUT.png [--bundle DIR] [--size WxH] [--scale S]
int runUi(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace oxkit
