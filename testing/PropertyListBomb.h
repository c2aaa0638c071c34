#pragma once
// A binary property list of a few hundred bytes that stands for an enormous
// one: a dictionary {"k": a} where a holds `fanout` references to b, b holds
// `fanout` references to c, and so on for `levels` arrays. A reader that copies
// a shared object per reference builds fanout^levels nodes (64^8 by default,
// about 2.8e14, from about 600 bytes).
//
// Threading: any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ox::testing {

inline std::vector<std::uint8_t> propertyListBomb(std::size_t levels = 8, std::uint8_t fanout = 64) {
    std::vector<std::uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint16_t> offsets;
    // 0: {1: 2}; 1: "k"; 2 … levels+1: arrays, each referring `fanout` times to
    // the next; levels+2: an empty array.
    offsets.push_back(static_cast<std::uint16_t>(b.size()));
    b.insert(b.end(), {0xD1, 1, 2});
    offsets.push_back(static_cast<std::uint16_t>(b.size()));
    b.insert(b.end(), {0x51, 'k'});
    for (std::size_t level = 0; level < levels; ++level) {
        offsets.push_back(static_cast<std::uint16_t>(b.size()));
        b.insert(b.end(), {0xAF, 0x10, fanout});
        b.insert(b.end(), fanout, static_cast<std::uint8_t>(level + 3));
    }
    offsets.push_back(static_cast<std::uint16_t>(b.size()));
    b.push_back(0xA0);
    const std::uint64_t table = b.size();
    for (std::uint16_t o : offsets) b.insert(b.end(), {static_cast<std::uint8_t>(o >> 8), static_cast<std::uint8_t>(o)});
    std::uint8_t trailer[32] = {};
    trailer[6] = 2;  // offset size
    trailer[7] = 1;  // reference size
    auto put = [&](int at, std::uint64_t v) {
        for (int k = 0; k < 8; ++k) trailer[at + k] = static_cast<std::uint8_t>(v >> (8 * (7 - k)));
    };
    put(8, offsets.size());
    put(16, 0);
    put(24, table);
    b.insert(b.end(), trailer, trailer + 32);
    return b;
}

}  // namespace ox::testing
