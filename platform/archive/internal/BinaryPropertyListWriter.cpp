#include "platform/archive/internal/BinaryPropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/archive/internal/UTF8.h"

namespace ox::internal {

namespace {

// Bytes needed for an unsigned value: 1, 2, 4 or 8.
std::size_t widthFor(std::uint64_t v) {
    return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8;
}

void appendBigEndian(Bytes& out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}


class Writer {
public:
    Writer(std::string* problem, const SplicedArrays* spliced) : problem_(problem), spliced_(spliced) {}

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
    static constexpr std::uint64_t kDirectUIDs = std::uint64_t{1} << 24;

    // A node to write (an array's items, or a dictionary's keys then values,
    // are refs_[first, first + count)), the dictionary key keys_[first], or the
    // reference (UID) `first`.
    struct Object {
        enum Kind : std::uint8_t { Node, Key, Reference };
        plist_t node = nullptr;
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        Kind kind = Node;
    };

    bool fail(std::string reason) {
        if (problem_) *problem_ = std::move(reason);
        return false;
    }

    // Numbers the node and what it holds, before anything is written, so that
    // the width of references is known. Equal scalars get one number.
    std::uint64_t number(plist_t n) {
        const plist_type type = plist_get_node_type(n);
        if (type == PLIST_ARRAY) {
            const std::uint64_t index = add(Object{n});
            std::vector<std::uint64_t> items;
            bool ok = true;
            const auto nodes = spliced_ ? spliced_->nodes.find(n) : decltype(spliced_->nodes)::const_iterator();
            const auto references =
                spliced_ ? spliced_->references.find(n) : decltype(spliced_->references)::const_iterator();
            if (spliced_ && nodes != spliced_->nodes.end()) {
                items.reserve(nodes->second.size());
                for (std::size_t i = 0; i < nodes->second.size() && ok; ++i) {
                    items.push_back(number(nodes->second[i]));
                    ok = items.back() != kNone;
                }
            } else if (spliced_ && references != spliced_->references.end()) {
                items.reserve(references->second.size());
                for (std::uint64_t uid : references->second) items.push_back(numberReference(uid));
            } else {
                items.reserve(plist_array_get_size(n));
                plist_array_iter it = nullptr;
                plist_array_new_iter(n, &it);
                for (plist_t item = nullptr; ok;) {
                    plist_array_next_item(n, it, &item);
                    if (!item) break;
                    items.push_back(number(item));
                    ok = items.back() != kNone;
                }
                std::free(it);
            }
            if (!ok) return kNone;
            objects_[index].first = refs_.size();
            objects_[index].count = items.size();
            refs_.insert(refs_.end(), items.begin(), items.end());
            return index;
        }
        if (type == PLIST_DICT) {
            const std::uint64_t index = add(Object{n});
            std::vector<std::uint64_t> keys, values;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(n, &it);
            bool ok = true;
            while (ok) {
                char* k = nullptr;
                plist_t v = nullptr;
                plist_dict_next_item(n, it, &k, &v);
                if (!k) break;
                keys.push_back(numberKey(k));
                std::free(k);
                values.push_back(number(v));
                ok = values.back() != kNone;
            }
            std::free(it);
            if (!ok) return kNone;
            objects_[index].first = refs_.size();
            objects_[index].count = keys.size() + values.size();
            refs_.insert(refs_.end(), keys.begin(), keys.end());
            refs_.insert(refs_.end(), values.begin(), values.end());
            return index;
        }
        switch (type) {
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* s = plist_get_string_ptr(n, &length);
                return once(texts_, std::string_view(s ? s : "", s ? length : 0), n);
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* d = plist_get_data_ptr(n, &length);
                return once(data_, std::string_view(d ? d : "", d ? length : 0), n);
            }
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(n, &b);
                return once(bits_[0], b, n);
            }
            case PLIST_UINT: {
                std::uint64_t v = 0;
                plist_get_uint_val(n, &v);
                return once(bits_[1], v, n);
            }
            case PLIST_UID: {
                std::uint64_t v = 0;
                plist_get_uid_val(n, &v);
                return numberReference(v);
            }
            case PLIST_REAL: return once(bits_[3], std::bit_cast<std::uint64_t>(realOf(n)), n);
            case PLIST_DATE: return once(bits_[4], std::bit_cast<std::uint64_t>(dateOf(n)), n);
            default: fail("a property-list node of a kind the binary format lacks"); return kNone;
        }
    }

    // The number of the object equal to `value`, a new one for `node` the first time.
    template <class Map, class Key>
    std::uint64_t once(Map& map, const Key& value, plist_t node) {
        auto [it, fresh] = map.try_emplace(value, objects_.size());
        if (fresh) add(Object{node});
        return it->second;
    }

    // References name objects of one list, so most fit a table by value.
    std::uint64_t numberReference(std::uint64_t uid) {
        if (uid >= kDirectUIDs) {
            auto [it, fresh] = bits_[2].try_emplace(uid, objects_.size());
            if (fresh) add(Object{nullptr, uid, 0, Object::Reference});
            return it->second;
        }
        if (uid >= uids_.size()) uids_.resize(std::max<std::size_t>(uid + 1, 2 * uids_.size()), kNone);
        if (uids_[uid] == kNone) uids_[uid] = add(Object{nullptr, uid, 0, Object::Reference});
        return uids_[uid];
    }

    // Keys are text too, and share numbers with equal text values.
    std::uint64_t numberKey(const char* key) {
        auto it = texts_.find(std::string_view(key));
        if (it != texts_.end()) return it->second;
        keys_.emplace_back(key);
        add(Object{nullptr, keys_.size() - 1, 0, Object::Key});
        texts_.emplace(keys_.back(), objects_.size() - 1);
        return objects_.size() - 1;
    }

    std::uint64_t add(Object object) {
        objects_.push_back(object);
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
        if (!decodeUTF8(s, &units_)) return fail("text that is not UTF-8 cannot be written");
        marker(0x60, units_.size());
        for (std::uint16_t u : units_) appendBigEndian(out_, u, 2);
        return true;
    }

    void reference(std::uint64_t uid) {
        const std::size_t width = widthFor(uid);
        out_.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
        appendBigEndian(out_, uid, width);
    }

    bool emit(const Object& object) {
        if (object.kind == Object::Key) return text(keys_[object.first]);
        if (object.kind == Object::Reference) {
            reference(object.first);
            return true;
        }
        plist_t n = object.node;
        switch (plist_get_node_type(n)) {
            case PLIST_ARRAY:
            case PLIST_DICT: {
                const bool dict = plist_get_node_type(n) == PLIST_DICT;
                marker(dict ? 0xD0 : 0xA0, dict ? object.count / 2 : object.count);
                for (std::uint64_t i = object.first; i < object.first + object.count; ++i)
                    appendBigEndian(out_, refs_[i], refWidth_);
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
            case PLIST_REAL: real(0x20, realOf(n)); return true;
            case PLIST_DATE: real(0x30, dateOf(n)); return true;
            default: return fail("a property-list node of a kind the binary format lacks");
        }
    }

    std::string* problem_;
    const SplicedArrays* spliced_;
    std::vector<Object> objects_;
    std::vector<std::uint64_t> refs_;
    std::deque<std::string> keys_;  // stays put, so texts_ may point into it
    // Numbers of the scalars met so far, by value; text and data point into
    // the tree (or keys_), which outlives the writer.
    std::unordered_map<std::string_view, std::uint64_t> texts_, data_;
    std::unordered_map<std::uint64_t, std::uint64_t> bits_[5];  // truth values, integers, UIDs, reals, dates
    std::vector<std::uint64_t> uids_;                           // by value, for UIDs below kDirectUIDs
    std::size_t refWidth_ = 1;
    std::vector<std::uint16_t> units_;
    Bytes out_;
};

}  // namespace

std::optional<Bytes> writeBinaryPropertyList(plist_t root, std::string* problem, const SplicedArrays* spliced) {
    if (!root) {
        if (problem) *problem = "no property list to write";
        return std::nullopt;
    }
    return Writer(problem, spliced).write(root);
}

}  // namespace ox::internal
