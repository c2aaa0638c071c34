// LZFSE and "bv41" codec throughput, each printed beside a baseline a user
// would otherwise pick: raw DEFLATE (zlib, level 6) for LZFSE, and plain
// liblz4 block calls on the same 64 KiB blocks for "bv41". The streaming
// coders (as oxkit drives them, 256 KiB pieces) run beside the whole-buffer
// ones, and a table compares our LZFSE stream sizes with the reference
// encoder's streams among the test vectors.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "kit/data/internal/Lz4Block.h"
#include "kit/data/internal/Lzfse.h"
#include "kit/data/internal/StreamPieces_testing.h"

namespace {

// Without its input the benchmark would time empty buffers and print nonsense
// rates, so a missing or empty vector ends the run.
std::vector<uint8_t> readFile(const std::string& name) {
    // The stream reads the whole file. A file that cannot be opened also gives an empty vector, so
    // both cases end the run here.
    const std::string path = std::string(OX_TESTDATA_DIR) + "/lzfse/" + name;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> out{std::istreambuf_iterator<char>(f), {}};
    if (out.empty()) {
        std::fprintf(stderr, "lzfse_bench: cannot read input %s\n", path.c_str());
        std::exit(1);
    }
    return out;
}

// Text: English-like prose; binary: the mixed vector (text, noise, runs and
// far repeats) plus a table of little-endian records.
const std::vector<uint8_t>& input(int which) {
    // Both inputs are function statics, built on first use and reused by every benchmark. An
    // argument of 0 selects text; any other value selects binary.
    static const std::vector<uint8_t> text = readFile("text_524288.bin");
    // The record table adds 65536 records of four uint32 fields, 16 bytes each, which is 1048576
    // bytes after the mixed vector. The generator has a fixed seed of 7, so every run gets the
    // same bytes.
    static const std::vector<uint8_t> binary = [] {
        std::vector<uint8_t> out = readFile("mixed_1_5m.bin");
        std::mt19937 rng(7);
        for (uint32_t i = 0; i < 65536; ++i) {
            // The fields are a counter, a value linear in the counter, a small random value below
            // 100, and a constant.
            const uint32_t record[4] = {i, i * 3 + 1000, uint32_t(rng() % 100), 0x7F000001};
            const auto* p = reinterpret_cast<const uint8_t*>(record);
            out.insert(out.end(), p, p + sizeof record);
        }
        return out;
    }();
    return which == 0 ? text : binary;
}

const char* inputName(int which) { return which == 0 ? "text" : "binary"; }

// Throughput counts plain bytes for both encoding and decoding. For example, 524288 plain bytes
// packed to 131072 gives a ratio of 0.25.
void setSize(benchmark::State& state, size_t plain, size_t packed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain));
    state.counters["ratio"] = double(packed) / double(plain);
    state.SetLabel(inputName(int(state.range(0))));
}

// packed keeps the size from the last iteration; every iteration encodes the same input.
void BM_LzfseEncode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    size_t packed = 0;
    for (auto _ : state) {
        auto out = ox::detail::lzfseEncode(in);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setSize(state, in.size(), packed);
}

// The input is packed once before timing, so only the decode is timed, with the expected plain
// size passed in.
void BM_LzfseDecode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    const auto packed = ox::detail::lzfseEncode(in);
    for (auto _ : state) {
        auto out = ox::detail::lzfseDecode(packed, in.size());
        if (!out) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out->data());
    }
    setSize(state, in.size(), packed.size());
}

// 262144 bytes, passed to runInPieces for both piece sizes.
constexpr size_t kPiece = size_t(1) << 18;

// The encoder is opened inside the loop, so opening it is part of each timed run.
void BM_LzfseStreamEncode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    size_t packed = 0;
    for (auto _ : state) {
        auto stream = ox::detail::openLzfseStreamEncoder();
        auto r = ox::detail::testing::runInPieces(*stream, in, kPiece, kPiece);
        packed = r.out.size();
        benchmark::DoNotOptimize(r.out.data());
    }
    setSize(state, in.size(), packed);
}

// A run counts as good only if the stream reports End after all pieces.
void BM_LzfseStreamDecode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    const auto packed = ox::detail::lzfseEncode(in);
    for (auto _ : state) {
        auto stream = ox::detail::openLzfseStreamDecoder(in.size());
        auto r = ox::detail::testing::runInPieces(*stream, packed, kPiece, kPiece);
        if (r.status != ox::detail::CompressionStatus::End) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.out.data());
    }
    setSize(state, in.size(), packed.size());
}

// The stream decoder reads the whole-buffer bv41Encode output. The ratio table compares it with
// BM_Bv41Decode.
void BM_Bv41StreamDecode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    const auto packed = ox::detail::bv41Encode(in);
    for (auto _ : state) {
        auto stream = ox::detail::openBv41StreamDecoder(in.size());
        auto r = ox::detail::testing::runInPieces(*stream, packed, kPiece, kPiece);
        if (r.status != ox::detail::CompressionStatus::End) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.out.data());
    }
    setSize(state, in.size(), packed.size());
}

// Window bits of -15 give raw DEFLATE with no zlib header or trailer. The output is sized by
// deflateBound, so a single Z_FINISH call can finish the stream, and the vector is then cut to
// total_out.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_ZlibEncode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    size_t packed = 0;
    for (auto _ : state) {
        auto out = deflate(in);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setSize(state, in.size(), packed);
}

// inflateInit2 with -15 matches the raw stream from deflate(). The output buffer holds exactly the
// plain size, and a full decode must return Z_STREAM_END.
void BM_ZlibDecode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    const auto packed = deflate(in);
    for (auto _ : state) {
        std::vector<uint8_t> out(in.size());
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = uInt(packed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    setSize(state, in.size(), packed.size());
}

// The bv41 encode runs beside plain LZ4 blocks, which measures what the framing adds.
void BM_Bv41Encode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    size_t packed = 0;
    for (auto _ : state) {
        auto out = ox::detail::bv41Encode(in);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setSize(state, in.size(), packed);
}

// As with LZFSE, packing happens once outside the loop and the decoder gets the plain size.
void BM_Bv41Decode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    const auto packed = ox::detail::bv41Encode(in);
    for (auto _ : state) {
        auto out = ox::detail::bv41Decode(packed, in.size());
        if (!out) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out->data());
    }
    setSize(state, in.size(), packed.size());
}

// Plain liblz4 on independent 64 KiB blocks: the work "bv41" framing wraps.
constexpr size_t kBlock = 65536;

// One output buffer, sized for a full 64 KiB block, is reused for every block. The 524288-byte
// text splits into exactly 8 blocks. packed sums the block sizes with no framing bytes.
void BM_Lz4Encode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    std::vector<char> out(size_t(LZ4_compressBound(65536)));
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (size_t at = 0; at < in.size(); at += kBlock) {
            // The last block may be shorter than kBlock when the input size is not a multiple of
            // it.
            const int n = int(std::min(kBlock, in.size() - at));
            packed += size_t(LZ4_compress_default(reinterpret_cast<const char*>(in.data() + at), out.data(), n,
                                                  int(out.size())));
        }
        benchmark::DoNotOptimize(out.data());
    }
    setSize(state, in.size(), packed);
}

// The blocks are compressed before timing, each trimmed to its compressed length. The decode loop
// rebuilds each block's plain length with the same min rule and checks that LZ4 returns exactly
// that many bytes.
void BM_Lz4Decode(benchmark::State& state) {
    const auto& in = input(int(state.range(0)));
    std::vector<std::vector<char>> blocks;
    size_t packed = 0;
    for (size_t at = 0; at < in.size(); at += kBlock) {
        const int n = int(std::min(kBlock, in.size() - at));
        std::vector<char> b(size_t(LZ4_compressBound(n)));
        b.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(in.data() + at), b.data(), n,
                                             int(b.size()))));
        packed += b.size();
        blocks.push_back(std::move(b));
    }
    for (auto _ : state) {
        std::vector<char> out(in.size());
        size_t at = 0;
        for (const auto& b : blocks) {
            const int n = int(std::min(kBlock, in.size() - at));
            if (LZ4_decompress_safe(b.data(), out.data() + at, int(b.size()), n) != n)
                state.SkipWithError("decode failed");
            at += size_t(n);
        }
        benchmark::DoNotOptimize(out.data());
    }
    setSize(state, in.size(), packed);
}

// An argument of 0 runs on the text input and 1 on the binary input, for every benchmark below.
BENCHMARK(BM_LzfseEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzfseDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bv41Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bv41Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzfseStreamEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzfseStreamDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bv41StreamDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Our stream size over the reference encoder's for the vectors it wrote.
void printReferenceSizes() {
    // Each vector's plain file and the reference encoder's stream are read from the test data. Our
    // stream is encoded fresh, and a ratio below 1 means ours is smaller.
    std::printf("\n%-22s %10s %10s %10s %8s\n", "vector", "plain", "reference", "ours", "ratio");
    for (const char* name : {"text_20k", "text_524288", "mixed_1_5m", "repetitive_300k", "random_100k", "lzvn_mix"}) {
        const auto plain = readFile(std::string(name) + ".bin");
        const auto reference = readFile(std::string(name) + ".lzfse");
        const auto ours = ox::detail::lzfseEncode(plain);
        std::printf("%-22s %10zu %10zu %10zu %8.4f\n", name, plain.size(), reference.size(), ours.size(),
                    double(ours.size()) / double(reference.size()));
    }
}

}  // namespace

// The stream pairs set each streaming coder against its whole-buffer form, not against a
// third-party library.
int main(int argc, char** argv) {
    // Time per run, ours over the baseline's: below 1 is faster.
    const int status = ox::bench::runWithRatios(argc, argv,
                                                {{"BM_LzfseEncode", "BM_ZlibEncode"},
                                                 {"BM_LzfseDecode", "BM_ZlibDecode"},
                                                 {"BM_Bv41Encode", "BM_Lz4Encode"},
                                                 {"BM_Bv41Decode", "BM_Lz4Decode"},
                                                 {"BM_LzfseStreamEncode", "BM_LzfseEncode"},
                                                 {"BM_LzfseStreamDecode", "BM_LzfseDecode"},
                                                 {"BM_Bv41StreamDecode", "BM_Bv41Decode"}});
    // The size table is printed only after the benchmarks have finished with status 0.
    if (status == 0) printReferenceSizes();
    return status;
}
