/*
 * Encodes and decodes a block stream in which each block starts with a 32-bit magic: stored bytes,
 * an LZVN instruction payload, or an FSE-coded block of literals and L/M/D triples with a bvx1 or
 * bvx2 header, closed by an end block. lzfseDecode walks the blocks twice, first to check framing
 * and size the output, then to decode every block into one buffer, so matches can reach back into
 * earlier blocks. lzfseEncode picks stored, LZVN or bvx2 output by input size; for bvx2,
 * parseMatches finds matches and BlockWriter gathers them and writes FSE-coded blocks. The
 * streaming encoder codes 8 MiB slabs after 256 KiB of history. The streaming decoder plugs
 * inspectCoded and decode into WindowedBlockDecoder, and the two share the last parsed header.
 */
#include "kit/data/internal/Lzfse.h"

#include "kit/data/internal/WindowedBlockDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace ox::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the stream is little-endian; add byte swaps");

constexpr uint32_t kMagicEnd = 0x24787662;   // "bvx$"
constexpr uint32_t kMagicRaw = 0x2d787662;   // "bvx-"
constexpr uint32_t kMagicLzvn = 0x6e787662;  // "bvxn"
constexpr uint32_t kMagicV1 = 0x31787662;    // "bvx1"
constexpr uint32_t kMagicV2 = 0x32787662;    // "bvx2"

// State counts are powers of two, since the table builders take log2 with countr_zero.
constexpr int kLiteralStates = 1024;
constexpr int kLStates = 64;
constexpr int kMStates = 64;
constexpr int kDStates = 256;
constexpr int kLiteralSymbols = 256;
constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
// 360 frequencies in header order L, M, D, literal; offsets such as kLSymbols + kMSymbols below
// index into one such array.
constexpr int kFreqCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

constexpr uint32_t kMaxLiteralsPerBlock = 40000;
constexpr uint32_t kMaxMatchesPerBlock = 10000;
// kMaxL = 60 + 255, the top L symbol's base plus its 8 extra bits; kMaxM = 312 + 2047 from 11
// extra bits; kMaxD = dBase(63) + 32767 = 229372 + 32767.
constexpr uint32_t kMaxL = 315;
constexpr uint32_t kMaxM = 2359;
constexpr uint32_t kMaxD = 262139;
constexpr size_t kV1HeaderSize = 772;
// A bvx2 fixed header is magic, raw size and three packed 64-bit words: 4 + 4 + 24 = 32 bytes.
constexpr size_t kV2FixedHeaderSize = 32;

// Decoding writes whole 16-byte chunks and may run this far past a block.
constexpr size_t kSlack = 64;

// L symbols 0 to 15 stand for themselves; 16 to 19 cover 16..19, 20..27, 28..59 and 60..315 with
// 2, 3, 5 and 8 extra bits.
constexpr uint8_t kLExtraBits[kLSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr uint16_t kLBase[kLSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
// M symbols 16 to 19 cover 16..23, 24..55, 56..311 and 312..2359.
constexpr uint8_t kMExtraBits[kMSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr uint16_t kMBase[kMSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

// D symbols come in groups of four sharing s / 4 extra bits: symbols 0 to 3 are distances 0 to 3,
// and symbol 8 starts at 12 and symbol 9 at 16, each 4 wide with 2 extra bits.
constexpr uint32_t dBase(int s) { return 4u * ((1u << (s / 4)) - 1u) + uint32_t(s % 4) * (1u << (s / 4)); }
constexpr uint8_t dExtraBits(int s) { return uint8_t(s / 4); }

// Native-order loads and stores through memcpy work at any alignment; the static_assert above
// makes native order the stream's order.
inline uint16_t load16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t load32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t load64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline void append32(std::vector<uint8_t>& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    store32(out.data() + at, v);
}

// Records the reason when asked and returns false, so callers can write return fail(...).
[[gnu::cold, gnu::noinline]] bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// ---------------------------------------------------------------------------
// Decoding

// Reads a stream that was written forward, LSB first, from its last bit back
// to its first. The low `count_` bits of `acc_` are the next bits to read,
// most significant first; bits above them are stale and masked off on read.
class BackwardBits {
public:
    // bits is minus the number of unused high bits in the last byte, 0 to -7, as
    // ForwardBits::finish writes it. Example: one byte 0x05 with bits -5 leaves count_ = 3, and
    // acc_ >> 3 = 0 is accepted. An empty stream is valid only with bits 0.
    bool init(const uint8_t* data, size_t size, int32_t bits) {
        begin_ = data;
        p_ = data + size;
        acc_ = 0;
        count_ = 0;
        if (bits < -7 || bits > 0) return false;
        if (size == 0) return bits == 0;
        refill();
        count_ += bits;
        // The unused top bits of the last byte must be zero.
        return (acc_ >> count_) == 0;
    }

    // Keeps count_ at most 63 so shifts of acc_ stay under 64. With 8 or more bytes left it loads
    // the 8 bytes ending at p_ and takes as many whole top bytes as fit: for example, count_ 10
    // gives bytes = 6, adding 48 bits. Near the start it goes byte by byte and may stop short,
    // which callers see through available().
    void refill() {
        if (p_ - begin_ >= 8) {
            const int bytes = (63 - count_) >> 3;
            if (bytes == 0) return;
            const uint64_t w = load64(p_ - 8);
            acc_ = (acc_ << (8 * bytes)) | (w >> (64 - 8 * bytes));
            p_ -= bytes;
            count_ += 8 * bytes;
        } else {
            while (count_ <= 55 && p_ > begin_) {
                acc_ = (acc_ << 8) | *--p_;
                count_ += 8;
            }
        }
    }

    int available() const { return count_; }

    // Caller has checked available() >= n; mask is (1 << n) - 1.
    uint32_t read(int n, uint32_t mask) {
        // Takes the n bits just below the previous read, so the bits written last in the forward
        // stream come out first.
        count_ -= n;
        return uint32_t(acc_ >> count_) & mask;
    }

private:
    const uint8_t* begin_ = nullptr;
    const uint8_t* p_ = nullptr;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// One literal decoder state: emit symbol, and the next state is base plus the next nbits bits.
struct LiteralEntry {
    uint8_t nbits;
    uint8_t symbol;
    uint16_t base;
    uint32_t mask;  // (1 << nbits) - 1
};

// One L, M or D decoder state: reading totalBits at once gives the extra bits in the low extraBits
// and the state bits above them, since the encoder writes extra bits before state bits.
struct ValueEntry {
    uint8_t totalBits;  // state bits + extra bits, read at once
    uint8_t extraBits;
    uint16_t base;      // next-state base
    uint32_t value;     // value base
    uint32_t totalMask;
    uint32_t extraMask;
};

// Calls emit(state, symbol, nbits, base) for every assigned state. Returns the
// number of assigned states (the sum of the frequencies), or -1 when that sum
// exceeds the number of states.
template <class Emit>
int forEachDecoderState(const uint16_t* freq, int symbols, int states, Emit emit) {
    int sum = 0;
    for (int s = 0; s < symbols; ++s) sum += freq[s];
    // Rejects over-full tables; an under-full sum leaves the higher states unassigned, and callers
    // must check next states against the returned sum.
    if (sum > states) return -1;
    // Each symbol's f states are consecutive, in symbol order. With k = log2(states) - floor(log2
    // f), the first j0 states read k bits and the rest k - 1, so together they cover every next
    // state. Example: 64 states, f = 5: k = 4 and j0 = 8 - 5 = 3; bases 16, 32 and 48 with 4 bits
    // cover 16..63, and bases 0 and 8 with 3 bits cover 0..15.
    const int logStates = std::countr_zero(unsigned(states));
    int state = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        const int k = logStates - (31 - std::countl_zero(unsigned(f)));
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++state) {
            if (j < j0) emit(state, s, k, ((f + j) << k) - states);
            else emit(state, s, k - 1, (j - j0) << (k - 1));
        }
    }
    return sum;
}

// Fields of a bvx1 or bvx2 header in one form; the two bit counts are the negative padding values
// BackwardBits::init takes.
struct BlockHeader {
    uint32_t nRawBytes = 0;
    uint32_t nLiterals = 0;
    uint32_t nMatches = 0;
    uint32_t nLiteralPayloadBytes = 0;
    uint32_t nLmdPayloadBytes = 0;
    int32_t literalBits = 0;
    uint16_t literalState[4] = {};
    int32_t lmdBits = 0;
    uint16_t lState = 0, mState = 0, dState = 0;
    uint16_t freq[kFreqCount] = {};  // L, M, D, literal
};

// bvx1 keeps each field at a fixed offset as plain 32- or 16-bit words, with the frequencies as
// 360 16-bit words from byte 50; ranges are checked later, by decodeLzfseBlock and the caller's
// size checks.
bool parseV1Header(const uint8_t* p, size_t avail, BlockHeader& h, size_t& headerSize, std::string* error) {
    if (avail < kV1HeaderSize) return fail(error, "truncated bvx1 header");
    h.nRawBytes = load32(p + 4);
    h.nLiterals = load32(p + 12);
    h.nMatches = load32(p + 16);
    h.nLiteralPayloadBytes = load32(p + 20);
    h.nLmdPayloadBytes = load32(p + 24);
    h.literalBits = int32_t(load32(p + 28));
    for (int i = 0; i < 4; ++i) h.literalState[i] = load16(p + 32 + 2 * i);
    h.lmdBits = int32_t(load32(p + 40));
    h.lState = load16(p + 44);
    h.mState = load16(p + 46);
    h.dState = load16(p + 48);
    for (int i = 0; i < kFreqCount; ++i) h.freq[i] = load16(p + 50 + 2 * i);
    headerSize = kV1HeaderSize;
    return true;
}

bool parseV2Header(const uint8_t* p, size_t avail, BlockHeader& h, size_t& headerSize, std::string* error) {
    if (avail < kV2FixedHeaderSize) return fail(error, "truncated bvx2 header");
    // f0 holds literal count, literal payload bytes and match count, 20 bits each, then the
    // literal padding plus 7 in 3 bits. f1 holds four 10-bit literal states, LMD payload bytes at
    // bit 40 and LMD padding plus 7 at bit 60. f2 holds the header size in its low 32 bits, then
    // 10-bit L, M and D states.
    const uint64_t f0 = load64(p + 8), f1 = load64(p + 16), f2 = load64(p + 24);
    h.nRawBytes = load32(p + 4);
    h.nLiterals = uint32_t(f0 & 0xFFFFF);
    h.nLiteralPayloadBytes = uint32_t((f0 >> 20) & 0xFFFFF);
    h.nMatches = uint32_t((f0 >> 40) & 0xFFFFF);
    h.literalBits = int32_t((f0 >> 60) & 7) - 7;
    for (int i = 0; i < 4; ++i) h.literalState[i] = uint16_t((f1 >> (10 * i)) & 0x3FF);
    h.nLmdPayloadBytes = uint32_t((f1 >> 40) & 0xFFFFF);
    h.lmdBits = int32_t((f1 >> 60) & 7) - 7;
    const uint32_t size = uint32_t(f2 & 0xFFFFFFFF);
    h.lState = uint16_t((f2 >> 32) & 0x3FF);
    h.mState = uint16_t((f2 >> 42) & 0x3FF);
    h.dState = uint16_t((f2 >> 52) & 0x3FF);
    // The header size counts both the fixed part and the frequency code, and must lie within the
    // bytes given.
    if (size < kV2FixedHeaderSize) return fail(error, "bvx2 header size too small");
    if (size > avail) return fail(error, "truncated bvx2 header");
    headerSize = size;
    // A header with no frequency code means every frequency is 0.
    if (size == kV2FixedHeaderSize) {
        std::fill(std::begin(h.freq), std::end(h.freq), uint16_t(0));
        return true;
    }
    // Prefix-coded frequencies, LSB first.
    const uint8_t* q = p + kV2FixedHeaderSize;
    const uint8_t* end = p + size;
    const uint64_t totalBits = uint64_t(end - q) * 8;
    uint64_t consumed = 0;
    uint64_t acc = 0;
    int count = 0;
    // Prefix code read from the low bits: a low 0 takes 2 bits for 0..1, low bits 01 take 3 bits
    // for 2..3, 011 take 5 for 4..7, 0111 take 8 for 8..23, and 1111 take 14 for 24..1047.
    // Example: 11 = 0b01011 has (acc & 7) == 3 and decodes to 4 + ((11 >> 3) & 3) = 5.
    for (int i = 0; i < kFreqCount; ++i) {
        // Refills while at most 56 bits are held, so the up to 14 bits a code needs are present
        // until the header's bytes run out; bits past the end read as zero and are caught by the
        // consumed check.
        while (count <= 56 && q < end) {
            acc |= uint64_t(*q++) << count;
            count += 8;
        }
        uint32_t value;
        int n;
        if ((acc & 1) == 0) { value = uint32_t(acc >> 1) & 1; n = 2; }
        else if ((acc & 3) == 1) { value = 2 + (uint32_t(acc >> 2) & 1); n = 3; }
        else if ((acc & 7) == 3) { value = 4 + (uint32_t(acc >> 3) & 3); n = 5; }
        else if ((acc & 15) == 7) { value = 8 + (uint32_t(acc >> 4) & 15); n = 8; }
        else { value = 24 + (uint32_t(acc >> 4) & 0x3FF); n = 14; }
        consumed += uint64_t(n);
        if (consumed > totalBits) return fail(error, "bvx2 frequency tables overrun the header");
        h.freq[i] = uint16_t(value);
        acc >>= n;
        count -= n;
    }
    // Up to 7 bits may pad the last byte; a whole unused byte means the size field and the code
    // disagree.
    if (totalBits - consumed >= 8) return fail(error, "bvx2 header longer than its frequency tables");
    return true;
}

// Copies exactly n bytes; may write up to 15 bytes more (the buffers have slack).
inline void wildCopy16(uint8_t* dst, const uint8_t* src, size_t n) {
    // Works in 16-byte steps, so even n = 0 copies 16 bytes; the buffers need up to 15 bytes of
    // room past n, which the literal and output buffers get from kSlack.
    uint8_t* end = dst + n;
    do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// Copies a match of n bytes at distance d (overlap allowed); may write up to
// 15 bytes past the end.
inline void copyMatch(uint8_t* dst, size_t d, size_t n) {
    const uint8_t* src = dst - d;
    // With d >= 16, each 16-byte read lies wholly in bytes already written, so chunks give the
    // same result as a byte loop; 8 <= d < 16 does the same with 8-byte chunks.
    if (d >= 16) {
        wildCopy16(dst, src, n);
    } else if (d >= 8) {
        uint8_t* end = dst + n;
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else {
        // With d < 8 the copy goes byte by byte so a short pattern repeats; d = 1 fills n copies
        // of the byte just before dst.
        for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

// Decodes n literals with four interleaved states. With kCheck, a state that
// lands outside the table's assigned states (possible only when the
// frequencies sum to less than the state count) is caught.
template <bool kCheck>
bool decodeLiterals(const LiteralEntry* table, uint32_t limit, uint32_t* s, BackwardBits& bits, uint8_t* lit,
                    uint32_t n, std::string* error) {
    uint32_t bad = 0;
    uint32_t i = 0;
    // Fast path: one refill serves four literals, since 1024 states need at most 10 bits each and
    // 4 * 10 = 40. Once fewer than 40 bits remain, the tail loop below checks every read.
    for (; i + 4 <= n; i += 4) {
        bits.refill();
        if (bits.available() < 40) break;
        for (int k = 0; k < 4; ++k) {
            const LiteralEntry e = table[s[k]];
            lit[i + uint32_t(k)] = e.symbol;
            s[k] = e.base + bits.read(e.nbits, e.mask);
            // A next state at or past limit is flagged here, and the whole call fails at the end
            // instead of branching on every literal.
            if constexpr (kCheck) bad |= uint32_t(s[k] >= limit);
        }
    }
    for (; i < n; ++i) {
        bits.refill();
        // Literal i always belongs to state i % 4, matching the encoder's four interleaved states.
        uint32_t& st = s[i & 3];
        const LiteralEntry e = table[st];
        if (bits.available() < e.nbits) return fail(error, "literal bit stream too short");
        lit[i] = e.symbol;
        st = e.base + bits.read(e.nbits, e.mask);
        bad |= uint32_t(st >= limit);
    }
    if (bad) return fail(error, "literal state outside its table");
    return true;
}

struct LmdTables {
    std::array<ValueEntry, kLStates> l{};
    std::array<ValueEntry, kMStates> m{};
    std::array<ValueEntry, kDStates> d{};
    uint32_t lSum = 0, mSum = 0, dSum = 0;
};

// Decodes the L/M/D triples and runs them: literals, then the match.
template <bool kCheck>
bool executeLmd(const BlockHeader& h, const LmdTables& t, BackwardBits& bits, const uint8_t* lit,
                uint8_t* outBegin, uint8_t* dst, uint8_t* blockEnd, std::string* error) {
    const uint8_t* const litEnd = lit + h.nLiterals;
    uint32_t l = h.lState, m = h.mState, d = h.dState;
    uint32_t bad = 0;
    size_t prevD = 0;
    for (uint32_t n = h.nMatches; n > 0; --n) {
        bits.refill();
        const ValueEntry le = t.l[l], me = t.m[m], de = t.d[d];
        // One triple takes at most 54 bits.
        if (bits.available() < 54 && bits.available() < int(le.totalBits) + me.totalBits + de.totalBits)
            return fail(error, "L/M/D bit stream too short");
        // L, M, D is the reverse of the encoder's writing order within a triple. The 54 bits are
        // (6 + 8) + (6 + 11) + (8 + 15) state plus extra bits.
        uint32_t x = bits.read(le.totalBits, le.totalMask);
        const size_t L = le.value + (x & le.extraMask);
        l = le.base + (x >> le.extraBits);
        x = bits.read(me.totalBits, me.totalMask);
        const size_t M = me.value + (x & me.extraMask);
        m = me.base + (x >> me.extraBits);
        x = bits.read(de.totalBits, de.totalMask);
        const size_t D = de.value + (x & de.extraMask);
        d = de.base + (x >> de.extraBits);
        if constexpr (kCheck) bad |= uint32_t(l >= t.lSum) | uint32_t(m >= t.mSum) | uint32_t(d >= t.dSum);

        // D = 0 reuses the block's last nonzero distance; prevD starts at 0 in each block, so a
        // block cannot open with a repeat.
        if (D != 0) prevD = D;
        else if (prevD == 0) return fail(error, "repeat distance with no previous distance");
        // Checked before copying, so literals come only from this block's decoded literals and
        // output stays inside the block.
        if (L > size_t(litEnd - lit)) return fail(error, "match uses more literals than the block holds");
        if (L + M > size_t(blockEnd - dst)) return fail(error, "block decodes past its declared size");
        wildCopy16(dst, lit, L);
        dst += L;
        lit += L;
        // Distances may reach into earlier blocks: the bound is the start of the whole output, not
        // of this block.
        if (prevD > size_t(dst - outBegin)) return fail(error, "match distance before the start of output");
        if (M > 0) {
            copyMatch(dst, prevD, M);
            dst += M;
        }
    }
    if (bad) return fail(error, "L/M/D state outside its table");
    // The triples together must fill the block exactly; literals left over, such as the encoder's
    // padding to a multiple of 4, are not an error.
    if (dst != blockEnd) return fail(error, "block decodes short of its declared size");
    return true;
}

// Decodes one bvx1/bvx2 block's payloads into out[pos, pos + nRawBytes).
bool decodeLzfseBlock(const BlockHeader& h, const uint8_t* payload, uint8_t* outBegin, size_t pos,
                      std::vector<uint8_t>& literals, std::string* error) {
    // These caps also bound the literal buffer; the encoder's block limits (39984 literals, 9991
    // triples) stay under them.
    if (h.nLiterals > kMaxLiteralsPerBlock) return fail(error, "too many literals in block");
    if (h.nMatches > kMaxMatchesPerBlock) return fail(error, "too many matches in block");

    // Literals.
    literals.resize(size_t(h.nLiterals) + kSlack);
    if (h.nLiterals > 0) {
        std::array<LiteralEntry, kLiteralStates> table{};
        const int sum = forEachDecoderState(h.freq + kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols,
                                            kLiteralStates, [&](int state, int symbol, int nbits, int base) {
                                                table[size_t(state)] = {uint8_t(nbits), uint8_t(symbol),
                                                                        uint16_t(base), (1u << nbits) - 1};
                                            });
        if (sum < 0) return fail(error, "literal frequencies exceed the state count");
        const uint32_t limit = uint32_t(sum);
        uint32_t s[4];
        for (int i = 0; i < 4; ++i) {
            s[i] = h.literalState[i];
            if (s[i] >= limit) return fail(error, "invalid literal state");
        }
        BackwardBits bits;
        if (!bits.init(payload, h.nLiteralPayloadBytes, h.literalBits))
            return fail(error, "invalid literal bit stream");
        // A full table (sum 1024) assigns every state, so the unchecked decoder is used; otherwise
        // every next state is checked against the sum.
        const bool ok = limit == kLiteralStates
                            ? decodeLiterals<false>(table.data(), limit, s, bits, literals.data(), h.nLiterals, error)
                            : decodeLiterals<true>(table.data(), limit, s, bits, literals.data(), h.nLiterals, error);
        if (!ok) return false;
    }

    // L, M, D.
    LmdTables t;
    // Builds an entry that reads nbits state bits and extra value bits together; totalMask is
    // formed in 64 bits before narrowing.
    auto entry = [](int nbits, uint8_t extra, int base, uint32_t value) {
        const int total = nbits + extra;
        return ValueEntry{uint8_t(total), extra, uint16_t(base), value, uint32_t((uint64_t(1) << total) - 1),
                          (1u << extra) - 1};
    };
    const int lSum = forEachDecoderState(h.freq, kLSymbols, kLStates, [&](int st, int sym, int nbits, int base) {
        t.l[size_t(st)] = entry(nbits, kLExtraBits[sym], base, kLBase[sym]);
    });
    const int mSum = forEachDecoderState(h.freq + kLSymbols, kMSymbols, kMStates,
                                         [&](int st, int sym, int nbits, int base) {
                                             t.m[size_t(st)] = entry(nbits, kMExtraBits[sym], base, kMBase[sym]);
                                         });
    const int dSum = forEachDecoderState(h.freq + kLSymbols + kMSymbols, kDSymbols, kDStates,
                                         [&](int st, int sym, int nbits, int base) {
                                             t.d[size_t(st)] = entry(nbits, dExtraBits(sym), base, dBase(sym));
                                         });
    // The tables are built before nMatches is looked at, so an over-full frequency set fails even
    // in a block with no matches.
    if (lSum < 0 || mSum < 0 || dSum < 0) return fail(error, "match frequencies exceed the state count");
    t.lSum = uint32_t(lSum);
    t.mSum = uint32_t(mSum);
    t.dSum = uint32_t(dSum);

    uint8_t* const dst = outBegin + pos;
    uint8_t* const blockEnd = dst + h.nRawBytes;
    // A block with no triples produces nothing, so it must declare 0 raw bytes.
    if (h.nMatches == 0) {
        if (h.nRawBytes != 0) return fail(error, "block decodes short of its declared size");
        return true;
    }
    if (h.lState >= t.lSum || h.mState >= t.mSum || h.dState >= t.dSum) return fail(error, "invalid L/M/D state");
    BackwardBits bits;
    if (!bits.init(payload + h.nLiteralPayloadBytes, h.nLmdPayloadBytes, h.lmdBits))
        return fail(error, "invalid L/M/D bit stream");
    // When all three tables are full, no state can land outside them, so the per-triple checks are
    // compiled out.
    const bool exact = t.lSum == kLStates && t.mSum == kMStates && t.dSum == kDStates;
    return exact ? executeLmd<false>(h, t, bits, literals.data(), outBegin, dst, blockEnd, error)
                 : executeLmd<true>(h, t, bits, literals.data(), outBegin, dst, blockEnd, error);
}

// Decodes one LZVN payload into out[pos, pos + nRaw).
bool decodeLzvnBlock(const uint8_t* src, size_t srcSize, uint8_t* outBegin, size_t pos, size_t nRaw,
                     std::string* error) {
    const uint8_t* p = src;
    const uint8_t* const end = src + srcSize;
    uint8_t* dst = outBegin + pos;
    uint8_t* const dstEnd = dst + nRaw;
    size_t prevD = 0;
    // Each instruction is an opcode with optional operand bytes, then L literal bytes, then a
    // match of M bytes at D; D keeps its previous value unless the opcode carries one.
    for (;;) {
        if (p >= end) return fail(error, "LZVN payload ends without end-of-stream");
        const uint8_t op = *p;
        size_t L = 0, M = 0, D = prevD;
        size_t opLen;
        const size_t avail = size_t(end - p);
        // End of stream is 0x06 plus 7 more bytes; it must be the final 8 payload bytes, with the
        // block exactly filled.
        if (op == 0x06) {
            if (avail < 8) return fail(error, "truncated LZVN end-of-stream");
            if (avail != 8) return fail(error, "LZVN payload continues after end-of-stream");
            if (dst != dstEnd) return fail(error, "LZVN block decodes short of its declared size");
            return true;
        } else if (op == 0x0E || op == 0x16) {
            ++p;
            continue;
        } else if (op >= 0xF0) {  // lrg_m / sml_m
            if (op == 0xF0) {
                if (avail < 2) return fail(error, "truncated LZVN instruction");
                M = size_t(p[1]) + 16;
                opLen = 2;
            } else {
                M = op & 0x0F;
                opLen = 1;
            }
        } else if (op >= 0xE0) {  // lrg_l / sml_l
            if (op == 0xE0) {
                if (avail < 2) return fail(error, "truncated LZVN instruction");
                L = size_t(p[1]) + 16;
                opLen = 2;
            } else {
                L = op & 0x0F;
                opLen = 1;
            }
        } else if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF)) {
            return fail(error, "undefined LZVN opcode");
        } else if (op >= 0xA0 && op <= 0xBF) {  // med_d
            if (avail < 3) return fail(error, "truncated LZVN instruction");
            const uint16_t w = load16(p + 1);
            L = (op >> 3) & 3;
            M = ((size_t(op & 7) << 2) | (w & 3)) + 3;
            D = w >> 2;
            opLen = 3;
        } else {
            // Opcode bits 6-7 give L 0..3 and bits 3-5 give M 3..10; the low 3 bits select how D
            // is given.
            const uint8_t ddd = op & 7;
            L = op >> 6;
            M = ((op >> 3) & 7) + 3;
            if (ddd == 7) {  // lrg_d
                if (avail < 3) return fail(error, "truncated LZVN instruction");
                D = load16(p + 1);
                opLen = 3;
            } else if (ddd == 6) {  // pre_d
                // pre_d with no literals would be 0x06, 0x0E, 0x16 and so on; the first three are
                // handled above and the rest are undefined.
                if (L == 0) return fail(error, "undefined LZVN opcode");
                opLen = 1;
            } else {  // sml_d
                if (avail < 2) return fail(error, "truncated LZVN instruction");
                // 3 opcode bits and one byte give D up to 5 * 256 + 255 = 1535, since ddd values 6
                // and 7 mean other forms.
                D = (size_t(ddd) << 8) | p[1];
                opLen = 2;
            }
        }
        // avail counts from the opcode, so this checks that the literals follow the operands in
        // full.
        if (avail - opLen < L) return fail(error, "truncated LZVN literal");
        if (L + M > size_t(dstEnd - dst)) return fail(error, "LZVN block decodes past its declared size");
        p += opLen;
        if (L > 0) {
            std::memcpy(dst, p, L);
            dst += L;
            p += L;
        }
        if (M > 0) {
            // D = 0 can only come from a block that opens with a match at the previous distance.
            if (D == 0 || D > size_t(dst - outBegin)) return fail(error, "LZVN match distance out of range");
            copyMatch(dst, D, M);
            dst += M;
        }
        // Literal-only and repeat instructions store the unchanged distance.
        prevD = D;
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> lzfseDecode(std::span<const uint8_t> in, size_t maxOutput, std::string* error,
                                                DecodeFailure* failure) {
    auto reject = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    bool overLimit = false;
    auto rejectOverLimit = [&] {
        overLimit = true;
        return reject("output exceeds the size limit");
    };
    size_t pos = 0;  // output so far, in the current walk
    std::vector<uint8_t> out;
    std::vector<uint8_t> literals;
    // Two walks over the blocks: the first checks the framing and adds up the
    // output size, so that the output is allocated once and within the limit;
    // the second decodes.
    auto walk = [&](bool decode) {
        pos = 0;
        const uint8_t* p = in.data();
        const uint8_t* const end = in.data() + in.size();
        // n <= maxOutput is tested first so that maxOutput - n cannot wrap; example: limit 100,
        // pos 90, n 20 fails because 90 > 80.
        auto claim = [&](size_t n) { return n <= maxOutput && pos <= maxOutput - n; };
        for (;;) {
            const size_t avail = size_t(end - p);
            if (avail < 4) return reject("truncated stream: no end-of-stream block");
            const uint32_t magic = load32(p);
            if (magic == kMagicEnd) break;
            if (magic == kMagicRaw) {
                // Stored block: an 8-byte header of magic and size, then the bytes themselves.
                if (avail < 8) return reject("truncated bvx- header");
                const uint32_t n = load32(p + 4);
                if (avail - 8 < n) return reject("truncated bvx- block");
                if (!claim(n)) return rejectOverLimit();
                if (decode && n > 0) std::memcpy(out.data() + pos, p + 8, n);
                pos += n;
                p += 8 + size_t(n);
            } else if (magic == kMagicLzvn) {
                // bvxn header: magic, decoded size, payload size.
                if (avail < 12) return reject("truncated bvxn header");
                const uint32_t nRaw = load32(p + 4);
                const uint32_t nPayload = load32(p + 8);
                if (avail - 12 < nPayload) return reject("truncated bvxn block");
                // No instruction yields more than 136 bytes per payload byte.
                if (uint64_t(nRaw) > uint64_t(nPayload) * 136) return reject("bvxn block claims an impossible size");
                if (!claim(nRaw)) return rejectOverLimit();
                if (decode && !decodeLzvnBlock(p + 12, nPayload, out.data(), pos, nRaw, error)) return false;
                pos += nRaw;
                p += 12 + size_t(nPayload);
            } else if (magic == kMagicV1 || magic == kMagicV2) {
                BlockHeader h;
                size_t headerSize = 0;
                const bool parsed = magic == kMagicV1 ? parseV1Header(p, avail, h, headerSize, error)
                                                      : parseV2Header(p, avail, h, headerSize, error);
                if (!parsed) return false;
                // The payload follows the header: literal bits, then L/M/D bits.
                const uint64_t payload = uint64_t(h.nLiteralPayloadBytes) + h.nLmdPayloadBytes;
                if (avail - headerSize < payload) return reject("truncated compressed block");
                // Each triple yields at most kMaxM match bytes and each literal one byte, so a
                // larger declared size cannot be met, and the sizing walk does not reserve output
                // for it.
                if (uint64_t(h.nRawBytes) > uint64_t(h.nLiterals) + uint64_t(h.nMatches) * kMaxM)
                    return reject("compressed block claims an impossible size");
                if (!claim(h.nRawBytes)) return rejectOverLimit();
                if (decode && !decodeLzfseBlock(h, p + headerSize, out.data(), pos, literals, error)) return false;
                pos += h.nRawBytes;
                p += headerSize + size_t(payload);
            } else {
                return reject("unknown block magic");
            }
        }
        // After the sizing walk pos is the whole output; kSlack extra zeroed bytes absorb the wild
        // copies' overrun, and the decoding walk trims them off.
        if (!decode) out.resize(pos + kSlack);
        else out.resize(pos);
        return true;
    };
    // The decoding walk writes into out only after the sizing walk has resized it.
    if (!walk(false) || !walk(true)) {
        // pos is the output offset the failing walk had reached; when the sizing walk fails,
        // nothing has been decoded yet.
        if (failure) *failure = {pos, overLimit};
        return std::nullopt;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

// Forward LSB-first bit writer into a buffer with at least 8 bytes of slack.
class ForwardBits {
public:
    // p needs 8 writable bytes beyond the stream's end, because each flush stores a whole word.
    explicit ForwardBits(uint8_t* p) : p_(p), start_(p) {}
    // At most 56 bits between flushes.
    void write(uint32_t value, int n) {
        acc_ |= uint64_t(value) << count_;
        count_ += n;
    }
    // Stores all 8 bytes of acc_ but advances only by the whole bytes written; the partial byte
    // stays in acc_ and is stored again by the next flush. Shifting a 64-bit value by 64 is
    // undefined, hence the separate case.
    void flush() {
        store64(p_, acc_);
        const int bytes = count_ >> 3;
        p_ += bytes;
        acc_ = bytes == 8 ? 0 : acc_ >> (8 * bytes);
        count_ &= 7;
    }
    // Returns the stream length; *bits gets minus the unused bits of the last byte.
    size_t finish(int32_t* bits) {
        flush();
        // Example: with 3 bits left over, one byte is written and *bits = -5, which
        // BackwardBits::init adds back to skip the 5 zero pad bits.
        if (count_ > 0) {
            *p_++ = uint8_t(acc_);
            *bits = count_ - 8;
        } else {
            *bits = 0;
        }
        acc_ = 0;
        count_ = 0;
        return size_t(p_ - start_);
    }

private:
    uint8_t* p_;
    uint8_t* start_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// Scales counts to frequencies that sum to exactly `states`, keeping every
// symbol that occurs at 1 or more.
void normalize(const uint32_t* counts, int symbols, int states, uint16_t* freq) {
    uint64_t total = 0;
    for (int s = 0; s < symbols; ++s) total += counts[s];
    std::fill(freq, freq + symbols, uint16_t(0));
    if (total == 0) return;
    int sum = 0;
    int largest = 0;
    for (int s = 0; s < symbols; ++s) {
        if (counts[s] == 0) continue;
        uint64_t f = (uint64_t(counts[s]) * uint64_t(states)) / total;
        // Round up where the remainder is large: fewer corrections below.
        if ((uint64_t(counts[s]) * uint64_t(states)) % total * 2 >= total) ++f;
        if (f == 0) f = 1;
        freq[s] = uint16_t(f);
        sum += int(f);
        // freq[largest] == 0 means largest still points at an absent symbol, so the first present
        // symbol replaces it; ties keep the earlier symbol.
        if (counts[s] > counts[largest] || freq[largest] == 0) largest = s;
    }
    // Rounding and the floor of 1 can overshoot. Example: counts of 1000 for one byte and 1 for
    // each of the other 255, with 1024 states, give 816 + 255 = 1071, so diff = -47; the loop
    // takes all 47 from the 816 in one step, which (816 - 1) / 4 = 203 allows.
    int diff = states - sum;
    // A shortfall goes wholly to the most frequent symbol. Example: counts 1, 1, 1 over 4 states
    // each scale to 1, and the first gets the spare state.
    if (diff > 0) {
        freq[largest] = uint16_t(freq[largest] + diff);
        return;
    }
    while (diff < 0) {
        // Take from the biggest frequencies: they lose the least per state.
        int best = -1;
        for (int s = 0; s < symbols; ++s)
            if (freq[s] > 1 && (best < 0 || freq[s] > freq[best])) best = s;
        // Each step takes at most a quarter of the excess above 1, so no frequency drops below 1.
        // A frequency above 1 always exists here, because no table has more symbols than states.
        const int take = std::min(-diff, std::max(1, (freq[best] - 1) / 4));
        freq[best] = uint16_t(freq[best] - take);
        diff += take;
    }
}

struct EncoderEntry {
    int32_t s0;      // states at or above use k bits, below k - 1
    int32_t k;
    int32_t deltaK;  // next-state offsets for k and k - 1 bits
    int32_t deltaK1;
};

// Inverts forEachDecoderState's layout: the encoder state is the decoder state index, in [0,
// states). For a next state x >= s0, the decoder entry that produced it read k bits, so the state
// becomes offset - f + states / 2^k + x / 2^k; below s0 it read k - 1 bits. offset runs through
// the symbols in the same order as the decoder, so both assign the same state ranges.
void buildEncoderTable(const uint16_t* freq, int symbols, int states, EncoderEntry* table) {
    const int logStates = std::countr_zero(unsigned(states));
    int offset = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0) {
            table[s] = {0, 0, 0, 0};
            continue;
        }
        const int k = logStates - (31 - std::countl_zero(unsigned(f)));
        table[s].k = k;
        table[s].s0 = (f << k) - states;
        table[s].deltaK = offset - f + (states >> k);
        table[s].deltaK1 = k > 0 ? offset - f + (states >> (k - 1)) : 0;
        offset += f;
    }
}

// Example: 64 states, a symbol with f = 5 at offset 10: k = 4, s0 = 16, deltaK = 9, deltaK1 = 13.
// x = 40 writes 8 in 4 bits and becomes state 11, whose decoder entry has base 32 and gives 40
// back; x = 5 writes 5 in 3 bits and becomes state 13, with base 0.
inline void fseEncode(uint32_t& state, const EncoderEntry& e, ForwardBits& out) {
    if (int32_t(state) >= e.s0) {
        out.write(state & ((1u << e.k) - 1), e.k);
        state = uint32_t(e.deltaK + int32_t(state >> e.k));
    } else {
        const int n = e.k - 1;
        out.write(state & ((1u << n) - 1), n);
        state = uint32_t(e.deltaK1 + int32_t(state >> n));
    }
}

// Inverse of kLBase: the largest symbol whose base is at most L; L above 315 must be split first.
inline int lSymbol(uint32_t L) {
    if (L < 16) return int(L);
    if (L < 20) return 16;
    if (L < 28) return 17;
    if (L < 60) return 18;
    return 19;
}

// Inverse of kMBase, for M up to 2359.
inline int mSymbol(uint32_t M) {
    if (M < 16) return int(M);
    if (M < 24) return 16;
    if (M < 56) return 17;
    if (M < 312) return 18;
    return 19;
}

// Example: D = 16 gives bit_width(20) = 5, g = 2, group base 12 and (16 - 12) >> 2 = 1, so symbol
// 9, whose dBase is 16.
inline int dSymbol(uint32_t D) {
    if (D < 4) return int(D);
    const int g = std::bit_width(D + 4) - 3;  // floor(log2(D + 4)) - 2
    const uint32_t groupBase = 4u * ((1u << g) - 1u);
    return 4 * g + int((D - groupBase) >> g);
}

// Stores the prefix code of one frequency value, LSB first.
inline void freqCode(uint32_t v, uint32_t& code, int& n) {
    if (v < 2) { code = v << 1; n = 2; }
    else if (v < 4) { code = 1 | ((v - 2) << 2); n = 3; }
    else if (v < 8) { code = 3 | ((v - 4) << 3); n = 5; }
    else if (v < 24) { code = 7 | ((v - 8) << 4); n = 8; }
    else { code = 15 | ((v - 24) << 4); n = 14; }
}

struct Triple {
    uint32_t L, M, D;  // D = 0 means the block's previous distance
};

// Collects literals and L/M/D triples and writes them out as bvx2 blocks.
class BlockWriter {
public:
    // Finished blocks are appended to out after whatever it already holds; positions passed to
    // push are offsets into input.
    BlockWriter(const uint8_t* input, std::vector<uint8_t>& out) : in_(input), out_(out) {
        literals_.reserve(kLiteralLimit + 4);
        triples_.reserve(kTripleLimit);
    }

    // The literals are in_[litPos, litPos + L); then M bytes at distance D.
    void push(size_t litPos, uint32_t L, uint32_t M, uint32_t D) {
        // Literal runs longer than kMaxL go out as literal-only triples; their distance equals the
        // previous one where there is one, so it codes as a repeat.
        while (L > kMaxL) {
            pushTriple(litPos, kMaxL, 0, literalOnlyDistance());
            litPos += kMaxL;
            L -= kMaxL;
        }
        if (M == 0) {
            if (L > 0) pushTriple(litPos, L, 0, literalOnlyDistance());
            return;
        }
        // A long match becomes pieces of at most kMaxM at one distance; each piece after the first
        // codes as a repeat, unless a block closes between them.
        while (M > 0) {
            const uint32_t piece = std::min(M, kMaxM);
            // Never leave a tail the next piece cannot carry usefully.
            pushTriple(litPos, L, piece, D);
            litPos += L;
            L = 0;
            M -= piece;
        }
    }

    void finish() {
        if (!triples_.empty()) flushBlock();
    }

private:
    // Kept under kMaxLiteralsPerBlock and kMaxMatchesPerBlock, leaving room for the up to 3
    // padding literals flushBlock adds.
    static constexpr uint32_t kLiteralLimit = 39984;
    static constexpr uint32_t kTripleLimit = 9991;

    uint32_t literalOnlyDistance() const { return prevD_ != 0 ? prevD_ : 1; }

    void pushTriple(size_t litPos, uint32_t L, uint32_t M, uint32_t D) {
        // A block is closed before it would pass a limit. Because flushBlock resets prevD_ and the
        // decoder's repeat distance also starts fresh in each block, no distance is coded as a
        // repeat across blocks.
        if (triples_.size() + 1 > kTripleLimit || literals_.size() + L > kLiteralLimit) flushBlock();
        // A literal-only triple at the very start of a block picks D = 1;
        // its literals come before the distance is checked, so it is valid.
        if (M == 0 && prevD_ == 0) D = 1;
        literals_.insert(literals_.end(), in_ + litPos, in_ + litPos + L);
        // A repeat is coded as D = 0, which the decoder reads as the previous distance.
        const uint32_t coded = D == prevD_ ? 0 : D;
        prevD_ = D;
        triples_.push_back({L, M, coded});
        rawBytes_ += L + M;
    }

    void flushBlock();

    const uint8_t* in_;
    std::vector<uint8_t>& out_;
    std::vector<uint8_t> literals_;
    std::vector<Triple> triples_;
    uint32_t prevD_ = 0;
    uint32_t rawBytes_ = 0;
};

// Pads literals with zeros to a multiple of 4 for the four interleaved states; no triple refers to
// the padding.
void BlockWriter::flushBlock() {
    while (literals_.size() % 4 != 0) literals_.push_back(0);
    const uint32_t nLiterals = uint32_t(literals_.size());
    const uint32_t nMatches = uint32_t(triples_.size());

    uint32_t litCounts[kLiteralSymbols] = {};
    uint32_t lCounts[kLSymbols] = {}, mCounts[kMSymbols] = {}, dCounts[kDSymbols] = {};
    for (uint8_t c : literals_) ++litCounts[c];
    for (const Triple& t : triples_) {
        ++lCounts[lSymbol(t.L)];
        ++mCounts[mSymbol(t.M)];
        ++dCounts[dSymbol(t.D)];
    }
    // Each table with any counts is normalized to sum exactly to its state count, so the decoder
    // takes its unchecked paths.
    uint16_t freq[kFreqCount];
    normalize(lCounts, kLSymbols, kLStates, freq);
    normalize(mCounts, kMSymbols, kMStates, freq + kLSymbols);
    normalize(dCounts, kDSymbols, kDStates, freq + kLSymbols + kMSymbols);
    normalize(litCounts, kLiteralSymbols, kLiteralStates, freq + kLSymbols + kMSymbols + kDSymbols);

    EncoderEntry litTable[kLiteralSymbols], lTable[kLSymbols], mTable[kMSymbols], dTable[kDSymbols];
    buildEncoderTable(freq, kLSymbols, kLStates, lTable);
    buildEncoderTable(freq + kLSymbols, kMSymbols, kMStates, mTable);
    buildEncoderTable(freq + kLSymbols + kMSymbols, kDSymbols, kDStates, dTable);
    buildEncoderTable(freq + kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols, kLiteralStates, litTable);

    // Header: fixed part, then the frequency tables.
    const size_t blockStart = out_.size();
    // Worst-case sizes: a header of 32 + ceil(360 * 14 / 8) = 662 bytes, at most 10 bits per
    // literal and 54 bits per triple plus margins, and 8 more bytes for ForwardBits' whole-word
    // stores. The buffer is trimmed to the real size at the end.
    const size_t maxHeader = kV2FixedHeaderSize + (kFreqCount * 14 + 7) / 8;
    const size_t maxLiteralBytes = size_t(nLiterals) * 10 / 8 + 16;
    const size_t maxLmdBytes = 8 + size_t(nMatches) * 54 / 8 + 16;
    out_.resize(blockStart + maxHeader + maxLiteralBytes + maxLmdBytes + 8);
    // block is taken after the resize, which may move out_'s storage.
    uint8_t* const block = out_.data() + blockStart;

    uint8_t* q = block + kV2FixedHeaderSize;
    {
        uint64_t acc = 0;
        int count = 0;
        // Packed low bits first with the same prefix code parseV2Header reads; a partial last byte
        // is written as it stands.
        for (int i = 0; i < kFreqCount; ++i) {
            uint32_t code;
            int n;
            freqCode(freq[i], code, n);
            acc |= uint64_t(code) << count;
            count += n;
            while (count >= 8) {
                *q++ = uint8_t(acc);
                acc >>= 8;
                count -= 8;
            }
        }
        if (count > 0) *q++ = uint8_t(acc);
    }
    const size_t headerSize = size_t(q - block);

    // Literals, last group first.
    uint32_t litState[4] = {0, 0, 0, 0};
    int32_t literalBits = 0;
    ForwardBits litBits(q);
    // The coding runs backwards: groups go last first, and states 3 down to 0 within a group, so
    // the decoder, reading from the stream's end, meets literal 0 with state 0 first. A group is
    // at most 40 bits, so one flush per group stays within 56.
    for (size_t i = nLiterals; i >= 4; i -= 4) {
        fseEncode(litState[3], litTable[literals_[i - 1]], litBits);
        fseEncode(litState[2], litTable[literals_[i - 2]], litBits);
        fseEncode(litState[1], litTable[literals_[i - 3]], litBits);
        fseEncode(litState[0], litTable[literals_[i - 4]], litBits);
        litBits.flush();
    }
    // The final four states are where the decoder starts, so they go into the header.
    const size_t literalBytes = litBits.finish(&literalBits);
    q += literalBytes;

    // L/M/D, last triple first, after the eight zero bytes the decoder never reads.
    std::memset(q, 0, 8);
    uint32_t lState = 0, mState = 0, dState = 0;
    int32_t lmdBits = 0;
    ForwardBits lmdOut(q + 8);
    // Triples go last first, and within each one D, M, L with extra bits before state bits, the
    // reverse of the order executeLmd reads; each triple is at most 54 bits, one flush apiece.
    for (size_t t = nMatches; t-- > 0;) {
        const Triple& tr = triples_[t];
        const int ds = dSymbol(tr.D), ms = mSymbol(tr.M), ls = lSymbol(tr.L);
        lmdOut.write(tr.D - dBase(ds), dExtraBits(ds));
        fseEncode(dState, dTable[ds], lmdOut);
        lmdOut.write(tr.M - kMBase[ms], kMExtraBits[ms]);
        fseEncode(mState, mTable[ms], lmdOut);
        lmdOut.write(tr.L - kLBase[ls], kLExtraBits[ls]);
        fseEncode(lState, lTable[ls], lmdOut);
        lmdOut.flush();
    }
    const size_t lmdBytes = 8 + lmdOut.finish(&lmdBits);
    q += lmdBytes;

    store32(block, kMagicV2);
    store32(block + 4, rawBytes_);
    // Padding counts of -7..0 are stored plus 7 in 3 bits, and parseV2Header subtracts 7.
    const uint64_t f0 = uint64_t(nLiterals) | (uint64_t(literalBytes) << 20) | (uint64_t(nMatches) << 40) |
                        (uint64_t(literalBits + 7) << 60);
    const uint64_t f1 = uint64_t(litState[0]) | (uint64_t(litState[1]) << 10) | (uint64_t(litState[2]) << 20) |
                        (uint64_t(litState[3]) << 30) | (uint64_t(lmdBytes) << 40) | (uint64_t(lmdBits + 7) << 60);
    const uint64_t f2 = uint64_t(headerSize) | (uint64_t(lState) << 32) | (uint64_t(mState) << 42) |
                        (uint64_t(dState) << 52);
    store64(block + 8, f0);
    store64(block + 16, f1);
    store64(block + 24, f2);
    // Drops the unused part of the worst-case allocation.
    out_.resize(size_t(q - out_.data()));

    literals_.clear();
    triples_.clear();
    // prevD_ resets with the block, matching the decoder's per-block repeat distance.
    prevD_ = 0;
    rawBytes_ = 0;
}

// Compares 8 bytes at a time; on little-endian loads, the lowest set bit of the XOR lies in the
// first differing byte. Example: bytes 0 to 2 equal and byte 3 different give countr_zero in
// 24..31, so 3 more matching bytes. Only a is bounded by aEnd; b lies before a in the same buffer.
inline size_t matchLength(const uint8_t* a, const uint8_t* b, const uint8_t* aEnd) {
    const uint8_t* start = a;
    while (aEnd - a >= 8) {
        const uint64_t x = load64(a) ^ load64(b);
        if (x != 0) return size_t(a - start) + size_t(std::countr_zero(x) >> 3);
        a += 8;
        b += 8;
    }
    while (a < aEnd && *a == *b) {
        ++a;
        ++b;
    }
    return size_t(a - start);
}

// At most 2^14 buckets of 4 ways each: the 4 most recent positions per hash, newest first.
constexpr int kMaxHashBits = 14;
constexpr int kHashWays = 4;

inline uint32_t hash4(uint32_t v, int bits) { return (v * 2654435761u) >> (32 - bits); }

// value holds the 4 bytes at pos, so a hash collision is rejected without reading the input.
struct HashBucket {
    int32_t pos[kHashWays];
    uint32_t value[kHashWays];
};

// Finds the longest earlier match at `pos` among the bucket's candidates and
// records `pos` in the bucket.
inline size_t findMatch(HashBucket& b, const uint8_t* in, size_t pos, size_t end, size_t maxDistance,
                        size_t& bestPos) {
    // A candidate needs its stored 4 bytes equal to these and a distance within maxDistance; the
    // first 4 bytes are then known equal, so comparison starts 4 bytes on.
    const uint32_t v = load32(in + pos);
    size_t best = 0;
    for (int w = 0; w < kHashWays; ++w) {
        const int32_t c = b.pos[w];
        if (c < 0 || b.value[w] != v || pos - size_t(c) > maxDistance) continue;
        const size_t len = 4 + matchLength(in + pos + 4, in + c + 4, in + end);
        if (len > best) {
            best = len;
            bestPos = size_t(c);
        }
    }
    // Shifts every way down one, dropping the oldest, so pos can go in front.
    for (int w = kHashWays - 1; w > 0; --w) {
        b.pos[w] = b.pos[w - 1];
        b.value[w] = b.value[w - 1];
    }
    b.pos[0] = int32_t(pos);
    b.value[0] = v;
    return best;
}

inline void insertPosition(HashBucket* table, int bits, const uint8_t* in, size_t pos) {
    const uint32_t v = load32(in + pos);
    HashBucket& b = table[hash4(v, bits)];
    for (int w = kHashWays - 1; w > 0; --w) {
        b.pos[w] = b.pos[w - 1];
        b.value[w] = b.value[w - 1];
    }
    b.pos[0] = int32_t(pos);
    b.value[0] = v;
}

// pos -1 marks an empty way, which findMatch skips.
std::vector<HashBucket> freshTable(int bits) {
    HashBucket empty;
    std::fill(std::begin(empty.pos), std::end(empty.pos), -1);
    std::fill(std::begin(empty.value), std::end(empty.value), 0u);
    return std::vector<HashBucket>(size_t(1) << bits, empty);
}

// Greedy parse with one step of lazy matching. Calls emit(litPos, L, M, D)
// for each match and once at the end with M = 0 for the trailing literals.
// Positions are int32 in the table, so the input is parsed in windows.
// With start > 0, in[0, start) is output already coded: matches may reach into
// it (its last 64 KiB are indexed first), and parsing begins at start.
template <class Emit>
void parseMatches(const uint8_t* in, size_t n, size_t maxDistance, size_t maxMatch, Emit emit, size_t start = 0) {
    // Small inputs get a small table: clearing it would cost more than the parse.
    const int bits = std::clamp(int(std::bit_width(n)) - 2, 8, kMaxHashBits);
    // Example: n = 4096 has bit_width 13, giving 2^11 buckets; 100 bytes get the floor of 2^8, and
    // 1 MiB or more gets 2^14.
    std::vector<HashBucket> table = freshTable(bits);
    // Indexes the history positions whose 4 bytes lie wholly before start, at most the last 65536
    // of them.
    for (size_t i = start - std::min<size_t>(start, 65536); i + 4 <= start; ++i) insertPosition(table.data(), bits, in, i);
    size_t anchor = start;
    size_t pos = start;
    // Leave room for the 8-byte loads of the match search.
    const size_t searchEnd = n >= 12 ? n - 8 : 0;
    // Counts consecutive failed lookups: after 64 the step grows to 2 bytes, after 128 to 3.
    size_t misses = 0;
    while (pos < searchEnd) {
        size_t cand = 0;
        size_t len = findMatch(table[hash4(load32(in + pos), bits)], in, pos, n, maxDistance, cand);
        if (len < 4) {
            ++misses;
            pos += 1 + (misses >> 6);  // skip faster through data that does not compress
            continue;
        }
        misses = 0;
        // One step of lazy evaluation: a longer match one byte on wins.
        if (pos + 1 < searchEnd) {
            size_t cand2 = 0;
            const size_t len2 = findMatch(table[hash4(load32(in + pos + 1), bits)], in, pos + 1, n, maxDistance, cand2);
            // Moving on costs one more literal, so the later match must be at least 2 bytes longer
            // to win.
            if (len2 > len + 1) {
                ++pos;
                len = len2;
                cand = cand2;
            }
        }
        // Extend backwards over pending literals.
        while (pos > anchor && cand > 0 && in[pos - 1] == in[cand - 1] && pos - cand <= maxDistance) {
            --pos;
            --cand;
            ++len;
        }
        // maxMatch caps the reported length; the callers here pass SIZE_MAX and split long matches
        // themselves.
        len = std::min(len, maxMatch);
        // D = pos - cand is never 0, since every candidate is an earlier position.
        emit(anchor, uint32_t(pos - anchor), uint32_t(len), uint32_t(pos - cand));
        const size_t matchEnd = pos + len;
        // Index the matched bytes; of a long match only its two ends, so that
        // a run does not flush the table of older, more useful positions.
        const size_t indexEnd = std::min(matchEnd, searchEnd);
        if (len <= 64) {
            for (size_t i = pos + 2; i < indexEnd; ++i) insertPosition(table.data(), bits, in, i);
        } else {
            for (size_t i = pos + 2; i < std::min(pos + 10, indexEnd); ++i) insertPosition(table.data(), bits, in, i);
            for (size_t i = std::max(pos + 10, matchEnd - 8); i < indexEnd; ++i) insertPosition(table.data(), bits, in, i);
        }
        // Parsing resumes after the match, which may run past searchEnd; the loop then ends and
        // the rest becomes trailing literals.
        pos = matchEnd;
        anchor = pos;
    }
    // The trailing literals may be none; L = 0 here produces no output in either writer.
    emit(anchor, uint32_t(n - anchor), 0, 0);
}

// ---- LZVN encoding -------------------------------------------------------

class LzvnWriter {
public:
    explicit LzvnWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Splits literals into runs of at most 271 = 255 + 16: runs under 16 take the one-byte form,
    // and longer ones a length byte holding run - 16.
    void literals(const uint8_t* p, size_t n) {
        while (n > 0) {
            const size_t piece = std::min<size_t>(n, 271);
            if (piece < 16) out_.push_back(uint8_t(0xE0 | piece));
            else {
                out_.push_back(0xE0);
                out_.push_back(uint8_t(piece - 16));
            }
            out_.insert(out_.end(), p, p + piece);
            p += piece;
            n -= piece;
        }
    }

    // L literals (any number) followed by a match of M >= 3 bytes at distance D.
    void match(const uint8_t* lit, size_t L, size_t M, size_t D) {
        // Match opcodes carry at most 3 literals, so longer runs go out first as literal
        // instructions.
        if (L > 3) {
            literals(lit, L);
            lit += L;
            L = 0;
        }
        // Keeps the short-form opcodes out of other instructions' ranges. Example: L = 1 with m =
        // 9 would give 0x40 | 0x30 = 0x70, which is undefined, and L = 2 with m = 7 would give
        // 0xA0, a med_d opcode. The rest of M goes out as match-only pieces.
        static constexpr size_t kMaxShortM[4] = {10, 8, 6, 4};
        const size_t mMax = kMaxShortM[L];
        size_t m;
        // At the previous distance with literals, pre_d is used. With no literals no such opcode
        // exists, so m = 0 and the whole match goes out below as match-only pieces, which also use
        // the previous distance.
        if (D == prevD_) {
            if (L > 0) {
                m = std::min(M, mMax);
                out_.push_back(uint8_t((L << 6) | ((m - 3) << 3) | 6));
                out_.insert(out_.end(), lit, lit + L);
            } else {
                m = 0;
            }
        } else if (D < 1536) {
            m = std::min(M, mMax);
            out_.push_back(uint8_t((L << 6) | ((m - 3) << 3) | (D >> 8)));
            out_.push_back(uint8_t(D));
            out_.insert(out_.end(), lit, lit + L);
        } else if (D >= 16384 || M > 34) {
            m = std::min(M, mMax);
            out_.push_back(uint8_t((L << 6) | ((m - 3) << 3) | 7));
            out_.push_back(uint8_t(D));
            out_.push_back(uint8_t(D >> 8));
            out_.insert(out_.end(), lit, lit + L);
        } else {
            m = M;
            const uint16_t w = uint16_t((D << 2) | ((m - 3) & 3));
            out_.push_back(uint8_t(0xA0 | (L << 3) | ((m - 3) >> 2)));
            out_.push_back(uint8_t(w));
            out_.push_back(uint8_t(w >> 8));
            out_.insert(out_.end(), lit, lit + L);
        }
        prevD_ = D;
        M -= m;
        // The remaining bytes go out as match-only pieces of at most 271, which reuse prevD_ = D.
        while (M > 0) {
            const size_t piece = std::min<size_t>(M, 271);
            if (piece < 16) out_.push_back(uint8_t(0xF0 | piece));
            else {
                out_.push_back(0xF0);
                out_.push_back(uint8_t(piece - 16));
            }
            M -= piece;
        }
    }

    // The decoder requires exactly these 8 bytes at the end of the payload.
    void end() {
        out_.push_back(0x06);
        out_.insert(out_.end(), 7, uint8_t(0));
    }

private:
    std::vector<uint8_t>& out_;
    size_t prevD_ = 0;
};

std::vector<uint8_t> lzvnPayload(std::span<const uint8_t> in) {
    std::vector<uint8_t> payload;
    payload.reserve(in.size() + in.size() / 64 + 16);
    LzvnWriter writer(payload);
    // 0xFFFF keeps every distance within lrg_d's 16 bits.
    parseMatches(in.data(), in.size(), 0xFFFF, SIZE_MAX, [&](size_t litPos, uint32_t L, uint32_t M, uint32_t D) {
        if (M == 0) writer.literals(in.data() + litPos, L);
        else writer.match(in.data() + litPos, L, M, D);
    });
    writer.end();
    return payload;
}

// Replaces out with a stored stream; an empty input still yields one block of size 0, then the end
// block.
void appendRawStream(std::vector<uint8_t>& out, std::span<const uint8_t> in) {
    out.clear();
    out.reserve(in.size() + 12);
    // The size field is 32-bit: anything bigger goes in several blocks.
    do {
        const size_t n = std::min<size_t>(in.size(), UINT32_MAX);
        append32(out, kMagicRaw);
        append32(out, uint32_t(n));
        out.insert(out.end(), in.begin(), in.begin() + ptrdiff_t(n));
        in = in.subspan(n);
    } while (!in.empty());
    append32(out, kMagicEnd);
}

// Inputs under 8 bytes are stored, those under 4096 try LZVN, and larger ones use bvx2 blocks.
constexpr size_t kLzvnThreshold = 4096;
constexpr size_t kRawThreshold = 8;

}  // namespace

std::vector<uint8_t> lzfseEncode(std::span<const uint8_t> in) {
    std::vector<uint8_t> out;
    const size_t n = in.size();
    if (n < kRawThreshold) {
        appendRawStream(out, in);
        return out;
    }
    if (n < kLzvnThreshold) {
        std::vector<uint8_t> payload = lzvnPayload(in);
        // LZVN is kept only when its payload is smaller than the input.
        if (payload.size() >= n) {
            appendRawStream(out, in);
            return out;
        }
        out.reserve(payload.size() + 16);
        append32(out, kMagicLzvn);
        append32(out, uint32_t(n));
        append32(out, uint32_t(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        append32(out, kMagicEnd);
        return out;
    }
    // Positions in the match table are 32-bit; larger inputs are coded in
    // independent pieces whose matches stay inside them.
    constexpr size_t kPiece = size_t(1) << 30;
    out.reserve(n / 2 + 1024);
    // Each 1 GiB piece gets its own BlockWriter and match table, so no match or repeat distance
    // crosses a piece boundary.
    for (size_t start = 0; start < n; start += kPiece) {
        const size_t len = std::min(kPiece, n - start);
        const uint8_t* base = in.data() + start;
        BlockWriter writer(base, out);
        parseMatches(base, len, kMaxD, SIZE_MAX, [&](size_t litPos, uint32_t L, uint32_t M, uint32_t D) {
            writer.push(litPos, L, M, D);
        });
        writer.finish();
        // Coded output bigger than the stored form: store it instead.
        if (out.size() + 4 > n + 12) break;
    }
    // For input up to 4 GiB the stored form costs n + 12 bytes, 8 of header and 4 of end block,
    // while coded output costs out plus a 4-byte end block. Whether the loop broke early or not, a
    // larger coded result is replaced.
    if (out.size() + 4 > n + 12) {
        appendRawStream(out, in);
        return out;
    }
    append32(out, kMagicEnd);
    return out;
}

// error and failure go unused: the encoder always returns a value.
BufferedCodecStream makeLzfseEncodeStream() {
    return BufferedCodecStream([](std::span<const uint8_t> in, std::string*, DecodeFailure*) {
        return std::optional<std::vector<uint8_t>>(lzfseEncode(in));
    });
}

BufferedCodecStream makeLzfseDecodeStream(size_t maxOutput) {
    return BufferedCodecStream([maxOutput](std::span<const uint8_t> in, std::string* error, DecodeFailure* failure) {
        return lzfseDecode(in, maxOutput, error, failure);
    });
}

namespace {

// Input is coded in slabs of this size, each after the 256 KiB before it
// (the farthest a match may reach), so memory stays a few slabs whatever the
// input's length.
constexpr size_t kSlab = size_t(8) << 20;
// 262144 bytes of history cover kMaxD = 262139.
constexpr size_t kHistory = size_t(1) << 18;

class LzfseStreamEncoder final : public CompressionStream {
public:
    // Each pass drains out_ first and only then codes more, so out_ is never replaced while it
    // holds undelivered bytes; input is buffered until in_ holds start_ + kSlab bytes.
    CompressionStatus process(std::span<const uint8_t>& src, std::span<uint8_t>& dst, bool finalize) override {
        for (;;) {
            const size_t n = std::min(dst.size(), out_.size() - delivered_);
            if (n) std::memcpy(dst.data(), out_.data() + delivered_, n);
            delivered_ += n;
            dst = dst.subspan(n);
            if (delivered_ < out_.size()) return CompressionStatus::Ok;
            if (ended_) return CompressionStatus::End;
            out_.clear();
            delivered_ = 0;
            // Example: the first slab, with start_ 0, takes up to 8 MiB; after it start_ is 256
            // KiB, and the next slab fills in_ to 8 MiB + 256 KiB.
            const size_t take = std::min(src.size(), start_ + kSlab - in_.size());
            in_.insert(in_.end(), src.begin(), src.begin() + ptrdiff_t(take));
            src = src.subspan(take);
            const bool full = in_.size() == start_ + kSlab;
            if (!full && !finalize) return CompressionStatus::Ok;  // wants more input
            // A stream of exactly one slab, all given with finalize, skips slab coding so
            // finishStream can code it whole. Otherwise a full slab is coded even when finalizing,
            // and the next pass finds in_ not full and finishes.
            if (full && !(finalize && src.empty() && coded_ == 0)) {
                codeSlab();
            } else {
                finishStream();  // finalizing, all input taken
            }
        }
    }
    bool destroy() override { return true; }

private:
    // Codes in_[start_, end) as blocks after the history in front of it, or
    // stores it when coding would not save space.
    void codeSlab() {
        const size_t n = in_.size() - start_;
        if (n > 0) {
            BlockWriter writer(in_.data(), out_);
            parseMatches(in_.data(), in_.size(), kMaxD, SIZE_MAX,
                         [&](size_t litPos, uint32_t L, uint32_t M, uint32_t D) { writer.push(litPos, L, M, D); },
                         start_);
            writer.finish();
            // A stored block costs n + 8 bytes, and coded output larger than that is replaced;
            // later slabs can still match into it, because the decoded output holds the same bytes
            // either way.
            if (out_.size() > n + 8) {
                out_.clear();
                append32(out_, kMagicRaw);
                append32(out_, uint32_t(n));
                out_.insert(out_.end(), in_.begin() + ptrdiff_t(start_), in_.end());
            }
        }
        // coded_ counts input bytes already sent out, so finishStream can tell whether any slab
        // came before.
        coded_ += n;
        // The last kHistory bytes stay in front of the next slab.
        const size_t keep = std::min(in_.size(), kHistory);
        if (keep) std::memmove(in_.data(), in_.data() + in_.size() - keep, keep);
        in_.resize(keep);
        start_ = keep;
    }
    void finishStream() {
        // Input of one slab or less in all goes through the whole-buffer
        // encoder, so small inputs get its choice of block kinds.
        if (coded_ == 0) {
            // The whole input fits one call; start_ is 0 here, since no slab has moved history to
            // the front.
            out_ = lzfseEncode(std::span<const uint8_t>(in_).subspan(start_));
        } else {
            codeSlab();
            // The last slab may be empty (n = 0), leaving only the end block.
            append32(out_, kMagicEnd);
        }
        ended_ = true;
    }

    std::vector<uint8_t> in_, out_;
    size_t start_ = 0, delivered_ = 0;
    uint64_t coded_ = 0;
    bool ended_ = false;
};

class LzfseStreamDecoder final : public WindowedBlockDecoder {
public:
    // kMaxD + 1 is one more than the farthest distance, and kSlack covers the wild copies'
    // overrun.
    explicit LzfseStreamDecoder(size_t maxOutput)
        : WindowedBlockDecoder(kMaxD + 1, kSlack, maxOutput, kMagicEnd, kMagicRaw) {}

protected:
    // Returns a default Block when too few bytes are present to judge the header. It returns Bad
    // for an unknown magic, a header that fails to parse or an impossible size, and otherwise the
    // header, payload and raw sizes.
    Block inspectCoded(uint32_t magic, const uint8_t* p, size_t avail) override {
        Block b;
        if (magic == kMagicLzvn) {
            if (avail < 12) return b;
            b = {Block::Coded, 12, load32(p + 8), load32(p + 4)};
            // No instruction yields more than 136 bytes per payload byte.
            if (uint64_t(b.rawSize) > uint64_t(b.payloadSize) * 136) b.kind = Block::Bad;
        } else if (magic == kMagicV1 || magic == kMagicV2) {
            if (avail < (magic == kMagicV1 ? kV1HeaderSize : kV2FixedHeaderSize)) return b;
            // bvx2 keeps its header size in the low 32 bits at offset 24; the whole variable
            // header must be present before parsing.
            if (magic == kMagicV2 && avail < (load64(p + 24) & 0xFFFFFFFF)) return b;  // the whole header
            size_t headerSize = 0;
            // Parsing fills header_, which decode then uses, so decode must follow the inspection
            // of the same block.
            const bool parsed = magic == kMagicV1 ? parseV1Header(p, avail, header_, headerSize, &error_)
                                                  : parseV2Header(p, avail, header_, headerSize, &error_);
            if (!parsed) {
                b.kind = Block::Bad;
                return b;
            }
            b = {Block::Coded, headerSize, size_t(header_.nLiteralPayloadBytes) + header_.nLmdPayloadBytes,
                 header_.nRawBytes};
            if (uint64_t(header_.nRawBytes) > uint64_t(header_.nLiterals) + uint64_t(header_.nMatches) * kMaxM)
                b.kind = Block::Bad;
        } else {
            b.kind = Block::Bad;
        }
        return b;
    }

    bool decode(const uint8_t* block, const Block& b, uint8_t* out, size_t pos) override {
        // LZVN blocks are told apart by their magic; every other coded block is bvx1 or bvx2 and
        // uses header_.
        if (load32(block) == kMagicLzvn) return decodeLzvnBlock(block + 12, b.payloadSize, out, pos, b.rawSize, &error_);
        return decodeLzfseBlock(header_, block + b.headerSize, out, pos, literals_, &error_);
    }

private:
    BlockHeader header_;  // of the block inspect saw last
    std::vector<uint8_t> literals_;
};

}  // namespace

// Encoders and decoders need no setup here, so these factories never return null.
std::unique_ptr<CompressionStream> openLzfseStreamEncoder() { return std::make_unique<LzfseStreamEncoder>(); }
std::unique_ptr<CompressionStream> openLzfseStreamDecoder(size_t maxOutput) {
    return std::make_unique<LzfseStreamDecoder>(maxOutput);
}

}  // namespace ox::detail
