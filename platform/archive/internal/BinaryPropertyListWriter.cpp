#include "platform/archive/internal/BinaryPropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ox::internal {

namespace {

// Bytes needed for an unsigned value: 1, 2, 4 or 8.
std::size_t widthFor(std::uint64_t v) {
    return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8;
}

void appendBigEndian(Bytes& out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// UTF-8 to UTF-16 code units; false for text that is not well-formed UTF-8.
bool toUTF16(std::string_view s, std::vector<std::uint16_t>& out) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
        i += n;
    }
    return true;
}

class Writer {
public:
    explicit Writer(std::string* problem) : problem_(problem) {}

    std::optional<Bytes> write(plist_t root) {
        if (number(root) == kNone) return std::nullopt;
        refWidth_ = widthFor(objects_.size());
        out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& object : objects_) {
            offsets.push_back(out_.size());
            if (!emit(object)) return std::nullopt;
        }
        const std::uint64_t table = out_.size();
        const std::size_t offsetWidth = widthFor(table);
        for (std::uint64_t offset : offsets) appendBigEndian(out_, offset, offsetWidth);
        out_.insert(out_.end(), 6, 0);
        out_.push_back(static_cast<std::uint8_t>(offsetWidth));
        out_.push_back(static_cast<std::uint8_t>(refWidth_));
        appendBigEndian(out_, objects_.size(), 8);
        appendBigEndian(out_, 0, 8);  // the root is numbered first
        appendBigEndian(out_, table, 8);
        return std::move(out_);
    }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // A node to write, or (with no node) a dictionary key.
    struct Object {
        plist_t node = nullptr;
        std::string key;
        std::vector<std::uint64_t> children;  // arrays: items; dictionaries: keys, then values
    };

    bool fail(std::string reason) {
        if (problem_) *problem_ = std::move(reason);
        return false;
    }

    // Numbers the node and what it holds, before anything is written, so that
    // the width of references is known. Equal scalars get one number.
    std::uint64_t number(plist_t n) {
        std::string identity;
        const plist_type type = plist_get_node_type(n);
        switch (type) {
            case PLIST_ARRAY: {
                const std::uint64_t index = add(Object{n, {}, {}});
                std::vector<std::uint64_t> items;
                items.reserve(plist_array_get_size(n));
                plist_array_iter it = nullptr;
                plist_array_new_iter(n, &it);
                bool ok = true;
                for (plist_t item = nullptr; ok;) {
                    plist_array_next_item(n, it, &item);
                    if (!item) break;
                    items.push_back(number(item));
                    ok = items.back() != kNone;
                }
                std::free(it);
                if (!ok) return kNone;
                objects_[index].children = std::move(items);
                return index;
            }
            case PLIST_DICT: {
                const std::uint64_t index = add(Object{n, {}, {}});
                std::vector<std::uint64_t> keys, values;
                plist_dict_iter it = nullptr;
                plist_dict_new_iter(n, &it);
                bool ok = true;
                for (;;) {
                    char* k = nullptr;
                    plist_t v = nullptr;
                    plist_dict_next_item(n, it, &k, &v);
                    if (!k) break;
                    std::string key(k);
                    std::free(k);
                    const std::uint64_t keyIndex = numberKey(std::move(key));
                    const std::uint64_t valueIndex = keyIndex == kNone ? kNone : number(v);
                    if (valueIndex == kNone) {
                        ok = false;
                        break;
                    }
                    keys.push_back(keyIndex);
                    values.push_back(valueIndex);
                }
                std::free(it);
                if (!ok) return kNone;
                keys.insert(keys.end(), values.begin(), values.end());
                objects_[index].children = std::move(keys);
                return index;
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* s = plist_get_string_ptr(n, &length);
                identity.assign("s").append(s ? s : "", s ? length : 0);
                break;
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* d = plist_get_data_ptr(n, &length);
                identity.assign("d").append(d ? d : "", d ? length : 0);
                break;
            }
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(n, &b);
                identity = b ? "b1" : "b0";
                break;
            }
            case PLIST_UINT: case PLIST_UID: case PLIST_REAL: case PLIST_DATE: {
                std::uint64_t bits = 0;
                if (type == PLIST_REAL) bits = std::bit_cast<std::uint64_t>(realOf(n));
                else if (type == PLIST_DATE) bits = std::bit_cast<std::uint64_t>(dateOf(n));
                else if (type == PLIST_UINT) plist_get_uint_val(n, &bits);
                else plist_get_uid_val(n, &bits);
                identity.assign(1, static_cast<char>('0' + static_cast<int>(type)));
                identity.append(reinterpret_cast<const char*>(&bits), sizeof bits);
                break;
            }
            default: fail("a property-list node of a kind the binary format lacks"); return kNone;
        }
        auto [it, fresh] = scalars_.try_emplace(std::move(identity), objects_.size());
        if (fresh) add(Object{n, {}, {}});
        return it->second;
    }

    std::uint64_t numberKey(std::string key) {
        std::string identity = "s" + key;
        auto [it, fresh] = scalars_.try_emplace(std::move(identity), objects_.size());
        if (fresh) add(Object{nullptr, std::move(key), {}});
        return it->second;
    }

    std::uint64_t add(Object object) {
        objects_.push_back(std::move(object));
        return objects_.size() - 1;
    }

    static double realOf(plist_t n) {
        double d = 0;
        plist_get_real_val(n, &d);
        return d;
    }
    static double dateOf(plist_t n) {
        std::int32_t seconds = 0, micros = 0;
        plist_get_date_val(n, &seconds, &micros);
        return seconds + micros / 1e6;
    }

    // A marker with a count: in its low nibble, or 0xF and an integer after it.
    void marker(std::uint8_t high, std::uint64_t count) {
        if (count < 15) {
            out_.push_back(static_cast<std::uint8_t>(high | count));
            return;
        }
        out_.push_back(static_cast<std::uint8_t>(high | 0x0F));
        integer(count);
    }
    void integer(std::uint64_t v) {
        // Values with the top bit set are negative 64-bit integers: eight bytes.
        const std::size_t width = v >> 63 ? 8 : widthFor(v);
        out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
        appendBigEndian(out_, v, width);
    }
    void real(std::uint8_t high, double d) {
        out_.push_back(static_cast<std::uint8_t>(high | 3));
        appendBigEndian(out_, std::bit_cast<std::uint64_t>(d), 8);
    }
    bool text(std::string_view s) {
        if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            marker(0x50, s.size());
            out_.insert(out_.end(), s.begin(), s.end());
            return true;
        }
        units_.clear();
        if (!toUTF16(s, units_)) return fail("text that is not UTF-8 cannot be written");
        marker(0x60, units_.size());
        for (std::uint16_t u : units_) appendBigEndian(out_, u, 2);
        return true;
    }

    bool emit(const Object& object) {
        if (!object.node) return text(object.key);
        plist_t n = object.node;
        switch (plist_get_node_type(n)) {
            case PLIST_ARRAY:
            case PLIST_DICT: {
                const bool dict = plist_get_node_type(n) == PLIST_DICT;
                marker(dict ? 0xD0 : 0xA0, dict ? object.children.size() / 2 : object.children.size());
                for (std::uint64_t child : object.children) appendBigEndian(out_, child, refWidth_);
                return true;
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* s = plist_get_string_ptr(n, &length);
                return text(std::string_view(s ? s : "", s ? length : 0));
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* d = plist_get_data_ptr(n, &length);
                marker(0x40, d ? length : 0);
                if (d) out_.insert(out_.end(), d, d + length);
                return true;
            }
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(n, &b);
                out_.push_back(b ? 0x09 : 0x08);
                return true;
            }
            case PLIST_UINT: {
                std::uint64_t v = 0;
                plist_get_uint_val(n, &v);
                integer(v);
                return true;
            }
            case PLIST_UID: {
                std::uint64_t v = 0;
                plist_get_uid_val(n, &v);
                const std::size_t width = widthFor(v);
                out_.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
                appendBigEndian(out_, v, width);
                return true;
            }
            case PLIST_REAL: real(0x20, realOf(n)); return true;
            case PLIST_DATE: real(0x30, dateOf(n)); return true;
            default: return fail("a property-list node of a kind the binary format lacks");
        }
    }

    std::string* problem_;
    std::vector<Object> objects_;
    std::unordered_map<std::string, std::uint64_t> scalars_;
    std::size_t refWidth_ = 1;
    std::vector<std::uint16_t> units_;
    Bytes out_;
};

}  // namespace

std::optional<Bytes> writeBinaryPropertyList(plist_t root, std::string* problem) {
    if (!root) {
        if (problem) *problem = "no property list to write";
        return std::nullopt;
    }
    return Writer(problem).write(root);
}

}  // namespace ox::internal
