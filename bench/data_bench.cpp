// kit/data transforms beside the library calls a user would make directly:
// OpenSSL EVP for digests, HMAC and AES-CBC; one-shot zlib, liblzma and liblz4
// calls for compression; OpenSSL's hex and Base64 block coders for text forms.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lzma.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "bench/RatioReporter.h"
#include "kit/data/OXDataCompression.h"
#include "kit/data/OXDataEncoding.h"
#include "kit/data/OXDataEncryption.h"
#include "kit/data/OXDataHashing.h"

namespace {

using ox::Bytes;

// Text-like bytes that compress about 3:1, fixed per size.
const Bytes& input(std::size_t n) {
    // One cached buffer per requested size, kept for the whole run; std::map nodes do not move, so
    // a returned reference stays valid as other sizes are added.
    static std::map<std::size_t, Bytes> cache;
    auto [it, fresh] = cache.try_emplace(n);
    if (fresh) {
        static const char* words[] = {"notification ", "payload ", "attachment ", "the ", "of ", "localized ",
                                      "title ", "body ", "\n", "error ", "queue ", "gateway "};
        // A fixed seed makes each size's content the same from run to run.
        std::mt19937 rng(42);
        Bytes& out = it->second;
        // The last word can run past n, so room is kept for it; the resize below cuts the buffer
        // back to exactly n bytes.
        out.reserve(n + 32);
        while (out.size() < n) {
            // About one pick in five (rng() % 5 == 0) is a random number followed by a space
            // instead of a word from the list.
            const std::string w = rng() % 5 == 0 ? std::to_string(rng()) + " " : words[rng() % std::size(words)];
            out.insert(out.end(), w.begin(), w.end());
        }
        out.resize(n);
    }
    return it->second;
}

// Fixed 32-byte key and 16-byte IV shared by both sides of every cipher benchmark; the key length
// matches the AES-256 cipher the baseline selects.
const Bytes kKey(32, 0x42);
const Bytes kIv(16, 0x24);

void setBytes(benchmark::State& state, std::size_t n) {
    // Reports iterations times n bytes, so each benchmark shows a byte rate; the caller chooses n,
    // the plain size for most, the sealed or text size for some.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// ---- digests, HMAC, AES ----

void OX_SHA256(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_SHA256(in));
    setBytes(state, in.size());
}
void EVP_SHA256(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Bytes out(32);
        unsigned length = 0;
        EVP_Digest(in.data(), in.size(), out.data(), &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, in.size());
}

void OX_HMACSHA256(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_HMACSHA256WithKey(in, kKey));
    setBytes(state, in.size());
}
void EVP_HMACSHA256(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Bytes out(32);
        unsigned length = 0;
        HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()), in.data(), in.size(), out.data(), &length);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, in.size());
}

void OX_AESCBCEncrypt(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_encryptWithKey(in, kKey, kIv));
    setBytes(state, in.size());
}
void EVP_AESCBCEncrypt(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Room for a 16-byte IV prefix plus the ciphertext, which EVP's default padding makes up
        // to one block longer: 64 plain bytes become 80 encrypted, 96 in all.
        Bytes out(in.size() + 32);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, f = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), kIv.data());
        // Ciphertext goes after a 16-byte gap; the IV is copied into that gap once encryption
        // ends, so the result is IV then ciphertext.
        EVP_EncryptUpdate(ctx, out.data() + 16, &n, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + 16 + n, &f);
        EVP_CIPHER_CTX_free(ctx);
        std::copy(kIv.begin(), kIv.end(), out.begin());
        // Keeps the prefix plus what Update and Final wrote, dropping the unused tail.
        out.resize(16 + static_cast<std::size_t>(n + f));
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, in.size());
}

const Bytes& sealed(std::size_t n) {
    static std::map<std::size_t, Bytes> cache;
    auto [it, fresh] = cache.try_emplace(n);
    // Each size is sealed once with the kit, so both decrypt benchmarks read the same bytes.
    if (fresh) it->second = *ox::ox_encryptWithKey(input(n), kKey, kIv);
    return it->second;
}
void OX_AESCBCDecrypt(benchmark::State& state) {
    const Bytes& in = sealed(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_decryptWithKey(in, kKey));
    // Counts the sealed size, IV and padding included, not the plain size.
    setBytes(state, in.size());
}
void EVP_AESCBCDecrypt(benchmark::State& state) {
    const Bytes& in = sealed(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Bytes out(in.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, f = 0;
        // The first 16 bytes of the sealed form serve as the IV; only the bytes after them are
        // decrypted.
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), in.data());
        EVP_DecryptUpdate(ctx, out.data(), &n, in.data() + 16, static_cast<int>(in.size() - 16));
        EVP_DecryptFinal_ex(ctx, out.data() + n, &f);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(static_cast<std::size_t>(n + f));
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, in.size());
}

// ---- compression ----

Bytes deflateOneShot(const Bytes& in) {
    z_stream z{};
    // Level 5, memory level 8; a negative window of 15 asks zlib for raw deflate with no zlib
    // header or checksum.
    deflateInit2(&z, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so one Z_FINISH call can end the stream; anything
    // short of Z_STREAM_END aborts the benchmark.
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
Bytes inflateOneShot(const Bytes& in, std::size_t plainSize) {
    z_stream z{};
    // Raw inflate, matching the headerless stream deflateOneShot writes.
    inflateInit2(&z, -15);
    // Sized to the known plain length, so one Z_FINISH call fills it exactly.
    Bytes out(plainSize);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateEnd(&z);
    return out;
}
Bytes xzOneShot(const Bytes& in) {
    // lzma_stream_buffer_bound is the worst case, so the single encode call has room for any
    // input.
    Bytes out(lzma_stream_buffer_bound(in.size()));
    std::size_t pos = 0;
    // Preset 6 with a CRC64 check; pos ends at the encoded length used by the resize.
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos, out.size()) !=
        LZMA_OK) {
        std::abort();
    }
    out.resize(pos);
    return out;
}
Bytes unxzOneShot(const Bytes& in, std::size_t plainSize) {
    Bytes out(plainSize);
    // No memory limit and no decoder flags; the output is the full plain size passed in.
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t inPos = 0, outPos = 0;
    if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &inPos, in.size(), out.data(), &outPos,
                                  out.size()) != LZMA_OK) {
        std::abort();
    }
    return out;
}
// "bv41" framing written with liblz4's block calls into one worst-case
// buffer: 64 KiB blocks, each linked to the one before, stored when LZ4 does
// not shrink it, then the end marker. Makes the same bytes as the kit, so
// both sides do the same work.
constexpr std::size_t kLz4Block = 65536;
// Record tags, written and read in host byte order by put32 and get32: one marks a compressed
// block, one a stored block, one the end of the stream.
constexpr std::uint32_t kBv41 = 0x31347662, kBv4Raw = 0x2D347662, kBv4End = 0x24347662;
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
Bytes bv41OneShot(const Bytes& in) {
    const int bound = LZ4_compressBound(static_cast<int>(kLz4Block));
    // Rounds up: 1 MiB gives 16 blocks, 64 MiB gives 1024, and a partial tail block counts as one.
    const std::size_t blocks = (in.size() + kLz4Block - 1) / kLz4Block;
    // Each record takes at most 12 header bytes plus the LZ4 bound (a stored block needs 8 + n,
    // which is no more), plus 4 bytes for the end marker.
    Bytes out(blocks * (12 + static_cast<std::size_t>(bound)) + 4);
    LZ4_stream_t stream;
    // One stream for all blocks, so each block may match against the input before it, which stays
    // in place in the same buffer.
    LZ4_initStream(&stream, sizeof stream);
    std::size_t pos = 0;
    for (std::size_t at = 0; at < in.size(); at += kLz4Block) {
        const std::size_t n = std::min(kLz4Block, in.size() - at);
        // Compresses straight into the record after its 12-byte header, with acceleration 1.
        const int written = LZ4_compress_fast_continue(&stream, reinterpret_cast<const char*>(in.data() + at),
                                                       reinterpret_cast<char*>(out.data() + pos + 12),
                                                       static_cast<int>(n), bound, 1);
        // Zero means failure and a result not smaller than n gains nothing; either way the block
        // is stored raw instead.
        if (written > 0 && static_cast<std::size_t>(written) < n) {
            // Compressed record: tag, plain length, encoded length, then the encoded bytes.
            put32(out.data() + pos, kBv41);
            put32(out.data() + pos + 4, static_cast<std::uint32_t>(n));
            put32(out.data() + pos + 8, static_cast<std::uint32_t>(written));
            pos += 12 + static_cast<std::size_t>(written);
        } else {
            // Stored record: tag and length, then the n plain bytes, 8 header bytes in all.
            put32(out.data() + pos, kBv4Raw);
            put32(out.data() + pos + 4, static_cast<std::uint32_t>(n));
            std::memcpy(out.data() + pos + 8, in.data() + at, n);
            pos += 8 + n;
        }
    }
    put32(out.data() + pos, kBv4End);
    out.resize(pos + 4);
    return out;
}
// Knows the plain size, as a one-shot caller does; each block may refer to
// the 64 KiB of output before it.
Bytes unbv41OneShot(const Bytes& in, std::size_t plainSize) {
    Bytes out(plainSize);
    const std::uint8_t* p = in.data();
    std::size_t pos = 0;
    for (;;) {
        const std::uint32_t magic = get32(p);
        // Stops at the end marker; any other tag is read as a block header with its plain length
        // next.
        if (magic == kBv4End) break;
        const std::uint32_t n = get32(p + 4);
        if (magic == kBv4Raw) {
            std::memcpy(out.data() + pos, p + 8, n);
            p += 8 + n;
        } else {
            const std::uint32_t encoded = get32(p + 8);
            // The dictionary is the output already written, at most 64 KiB: 0 for the first block,
            // 65536 from the second on.
            const std::size_t dict = std::min<std::size_t>(pos, 65536);
            char* dst = reinterpret_cast<char*>(out.data() + pos);
            // Decodes right after the previous output, which it may reference through the
            // dictionary; a decoded length other than n aborts.
            if (LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(p + 12), dst, static_cast<int>(encoded),
                                              static_cast<int>(n), dst - dict, static_cast<int>(dict)) !=
                static_cast<int>(n)) {
                std::abort();
            }
            p += 12 + encoded;
        }
        // Both record kinds advance the output by their plain length.
        pos += n;
    }
    return out;
}

template <ox::OXCompressionType Type>
void OX_Compress(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_compressWithCompressionType(in, Type));
    setBytes(state, in.size());
}
// Compressed inputs are made once per format and size: a 64 MiB xz stream
// takes minutes to write.
template <class F>
const Bytes& packedOnce(const void* format, std::size_t n, F&& compress) {
    // Keyed by a format tag and a size; the tag is any address that tells formats apart, a
    // function's or a static's.
    static std::map<std::pair<const void*, std::size_t>, Bytes> cache;
    auto [it, fresh] = cache.try_emplace({format, n});
    // Compresses the shared generated input for that size once; later calls return the cached
    // bytes.
    if (fresh) it->second = compress(input(n));
    return it->second;
}

template <ox::OXCompressionType Type>
void OX_Decompress(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    // A static in each template instance has its own address, so the kit's zlib and LZ4 streams
    // get separate cache keys, apart from the baseline functions' keys.
    static const char tag = 0;
    // xz streams are the same whichever side wrote them; share the baseline's.
    const Bytes& packed = Type == ox::OXCompressionTypeLZMA
                              ? packedOnce(reinterpret_cast<const void*>(&xzOneShot), n, xzOneShot)
                              : packedOnce(&tag, n, [](const Bytes& in) {
                                    return *ox::ox_compressWithCompressionType(in, Type);
                                });
    // The kit's LZ4 output must equal bv41OneShot's for the same input, or the two decompressors
    // would decode different streams; on a mismatch the benchmark reports an error and returns.
    // The xz case reuses the cache entry keyed by xzOneShot's address.
    if (Type == ox::OXCompressionTypeLZ4 && packed != packedOnce(reinterpret_cast<const void*>(&bv41OneShot), n, bv41OneShot)) {
        state.SkipWithError("the baseline writes a different bv41 stream");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_decompressWithCompressionType(packed, Type));
    // Throughput counts plain bytes produced, not compressed bytes read.
    setBytes(state, n);
}
template <Bytes (*Compress)(const Bytes&)>
void Lib_Compress(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Compress(in));
    setBytes(state, in.size());
}
template <Bytes (*Compress)(const Bytes&), Bytes (*Decompress)(const Bytes&, std::size_t)>
void Lib_Decompress(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    // Keyed by the compressor's address, so the xz entry is the same one OX_Decompress reads.
    const Bytes& packed = packedOnce(reinterpret_cast<const void*>(Compress), n, Compress);
    for (auto _ : state) benchmark::DoNotOptimize(Decompress(packed, n));
    setBytes(state, n);
}

// ---- text forms ----

void OX_HexEncode(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_hexString(in));
    setBytes(state, in.size());
}
void OpenSSL_HexEncode(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Two hex digits per byte plus one for the terminating NUL: 64 bytes need 129 chars; the
        // resize then drops the NUL.
        std::string out(in.size() * 2 + 1, '\0');
        std::size_t length = 0;
        // A '\0' separator asks OpenSSL for digits with nothing between bytes.
        OPENSSL_buf2hexstr_ex(out.data(), out.size(), &length, in.data(), static_cast<long>(in.size()), '\0');
        out.resize(in.size() * 2);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, in.size());
}
void OX_HexDecode(benchmark::State& state) {
    const std::string text = ox::ox_hexString(input(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_dataWithHexString(text));
    // Counts text bytes, twice the raw size.
    setBytes(state, text.size());
}
void OpenSSL_HexDecode(benchmark::State& state) {
    const std::string text = ox::ox_hexString(input(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        // Two hex digits decode to one byte, so the result is exactly half the text length.
        Bytes out(text.size() / 2);
        std::size_t length = 0;
        OPENSSL_hexstr2buf_ex(out.data(), out.size(), &length, text.c_str(), '\0');
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, text.size());
}
void OX_Base64Encode(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_base64(in));
    setBytes(state, in.size());
}
void OpenSSL_Base64Encode(benchmark::State& state) {
    const Bytes& in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Four characters per started group of three bytes, plus the NUL EVP_EncodeBlock writes:
        // 64 bytes need 22 groups, 88 chars, 89 with the NUL.
        std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
        // The return value is the encoded length without the NUL.
        out.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, in.size());
}
void OX_Base64Decode(benchmark::State& state) {
    const std::string text = ox::ox_base64(input(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(ox::dataWithBase64EncodedString(text));
    setBytes(state, text.size());
}
void OpenSSL_Base64Decode(benchmark::State& state) {
    const std::string text = ox::ox_base64(input(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        // Three bytes per four characters, padding included: 88 chars give 66.
        Bytes out(text.size() / 4 * 3);
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        // EVP_DecodeBlock keeps the padding bytes; trim them as a caller must.
        std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
        // 64 input bytes leave one in the last group, so the text ends in == and 66 - 2 = 64 bytes
        // are kept.
        out.resize(static_cast<std::size_t>(n) - pad);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, text.size());
}

// Sizes 1 KiB, 1 MiB and 64 MiB in bytes, passed as range(0) by the registrations below.
constexpr std::int64_t k1K = 1 << 10, k1M = 1 << 20, k64M = 64 << 20;

}  // namespace

// Digests, HMAC and AES run at 64 bytes, 1 KiB and 1 MiB, covering small and bulk inputs.
BENCHMARK(OX_SHA256)->Arg(64)->Arg(k1K)->Arg(k1M);
BENCHMARK(EVP_SHA256)->Arg(64)->Arg(k1K)->Arg(k1M);
BENCHMARK(OX_HMACSHA256)->Arg(64)->Arg(k1K)->Arg(k1M);
BENCHMARK(EVP_HMACSHA256)->Arg(64)->Arg(k1K)->Arg(k1M);
BENCHMARK(OX_AESCBCEncrypt)->Arg(64)->Arg(k1K)->Arg(k1M);
BENCHMARK(EVP_AESCBCEncrypt)->Arg(64)->Arg(k1K)->Arg(k1M);
BENCHMARK(OX_AESCBCDecrypt)->Arg(64)->Arg(k1K)->Arg(k1M);
BENCHMARK(EVP_AESCBCDecrypt)->Arg(64)->Arg(k1K)->Arg(k1M);

// Name() sets the reported names that main pairs; millisecond units suit the 1 MiB and 64 MiB
// runs.
BENCHMARK(OX_Compress<ox::OXCompressionTypeZLIB>)->Name("OX_DeflateCompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_Compress<deflateOneShot>)->Name("zlib_DeflateCompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(OX_Decompress<ox::OXCompressionTypeZLIB>)->Name("OX_DeflateDecompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_Decompress<deflateOneShot, inflateOneShot>)->Name("zlib_DeflateDecompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(OX_Compress<ox::OXCompressionTypeLZMA>)->Name("OX_XzCompress")->Arg(k1M)->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_Compress<xzOneShot>)->Name("liblzma_XzCompress")->Arg(k1M)->Unit(benchmark::kMillisecond);
// The 64 MiB xz compressions are registered apart so only they are held to one iteration; they
// reuse the same names so main's pairs still match them.
BENCHMARK(OX_Compress<ox::OXCompressionTypeLZMA>)->Name("OX_XzCompress")->Arg(k64M)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_Compress<xzOneShot>)->Name("liblzma_XzCompress")->Arg(k64M)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OX_Decompress<ox::OXCompressionTypeLZMA>)->Name("OX_XzDecompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
// Decompression at 64 MiB needs no cap: packedOnce builds each stream once and the timed loop only
// decodes.
BENCHMARK(Lib_Decompress<xzOneShot, unxzOneShot>)->Name("liblzma_XzDecompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(OX_Compress<ox::OXCompressionTypeLZ4>)->Name("OX_Lz4Compress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_Compress<bv41OneShot>)->Name("liblz4_Lz4Compress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(OX_Decompress<ox::OXCompressionTypeLZ4>)->Name("OX_Lz4Decompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_Decompress<bv41OneShot, unbv41OneShot>)->Name("liblz4_Lz4Decompress")->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);

BENCHMARK(OX_HexEncode)->Arg(k1K)->Arg(k1M);
BENCHMARK(OpenSSL_HexEncode)->Arg(k1K)->Arg(k1M);
BENCHMARK(OX_HexDecode)->Arg(k1K)->Arg(k1M);
BENCHMARK(OpenSSL_HexDecode)->Arg(k1K)->Arg(k1M);
BENCHMARK(OX_Base64Encode)->Arg(k1K)->Arg(k1M);
BENCHMARK(OpenSSL_Base64Encode)->Arg(k1K)->Arg(k1M);
BENCHMARK(OX_Base64Decode)->Arg(k1K)->Arg(k1M);
BENCHMARK(OpenSSL_Base64Decode)->Arg(k1K)->Arg(k1M);

int main(int argc, char** argv) {
    // Pairs match the names set above, kit side first, baseline second.
    return ox::bench::runWithRatios(argc, argv,
                                    {
                                        {"OX_SHA256", "EVP_SHA256"},
                                        {"OX_HMACSHA256", "EVP_HMACSHA256"},
                                        {"OX_AESCBCEncrypt", "EVP_AESCBCEncrypt"},
                                        {"OX_AESCBCDecrypt", "EVP_AESCBCDecrypt"},
                                        {"OX_DeflateCompress", "zlib_DeflateCompress"},
                                        {"OX_DeflateDecompress", "zlib_DeflateDecompress"},
                                        {"OX_XzCompress", "liblzma_XzCompress"},
                                        {"OX_XzDecompress", "liblzma_XzDecompress"},
                                        {"OX_Lz4Compress", "liblz4_Lz4Compress"},
                                        {"OX_Lz4Decompress", "liblz4_Lz4Decompress"},
                                        {"OX_HexEncode", "OpenSSL_HexEncode"},
                                        {"OX_HexDecode", "OpenSSL_HexDecode"},
                                        {"OX_Base64Encode", "OpenSSL_Base64Encode"},
                                        {"OX_Base64Decode", "OpenSSL_Base64Decode"},
                                    });
}
