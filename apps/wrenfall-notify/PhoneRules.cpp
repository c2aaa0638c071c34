/*
 * Judges a payload the way the push service and the phone would, without running anything. Each
 * check function looks at a shared Context and reports problems through an Emit callback; the
 * kRules table pairs each check with an identifier, a consequence and a source document. judge
 * runs every rule in table order and turns the first refusing or extension-blocking finding into
 * the verdict's reason. The public functions around it build the Context from text or from a
 * parsed dictionary, and render verdicts as finding lines, summary lines, warnings or JSON.
 */
#include "apps/wrenfall-notify/PhoneRules.h"

#include <algorithm>
#include <array>
#include <functional>

#include "platform/json/JSONSerialization.h"

namespace wrfnotify {

namespace {

// Document titles that rules cite as their source; the tests compare against these exact strings,
// so renaming one breaks them.
constexpr std::string_view kGenerating = "Generating a remote notification";
constexpr std::string_view kModifying = "Modifying content in newly delivered notifications";
constexpr std::string_view kSending = "Sending notification requests to APNs";

// What every check reads. The judgePayload overloads fill it. aps stays null when the key is
// missing or is not a dictionary, so checks past checkAps return early instead of repeating that
// finding.
struct Context {
    std::size_t size = 0;
    const ox::Dictionary* payload = nullptr;  // null when the text is no JSON object
    std::string notAnObject;                  // why, when it is not
    const ox::Dictionary* aps = nullptr;
};

using Emit = std::function<void(std::string field, std::string message)>;

// Payload keys end up in terminal lines: bytes outside printable ASCII are shown as \xHH.
std::string printable(std::string_view key) {
    // The backslash is escaped too, as \x5c, so a literal "\x" in a key can't be mistaken for an
    // escape.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : key) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

// Returns null for a null dictionary as well as for a missing key, so calls like member(c.aps,
// "sound") need no separate aps test.
const ox::Value* member(const ox::Dictionary* dictionary, std::string_view key) {
    if (!dictionary) return nullptr;
    auto it = dictionary->find(key);
    return it == dictionary->end() ? nullptr : &it->second;
}

std::string kindOf(const ox::Value& value) { return std::string(ox::Value::kindName(value.kind())); }

bool nonEmptyText(const ox::Value* value) { return value && value->string() && !value->string()->empty(); }

// The documented form is the number 1; true, "1" or 1.5 are not it.
bool isNumberOne(const ox::Value* value) {
    // The Bool kind is rejected explicitly, so true does not count as 1. Otherwise a payload with
    // "mutable-content": true would be judged as running the extension.
    if (!value || !value->isNumber() || value->kind() == ox::Value::Kind::Bool) return false;
    return value->doubleValue() == 1.0;
}

// A title or body the phone can show: alert text, or a dictionary with a title
// or body (or the keys that look one up in the app's strings).
bool isVisibleAlert(const ox::Dictionary* aps) {
    // A subtitle alone does not count, and neither do an empty string or a non-text title or body.
    // Only these four keys, holding non-empty text, make the alert visible.
    const ox::Value* alert = member(aps, "alert");
    if (!alert) return false;
    if (alert->string()) return !alert->string()->empty();
    const ox::Dictionary* fields = alert->dictionary();
    return fields && (nonEmptyText(member(fields, "title")) || nonEmptyText(member(fields, "body")) ||
                      nonEmptyText(member(fields, "title-loc-key")) || nonEmptyText(member(fields, "loc-key")));
}

// The shape a known key must hold; mismatch turns each one into the wording used in field-types
// findings.
enum class Expect { text, number, textOrDictionary, textArray, unitNumber, interruptionLevel, any };

struct Field {
    std::string_view key;
    Expect expect;
};

// The keys the phone reads in aps, and what each must hold. alert and
// mutable-content have rules of their own.
constexpr std::array kApsFields{
    Field{"alert", Expect::any},
    Field{"badge", Expect::number},
    Field{"sound", Expect::textOrDictionary},
    Field{"thread-id", Expect::text},
    Field{"category", Expect::text},
    Field{"content-available", Expect::number},
    Field{"mutable-content", Expect::any},
    Field{"target-content-id", Expect::text},
    Field{"interruption-level", Expect::interruptionLevel},
    Field{"relevance-score", Expect::unitNumber},
    Field{"filter-criteria", Expect::text},
    Field{"stale-date", Expect::number},
    Field{"content-state", Expect::any},
    Field{"timestamp", Expect::number},
    Field{"event", Expect::text},
    Field{"dismissal-date", Expect::number},
    Field{"attributes-type", Expect::text},
    Field{"attributes", Expect::any},
};

// Known keys inside an aps.alert dictionary; any other key there is reported by checkUnknownKeys
// under the "aps.alert." prefix.
constexpr std::array kAlertFields{
    Field{"title", Expect::text},          Field{"subtitle", Expect::text},
    Field{"body", Expect::text},           Field{"launch-image", Expect::text},
    Field{"title-loc-key", Expect::text},  Field{"title-loc-args", Expect::textArray},
    Field{"subtitle-loc-key", Expect::text}, Field{"subtitle-loc-args", Expect::textArray},
    Field{"loc-key", Expect::text},        Field{"loc-args", Expect::textArray},
};

// Empty when the value is what the key takes, else what it should be.
std::string mismatch(Expect expect, const ox::Value& value) {
    // Returns the wanted shape as a phrase, so a caller can build "is KIND, not PHRASE". For
    // example, "badge": "3" gives "a number".
    switch (expect) {
    case Expect::any: return {};
    case Expect::text: return value.string() ? "" : "text";
    case Expect::number: return value.isNumber() && value.kind() != ox::Value::Kind::Bool ? "" : "a number";
    case Expect::textOrDictionary: return value.string() || value.dictionary() ? "" : "text or a dictionary";
    case Expect::textArray: {
        const ox::Array* items = value.array();
        return items && std::all_of(items->begin(), items->end(), [](const ox::Value& v) { return v.string(); })
                   ? ""
                   : "an array of texts";
    }
    case Expect::unitNumber: {
        // Bools are excluded before the range test. A relevance-score of 2, or of -0.1, yields "a
        // number from 0 to 1"; 0 and 1 themselves pass.
        auto number = value.kind() == ox::Value::Kind::Bool ? std::nullopt : value.doubleValue();
        return number && *number >= 0 && *number <= 1 ? "" : "a number from 0 to 1";
    }
    case Expect::interruptionLevel: {
        // A non-text value leaves level null, falls through the loop and gets the same reply as an
        // unknown word such as "loud".
        const std::string* level = value.string();
        for (std::string_view known : {"passive", "active", "time-sensitive", "critical"})
            if (level && *level == known) return {};
        return "passive, active, time-sensitive or critical";
    }
    }
    // Reached only if expect holds a value outside the enumerators; such a value is treated as
    // matching.
    return {};
}

// A linear search over a small table. The auto parameter lets one function take both kApsFields
// and kAlertFields, even though the arrays differ in length.
const Field* fieldNamed(std::string_view key, const auto& fields) {
    for (const Field& field : fields)
        if (field.key == key) return &field;
    return nullptr;
}

// notAnObject was filled by the text overload of judgePayload. This finding marks the payload as
// refused in judge.
void checkObject(const Context& c, const Emit& emit) {
    if (!c.payload) emit("payload", c.notAnObject + "; the service takes only a JSON dictionary");
}

void checkSize(const Context& c, const Emit& emit) {
    // A payload of exactly 4096 bytes passes; 4097 is refused.
    if (c.size <= kPushServicePayloadLimit) return;
    std::string message = std::to_string(c.size) + " bytes, over the service's limit of " +
                          std::to_string(kPushServicePayloadLimit) + " (it answers 413 PayloadTooLarge)";
    // The compact size is mentioned only when it would fit under the limit. For example, a payload
    // padded with 4100 spaces but 41 bytes when compacted gets "it takes 41" appended.
    if (c.payload)
        if (auto compact = ox::JSONSerialization::dataWithJSONObject(*c.payload);
            compact && compact->size() <= kPushServicePayloadLimit)
            message += "; without the whitespace between tokens it takes " + std::to_string(compact->size());
    emit("payload", std::move(message));
}

// The one place a missing or non-dictionary aps is reported; the later checks are silent when
// c.aps is null.
void checkAps(const Context& c, const Emit& emit) {
    if (!c.payload) return;
    const ox::Value* aps = member(c.payload, "aps");
    if (!aps) emit("aps", "missing: the phone shows nothing and runs no extension");
    else if (!aps->dictionary())
        emit("aps", "is " + kindOf(*aps) + ", not a dictionary: the phone shows nothing and runs no extension");
}

// Runs only when aps exists but has no visible alert. With no alert at all, the message depends on
// what else is present: content-available 1 counts as a background push, checked before sound or
// badge.
void checkVisibleAlert(const Context& c, const Emit& emit) {
    if (!c.aps || isVisibleAlert(c.aps)) return;
    const ox::Value* alert = member(c.aps, "alert");
    if (!alert) {
        if (isNumberOne(member(c.aps, "content-available")))
            emit("aps.alert", "missing: a background push wakes the app, shows nothing and runs no extension");
        else if (member(c.aps, "sound") || member(c.aps, "badge"))
            emit("aps.alert", "missing: only the sound or badge is applied; no extension runs");
        else
            emit("aps.alert", "missing: the phone shows nothing and runs no extension");
    } else if (!alert->string() && !alert->dictionary()) {
        emit("aps.alert", "is " + kindOf(*alert) + ", not text or a dictionary: no visible alert, no extension");
    } else {
        emit("aps.alert", "has no title or body: no visible alert, so no extension runs");
    }
}

// Runs only when there is a visible alert, so a payload without one gets the visible-alert finding
// alone and not this one as well. A text value is quoted and made printable; other kinds are shown
// through description().
void checkMutableContent(const Context& c, const Emit& emit) {
    if (!c.aps || !isVisibleAlert(c.aps)) return;
    const ox::Value* flag = member(c.aps, "mutable-content");
    if (!flag)
        emit("aps.mutable-content", "missing: the phone shows the alert as sent and never runs the extension");
    else if (!isNumberOne(flag))
        emit("aps.mutable-content", "is " + (flag->string() ? "\"" + printable(*flag->string()) + "\"" : flag->description()) +
                                        ", not the number 1: the phone shows the alert as sent without the extension");
}

// Reports only keys found in a table whose value has the wrong shape. The key is not passed
// through printable here because it equals a table key.
void checkFieldTypes(const Context& c, const Emit& emit) {
    auto check = [&](const ox::Dictionary& fields, const auto& known, const std::string& prefix) {
        for (const auto& [key, value] : fields)
            if (const Field* field = fieldNamed(key, known))
                if (std::string wanted = mismatch(field->expect, value); !wanted.empty())
                    emit(prefix + key, "is " + kindOf(value) + ", not " + wanted + ": ignored");
    };
    // Top-level keys beside aps are never checked, here or in checkUnknownKeys; that is where
    // custom data belongs.
    if (!c.aps) return;
    check(*c.aps, kApsFields, "aps.");
    if (const ox::Value* alert = member(c.aps, "alert"); alert && alert->dictionary())
        check(*alert->dictionary(), kAlertFields, "aps.alert.");
}

// Each key missing from the relevant table is reported once, made printable because payload keys
// may hold control bytes.
void checkUnknownKeys(const Context& c, const Emit& emit) {
    auto check = [&](const ox::Dictionary& fields, const auto& known, const std::string& prefix) {
        for (const auto& [key, value] : fields)
            if (!fieldNamed(key, known))
                emit(prefix + printable(key), "not a key the phone reads: ignored (custom data belongs beside aps)");
    };
    if (!c.aps) return;
    check(*c.aps, kApsFields, "aps.");
    if (const ox::Value* alert = member(c.aps, "alert"); alert && alert->dictionary())
        check(*alert->dictionary(), kAlertFields, "aps.alert.");
}

// One table entry: the check plus the consequence and source document that every finding it emits
// inherits.
struct Rule {
    std::string_view id;
    Consequence consequence;
    std::string_view source;
    void (*check)(const Context&, const Emit&);
};

// Every rule the phone and the push service apply to a payload, with the
// platform document that states it.
constexpr std::array kRules{
    Rule{"json-object", Consequence::refused, kSending, checkObject},
    Rule{"size", Consequence::refused, kSending, checkSize},
    Rule{"aps", Consequence::extensionNotRun, kGenerating, checkAps},
    Rule{"visible-alert", Consequence::extensionNotRun, kModifying, checkVisibleAlert},
    Rule{"mutable-content", Consequence::extensionNotRun, kModifying, checkMutableContent},
    Rule{"field-types", Consequence::ignored, kGenerating, checkFieldTypes},
    Rule{"unknown-keys", Consequence::ignored, kGenerating, checkUnknownKeys},
};

// Every rule runs, even after a refusal, so all findings are listed. The verdict comes from the
// first refused finding, else the first extensionNotRun finding. Only when neither exists does the
// extension run; ignored findings never block it.
PhoneVerdict judge(const Context& context) {
    PhoneVerdict verdict;
    verdict.size = context.size;
    for (const Rule& rule : kRules)
        rule.check(context, [&](std::string field, std::string message) {
            verdict.findings.push_back(Finding{std::string(rule.id), rule.consequence, std::move(field),
                                               std::move(message), std::string(rule.source)});
        });
    auto first = [&](Consequence consequence) {
        return std::find_if(verdict.findings.begin(), verdict.findings.end(),
                            [&](const Finding& f) { return f.consequence == consequence; });
    };
    if (auto refused = first(Consequence::refused); refused != verdict.findings.end()) {
        verdict.refused = true;
        verdict.reason = "the push service refuses the payload: " + refused->field + ": " + refused->message;
    } else if (auto notRun = first(Consequence::extensionNotRun); notRun != verdict.findings.end()) {
        verdict.reason = notRun->field + " " + notRun->message;
    } else {
        verdict.extensionRuns = true;
        verdict.reason = "a visible alert with aps.mutable-content 1: the phone runs the extension";
    }
    // Computed apart from extensionRuns: a visible alert without mutable-content 1 is still shown
    // as sent. A refused payload shows nothing; for example, padded(4097) has a visible alert but
    // alertShown is false.
    verdict.alertShown = !verdict.refused && isVisibleAlert(context.aps);
    return verdict;
}

}  // namespace

// The final return covers values outside the three enumerators.
std::string_view consequenceName(Consequence consequence) {
    switch (consequence) {
    case Consequence::refused: return "refused";
    case Consequence::extensionNotRun: return "extension not run";
    case Consequence::ignored: return "ignored";
    }
    return "?";
}

// aps is set only when it is a dictionary. A non-dictionary aps leaves context.aps null, so
// checkAps alone reports it.
PhoneVerdict judgePayload(std::size_t size, const ox::Dictionary& payload) {
    Context context;
    context.size = size;
    context.payload = &payload;
    if (const ox::Value* aps = member(&payload, "aps")) context.aps = aps->dictionary();
    return judge(context);
}

// size is the byte length of the text as given, whitespace included, which is what checkSize
// compares with the limit.
PhoneVerdict judgePayload(std::string_view text) {
    ox::ErrorRef error;
    auto document = ox::JSONSerialization::JSONObjectWithData(text, &error);
    if (document && document->dictionary()) return judgePayload(text.size(), *document->dictionary());
    Context context;
    context.size = text.size();
    // Parsable JSON that is not an object is named by its kind; otherwise the parser's error text
    // is used, or "unreadable" when no error is available.
    context.notAnObject = document ? "a JSON " + kindOf(*document) + ", not an object"
                                   : "not JSON (" + (error ? error->localizedDescription() : std::string("unreadable")) +
                                         ")";
    return judge(context);
}

// Field names here are the JSON keys described in the header.
ox::Value phoneValue(const PhoneVerdict& verdict) {
    ox::Array findings;
    for (const Finding& f : verdict.findings)
        findings.push_back(ox::Dictionary{{"rule", f.rule},
                                          {"consequence", std::string(consequenceName(f.consequence))},
                                          {"field", f.field},
                                          {"message", f.message},
                                          {"source", f.source}});
    return ox::Dictionary{{"extension_runs", verdict.extensionRuns},
                          {"refused", verdict.refused},
                          {"alert_shown", verdict.alertShown},
                          {"reason", verdict.reason},
                          {"size", verdict.size},
                          {"limit", verdict.limit},
                          {"findings", std::move(findings)}};
}

std::string findingLine(std::string_view source, const Finding& finding) {
    return std::string(source) + ": " + std::string(consequenceName(finding.consequence)) + ": " + finding.field +
           ": " + finding.message + " [" + finding.source + "]";
}

// refused is checked before extensionRuns so that the summary names the stronger outcome.
std::string summaryLine(std::string_view source, const PhoneVerdict& verdict) {
    return std::string(source) + ": " +
           (verdict.refused ? "refused" : verdict.extensionRuns ? "extension runs" : "extension not run") + " (" +
           std::to_string(verdict.size) + " of " + std::to_string(verdict.limit) + " bytes)";
}

// When the extension runs, only the findings are returned; these are at most ignored findings, so
// a payload without findings gives an empty list. Otherwise one more line says what the run does
// instead, depending on asPhone.
std::vector<std::string> phoneWarnings(std::string_view source, const PhoneVerdict& verdict, bool asPhone) {
    std::vector<std::string> lines;
    for (const Finding& finding : verdict.findings) lines.push_back(findingLine(source, finding));
    if (verdict.extensionRuns) return lines;
    const std::string name(source);
    if (!asPhone)
        lines.push_back(name + ": " + (verdict.refused ? "the push service would refuse it" : "the phone would not run the extension") +
                        "; running the extension anyway (--as-phone follows the phone)");
    else if (verdict.refused)
        lines.push_back(name + ": as the phone: nothing is delivered");
    else
        lines.push_back(name + ": as the phone: " +
                        (verdict.alertShown ? "the alert is shown as sent, without the extension" : "nothing is shown"));
    return lines;
}

// The text form passes both source and reason through printable, because either may carry payload
// keys or parser text.
std::string describeNotShown(std::string_view source, const PhoneVerdict& verdict, bool json) {
    if (json)
        return withPhone(ox::Dictionary{{"input", std::string(source)}, {"delivered_by", "none"}}, verdict) + "\n";
    return "== " + printable(source) + ": nothing shown: " + printable(verdict.reason) + "\n\n";
}

// A delivery that is not a dictionary yields an object holding only "phone". "{}" is returned if
// serialization produces nothing.
std::string withPhone(ox::Value delivery, const PhoneVerdict& verdict) {
    ox::Dictionary object = delivery.dictionary() ? *delivery.dictionary() : ox::Dictionary{};
    object.insert_or_assign("phone", phoneValue(verdict));
    return ox::JSONSerialization::dataWithJSONObject(object).value_or("{}");
}

// status, once set to 1, stays 1. An unreadable input is reported through complain and skipped,
// and the remaining inputs are still judged.
int checkPayloads(const std::vector<std::string>& inputs, bool json, std::ostream& out, const PayloadReader& read,
                  const std::function<void(const std::string&)>& complain) {
    int status = 0;
    for (const std::string& name : inputs) {
        std::string problem;
        auto text = read(name, &problem);
        if (!text) {
            complain(name + ": " + problem);
            status = 1;
            continue;
        }
        const PhoneVerdict verdict = judgePayload(*text);
        if (!verdict.extensionRuns) status = 1;
        if (json) {
            out << withPhone(ox::Dictionary{{"input", name}}, verdict) << '\n';
            continue;
        }
        for (const Finding& finding : verdict.findings) out << findingLine(name, finding) << '\n';
        out << summaryLine(name, verdict) << '\n';
    }
    // Flushed once after all inputs so that the output is complete before the status is returned.
    out << std::flush;
    return status;
}

// Copies the table's identifiers, consequences and sources; the string_views point at constants,
// so they stay valid.
std::vector<RuleInfo> phoneRules() {
    std::vector<RuleInfo> rules;
    for (const Rule& rule : kRules) rules.push_back(RuleInfo{rule.id, rule.consequence, rule.source});
    return rules;
}

}  // namespace wrfnotify
