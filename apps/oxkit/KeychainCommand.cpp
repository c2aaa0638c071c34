// oxkit keychain: lists, reads, writes and deletes items of the user's secure
// item store, so a user can inspect and repair it. The tool acts as the store's
// owner: every access group is open to it.

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "apps/oxkit/JsonReady.h"
#include "apps/oxkit/OptionTable.h"
#include "apps/oxkit/StreamIO.h"
#include "platform/json/JSONSerialization.h"
#include "platform/keychain/SecItem.h"

namespace oxkit {

namespace {

// Printed to `out` for --help and to `err` after every usage error, after the error's own line.
constexpr std::string_view kUsage =
    "usage: oxkit keychain list [--group G] [--service S] [--json]\n"
    "       oxkit keychain get KEY --service S --group G [-o FILE]\n"
    "       oxkit keychain set KEY --service S --group G (FILE|-)\n"
    "       oxkit keychain delete KEY --service S --group G\n"
    "  --key-hex HEX stands for KEY when the key holds bytes a shell cannot pass.\n"
    "  list --json writes one JSON array of {\"group\", \"service\", \"account\",\n"
    "  \"accessible\"}; a text that is not UTF-8 shows as {\"$data\": Base64}.\n"
    "  The store is OX_KEYCHAIN_DB, else $XDG_DATA_HOME/ox-keychain/items.db.\n";

// Also the code errSecParam maps to, so a bad parameter the store rejects exits like a bad command
// line.
constexpr int kUsageError = 2;

// Thrown by parse and caught only in runKeychain, which prints the message, then kUsage, and exits
// with kUsageError.
struct Usage {
    std::string message;
};

// Exit codes for the store's statuses.
int exitCodeFor(ox::OSStatus status) {
    // Each status a script may want to tell apart gets its own code: a missing item exits 3 and a
    // duplicate 4. A status not listed here, errSecIO included, exits 1.
    switch (status) {
        case ox::errSecSuccess: return 0;
        case ox::errSecItemNotFound: return 3;
        case ox::errSecDuplicateItem: return 4;
        case ox::errSecMissingEntitlement: return 5;
        case ox::errSecDecode: return 6;
        case ox::errSecInvalidKeychain: return 7;
        case ox::errSecParam: return kUsageError;
        default: return 1;
    }
}

// Prefers the store's own text for the status, e.g. "oxkit keychain: cannot read k: <message>
// (status <n>)", and returns that status's exit code.
int fail(std::ostream& err, ox::OSStatus status, std::string_view what) {
    err << "oxkit keychain: " << what << ": "
        << ox::SecCopyErrorMessageString(status).value_or("Unknown status.") << " (status " << status << ")\n";
    return exitCodeFor(status);
}

// Control bytes and backslashes escaped, so that one item is one line.
std::string printable(std::string_view s) {
    // Bytes of 0x80 and above pass through unchanged. A tab becomes "\x09", so it cannot split a
    // tab-separated list row, and "a\b" becomes "a\\b".
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Accepts either letter case. "4b" gives one byte 0x4b, an odd length or any non-hex digit gives
// absent, and an empty text gives an empty key, not an absent one.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (char c : hex.substr(i, 2)) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// `key` comes from --key-hex or the first operand. `input` is set only for `set`, and `output`
// only by -o on `get`.
struct Options {
    std::string action;
    std::optional<std::string> key, group, service, output, input;
    bool json = false;
};

Options parse(const std::vector<std::string>& args) {
    if (args.empty()) throw Usage{"missing action"};
    using namespace oxkit::options;
    Options o;
    o.action = args[0];
    // Every action takes the three filters, but only `list` offers --json to the parser and only
    // `get` offers -o.
    std::vector<const oxcli::Option*> accepted{&kGroup, &kService, &kItemKey};
    if (o.action == "list") accepted.push_back(&kJson);
    if (o.action == "get") accepted.push_back(&kSecretOutput);
    oxcli::Parsed parsed;
    try {
        parsed = oxcli::parse(accepted, std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const oxcli::UsageError& e) {
        throw Usage{e.message};
    }
    // A repeated option overwrites the earlier value, so the last one given wins.
    for (const auto& [option, value] : parsed.options) {
        if (option == &kGroup) {
            o.group = *value;
        } else if (option == &kService) {
            o.service = *value;
        } else if (option == &kSecretOutput) {
            o.output = *value;
        } else if (option == &kJson) {
            o.json = true;
        } else if (option == &kItemKey) {
            // A --key-hex key takes the place of the KEY operand. `get --key-hex 41 name`
            // therefore fails with "unexpected argument name".
            o.key = fromHex(*value);
            if (!o.key) throw Usage{"--key-hex needs hexadecimal digits in pairs"};
        }
    }
    const std::vector<std::string>& positional = parsed.operands;
    const bool takesKey = o.action == "get" || o.action == "set" || o.action == "delete";
    // `list` takes no operand, so any operand it gets ends in "unexpected argument".
    if (!takesKey && o.action != "list") throw Usage{"unknown action " + o.action};
    std::size_t next = 0;
    if (takesKey && !o.key) {
        if (positional.empty()) throw Usage{"missing KEY"};
        o.key = positional[next++];
    }
    if (o.action == "set") {
        if (next >= positional.size()) throw Usage{"missing FILE (or - for standard input)"};
        o.input = positional[next++];
    }
    if (next < positional.size()) throw Usage{"unexpected argument " + positional[next]};
    // Only list may leave group and service out and match across all of them. The other actions
    // need both to name exactly one item.
    if (takesKey && (!o.group || !o.service)) throw Usage{"--service and --group are required"};
    return o;
}

// Adds only the attributes that were given, so `list` with no filters matches every
// generic-password item.
ox::Dictionary query(const Options& o) {
    ox::Dictionary q{{std::string(ox::kSecClass), ox::Value(ox::kSecClassGenericPassword)}};
    if (o.group) q.emplace(std::string(ox::kSecAttrAccessGroup), ox::Value(*o.group));
    if (o.service) q.emplace(std::string(ox::kSecAttrService), ox::Value(*o.service));
    if (o.key) q.emplace(std::string(ox::kSecAttrAccount), ox::Value(*o.key));
    return q;
}

// Asks for every match's attributes, never its data, so listing reveals no secret.
int list(ox::SecureItemStore& store, const Options& o, std::ostream& out, std::ostream& err) {
    ox::Dictionary q = query(o);
    q.emplace(std::string(ox::kSecMatchLimit), ox::Value(ox::kSecMatchLimitAll));
    q.emplace(std::string(ox::kSecReturnAttributes), ox::Value(true));
    ox::Value result;
    const ox::OSStatus status = store.copyMatching(q, &result);
    // Finding nothing counts as success: the list is empty, and --json prints "[]".
    if (status != ox::errSecSuccess && status != ox::errSecItemNotFound) return fail(err, status, "cannot list items");
    const ox::Array none;
    // On success the store's result holds an array of attribute dictionaries.
    const ox::Array& items = status == ox::errSecSuccess ? *result.array() : none;
    if (o.json) {
        ox::Array rows;
        for (const ox::Value& item : items) {
            ox::Dictionary row;
            const std::pair<const char*, std::string_view> fields[] = {{"group", ox::kSecAttrAccessGroup},
                                                                       {"service", ox::kSecAttrService},
                                                                       {"account", ox::kSecAttrAccount},
                                                                       {"accessible", ox::kSecAttrAccessible}};
            for (const auto& [name, key] : fields) {
                const ox::Value* v = item.find(key);
                if (!v || !v->string()) continue;
                // Keys are any bytes; JSON text must be UTF-8.
                const bool text = ox::JSONSerialization::isValidJSONObject(ox::Array{*v});
                // A row leaves out any field the item lacks or holds as a non-string.
                row.emplace(name, text ? *v : jsonReady(ox::Value(ox::Bytes(v->string()->begin(), v->string()->end()))));
            }
            rows.push_back(std::move(row));
        }
        out << ox::JSONSerialization::dataWithJSONObject(ox::Value(std::move(rows))).value_or("[]") << '\n';
        // The JSON path fails with 1 on a stream error. The text path below always returns 0.
        return out ? 0 : 1;
    }
    // One tab-separated line per item in the order group, service, account, accessible, with an
    // empty column for any attribute that is missing.
    for (const ox::Value& item : items) {
        const auto text = [&](std::string_view key) {
            const ox::Value* v = item.find(key);
            return v && v->string() ? printable(*v->string()) : std::string();
        };
        out << text(ox::kSecAttrAccessGroup) << '\t' << text(ox::kSecAttrService) << '\t' << text(ox::kSecAttrAccount)
            << '\t' << text(ox::kSecAttrAccessible) << '\n';
    }
    return 0;
}

int get(ox::SecureItemStore& store, const Options& o, std::ostream& out, std::ostream& err) {
    ox::Dictionary q = query(o);
    // Asks for the item's data itself, so a success result holds its bytes.
    q.emplace(std::string(ox::kSecReturnData), ox::Value(true));
    ox::Value result;
    const ox::OSStatus status = store.copyMatching(q, &result);
    if (status != ox::errSecSuccess) return fail(err, status, "cannot read " + printable(*o.key));
    const ox::Bytes& data = *result.bytes();
    if (o.output) {
        // A secret never shows in a half-written file or one others may read, whatever the umask.
        auto file = Output::open(o.output, true, true, err, 0600);
        // The write and the commit must both succeed. Otherwise the exit is 1 after Output has
        // printed its own message.
        return file && file->write(data, err) && file->commit(err) ? 0 : 1;
    }
    // The secret is written byte for byte with no newline added, so a pipe gets exactly what was
    // stored.
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.flush();
    // A failed standard-output write is reported as errSecIO and exits 1.
    return out ? 0 : fail(err, ox::errSecIO, "cannot write standard output");
}

int set(ox::SecureItemStore& store, const Options& o, std::ostream& err) {
    ox::Bytes data;
    // "-" takes all of standard input, with no size limit, as the item's data.
    if (*o.input == "-") {
        data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(*o.input, std::ios::binary);
        // A file that cannot be opened is reported as errSecIO and exits 1, and the store is left
        // untouched.
        if (!in) return fail(err, ox::errSecIO, "cannot read " + *o.input);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ox::Dictionary item = query(o);
    item.emplace(std::string(ox::kSecValueData), ox::Value(std::move(data)));
    // Each item written this way becomes readable after the first unlock. upsert creates the item
    // or replaces one with the same key, service and group.
    item.emplace(std::string(ox::kSecAttrAccessible), ox::Value(ox::kSecAttrAccessibleAfterFirstUnlock));
    const ox::OSStatus status = store.upsert(item);
    return status == ox::errSecSuccess ? 0 : fail(err, status, "cannot write " + printable(*o.key));
}

}  // namespace

// --help is checked before parsing. An empty argument list reaches parse, which reports "missing
// action" and exits 2.
int runKeychain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    Options o;
    try {
        o = parse(args);
    } catch (const Usage& u) {
        err << "oxkit keychain: " << u.message << '\n' << kUsage;
        return kUsageError;
    }
    // The store is opened only after parsing succeeds, so a usage error never touches it.
    ox::SecureItemStore store(ox::SecureItemStore::defaultDatabasePath(), std::nullopt);
    if (o.action == "list") return list(store, o, out, err);
    if (o.action == "get") return get(store, o, out, err);
    if (o.action == "set") return set(store, o, err);
    // parse rejects any other action, so the only one left here is `delete`.
    const ox::OSStatus status = store.remove(query(o));
    return status == ox::errSecSuccess ? 0 : fail(err, status, "cannot delete " + printable(*o.key));
}

}  // namespace oxkit
