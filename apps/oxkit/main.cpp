// oxkit: command-line access to the kit. The first argument names a subcommand;
// the rest go to it.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/oxkit/Commands.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(const std::vector<std::string>&, std::ostream&, std::ostream&);
};

constexpr Command kCommands[] = {
    {"random", oxkit::runRandom},
};

int usage() {
    std::cerr << "usage: oxkit COMMAND [ARGS...]\ncommands:";
    for (const Command& c : kCommands) std::cerr << ' ' << c.name;
    std::cerr << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view name = argv[1];
    for (const Command& c : kCommands) {
        if (c.name == name) return c.run(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    }
    return usage();
}
