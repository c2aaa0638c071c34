#pragma once
// Subcommands of the oxkit program. Each takes the arguments after its own
// name and returns the process exit status.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace oxkit {

// oxkit random (--seed N | --state TEXT) OP…
int runRandom(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// oxkit archive (print [--json] | check --classes A,B,...) FILE; "-" reads `in`.
int runArchive(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
// oxkit keychain (list|get|set|delete) …
int runKeychain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// oxkit plist (convert --to xml|binary IN [-o OUT] | print IN)
int runPlist(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// oxkit transform NAME (--forward|--reverse) VALUE | --list
int runTransform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace oxkit
