/*
 * Turns one table of Option, Command and Program descriptions into an argument parser, --help
 * text, a roff manual page and bash, zsh and fish completion scripts. parse walks the arguments
 * once, matching each against the accepted Option pointers by long or short name and recording
 * items in the order given; checkChoices is a separate, later pass over that result. The
 * generators each walk the Program tree, recursing into subcommands, and build their text in a
 * string or ostringstream; helpers such as roff, zshText and fishQuoted escape table text for
 * their target. generateIfAsked picks one generator from a single --generate=WHAT argument and
 * writes its text to standard output.
 */
#include "apps/cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace oxcli {

// Prefers the long spelling; the short form is used only when longName is empty, as in the
// messages checkChoices throws.
std::string Option::spelled() const {
    return longName.empty() ? std::string{'-', shortName} : "--" + std::string(longName);
}

namespace {

// Joins the choices in English list form. For {a, b, c}, i=1 adds ", " and i=2 (the last) adds "
// or ", giving "a, b or c". One choice gives just itself, and none gives an empty string.
std::string joinedChoices(const Option& o) {
    std::string text;
    for (std::size_t i = 0; i < o.choices.size(); ++i) {
        if (i) text += i + 1 == o.choices.size() ? " or " : ", ";
        text += o.choices[i];
    }
    return text;
}

}  // namespace

// Runs after parse and looks only at items whose option is a Choice and that carry a value. The
// first value not among the choices throws, e.g. --format is json or text, not "xml". The
// comparison is exact, so case matters.
void checkChoices(const Parsed& parsed) {
    for (const auto& [o, value] : parsed.options) {
        if (o->kind != ValueKind::Choice || !value) continue;
        if (std::find(o->choices.begin(), o->choices.end(), *value) == o->choices.end())
            throw UsageError{o->spelled() + " is " + joinedChoices(*o) + ", not \"" + *value + "\""};
    }
}

// Options are looked up only among `accepted`. An unknown name throws UsageError at once, so
// nothing partial is returned. Items keep the command-line order, and an option given twice
// appears twice, leaving it to the caller whether the last one wins.
Parsed parse(const std::vector<const Option*>& accepted, const std::vector<std::string>& args) {
    Parsed parsed;
    // Linear scan; if `accepted` lists a name twice, the first entry wins. The empty-longName
    // guard keeps an empty name, as in "--=x", from matching a short-only option, so that case
    // throws "unknown option --".
    const auto byLong = [&](std::string_view name) -> const Option* {
        for (const Option* o : accepted)
            if (!o->longName.empty() && o->longName == name) return o;
        return nullptr;
    };
    const auto byShort = [&](char c) -> const Option* {
        for (const Option* o : accepted)
            if (o->shortName == c) return o;
        return nullptr;
    };
    // Set by "--" and never cleared: every later argument, even another "--" or "-x", becomes an
    // operand.
    bool onlyOperands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Operands are anything after "--", a lone "-", the empty string, a one-character word and
        // any word not starting with '-'. Options and operands may interleave, so "a -q b" gives
        // operands a and b plus the flag q.
        if (onlyOperands || a == "-" || a.size() < 2 || a[0] != '-') {
            parsed.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyOperands = true;
            continue;
        }
        // Long form. For "--out=x", eq is 5 and the name is substr(2, 3) = "out"; without '=' the
        // name runs to the end of the word.
        if (a[1] == '-') {
            const auto eq = a.find('=');
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const Option* o = byLong(name);
            if (!o) throw UsageError{"unknown option --" + name};
            std::optional<std::string> value;
            // An inline value is accepted even when empty ("--out=" gives ""), but a flag written
            // with "=..." is refused.
            if (eq != std::string::npos) {
                if (!o->takesValue()) throw UsageError{"--" + name + " takes no value"};
                value = a.substr(eq + 1);
            } else if (o->takesValue()) {
                if (i + 1 >= args.size()) throw UsageError{"--" + name + " needs a value"};
                value = args[++i];
            }
            parsed.options.push_back({o, std::move(value)});
            continue;
        }
        // One or more short options; the first that takes a value takes the rest of the word or the next.
        for (std::size_t k = 1; k < a.size(); ++k) {
            const Option* o = byShort(a[k]);
            if (!o) throw UsageError{"unknown option -" + std::string(1, a[k])};
            std::optional<std::string> value;
            if (o->takesValue()) {
                // In "-qoFILE", with k at 'o' (index 2), the rest of the word, substr(3), is
                // "FILE". In "-qo FILE", k + 1 equals the size, so the next argument is taken
                // instead.
                if (k + 1 < a.size()) {
                    value = a.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    throw UsageError{"-" + std::string(1, a[k]) + " needs a value"};
                }
                parsed.options.push_back({o, std::move(value)});
                // The rest of the word was consumed as the value, so scanning of this argument
                // stops. Flags before it were already recorded without values.
                break;
            }
            parsed.options.push_back({o, std::nullopt});
        }
    }
    return parsed;
}

namespace {

// Builds the help-column label, such as "-o, --output FILE". A value-taking option with no
// valueName shows the placeholder VALUE.
std::string optionLabel(const Option& o) {
    std::string label;
    if (o.shortName) label += std::string{'-', o.shortName};
    if (o.shortName && !o.longName.empty()) label += ", ";
    if (!o.longName.empty()) label += "--" + std::string(o.longName);
    if (o.takesValue()) label += " " + std::string(o.valueName.empty() ? "VALUE" : o.valueName);
    return label;
}

// Words of `text` in lines of at most `width` characters.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words{std::string(text)};
    std::string word, line;
    while (words >> word) {
        // A word moves to a new line only when the current line is non-empty, so one word longer
        // than width stays on its own overlong line rather than being split. Reading with >>
        // collapses runs of whitespace, newlines included, into single spaces.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty or all-blank text gives no lines, and optionHelp handles that case separately.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// Each option becomes a label indented by two spaces, with its help text starting at column 24 and
// wrapped to 80 - 24 = 56 characters.
std::string optionHelp(const std::vector<const Option*>& options) {
    constexpr std::size_t kColumn = 24;
    std::string text;
    for (const Option* o : options) {
        std::string label = "  " + optionLabel(*o);
        const auto lines = wrapped(o->help, 80 - kColumn);
        // A label of 23 or more characters (indent included) leaves fewer than two spaces before
        // column 24, so it gets a line of its own and the help starts on the next line. For
        // example, "  -o, --output FILE" is 19 characters, 19 + 2 = 21 is not above 24, so it
        // shares the first help line.
        if (label.size() + 2 > kColumn) {
            text += label + "\n";
            label.clear();
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string head = i == 0 ? label : "";
            // Pads to column 24. kColumn - head.size() cannot underflow, because an over-long
            // label was cleared above, leaving head at most 22 characters.
            text += head + std::string(kColumn - head.size(), ' ') + lines[i] + "\n";
        }
        // With no help text, the label still gets a line of its own.
        if (lines.empty()) text += label + "\n";
    }
    return text;
}

// ---- the manual page ----

namespace {

// Roff text: backslashes and hyphens escaped, a leading dot or quote defused,
// and nothing outside ASCII (such a character is written as groff's \[uXXXX]).
std::string roff(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A backslash becomes \e, roff's printable backslash. A '-' becomes \-, so option names
        // print with the ASCII minus.
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (c >= 0x80) {
            // Decode one UTF-8 sequence.
            unsigned code = 0;
            // The lead byte gives the sequence length: 0xF0 and up has 3 more bytes, 0xE0 and up
            // has 2, other high bytes have 1. The mask 0x3F >> more keeps the lead byte's payload
            // bits: 0x1F, 0x0F or 0x07. For example, é is C3 A9: code = 0xC3 & 0x1F = 3, then (3
            // << 6) | 0x29 = 0xE9, written as \[u00E9].
            int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            code = c & (0x3F >> more);
            while (more-- > 0 && i + 1 < text.size()) code = (code << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\[u%04X]", code);
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
        // A dot or apostrophe at the start of a line would be read as a roff request, so \& (a
        // zero-width character) is placed before it. The test looks at the raw input, so it also
        // covers lines inside preformatted blocks.
        if (c == '\n' && i + 1 < text.size() && (text[i + 1] == '.' || text[i + 1] == '\'')) out += "\\&";
    }
    // The same guard applies at the very start of the text, since the output often begins a line,
    // as after .PP or a .TP tag.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Uppercases the .TH title byte by byte. The unsigned char cast keeps std::toupper defined for
// high bytes.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splits on each blank line ("\n\n") and emits one .PP per block. Setting start = end + 2 skips
// the separator. On the last block, end is the size, so start passes the end and the loop stops.
// An empty text emits nothing.
void paragraphs(std::ostringstream& page, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view block = text.substr(start, end - start);
        // A block whose first character is a space is kept as laid out, between .nf and .fi, so
        // indented examples keep their line breaks.
        if (!block.empty() && block[0] == ' ') {
            page << ".PP\n.nf\n" << roff(block) << "\n.fi\n";  // preformatted (indented) text
        } else {
            page << ".PP\n" << roff(block) << '\n';
        }
        start = end + 2;
    }
}

// Writes one .TP item per option: the bold label is the tag line and the help is the indented
// body. A Choice option also gets its choices appended, as "(a, b or c)".
void optionItems(std::ostringstream& page, const std::vector<const Option*>& options) {
    for (const Option* o : options) {
        page << ".TP\n";
        std::string label;
        if (o->shortName) label += "\\fB\\-" + std::string(1, o->shortName) + "\\fR";
        if (o->shortName && !o->longName.empty()) label += ", ";
        if (!o->longName.empty()) label += "\\fB\\-\\-" + roff(o->longName) + "\\fR";
        if (o->takesValue()) label += " \\fI" + roff(o->valueName.empty() ? "VALUE" : o->valueName) + "\\fR";
        page << label << '\n' << roff(o->help);
        if (o->kind == ValueKind::Choice) page << " (" << roff(joinedChoices(*o)) << ")";
        page << '\n';
    }
}

// Recurses into subcommands with the same shared list, so a subcommand's item follows its parent's
// at the same indent. Options found in `shared` are left out here, because they are described once
// under OPTIONS.
void commandItems(std::ostringstream& page, std::string_view program, const std::vector<Command>& commands,
                  const std::vector<const Option*>& shared) {
    for (const Command& c : commands) {
        page << ".TP\n";
        std::istringstream lines{std::string(c.synopsis)};
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            // The first line is the item's tag; the others, a continuation (indented) or another form, lead its text.
            if (!first && !line.empty() && line[0] == ' ') {
                // Leading spaces are stripped, and .br forces the line break that filling would
                // otherwise lose.
                page << roff(line.substr(line.find_first_not_of(' '))) << "\n.br\n";
            } else {
                // The first line ends with a plain newline because it is the .TP tag. Each later
                // unindented line, another usage form, is printed with the program name and
                // followed by .br, so it stays on its own line in the body.
                page << "\\fB" << roff(program) << "\\fR " << roff(line) << (first ? "\n" : "\n.br\n");
            }
            first = false;
        }
        page << roff(c.summary) << '\n';
        // Only the command's options that are absent from `shared` are listed under it, nested
        // between .RS and .RE. Membership is decided by pointer identity.
        std::vector<const Option*> own;
        for (const Option* o : c.options)
            if (std::find(shared.begin(), shared.end(), o) == shared.end()) own.push_back(o);
        if (!own.empty()) {
            page << ".RS\n";
            optionItems(page, own);
            page << ".RE\n";
        }
        if (!c.subcommands.empty()) commandItems(page, program, c.subcommands, shared);
    }
}

}  // namespace

// Emits sections in a fixed order: the .TH header, NAME, SYNOPSIS, DESCRIPTION, COMMANDS (only
// when there are commands), OPTIONS with the shared options after, then Program::sections in the
// order given. The .TH date field is left empty.
std::string manPage(const Program& p, std::string_view version) {
    std::ostringstream page;
    page << ".TH " << upper(p.name) << " 1 \"\" \"" << roff(p.name) << ' ' << roff(version) << "\" \"User Commands\"\n";
    page << ".SH NAME\n" << roff(p.name) << " \\- " << roff(p.summary) << '\n';
    page << ".SH SYNOPSIS\n";
    // A .br between synopsis lines keeps each usage form on its own line; none is written before
    // the first.
    for (std::size_t i = 0; i < p.synopsis.size(); ++i) page << (i ? ".br\n" : "") << "\\fB" << roff(p.name) << "\\fR " << roff(p.synopsis[i]) << '\n';
    page << ".SH DESCRIPTION\n";
    paragraphs(page, p.description);
    if (!p.commands.empty()) {
        page << ".SH COMMANDS\n";
        commandItems(page, p.name, p.commands, p.sharedOptions);
    }
    page << ".SH OPTIONS\n";
    optionItems(page, p.options);
    if (!p.sharedOptions.empty()) {
        page << ".PP\nOptions the commands above share:\n";
        optionItems(page, p.sharedOptions);
    }
    for (const Section& s : p.sections) {
        page << ".SH " << roff(s.title) << '\n';
        for (const auto& [tag, text] : s.items) {
            // An item with no tag is prose, split into paragraphs like the description.
            if (tag.empty()) {
                paragraphs(page, text);
                continue;
            }
            // Under a section titled exactly EXAMPLES, the tag is set in constant width (\f(CW),
            // as a command to type; other sections use bold.
            page << ".TP\n" << (s.title == "EXAMPLES" ? "\\f(CW" + roff(tag) + "\\fR" : "\\fB" + roff(tag) + "\\fR") << '\n'
                 << roff(text) << '\n';
        }
    }
    return page.str();
}

// ---- completions ----

namespace {

// Builds space-separated option spellings for compgen -W, short before long for each option, e.g.
// "-o --output -q".
std::string words(const std::vector<const Option*>& options) {
    std::string text;
    for (const Option* o : options) {
        if (o->shortName) text += (text.empty() ? "-" : " -") + std::string(1, o->shortName);
        if (!o->longName.empty()) text += (text.empty() ? "--" : " --") + std::string(o->longName);
    }
    return text;
}

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& w : list) text += (text.empty() ? "" : " ") + w;
    return text;
}

// Emits one case branch per value-taking option. When the previous word is that option, the
// current word is completed as its value and the function returns. Kinds without a shell generator
// (Text, Number, Url) get ':', so only the return happens.
std::string bashValueCase(const std::vector<const Option*>& options, const std::string& indent) {
    std::string text;
    for (const Option* o : options) {
        if (!o->takesValue()) continue;
        std::string pattern;
        if (o->shortName) pattern += "-" + std::string(1, o->shortName);
        // With both names the pattern is "-o | --output"; a single name stands alone.
        if (!o->longName.empty()) pattern += (pattern.empty() ? "--" : " | --") + std::string(o->longName);
        std::string action;
        switch (o->kind) {
            case ValueKind::File: action = "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")"; break;
            case ValueKind::Directory: action = "mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")"; break;
            case ValueKind::Variable: action = "mapfile -t COMPREPLY < <(compgen -v -- \"$cur\")"; break;
            case ValueKind::Choice: {
                std::vector<std::string> choices(o->choices.begin(), o->choices.end());
                action = "mapfile -t COMPREPLY < <(compgen -W \"" + joined(choices) + "\" -- \"$cur\")";
                break;
            }
            default: action = ":"; break;
        }
        text += indent + pattern + ") " + action + "; return ;;\n";
    }
    return text;
}

// Every command the completions dispatch on, keyed "name" or "name sub".
void flatten(const std::vector<Command>& commands, const std::string& prefix,
             std::vector<std::pair<std::string, const Command*>>& out) {
    for (const Command& c : commands) {
        // Depth-first, with each parent before its subcommands, so "name" precedes "name sub" in
        // `out`.
        const std::string key = prefix.empty() ? std::string(c.name) : prefix + " " + std::string(c.name);
        out.emplace_back(key, &c);
        flatten(c.subcommands, key, out);
    }
}

std::vector<std::string> names(const std::vector<Command>& commands) {
    std::vector<std::string> list;
    for (const Command& c : commands) list.emplace_back(c.name);
    return list;
}

// Builds the shell function name: the program name with a leading underscore and dashes turned
// into underscores, e.g. my-tool gives _my_tool.
std::string functionName(std::string_view program) {
    std::string name = "_" + std::string(program);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace

// The script first completes values after a value-taking program option. With commands, it offers
// command names at word 1, builds a key from word 1 (plus word 2 for a command with subcommands)
// and completes that command's options, subcommands or fixed operand words. Without commands, it
// completes options or files.
std::string bashCompletion(const Program& p) {
    const std::string fn = functionName(p.name);
    std::ostringstream s;
    s << "# bash completion for " << p.name << " (generated from the program's option table)\n";
    s << fn << "() {\n";
    s << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n";
    s << "  local options=\"" << words(p.options) << "\" words=\"\"\n";
    // Values of program options are completed at any position, before the command dispatch.
    s << "  case $prev in\n" << bashValueCase(p.options, "    ") << "  esac\n";
    if (!p.commands.empty()) {
        s << "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n";
        s << "    mapfile -t COMPREPLY < <(compgen -W \"" << joined(names(p.commands)) << " $options\" -- \"$cur\")\n";
        s << "    return\n  fi\n";
        std::vector<std::pair<std::string, const Command*>> all;
        flatten(p.commands, "", all);
        // depth is the word index of the first operand: 2 after a plain command, 3 after a command
        // and subcommand. It is used to offer operandWords only at that position.
        s << "  local key=${COMP_WORDS[1]} depth=2\n";
        s << "  case $key in\n";
        // Only commands with subcommands extend the key with the next word, and only once the
        // cursor is past it, so while word 2 is being typed the key is still the bare command.
        for (const Command& c : p.commands)
            if (!c.subcommands.empty())
                s << "    " << c.name << ") [ \"$COMP_CWORD\" -gt 2 ] && key+=\" ${COMP_WORDS[2]}\"; depth=3 ;;\n";
        s << "  esac\n";
        // options restarts empty, so past the command word only the chosen command's own options
        // are offered, not the program's.
        s << "  options=\"\"\n  case $key in\n";
        for (const auto& [key, c] : all) {
            s << "    \"" << key << "\")\n";
            s << "      case $prev in\n" << bashValueCase(c->options, "        ") << "      esac\n";
            s << "      options+=\" " << words(c->options) << "\"\n";
            if (!c->subcommands.empty()) {
                // At word 2 of a command with subcommands, the subcommand names are offered
                // together with that command's options.
                s << "      if [ \"$COMP_CWORD\" -eq 2 ]; then mapfile -t COMPREPLY < <(compgen -W \""
                  << joined(names(c->subcommands)) << " $options\" -- \"$cur\"); return; fi\n";
            }
            if (!c->operandWords.empty()) s << "      words=\"" << joined(c->operandWords) << "\"\n";
            s << "      ;;\n";
        }
        s << "  esac\n";
        // A word starting with a dash completes to options; otherwise fixed operand words are
        // offered at the first operand position; otherwise file names.
        s << "  if [[ $cur == -* ]]; then\n";
        s << "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n    return\n  fi\n";
        s << "  if [ -n \"$words\" ] && [ \"$COMP_CWORD\" -eq \"$depth\" ]; then\n";
        s << "    mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n    return\n  fi\n";
        s << "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
    } else {
        s << "  if [[ $cur == -* ]]; then\n";
        s << "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n    return\n  fi\n";
        if (!p.operandPattern.empty()) {
            // -X '!PATTERN' removes file names that do not match the glob. Directories are then
            // appended (-O starts at the current count) so the user can descend into them.
            s << "  mapfile -t COMPREPLY < <(compgen -f -X '!" << p.operandPattern << "' -- \"$cur\")\n";
            s << "  mapfile -t -O \"${#COMPREPLY[@]}\" COMPREPLY < <(compgen -d -- \"$cur\")\n";
        } else {
            s << "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
        }
    }
    // -o filenames makes bash treat the replies as paths when it quotes and displays them.
    s << "}\ncomplete -o filenames -F " << fn << ' ' << p.name << '\n';
    return s.str();
}

namespace {

// zsh's _arguments specs put descriptions in brackets and split on colons.
std::string zshText(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Brackets become parentheses and a colon becomes " -", so the description neither ends
        // the bracket early nor splits the spec. A quote becomes '\'' so it cannot close the
        // single-quoted spec.
        if (c == '[') out += '(';
        else if (c == ']') out += ')';
        else if (c == ':') out += " -";
        else if (c == '\'') out += "'\\''";
        else if (c == '\\') out += "\\\\";
        else out.push_back(c);
    }
    return out;
}

// Cuts the help at its first ';' or '(' and drops trailing spaces, e.g. "write FILE; default
// stdout" gives "write FILE". Text with neither is kept whole; a '.' does not end it.
std::string firstSentence(std::string_view text) {
    const auto end = text.find_first_of(";(");
    std::string s(text.substr(0, end));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Builds the action part of an _arguments spec. A Choice lists its words in parentheses; kinds
// without a generator give a single space, an empty action.
std::string zshAction(const Option& o) {
    switch (o.kind) {
        case ValueKind::File: return "_files";
        case ValueKind::Directory: return "_files -/";
        case ValueKind::Variable: return "_parameters";
        case ValueKind::Choice: {
            std::string list;
            for (std::string_view c : o.choices) list += (list.empty() ? "" : " ") + std::string(c);
            return "(" + list + ")";
        }
        default: return " ";
    }
}

// With both names, the exclusion list '(-o --output)' keeps the two spellings from being offered
// together, and brace expansion {-o,--output=} writes one spec per spelling. The "=" after a long
// name lets zsh take "--name=value" as well as "--name value"; a short name never gets it.
std::string zshSpecs(const std::vector<const Option*>& options, const std::string& indent) {
    std::string text;
    for (const Option* o : options) {
        const std::string help = zshText(firstSentence(o->help));
        const std::string value = o->takesValue() ? ":" + zshText(o->valueName) + ":" + zshAction(*o) : "";
        if (o->shortName && !o->longName.empty()) {
            text += indent + "'(-" + std::string(1, o->shortName) + " --" + std::string(o->longName) + ")'{-" +
                    std::string(1, o->shortName) + ",--" + std::string(o->longName) + (o->takesValue() ? "=" : "") +
                    "}'[" + help + "]" + value + "' \\\n";
        } else {
            text += indent + "'" + o->spelled() + (o->takesValue() && !o->longName.empty() ? "=" : "") + "[" + help +
                    "]" + value + "' \\\n";
        }
    }
    return text;
}

}  // namespace

// Without commands, one _arguments call covers the options and every operand, using files that
// match operandPattern when it is set. With commands, it lists the command names at word 2, builds
// a key from words 2 and 3 as the bash script does, and runs that command's _arguments.
std::string zshCompletion(const Program& p) {
    const std::string fn = functionName(p.name);
    std::ostringstream s;
    s << "#compdef " << p.name << "\n# zsh completion for " << p.name << " (generated from the program's option table)\n";
    s << fn << "() {\n";
    if (p.commands.empty()) {
        s << "  _arguments -s -S \\\n" << zshSpecs(p.options, "    ");
        s << "    '*:file:" << (p.operandPattern.empty() ? "_files" : "_files -g \"" + std::string(p.operandPattern) + "\"")
          << "'\n}\n";
        s << fn << " \"$@\"\n";
        return s.str();
    }
    s << "  local -a commands\n  commands=(\n";
    for (const Command& c : p.commands) s << "    '" << c.name << ':' << zshText(c.summary) << "'\n";
    s << "  )\n";
    // At the command position, both the command names and the program's options are offered.
    s << "  if (( CURRENT == 2 )); then\n    _describe command commands\n    _arguments -s \\\n"
      << zshSpecs(p.options, "      ") << "      && return\n    return\n  fi\n";
    s << "  local key=$words[2]\n";
    s << "  case $key in\n";
    for (const Command& c : p.commands)
        if (!c.subcommands.empty()) s << "    " << c.name << ") (( CURRENT > 3 )) && key+=\" $words[3]\" ;;\n";
    s << "  esac\n  case $key in\n";
    std::vector<std::pair<std::string, const Command*>> all;
    flatten(p.commands, "", all);
    for (const auto& [key, c] : all) {
        s << "    '" << key << "')\n";
        if (!c->subcommands.empty()) {
            s << "      (( CURRENT == 3 )) && { compadd -- " << joined(names(c->subcommands)) << "; return; }\n";
        }
        // Shifting off 1 word (or 2 for "name sub") and lowering CURRENT makes _arguments see the
        // command as word 1, as if it were the program, so the '1:...' spec means the first
        // operand.
        const int shift = key.find(' ') == std::string::npos ? 1 : 2;
        s << "      shift " << shift << " words; (( CURRENT -= " << shift << " ))\n";
        s << "      _arguments -s -S \\\n" << zshSpecs(c->options, "        ");
        if (!c->operandWords.empty()) s << "        '1:word:(" << joined(c->operandWords) << ")' \\\n";
        s << "        '*:file:_files' ;;\n";
    }
    s << "  esac\n}\n" << fn << " \"$@\"\n";
    return s.str();
}

namespace {

// Single-quotes text for fish, where inside quotes only a quote or a backslash needs a backslash.
std::string fishQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out.push_back(c);
    }
    return out + "'";
}

// -r requires a value, -x requires one and disables file completion, and -F forces files. None
// adds nothing, and the other kinds (Text, Number, Url) take a value with no suggestions.
std::string fishOption(const Option& o) {
    std::string line;
    if (o.shortName) line += " -s " + std::string(1, o.shortName);
    if (!o.longName.empty()) line += " -l " + std::string(o.longName);
    switch (o.kind) {
        case ValueKind::None: break;
        case ValueKind::File: line += " -r -F"; break;
        case ValueKind::Directory: line += " -x -a '(__fish_complete_directories)'"; break;
        case ValueKind::Variable: line += " -x -a '(set --names)'"; break;
        case ValueKind::Choice: {
            std::vector<std::string> choices(o.choices.begin(), o.choices.end());
            line += " -x -a " + fishQuoted(joined(choices));
            break;
        }
        default: line += " -x"; break;
    }
    return line + " -d " + fishQuoted(firstSentence(o.help));
}

}  // namespace

// Each line is one `complete` call. With commands, -n conditions scope them: program options and
// command names apply before any command is seen, a command's options after it, and a subcommand's
// options after that subcommand.
std::string fishCompletion(const Program& p) {
    std::ostringstream s;
    s << "# fish completion for " << p.name << " (generated from the program's option table)\n";
    const std::string c = "complete -c " + std::string(p.name);
    if (p.commands.empty()) {
        for (const Option* o : p.options) s << c << fishOption(*o) << '\n';
        return s.str();
    }
    const std::string commands = joined(names(p.commands));
    const std::string first = "not __fish_seen_subcommand_from " + commands;
    // -f turns off file completion by default; File options and commands whose operands are File
    // bring it back with -F.
    s << c << " -f\n";
    for (const Option* o : p.options) s << c << " -n " << fishQuoted(first) << fishOption(*o) << '\n';
    for (const Command& cmd : p.commands) {
        s << c << " -n " << fishQuoted(first) << " -a " << cmd.name << " -d " << fishQuoted(cmd.summary) << '\n';
        const std::string in = "__fish_seen_subcommand_from " + std::string(cmd.name);
        const std::string subs = joined(names(cmd.subcommands));
        // A command with actions takes its own options before the action only.
        const std::string own = cmd.subcommands.empty() ? in : in + "; and not __fish_seen_subcommand_from " + subs;
        for (const Option* o : cmd.options) s << c << " -n " << fishQuoted(own) << fishOption(*o) << '\n';
        if (!cmd.subcommands.empty()) {
            for (const Command& sub : cmd.subcommands) {
                // Subcommand names are offered after the command until one of them appears.
                s << c << " -n " << fishQuoted(in + "; and not __fish_seen_subcommand_from " + subs) << " -a " << sub.name
                  << " -d " << fishQuoted(sub.summary) << '\n';
                for (const Option* o : sub.options)
                    s << c << " -n " << fishQuoted(in + "; and __fish_seen_subcommand_from " + std::string(sub.name))
                      << fishOption(*o) << '\n';
            }
        }
        if (!cmd.operandWords.empty())
            s << c << " -n " << fishQuoted(in) << " -a " << fishQuoted(joined(cmd.operandWords)) << '\n';
        // Operands of other kinds get no -F, so the -f above leaves them without file suggestions.
        if (cmd.operands == ValueKind::File) s << c << " -n " << fishQuoted(in) << " -F\n";
    }
    return s.str();
}

// Acts only when the whole argument list is exactly one --generate=WHAT word; otherwise nullopt
// tells the caller to go on with normal parsing. 11 is the length of "--generate=".
std::optional<int> generateIfAsked(const Program& program, std::string_view version,
                                   const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].rfind("--generate=", 0) != 0) return std::nullopt;
    const std::string what = args[0].substr(11);
    if (what == "man") std::cout << manPage(program, version);
    else if (what == "bash") std::cout << bashCompletion(program);
    else if (what == "zsh") std::cout << zshCompletion(program);
    else if (what == "fish") std::cout << fishCompletion(program);
    else {
        std::cerr << program.name << ": --generate takes man, bash, zsh or fish\n";
        return 2;
    }
    std::cout << std::flush;
    // Flushing first lets a failed write to standard output show up as exit status 1.
    return std::cout ? 0 : 1;
}

}  // namespace oxcli
