// How long the tag comparison takes, by class of the tag it is given, dudect style:
// calls with the class of each input chosen at random are timed one by one with the
// time-stamp counter, and Welch's t statistic says whether two classes' times differ.
// Classes, against a fixed secret tag: equal, differing in the first byte only, and
// uniformly random. |t| below about 4.5 is no evidence of a difference; above 10 is a
// clear one. An early-exit loop and memcmp are measured the same way as references (the
// loop must show a large t, or the measurement is not sensitive enough).
//
//   dudect_tags [measurements per comparison, default 2000000]
//
// A benchmark, not a test: the numbers depend on the machine and on what else runs.
#include <x86intrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "hmac/constant_time.hpp"

namespace {

using velmors::Tag;
using Compare = bool (*)(const Tag&, const Tag&);

__attribute__((noinline)) bool early_exit(const Tag& a, const Tag& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

__attribute__((noinline)) bool library_memcmp(const Tag& a, const Tag& b) {
    return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

__attribute__((noinline)) bool shipped(const Tag& a, const Tag& b) { return velmors::tags_equal(a, b); }

enum Class : std::uint8_t { Equal, FirstByte, Random, kClasses };
constexpr const char* kClassNames[kClasses] = {"equal", "first byte", "random"};

// Welford's running mean and variance.
struct Moments {
    double n = 0, mean = 0, m2 = 0;
    void add(double x) {
        n += 1;
        const double d = x - mean;
        mean += d / n;
        m2 += d * (x - mean);
    }
    double variance() const { return n > 1 ? m2 / (n - 1) : 0; }
};

double welch_t(const Moments& a, const Moments& b) {
    const double se = std::sqrt(a.variance() / a.n + b.variance() / b.n);
    return se > 0 ? (a.mean - b.mean) / se : 0;
}

struct Sample {
    Class kind;
    std::uint64_t cycles;
};

std::vector<Sample> measure(Compare compare, std::size_t count, std::mt19937_64& random) {
    Tag secret;
    for (auto& b : secret) b = static_cast<std::uint8_t>(random());
    // Inputs are made before timing starts, so only the comparison is timed.
    std::vector<Class> kinds(count);
    std::vector<Tag> inputs(count);
    for (std::size_t i = 0; i < count; ++i) {
        kinds[i] = static_cast<Class>(random() % kClasses);
        inputs[i] = secret;
        if (kinds[i] == FirstByte) {
            inputs[i][0] ^= static_cast<std::uint8_t>(1 + random() % 255);
        } else if (kinds[i] == Random) {
            for (auto& b : inputs[i]) b = static_cast<std::uint8_t>(random());
        }
    }
    std::vector<Sample> samples(count);
    bool sink = false;
    for (std::size_t i = 0; i < count; ++i) {
        _mm_lfence();
        const std::uint64_t start = __rdtsc();
        _mm_lfence();
        const bool result = compare(secret, inputs[i]);
        _mm_lfence();
        const std::uint64_t end = __rdtsc();
        sink ^= result;
        samples[i] = {kinds[i], end - start};
    }
    __asm__ __volatile__("" : : "r"(sink));
    return samples;
}

// t for each pair of classes, over all samples and over those below two percentiles of
// the pooled times (cropping drops interrupts and other outliers, as dudect does).
void report(const char* name, const std::vector<Sample>& samples) {
    std::vector<std::uint64_t> sorted;
    sorted.reserve(samples.size());
    for (const auto& s : samples) sorted.push_back(s.cycles);
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t limits[] = {~std::uint64_t{0}, sorted[sorted.size() * 9 / 10], sorted[sorted.size() / 2]};
    std::printf("%-16s median %3llu cycles\n", name, static_cast<unsigned long long>(sorted[sorted.size() / 2]));
    const std::pair<Class, Class> pairs[] = {{Equal, FirstByte}, {Equal, Random}, {FirstByte, Random}};
    for (const auto& [a, b] : pairs) {
        std::printf("  %-10s vs %-10s", kClassNames[a], kClassNames[b]);
        for (std::uint64_t limit : limits) {
            std::array<Moments, kClasses> moments{};
            for (const auto& s : samples) {
                if (s.cycles <= limit) moments[s.kind].add(static_cast<double>(s.cycles));
            }
            std::printf("  t=%8.2f", welch_t(moments[a], moments[b]));
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    if (count < 1000) {
        std::fprintf(stderr, "usage: %s [measurements >= 1000]\n", argv[0]);
        return 2;
    }
    std::mt19937_64 random(20240229);
    std::printf("Welch's t by input class, %zu timed calls each (columns: all, below p90, below p50)\n", count);
    const std::pair<const char*, Compare> comparisons[] = {
        {"tags_equal", shipped}, {"early exit (ref)", early_exit}, {"memcmp (ref)", library_memcmp}};
    for (const auto& [name, compare] : comparisons) {
        measure(compare, count / 10, random);  // warm-up
        report(name, measure(compare, count, random));
    }
    std::printf("|t| < 4.5: no evidence the time depends on the class; |t| > 10: it clearly does.\n");
    return 0;
}
