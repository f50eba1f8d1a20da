#include "resolution_bench.hpp"

#include "generated_problem.hpp"
#include "memory_probe.hpp"

#include <zkt/problem/detail/encoding.hpp>
#include <zkt/problem/detail/hash_stream.hpp>
#include <zkt/problem/detail/taken_over.hpp>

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

#include <unistd.h>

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
// shows in the peak; the fastest of a few children stands for it (other work on the machine
// only adds time), the peak and what is kept are the largest seen.
struct FirstCallFigures {
    double ns = std::numeric_limits<double>::quiet_NaN();
    double peak_over_declaration = std::numeric_limits<double>::quiet_NaN();
    double kept_over_declaration = std::numeric_limits<double>::quiet_NaN();
};

constexpr int first_call_children = 3;

FirstCallFigures measure_first_call(const ResolutionSetup& s) {
    FirstCallFigures first;
    for (int child = 0; child < first_call_children; ++child) {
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
        if (!figures) {
            return FirstCallFigures{};
        }
        const auto declaration = static_cast<double>(s.declaration_bytes);
        // fmin and fmax skip the NaN a figure starts as.
        first.ns = std::fmin(first.ns, figures->values[0]);
        first.peak_over_declaration = std::fmax(first.peak_over_declaration, figures->values[1] / declaration);
        first.kept_over_declaration = std::fmax(first.kept_over_declaration, figures->values[2] / declaration);
    }
    return first;
}

// One timed resolution and the pages the kernel provided for it; the caller releases the
// resolved problem outside the timing.
struct OneResolution {
    double ns = 0.0;
    std::uint64_t fresh_pages = 0;
    ArithmeticResult<problem::ResolvedProblem> result;
};

OneResolution resolve_once(const ResolutionSetup& s, const problem::PublicationRequest& request) {
    const std::uint64_t faults_before = minor_page_faults();
    const auto start = std::chrono::steady_clock::now();
    auto result = problem::resolve_problem(s.declaration, request);
    const auto stop = std::chrono::steady_clock::now();
    return OneResolution{std::chrono::duration<double, std::nano>(stop - start).count(),
                         minor_page_faults() - faults_before, std::move(result)};
}

// Fresh pages per resolution, in bytes over the declaration's own size.
double fresh_pages_over_declaration(std::uint64_t pages, std::uint64_t calls, const ResolutionSetup& s) {
    const auto page = static_cast<double>(sysconf(_SC_PAGESIZE));
    return static_cast<double>(pages) * page / static_cast<double>(calls) / static_cast<double>(s.declaration_bytes);
}

// The fastest of the loop's resolutions, in ns (other work on the machine only adds time),
// and the pages the kernel had to provide for them, on average over the declaration's size.
struct TimedFigures {
    double ns = std::numeric_limits<double>::infinity();
    double fresh_pages_over_declaration = 0.0;
    double prepared_over_declaration = 0.0;  // what the resolved problem keeps for the verifier
};

TimedFigures timed_resolutions(benchmark::State& state, const ResolutionSetup& s) {
    const problem::PublicationRequest request = generated_request();
    TimedFigures timed;
    std::uint64_t pages = 0;
    for (auto _ : state) {
        OneResolution one = resolve_once(s, request);
        pages += one.fresh_pages;
        timed.ns = std::min(timed.ns, one.ns);
        if (one.result.index() != 0) {
            state.SkipWithError("resolution failed");
            return timed;
        }
        state.PauseTiming();
        timed.prepared_over_declaration =
            static_cast<double>(std::get<0>(one.result)->prepared_rows.bytes()) / static_cast<double>(s.declaration_bytes);
        one.result = problem::ResolvedProblem{};
        state.ResumeTiming();
    }
    timed.fresh_pages_over_declaration = fresh_pages_over_declaration(pages, state.iterations(), s);
    return timed;
}

void set_sizes(benchmark::State& state, const ResolutionSetup& s) {
    state.counters["encoding_MiB"] = static_cast<double>(s.encoding_bytes) / mebibyte;
    state.counters["declaration_MiB"] = static_cast<double>(s.declaration_bytes) / mebibyte;
}

// Resolution as a caller sees it, with the allocator's default behaviour, plus the first
// call of a fresh process. The allocator hands the memory a released problem held back to the
// kernel when it lies at the top of its heap, and a repeated resolution then writes its copy
// into fresh pages again, as a first call does: fresh_pages_over_declaration shows how much.
void resolve(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const FirstCallFigures first = measure_first_call(s);
    const TimedFigures timed = timed_resolutions(state, s);
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, timed.ns);
    state.counters["fresh_pages_over_declaration"] = timed.fresh_pages_over_declaration;
    state.counters["first_call_MB_per_s"] = megabytes_per_second(s.encoding_bytes, first.ns);
    state.counters["peak_over_declaration"] = first.peak_over_declaration;
    state.counters["kept_over_declaration"] = first.kept_over_declaration;
    state.counters["prepared_over_declaration"] = timed.prepared_over_declaration;
    set_sizes(state, s);
}

// As many bytes as the canonical encoding, filled (so every page is resident) once.
const std::vector<unsigned char>& hash_input(const ResolutionSetup& s) {
    static const std::vector<unsigned char> bytes = [&] {
        std::vector<unsigned char> filled(static_cast<std::size_t>(s.encoding_bytes));
        for (std::size_t i = 0; i < filled.size(); ++i) {
            filled[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
        }
        return filled;
    }();
    return bytes;
}

// One raw SHA-256 of the bytes through Nettle, in ns.
double raw_sha256_ns(const std::vector<unsigned char>& bytes) {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    const auto start = std::chrono::steady_clock::now();
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    sha256_digest(&context, sizeof digest, digest);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(digest);
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

// The canonical encoding of the author's declaration streamed into the hash, as the encoder
// alone would take it (no copy, no intake), in ns.
double encoding_ns(const ResolutionSetup& s) {
    const auto start = std::chrono::steady_clock::now();
    problem::HashStream stream;
    const bool encoded = problem::detail::encode_problem(stream, s.declaration, {});
    auto digest = stream.finish();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(digest);
    if (!encoded) {
        throw std::runtime_error("the generated problem does not encode");
    }
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

// Repeated resolution with every page it writes already resident: the allocator keeps what it
// frees (no mmap, no trimming) and one untimed resolution runs first. This leaves out the
// kernel's cost of providing fresh pages for the copy a resolved problem holds, and shows the
// library's own work. Each iteration is a burst of one resolution, one raw SHA-256 of as many
// bytes and one encoding alone, in turn, so that the ratios compare figures taken side by
// side; the fastest of each stands for it. The allocator settings are restored afterwards.
void resolve_resident(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const std::vector<unsigned char>& bytes = hash_input(s);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    const problem::PublicationRequest request = generated_request();
    {
        auto warm = problem::resolve_problem(s.declaration, request);
        benchmark::DoNotOptimize(warm);
    }
    double resolve_ns = std::numeric_limits<double>::infinity();
    double sha_ns = std::numeric_limits<double>::infinity();
    double encode_ns = std::numeric_limits<double>::infinity();
    std::uint64_t pages = 0;
    for (auto _ : state) {
        OneResolution one = resolve_once(s, request);
        pages += one.fresh_pages;
        if (one.result.index() != 0) {
            state.SkipWithError("resolution failed");
            break;
        }
        resolve_ns = std::min(resolve_ns, one.ns);
        one.result = problem::ResolvedProblem{};
        sha_ns = std::min(sha_ns, raw_sha256_ns(bytes));
        encode_ns = std::min(encode_ns, encoding_ns(s));
    }
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, resolve_ns);
    state.counters["sha256_MB_per_s"] = megabytes_per_second(s.encoding_bytes, sha_ns);
    state.counters["encode_MB_per_s"] = megabytes_per_second(s.encoding_bytes, encode_ns);
    state.counters["over_sha256"] = sha_ns / resolve_ns;
    state.counters["encode_over_sha256"] = sha_ns / encode_ns;
    state.counters["fresh_pages_over_declaration"] = fresh_pages_over_declaration(pages, state.iterations(), s);
    set_sizes(state, s);
}

// Resolution that takes the declaration over (as load_problem_file resolves a file it has just
// read) side by side with the copying one: each iteration times
// one of each, the declaration to take over copied beforehand, untimed; the fastest of each
// stands for it. The first call's peak and what it keeps, in a fresh child, show the copy it
// saves: its declaration is made before the peak is reset, as a file's is read.
void resolve_taken_over(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const problem::PublicationRequest request = generated_request();
    double copied_ns = std::numeric_limits<double>::infinity();
    double taken_ns = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        state.PauseTiming();
        problem::ProblemDeclaration taken = s.declaration;
        state.ResumeTiming();
        OneResolution copied = resolve_once(s, request);
        const bool copied_ok = copied.result.index() == 0;
        state.PauseTiming();
        copied.result = problem::ResolvedProblem{};  // each timed with the other's problem gone
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto result = problem::detail::resolve_taking_over(taken, request);
        const auto stop = std::chrono::steady_clock::now();
        if (!copied_ok || result.index() != 0) {
            state.SkipWithError("resolution failed");
            return;
        }
        copied_ns = std::min(copied_ns, copied.ns);
        taken_ns = std::min(taken_ns, std::chrono::duration<double, std::nano>(stop - start).count());
        state.PauseTiming();
        result = problem::ResolvedProblem{};
        state.ResumeTiming();
    }
    double peak = std::numeric_limits<double>::quiet_NaN();
    double kept = std::numeric_limits<double>::quiet_NaN();
    for (int child = 0; child < first_call_children; ++child) {
        const auto figures = run_in_child([&] {
            ChildFigures out;
            problem::ProblemDeclaration taken = s.declaration;
            if (!reset_peak()) {
                throw std::runtime_error("peak reset refused");
            }
            const auto before = read_memory();
            auto resolved = problem::detail::resolve_taking_over(taken, request);
            const auto after = read_memory();
            if (!before || !after || resolved.index() != 0) {
                throw std::runtime_error("no reading");
            }
            out.values[0] = static_cast<double>(after->peak) - static_cast<double>(before->rss);
            out.values[1] = static_cast<double>(after->rss) - static_cast<double>(before->rss);
            return out;
        });
        if (!figures) {
            break;
        }
        const auto declaration = static_cast<double>(s.declaration_bytes);
        peak = std::fmax(peak, figures->values[0] / declaration);
        kept = std::fmax(kept, figures->values[1] / declaration);
    }
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, taken_ns);
    state.counters["copied_MB_per_s"] = megabytes_per_second(s.encoding_bytes, copied_ns);
    state.counters["taken_over_copied_speed"] = copied_ns / taken_ns;
    state.counters["first_call_peak_over_declaration"] = peak;
    state.counters["first_call_kept_over_declaration"] = kept;
    set_sizes(state, s);
}

// Raw SHA-256 of as many bytes as the encoding, alone; the fastest call.
void sha256(benchmark::State& state) {
    const ResolutionSetup& s = setup();
    const std::vector<unsigned char>& bytes = hash_input(s);
    double ns = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        ns = std::min(ns, raw_sha256_ns(bytes));
    }
    state.counters["MB_per_s"] = megabytes_per_second(s.encoding_bytes, ns);
    state.counters["encoding_MiB"] = static_cast<double>(s.encoding_bytes) / mebibyte;
}

}  // namespace

void register_resolution_benchmarks() {
    benchmark::RegisterBenchmark("resolution/resolve", resolve)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resolution/resolve_resident", resolve_resident)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resolution/taken_over", resolve_taken_over)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resolution/sha256", sha256)->Iterations(5)->Unit(benchmark::kMillisecond);
}

}  // namespace zkt::bench
