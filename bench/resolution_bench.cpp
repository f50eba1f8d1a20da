#include "resolution_bench.hpp"

#include "generated_problem.hpp"
#include "memory_probe.hpp"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zkt::bench {
namespace {

constexpr std::uint64_t min_encoding_bytes = std::uint64_t{256} << 20;  // 256 MiB
constexpr double mebibyte = 1024.0 * 1024.0;

struct ResolutionSetup {
    problem::ProblemDeclaration declaration;
    std::uint64_t encoding_bytes = 0;
    std::uint64_t declaration_bytes = 0;
};

const ResolutionSetup& setup() {
    static const ResolutionSetup instance = [] {
        ResolutionSetup s;
        s.declaration = generate_declaration(large_shape(min_encoding_bytes));
        s.encoding_bytes = canonical_encoding_bytes(s.declaration);
        s.declaration_bytes = declaration_bytes(s.declaration);
        return s;
    }();
    return instance;
}

double megabytes_per_second(std::uint64_t bytes, double ns) { return static_cast<double>(bytes) / ns * 1e3; }

// Peak resident growth while resolving, and what the resolved problem keeps, each over the
// declaration's own size; measured in a child so that nothing else in this process shows.
struct PeakFigures {
    double peak_over_declaration = std::numeric_limits<double>::quiet_NaN();
    double kept_over_declaration = std::numeric_limits<double>::quiet_NaN();
};

PeakFigures measure_peak(const ResolutionSetup& s) {
    const auto figures = run_in_child([&] {
        ChildFigures out;
        if (!reset_peak()) {
            throw std::runtime_error("peak reset refused");
        }
        const auto before = read_memory();
        auto resolved = problem::resolve_problem(s.declaration, generated_request());
        const auto after = read_memory();
        if (!before || !after || resolved.index() != 0) {
            throw std::runtime_error("no reading");
        }
        out.values[0] = static_cast<double>(after->peak) - static_cast<double>(before->rss);
        out.values[1] = static_cast<double>(after->rss) - static_cast<double>(before->rss);
        return out;
    });
    PeakFigures peak;
    if (figures) {
        const auto declaration = static_cast<double>(s.declaration_bytes);
        peak.peak_over_declaration = figures->values[0] / declaration;
        peak.kept_over_declaration = figures->values[1] / declaration;
    }
    return peak;
}

void resolve(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const PeakFigures peak = measure_peak(s);
    const problem::PublicationRequest request = generated_request();
    double ns = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto resolved = problem::resolve_problem(s.declaration, request);
        const auto stop = std::chrono::steady_clock::now();
        ns += std::chrono::duration<double, std::nano>(stop - start).count();
        if (resolved.index() != 0) {
            state.SkipWithError("resolution failed");
            return;
        }
        state.PauseTiming();
        resolved = problem::ResolvedProblem{};
        state.ResumeTiming();
    }
    ns /= static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, ns);
    state.counters["encoding_MiB"] = static_cast<double>(s.encoding_bytes) / mebibyte;
    state.counters["declaration_MiB"] = static_cast<double>(s.declaration_bytes) / mebibyte;
    state.counters["peak_over_declaration"] = peak.peak_over_declaration;
    state.counters["kept_over_declaration"] = peak.kept_over_declaration;
}

void sha256(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const std::size_t size = static_cast<std::size_t>(s.encoding_bytes);
    // Filled (so every page is resident) before timing starts.
    const std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
    for (std::size_t i = 0; i < size; ++i) {
        buffer[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    double ns = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SHA256(buffer.get(), size, digest);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(digest);
        ns += std::chrono::duration<double, std::nano>(stop - start).count();
    }
    ns /= static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, ns);
    state.counters["encoding_MiB"] = static_cast<double>(s.encoding_bytes) / mebibyte;
}

}  // namespace

void register_resolution_benchmarks() {
    benchmark::RegisterBenchmark("resolution/resolve", resolve)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resolution/sha256", sha256)->Iterations(5)->Unit(benchmark::kMillisecond);
}

}  // namespace zkt::bench
