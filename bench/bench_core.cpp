// Google Benchmark programs for the core: row set construction, hashing, Base64, UTF-8
// validation and whole tokens.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cipher/base64.hpp"
#include "cipher/row_set.hpp"
#include "cipher/substitution.hpp"
#include "cipher/token.hpp"
#include "cipher/utf8.hpp"
#include "hmac/hmac.hpp"
#include "hmac/sha256.hpp"
#include "hmac/tag.hpp"

namespace velmors {
namespace {

std::vector<std::uint8_t> ascii_text(std::size_t size) {
    std::vector<std::uint8_t> text(size);
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>('a' + i % 26);
    return text;
}

void build_row_sets(benchmark::State& state, RowSetEngine engine) {
    std::uint64_t key = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(build_row_set(engine, key++, 7));
    }
}

// What Velmor(...) runs: the engine this processor gets by default.
void BM_BuildRowSet(benchmark::State& state) { build_row_sets(state, default_row_set_engine()); }
BENCHMARK(BM_BuildRowSet);

// Each engine by name, for the machines whose default is another one (AVX2 without
// AVX-512, or neither).
void BM_BuildRowSetOn(benchmark::State& state, RowSetEngine engine) {
    if (!engine_available(engine)) {
        state.SkipWithError("engine not available on this CPU");
        return;
    }
    build_row_sets(state, engine);
}
BENCHMARK_CAPTURE(BM_BuildRowSetOn, portable, RowSetEngine::Portable);
BENCHMARK_CAPTURE(BM_BuildRowSetOn, avx2, RowSetEngine::Avx2);
BENCHMARK_CAPTURE(BM_BuildRowSetOn, avx512, RowSetEngine::Avx512);

void BM_Sha256(benchmark::State& state, Sha256Engine engine) {
    if (!engine_available(engine)) {
        state.SkipWithError("engine not available on this CPU");
        return;
    }
    const auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Sha256 hash(engine);
        hash.update(data);
        benchmark::DoNotOptimize(hash.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_Sha256, portable, Sha256Engine::Portable)->Arg(64)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Sha256, sha_extensions, Sha256Engine::ShaExtensions)->Arg(64)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Sha256, arm_sha2, Sha256Engine::ArmSha2)->Arg(64)->Arg(1 << 20);

// SHA-256, on the default engine, over as many bytes as the body text of a token of
// range(0) bytes: what a token of that size must hash at least, its floor.
void BM_Sha256OfBody(benchmark::State& state) {
    const auto body = ascii_text(padded_encoded_size(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sha256(body));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256OfBody)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20);

void BM_ComputeTag(benchmark::State& state) {
    const auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    const std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(compute_tag(42, 3, body));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ComputeTag)->Arg(24)->Arg(1 << 20);

void BM_EncodePadded(benchmark::State& state) {
    const auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    std::string out(padded_encoded_size(data.size()), '\0');
    for (auto _ : state) {
        encode_padded(data, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodePadded)->Arg(1 << 20);

void BM_DecodePadded(benchmark::State& state) {
    const auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    std::string text(padded_encoded_size(data.size()), '\0');
    encode_padded(data, text.data());
    std::vector<std::uint8_t> out(data.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_padded(text, out.data()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodePadded)->Arg(1 << 20);

void BM_Utf8(benchmark::State& state, bool multibyte) {
    std::string text;
    while (text.size() < (1u << 20)) text += multibyte ? "zażółć gęślą jaźń ✓ " : "plain ascii text ";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(is_valid_utf8(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_Utf8, ascii, false);
BENCHMARK_CAPTURE(BM_Utf8, multibyte, true);

// The inverse substitution alone, in place, as decryption runs it after the tag checks.
void BM_ReverseSubstitution(benchmark::State& state) {
    const auto rows = build_row_set(42, 7);
    auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(reverse_substitution(*rows, data.data(), data.size(), 42));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReverseSubstitution)->Arg(4096)->Arg(1 << 20);

void BM_WriteToken(benchmark::State& state) {
    const auto rows = build_row_set(42, 7);
    const MacKeys keys(42);
    const auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    std::string token(token_length(data.size(), 42), '\0');
    for (auto _ : state) {
        write_token(*rows, keys, data, 42, token.data());
        benchmark::DoNotOptimize(token.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteToken)->Arg(16)->Arg(256)->Arg(1024)->Arg(4096)->Arg(1 << 20);

// The borrow the module's methods take around their work, on a counter all threads
// share (as on one shared instance) or on one of each thread's own: a compare-and-swap
// increment, which first expects an idle counter, and an atomic decrement.
struct alignas(128) BorrowCounter {
    std::atomic<std::int64_t> count{0};
};

void take_borrow(std::atomic<std::int64_t>& counter) {
    std::int64_t seen = 0;
    while (!counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

void release_borrow(std::atomic<std::int64_t>& counter) { counter.fetch_add(-1, std::memory_order_release); }

// 1 KiB tokens from one and from two threads sharing one row set and key, each inside a
// borrow. The total items per second of two threads over one's is the scaling; the two
// variants differ by what the shared counter costs when calls run in parallel.
void BM_WriteTokenBorrowed(benchmark::State& state, bool shared) {
    static const auto rows = build_row_set(42, 7);
    static const MacKeys keys(42);
    static BorrowCounter shared_counter;
    BorrowCounter own_counter;
    std::atomic<std::int64_t>& counter = shared ? shared_counter.count : own_counter.count;
    const auto data = ascii_text(1024);
    std::string token(token_length(data.size(), 0), '\0');
    std::uint32_t start_row = 0;
    for (auto _ : state) {
        take_borrow(counter);
        write_token(*rows, keys, data, start_row, token.data());
        release_borrow(counter);
        benchmark::DoNotOptimize(token.data());
        start_row = start_row + 1 == kRowCount ? 0 : start_row + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_WriteTokenBorrowed, shared, true)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteTokenBorrowed, own, false)->Threads(1)->Threads(2)->UseRealTime();

void BM_Decrypt(benchmark::State& state) {
    const auto rows = build_row_set(42, 7);
    const MacKeys keys(42);
    const auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    std::string token(token_length(data.size(), 42), '\0');
    write_token(*rows, keys, data, 42, token.data());
    std::vector<std::uint8_t> out(data.size());
    for (auto _ : state) {
        const auto opened = open_token(keys, token);
        benchmark::DoNotOptimize(read_body(*rows, *opened, out.data()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Decrypt)->Arg(16)->Arg(256)->Arg(1024)->Arg(4096)->Arg(1 << 20);

// Call by call, for a host whose other tenants take the processor away for stretches of
// many calls: a benchmark's mean takes those stretches in, the fastest calls and the low
// percentiles do not. Each call is timed on its own; the counters are the fastest call
// and the 5th and 25th percentiles, in microseconds.
template <typename Call>
void time_each_call(benchmark::State& state, Call&& call) {
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["min_us"] = micros.front();
    state.counters["p5_us"] = micros[micros.size() / 20];
    state.counters["p25_us"] = micros[micros.size() / 4];
}

void BM_BuildRowSetPerCall(benchmark::State& state) {
    std::uint64_t key = 1;
    time_each_call(state, [&] { benchmark::DoNotOptimize(build_row_set(key++, 7)); });
}
BENCHMARK(BM_BuildRowSetPerCall)->MinTime(1.0);

// A 1 MiB token and the hash of a body as long as its body, for their ratio.
void BM_WriteTokenPerCall(benchmark::State& state) {
    const auto rows = build_row_set(42, 7);
    const MacKeys keys(42);
    const auto data = ascii_text(static_cast<std::size_t>(state.range(0)));
    std::string token(token_length(data.size(), 42), '\0');
    time_each_call(state, [&] {
        write_token(*rows, keys, data, 42, token.data());
        benchmark::DoNotOptimize(token.data());
    });
}
BENCHMARK(BM_WriteTokenPerCall)->Arg(1 << 20)->MinTime(1.0);

void BM_Sha256OfBodyPerCall(benchmark::State& state) {
    const auto body = ascii_text(padded_encoded_size(static_cast<std::size_t>(state.range(0))));
    time_each_call(state, [&] { benchmark::DoNotOptimize(sha256(body)); });
}
BENCHMARK(BM_Sha256OfBodyPerCall)->Arg(1 << 20)->MinTime(1.0);

}  // namespace
}  // namespace velmors
