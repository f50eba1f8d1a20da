#include "resolution_bench.hpp"

#include "generated_problem.hpp"
#include "memory_probe.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nettle/sha2.h>

#include <algorithm>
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

// The first resolution in a fresh child process (every page it writes comes new from the
// kernel): its time, its peak resident growth and what the resolved problem keeps, the last
// two over the declaration's own size. Measured in a child so nothing else in this process
// shows in the peak.
struct FirstCallFigures {
    double ns = std::numeric_limits<double>::quiet_NaN();
    double peak_over_declaration = std::numeric_limits<double>::quiet_NaN();
    double kept_over_declaration = std::numeric_limits<double>::quiet_NaN();
};

FirstCallFigures measure_first_call(const ResolutionSetup& s) {
    const auto figures = run_in_child([&] {
        ChildFigures out;
        if (!reset_peak()) {
            throw std::runtime_error("peak reset refused");
        }
        const problem::PublicationRequest request = generated_request();
        const auto before = read_memory();
        const auto start = std::chrono::steady_clock::now();
        auto resolved = problem::resolve_problem(s.declaration, request);
        const auto stop = std::chrono::steady_clock::now();
        const auto after = read_memory();
        if (!before || !after || resolved.index() != 0) {
            throw std::runtime_error("no reading");
        }
        out.values[0] = std::chrono::duration<double, std::nano>(stop - start).count();
        out.values[1] = static_cast<double>(after->peak) - static_cast<double>(before->rss);
        out.values[2] = static_cast<double>(after->rss) - static_cast<double>(before->rss);
        return out;
    });
    FirstCallFigures first;
    if (figures) {
        const auto declaration = static_cast<double>(s.declaration_bytes);
        first.ns = figures->values[0];
        first.peak_over_declaration = figures->values[1] / declaration;
        first.kept_over_declaration = figures->values[2] / declaration;
    }
    return first;
}

// The fastest of the loop's resolutions, in ns (other work on the machine only adds time);
// the resolved problem is released outside the timing.
double timed_resolutions(benchmark::State& state, const ResolutionSetup& s) {
    const problem::PublicationRequest request = generated_request();
    double ns = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto resolved = problem::resolve_problem(s.declaration, request);
        const auto stop = std::chrono::steady_clock::now();
        ns = std::min(ns, std::chrono::duration<double, std::nano>(stop - start).count());
        if (resolved.index() != 0) {
            state.SkipWithError("resolution failed");
            return ns;
        }
        state.PauseTiming();
        resolved = problem::ResolvedProblem{};
        state.ResumeTiming();
    }
    return ns;
}

void set_sizes(benchmark::State& state, const ResolutionSetup& s) {
    state.counters["encoding_MiB"] = static_cast<double>(s.encoding_bytes) / mebibyte;
    state.counters["declaration_MiB"] = static_cast<double>(s.declaration_bytes) / mebibyte;
}

// Resolution as a caller sees it, with the allocator's default behaviour, plus the first
// call of a fresh process.
void resolve(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const FirstCallFigures first = measure_first_call(s);
    const double ns = timed_resolutions(state, s);
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, ns);
    state.counters["first_call_MB_per_s"] = megabytes_per_second(s.encoding_bytes, first.ns);
    state.counters["peak_over_declaration"] = first.peak_over_declaration;
    state.counters["kept_over_declaration"] = first.kept_over_declaration;
    set_sizes(state, s);
}

// Resolution with every page it writes already resident: the allocator keeps what it frees
// (no mmap, no trimming) and one untimed resolution runs first. This leaves out the kernel's
// cost of providing fresh pages for the two copies a resolved problem holds, and shows the
// library's own work. The allocator settings are restored afterwards.
void resolve_resident(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    {
        auto warm = problem::resolve_problem(s.declaration, generated_request());
        benchmark::DoNotOptimize(warm);
    }
    const double ns = timed_resolutions(state, s);
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, ns);
    set_sizes(state, s);
}

void sha256(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const std::size_t size = static_cast<std::size_t>(s.encoding_bytes);
    // Filled (so every page is resident) before timing starts.
    const std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
    for (std::size_t i = 0; i < size; ++i) {
        buffer[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    }
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    double ns = std::numeric_limits<double>::infinity();  // the fastest call
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sha256_ctx context;
        sha256_init(&context);
        sha256_update(&context, size, buffer.get());
        sha256_digest(&context, sizeof digest, digest);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(digest);
        ns = std::min(ns, std::chrono::duration<double, std::nano>(stop - start).count());
    }
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, ns);
    state.counters["encoding_MiB"] = static_cast<double>(s.encoding_bytes) / mebibyte;
}

}  // namespace

void register_resolution_benchmarks() {
    benchmark::RegisterBenchmark("resolution/resolve", resolve)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resolution/resolve_resident", resolve_resident)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resolution/sha256", sha256)->Iterations(5)->Unit(benchmark::kMillisecond);
}

}  // namespace zkt::bench
