#pragma once
// One description of a program's commands and options, from which the program
// parses its arguments and writes its --help, its manual page and its bash, zsh
// and fish completions, so none of them can drift from what it accepts.
//
//   const oxcli::Option kOutput{"output", 'o', oxcli::ValueKind::File, "FILE", "write FILE"};
//   oxcli::Parsed parsed = oxcli::parse({&kOutput, &kForce}, args);   // throws oxcli::UsageError
//   for (const auto& item : parsed.options) if (item.option == &kOutput) path = *item.value;
//   std::cout << oxcli::manPage(program);                             // roff, ASCII only
//
// Parsing follows getopt_long: "-qf" bundles flags, "-oFILE" and "-o FILE" give
// a value, "--name=value" and "--name value" too, "--" ends the options, "-" is
// an operand, and options and operands may mix. Failure texts (UsageError):
// "unknown option X", "X needs a value", "--X takes no value"; checkChoices:
// "X is A, B or C, not \"V\"" (a value outside an option's choices).
//
// Threading: any thread; the functions share nothing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxcli {

// What an option's value (or an operand) is, for the completions.
enum class ValueKind { None, Text, File, Directory, Choice, Number, Variable, Url };

struct Option {
    std::string_view longName;  // without "--"; empty when there is only a short name
    char shortName = 0;         // 0: none
    ValueKind kind = ValueKind::None;
    std::string_view valueName;  // "FILE", shown in help and synopses
    std::string_view help;       // plain ASCII text; wrapped when shown
    std::vector<std::string_view> choices = {};  // the values a Choice takes

    bool takesValue() const { return kind != ValueKind::None; }
    std::string spelled() const;  // "--output" or "-o"
};

struct Command {
    std::string_view name;
    std::string_view synopsis;  // what follows "PROGRAM " in a usage line; lines joined by '\n'
    std::string_view summary;   // one line
    std::vector<const Option*> options = {};
    std::vector<Command> subcommands = {};          // keychain list, keychain get, ...
    std::vector<std::string> operandWords = {};     // fixed words the first operand takes
    ValueKind operands = ValueKind::File;           // what other operands are
};

struct Section {
    std::string_view title;  // "EXIT STATUS"
    std::vector<std::pair<std::string_view, std::string_view>> items;  // tag, text (tag may be empty)
};

struct Program {
    std::string_view name, summary;  // the manual's NAME line
    std::vector<std::string_view> synopsis;
    std::string_view description;  // paragraphs split by blank lines
    std::vector<Command> commands;  // none: the program takes options and operands only
    std::vector<const Option*> options;  // the program's own options (before any command)
    // Options several commands take (they list them too), described once under OPTIONS.
    std::vector<const Option*> sharedOptions = {};
    ValueKind operands = ValueKind::File;
    std::string_view operandPattern;  // a glob the completions offer for operands ("*.json"); empty: any file
    std::vector<Section> sections;  // EXIT STATUS, ENVIRONMENT, FILES, EXAMPLES, SEE ALSO, in that order
};

struct UsageError {
    std::string message;
};

struct Parsed {
    struct Item {
        const Option* option;
        std::optional<std::string> value;
    };
    std::vector<Item> options;  // in the order given
    std::vector<std::string> operands;
};

Parsed parse(const std::vector<const Option*>& accepted, const std::vector<std::string>& args);
// Refuses a value outside its option's choices (a caller with its own texts for that skips it).
void checkChoices(const Parsed& parsed);

// "  -o, --output FILE   write FILE ..." lines, wrapped at 80 columns.
std::string optionHelp(const std::vector<const Option*>& options);

std::string manPage(const Program& program, std::string_view version);
std::string bashCompletion(const Program& program);
std::string zshCompletion(const Program& program);
std::string fishCompletion(const Program& program);

// The hidden maintenance option "--generate=man|bash|zsh|fish": prints that
// text on standard output and answers the exit status; absent for other args.
std::optional<int> generateIfAsked(const Program& program, std::string_view version,
                                   const std::vector<std::string>& args);

}  // namespace oxcli
