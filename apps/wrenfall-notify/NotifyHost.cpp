/*
 * Runs a notification service extension on one JSON payload and reports what it delivered.
 * parsePayload requires the text to be a JSON object; makeRequest turns its "aps" alert and
 * category into notification content with a new identifier. run hands that request to the service
 * and spins the main run loop until the completion handler fires; past the time allowed, it sends
 * the expiry notice. A per-run Slot shared with the handler records the first delivery, and later
 * calls go into repeats_, which is shared by every run of one host. The describe functions render
 * a delivery as JSON or as terminal text, escaping anything that could move or break what the
 * terminal shows.
 */
#include "apps/wrenfall-notify/NotifyHost.h"

#include "apps/wrenfall-notify/Trace.h"

#include <sstream>
#include <thread>

#include "kit/logging/OXLogger.h"
#include "platform/core/Error.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/json/JSONSerialization.h"

namespace wrfnotify {

namespace {

constexpr std::string_view kHostLogCategory = "NotifyHost";

// Returns the value's string when the value exists and holds a string; otherwise returns the
// fallback, so a missing key or a number both become empty.
std::string textOr(const ox::Value* value, std::string fallback = {}) {
    return value && value->string() ? *value->string() : fallback;
}

std::string jsonText(const ox::Value& value) {
    ox::ErrorRef error;
    if (auto text = ox::JSONSerialization::dataWithJSONObject(value, &error)) return *text;
    // Only payload values reach here, and they came from JSON; keep something readable regardless.
    return value.description();
}

}  // namespace

namespace {

// The character encoded at `text[i]` when it is one of the invisible format
// characters that move or break what a terminal shows (U+061C, U+200E, U+200F,
// U+2028..U+202E, U+2066..U+2069); 0 otherwise.
char32_t invisibleFormatCharacterAt(std::string_view text, std::size_t i) {
    // Reads bytes past the end as 0, which matches no pattern, so a sequence cut short at the end
    // of the text is never treated as a format character.
    auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    // U+061C is the only listed character outside the E2 lead byte; in UTF-8 it is the two bytes
    // D8 9C.
    if (byte(0) == 0xd8 && byte(1) == 0x9c) return 0x061c;
    if (byte(0) != 0xe2 || (byte(1) != 0x80 && byte(1) != 0x81) || byte(2) < 0x80 || byte(2) > 0xbf) return 0;
    // Decodes a three-byte E2 sequence whose second byte is 80 or 81: E2 80 AE gives 0x2000|0x2E =
    // U+202E, and E2 81 A6 gives 0x2000|(1<<6)|0x26 = U+2066.
    const char32_t c = 0x2000 | (char32_t{byte(1)} & 0x3f) << 6 | (char32_t{byte(2)} & 0x3f);
    const bool moves = c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    return moves ? c : 0;
}

}  // namespace

// Works byte by byte over UTF-8. Single-byte controls, C1 controls and the listed format
// characters become visible escapes; every other byte, including the rest of a multibyte
// character, is copied unchanged.
std::string escapeForTerminal(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        // The backslash is doubled so a literal backslash in the text cannot pass for one of the
        // escapes written below.
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        // C0 controls and DEL become \xNN; ESC (0x1b), for example, becomes \x1b.
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: C1 controls, which some terminals act on like ESC sequences.
            const auto next = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 0xf];
        } else if (const char32_t format = invisibleFormatCharacterAt(text, i)) {
            // Direction overrides, isolates and marks reorder what follows on the screen;
            // line and paragraph separators split a line as a newline would.
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(format >> shift) & 0xf];
            // Skips the rest of the sequence (one more byte for the two-byte U+061C, two for the
            // others); the loop's ++i then moves past it.
            i += format < 0x800 ? 1 : 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// problem is optional. A parse error with no error object is reported as "unreadable". Valid JSON
// that is not an object, such as an array, is rejected and the message names its kind.
std::optional<Payload> parsePayload(std::string source, std::string_view text, std::string* problem) {
    ox::ErrorRef error;
    auto document = ox::JSONSerialization::JSONObjectWithData(text, &error);
    if (!document) {
        if (problem)
            *problem = "invalid JSON (" + (error ? error->localizedDescription() : std::string("unreadable")) + ")";
        return std::nullopt;
    }
    const ox::Dictionary* dictionary = document->dictionary();
    if (!dictionary) {
        if (problem)
            *problem = "the payload is not a JSON object (found " + std::string(ox::Value::kindName(document->kind())) +
                       ")";
        return std::nullopt;
    }
    // Keeps the source label, the top-level object and the length of the raw text.
    return Payload{std::move(source), *dictionary, text.size()};
}

// A string alert becomes the body alone; an alert object fills title, subtitle and body, each
// empty when absent or not a string. The whole payload becomes userInfo. Each call makes a new
// identifier, so the same payload yields a different request every time.
std::shared_ptr<const ox::UNNotificationRequest> makeRequest(const ox::Dictionary& payload) {
    auto content = std::make_shared<ox::UNMutableNotificationContent>();
    auto aps = payload.find("aps");
    if (aps != payload.end()) {
        if (const ox::Value* alert = aps->second.find("alert")) {
            if (alert->string()) {
                content->setBody(*alert->string());
            } else {
                content->setTitle(textOr(alert->find("title")));
                content->setSubtitle(textOr(alert->find("subtitle")));
                content->setBody(textOr(alert->find("body")));
            }
        }
        content->setCategoryIdentifier(textOr(aps->second.find("category")));
    }
    content->setUserInfo(payload);
    return ox::UNNotificationRequest::requestWithIdentifier(ox::UUID().string(), content->copy());
}

// Shared between one run() call and its completion handler, which may fire on another thread. The
// mutex guards calls and delivery.
struct NotifyHost::Slot {
    std::string source;
    // run() stores its own sequence number here; it is the key for this run's entry in repeats.
    std::uint64_t run = 0;
    std::shared_ptr<Repeats> repeats;
    mutable std::mutex mutex;
    // Counts handler calls; only the first fills delivery, and any later call is recorded as a
    // repeat.
    int calls = 0;
    Delivery delivery;
    // Touched only on the main thread: set while the expiry notice is being sent there.
    bool expiring = false;
};

NotifyHost::NotifyHost(std::shared_ptr<ox::UNNotificationServiceExtension> service,
                       std::chrono::duration<double> expireAfter)
    : service_(std::move(service)), expireAfter_(expireAfter) {}

Delivery NotifyHost::run(const Payload& payload) {
    // The slot lives as long as the service holds the handler, and no longer.
    auto slot = std::make_shared<Slot>();
    slot->source = payload.source;
    // Sequence number of this run() call on this host; runs_ is read and incremented without a
    // lock.
    slot->run = runs_++;
    slot->repeats = repeats_;

    // The expiry notice delivers on the calling (main) thread; the normal path
    // delivers on the extension's queues, or on the main thread inside the
    // receive call when the payload has no identifier.
    const auto request = makeRequest(payload.dictionary);
    const std::string id = request->identifier();
    using Span = Trace::Span;
    if (trace_) trace_->begin(id, Span::request, ox::Dictionary{{"input", payload.source}});
    auto handler = [slot, trace = trace_, id](std::shared_ptr<const ox::UNNotificationContent> content) {
        if (trace) trace->begin(id, Span::delivery);
        // Counts as an expiry delivery only when the handler runs on the main thread while the
        // expiry notice is being sent; a handler that runs later on another thread is counted as
        // normal.
        const bool viaExpiry = ox::RunLoop::isMainThread() && slot->expiring;
        {
            std::lock_guard guard(slot->mutex);
            if (++slot->calls == 1) {
                slot->delivery = Delivery{std::move(content), viaExpiry};
            } else {
                std::lock_guard repeatsGuard(slot->repeats->mutex);
                // One entry per run, overwritten by each extra call, so it ends up holding the
                // source and the total number of calls.
                slot->repeats->calls.insert_or_assign(slot->run, std::pair{slot->source, slot->calls});
            }
        }
        // Wakes the main loop so runUntil checks delivered() again at once instead of waiting for
        // other events.
        ox::RunLoop::main().wakeUp();
        if (trace) trace->end(id, Span::delivery);
    };
    auto delivered = [slot] {
        std::lock_guard guard(slot->mutex);
        return slot->calls > 0;
    };

    const auto started = ox::RunLoop::Clock::now();
    // Converts the fractional-second allowance to the run loop clock's own units before adding it
    // to the start time.
    const auto deadline = started + std::chrono::duration_cast<ox::RunLoop::Clock::duration>(expireAfter_);
    OX_LOG_CATEGORY(ox::OXLogLevel::Info, kHostLogCategory, "%s: handed to the extension", payload.source);
    service_->didReceiveNotificationRequest(request, handler);
    // runUntil returns false when the deadline passes before delivered() holds; only then is the
    // expiry notice sent.
    if (!ox::RunLoop::main().runUntil(delivered, deadline)) {
        OX_LOG_CATEGORY(ox::OXLogLevel::Info, kHostLogCategory, "%s: time granted ran out; sending the expiry notice",
                        payload.source);
        slot->expiring = true;
        if (trace_) trace_->begin(id, Span::expiryNotice);
        service_->serviceExtensionTimeWillExpire();
        if (trace_) trace_->end(id, Span::expiryNotice);
        slot->expiring = false;
        // The notice may hand the delivery to another thread; give it the run loop briefly.
        ox::RunLoop::main().runUntil(delivered, std::chrono::seconds(1));
    }
    // Held until return, so a handler firing late on another thread cannot change delivery while
    // it is read and moved out.
    std::lock_guard guard(slot->mutex);
    // When no handler fired before this point, content is null and the trace records "none".
    if (trace_) trace_->delivered(id, !slot->delivery.content ? "none" : slot->delivery.byExpiry ? "expiry" : "normal");
    const std::chrono::duration<double, std::milli> took = ox::RunLoop::Clock::now() - started;
    if (slot->delivery.content)
        OX_LOG_CATEGORY(ox::OXLogLevel::Info, kHostLogCategory, "%s: delivered by the %s path after %.1f ms",
                        payload.source, slot->delivery.byExpiry ? "expiry" : "normal", took.count());
    // Handed over, not copied: a handler the service keeps holds no content.
    return std::move(slot->delivery);
}

// Skips the extension and returns the content exactly as the payload built it. The trace spans
// open and close at once, so traces from both paths have the same shape.
Delivery NotifyHost::showAsSent(const Payload& payload) {
    const auto request = makeRequest(payload.dictionary);
    if (trace_) {
        trace_->begin(request->identifier(), Trace::Span::request, ox::Dictionary{{"input", payload.source}});
        trace_->begin(request->identifier(), Trace::Span::delivery);
        trace_->end(request->identifier(), Trace::Span::delivery);
        trace_->delivered(request->identifier(), "as_sent");
    }
    // The flags are byExpiry false and asSent true, so the describe functions report "as sent".
    return Delivery{request->content(), false, true};
}

std::vector<std::string> NotifyHost::repeatedDeliveries() const {
    std::vector<std::string> repeated;
    std::lock_guard guard(repeats_->mutex);
    // Each entry reads "source: n", where n is the total number of times that run's handler was
    // called.
    for (const auto& [run, call] : repeats_->calls) repeated.push_back(call.first + ": " + std::to_string(call.second));
    return repeated;
}

// delivery.content must be non-null. A file URL is shown as a plain path and any other URL in
// full. as_sent is checked before expiry.
ox::Value deliveryValue(const Payload& payload, const Delivery& delivery) {
    const auto& content = *delivery.content;
    ox::Array attachments;
    for (const auto& attachment : content.attachments())
        attachments.push_back(ox::Dictionary{
            {"identifier", attachment->identifier()},
            {"path", attachment->URL().isFileURL() ? attachment->URL().filePath() : attachment->URL().absoluteString()},
            {"type", attachment->type()},
            {"size", attachment->fileSize()},
        });
    return ox::Dictionary{
        {"input", payload.source},
        {"delivered_by", delivery.asSent ? "as_sent" : delivery.byExpiry ? "expiry" : "normal"},
        {"title", content.title()},
        {"subtitle", content.subtitle()},
        {"body", content.body()},
        {"category_identifier", content.categoryIdentifier()},
        {"user_info", content.userInfo()},
        {"attachments", std::move(attachments)},
    };
}

std::string describeJSON(const Payload& payload, const Delivery& delivery) {
    return jsonText(deliveryValue(payload, delivery));
}

// Like deliveryValue, this dereferences content, so a delivery without content must not reach
// here.
std::string describeText(const Payload& payload, const Delivery& delivery) {
    // Every text here may come from a remote server or a file name: control
    // characters are shown, never sent to the terminal.
    const auto& content = *delivery.content;
    std::ostringstream out;
    out << "== " << escapeForTerminal(payload.source) << ": delivered by "
        << (delivery.asSent     ? "the phone as sent (no extension)"
            : delivery.byExpiry ? "the expiry notice (time ran out)"
                                : "the normal path")
        << '\n';
    out << "  title:       " << escapeForTerminal(content.title()) << '\n';
    out << "  subtitle:    " << escapeForTerminal(content.subtitle()) << '\n';
    out << "  body:        " << escapeForTerminal(content.body()) << '\n';
    out << "  category:    " << escapeForTerminal(content.categoryIdentifier()) << '\n';
    // userInfo is serialised to JSON first and then escaped, since strings inside it may hold
    // control characters.
    out << "  user info:   " << escapeForTerminal(jsonText(content.userInfo())) << '\n';
    if (content.attachments().empty()) out << "  attachments: none\n";
    for (const auto& attachment : content.attachments()) {
        const auto& url = attachment->URL();
        out << "  attachment:  " << escapeForTerminal(attachment->identifier()) << "  "
            << escapeForTerminal(url.isFileURL() ? url.filePath() : url.absoluteString()) << "  "
            << escapeForTerminal(attachment->type()) << "  " << attachment->fileSize() << " bytes\n";
    }
    out << '\n';
    return out.str();
}

}  // namespace wrfnotify
