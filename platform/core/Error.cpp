/*
 * Looks up info values and renders an Error as its localized text or full description.
 */
#include "platform/core/Error.h"

namespace ox {

// Null both when the record has no dictionary and when the key is absent.
const Value* Error::infoValue(std::string_view key) const {
    if (!info_) return nullptr;
    auto it = info_->find(key);
    return it == info_->end() ? nullptr : &it->second;
}

std::string Error::localizedDescription() const {
    // Used only when the value is a text; any other value falls through to the generated sentence.
    if (const Value* v = infoValue(NSLocalizedDescriptionKey); v && v->string()) return *v->string();
    // Domain "NSURLErrorDomain" with code -1001 gives "The operation couldn’t be completed.
    // (NSURLErrorDomain error -1001.)".
    return "The operation couldn’t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
    if (info_ && !info_->empty()) {
        out += " UserInfo={";
        bool first = true;
        // Entries appear in the dictionary's own iteration order.
        for (const auto& [k, v] : *info_) {
            if (!first) out += ", ";
            first = false;
            out += k + "=" + v.description();
        }
        out += "}";
    }
    return out;
}

}  // namespace ox
