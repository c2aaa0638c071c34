#pragma once
// What the phone and the push service would make of a payload, before anything
// runs: whether the service takes it (size, shape), whether the phone would hand
// it to the service extension at all (only a visible alert with
// aps.mutable-content 1 reaches one), and which fields either of them would
// ignore. The rules are one table (PhoneRules.cpp), each entry naming the
// platform document it comes from; wrenfall-notify warns with them before a run,
// follows them under --as-phone and applies them alone under --check.
//
//   wrfnotify::PhoneVerdict verdict = wrfnotify::judgePayload(text);
//   if (!verdict.extensionRuns)
//       for (const auto& finding : verdict.findings) std::cerr << wrfnotify::findingLine("push.json", finding);
//
// Texts, exactly: a finding line reads "SOURCE: CONSEQUENCE: FIELD: MESSAGE [DOCUMENT]"
// with CONSEQUENCE one of "refused", "extension not run", "ignored"; the
// summary line reads "SOURCE: extension runs|extension not run|refused (N of 4096 bytes)".
//
// Threading: plain functions over values; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace wrfnotify {

// The push service's limit for every push type that can reach a service
// extension (VoIP pushes, allowed 5,120 bytes, never do).
inline constexpr std::size_t kPushServicePayloadLimit = 4096;

enum class Consequence {
    refused,          // the push service refuses the request: nothing reaches the phone
    extensionNotRun,  // the phone shows what was sent (or nothing) without the extension
    ignored,          // the phone or the service ignores the field
};
std::string_view consequenceName(Consequence consequence);

struct Finding {
    std::string rule;      // the table entry's identifier, e.g. "mutable-content"
    Consequence consequence;
    std::string field;     // "aps.mutable-content", "payload", …; payload keys made printable
    std::string message;
    std::string source;    // the title of the document the rule comes from
};

struct PhoneVerdict {
    std::size_t size = 0;
    std::size_t limit = kPushServicePayloadLimit;
    bool refused = false;        // by the push service
    bool extensionRuns = false;  // on the phone
    bool alertShown = false;     // a visible alert appears (edited or as sent)
    std::string reason;          // why the extension runs or not, in one sentence
    std::vector<Finding> findings;
};

// The verdict on a payload text as it would be sent: unparsable text or
// anything but a JSON object is refused.
PhoneVerdict judgePayload(std::string_view text);
// The verdict on a parsed payload of `size` bytes.
PhoneVerdict judgePayload(std::size_t size, const ox::Dictionary& payload);

// {"extension_runs", "refused", "alert_shown", "reason", "size", "limit",
//  "findings": [{"rule", "consequence", "field", "message", "source"}]}
ox::Value phoneValue(const PhoneVerdict& verdict);

std::string findingLine(std::string_view source, const Finding& finding);
std::string summaryLine(std::string_view source, const PhoneVerdict& verdict);

// What a run says on standard error before the payload goes to the extension:
// one line per finding, then, when the phone would not run the extension, what
// the run does instead (runs it anyway, or under --as-phone follows the phone).
// Nothing for a payload without findings.
std::vector<std::string> phoneWarnings(std::string_view source, const PhoneVerdict& verdict, bool asPhone);

// The output for a payload the phone shows nothing of (--as-phone): a heading
// "== SOURCE: nothing shown: REASON", or one JSON object
// {"input", "delivered_by": "none", "phone": {…}}; newline included.
std::string describeNotShown(std::string_view source, const PhoneVerdict& verdict, bool json);

// The delivery object (a JSON dictionary) with the "phone" object added, as one line of JSON text.
std::string withPhone(ox::Value delivery, const PhoneVerdict& verdict);

// --check: judges every input without running anything and writes one line
// per finding and a summary line per input (with json, one object
// {"input", "phone": {…}} per input) to `out`. 0 when the phone would run the
// extension for every input; 1 when it would not for one, the service would
// refuse one, or one cannot be read (`read` fills the problem; `complain`
// says it).
using PayloadReader = std::function<std::optional<std::string>(const std::string& name, std::string* problem)>;
int checkPayloads(const std::vector<std::string>& inputs, bool json, std::ostream& out, const PayloadReader& read,
                  const std::function<void(const std::string&)>& complain);

// A rule of the table, for tests and documentation: its identifier, what
// breaking it does and the document it comes from.
struct RuleInfo {
    std::string_view id;
    Consequence consequence;
    std::string_view source;
};
std::vector<RuleInfo> phoneRules();

}  // namespace wrfnotify
