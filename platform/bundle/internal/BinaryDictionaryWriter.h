#pragma once
// A dictionary held in the serialiser's own form and changed key by key, for a
// store that writes its whole dictionary as a binary property list after every
// change: only the changed key's value is converted again, never the rest.
// Values must be property-list kinds (PropertyListSerialization::isPropertyList).
//
// Threading: one thread at a time.

#include <cstdint>
#include <span>
#include <string>

#include "platform/core/Value.h"

namespace ox::bundle_detail {

class BinaryDictionaryWriter {
public:
    BinaryDictionaryWriter();
    BinaryDictionaryWriter(const BinaryDictionaryWriter&) = delete;
    BinaryDictionaryWriter& operator=(const BinaryDictionaryWriter&) = delete;
    ~BinaryDictionaryWriter();

    void assign(const Dictionary& values);
    void set(const std::string& key, const Value& value);
    void remove(const std::string& key);

    // The dictionary as a binary property list, valid until the next call;
    // empty when the serialiser produced nothing.
    std::span<const std::uint8_t> binary();

private:
    void releaseOutput();

    void* dict_;
    char* out_ = nullptr;
    std::uint32_t length_ = 0;
};

}  // namespace ox::bundle_detail
