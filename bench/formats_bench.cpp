#include "formats_bench.hpp"

#include "generated_problem.hpp"
#include "memory_probe.hpp"

#include <zkt/formats/formats.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace zkt::bench {
namespace {

constexpr std::uint64_t min_file_bytes = 200'000'000;
constexpr double megabyte = 1e6;

// The generated problem written as a file once; removed when the process ends.
struct FileSetup {
    formats::ProblemFile file;
    std::filesystem::path path;
    std::uint64_t file_bytes = 0;
    std::uint64_t encoding_bytes = 0;

    ~FileSetup() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const FileSetup& setup() {
    static const FileSetup instance = [] {
        FileSetup s;
        s.path = std::filesystem::temp_directory_path() / ("zkt_bench_problem_" + std::to_string(::getpid()) + ".json");
        // About 2.3 bytes of text per byte of encoding; grown until the file is large enough.
        std::uint64_t encoding_target = min_file_bytes / 2;
        for (;;) {
            s.file = formats::make_problem_file(generate_declaration(large_shape(encoding_target)), generated_request());
            if (const auto written = formats::write_problem_file(s.file, s.path); written.index() != 0) {
                throw std::runtime_error(formats::describe(std::get<1>(written)));
            }
            s.file_bytes = std::filesystem::file_size(s.path);
            if (s.file_bytes >= min_file_bytes) {
                break;
            }
            encoding_target = encoding_target * 11 / 10 * min_file_bytes / s.file_bytes;
        }
        s.encoding_bytes = canonical_encoding_bytes(s.file.declaration);
        return s;
    }();
    return instance;
}

double elapsed_ns(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// One measurement in a fresh child process: its time and its peak resident growth.
struct Fresh {
    double ns = std::numeric_limits<double>::infinity();
    double peak = 0.0;
};

template <class Work>
Fresh fresh(Work&& work) {
    const auto figures = run_in_child([&] {
        ChildFigures out;
        if (!reset_peak()) {
            throw std::runtime_error("peak reset refused");
        }
        const auto before = read_memory();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        out.values[0] = elapsed_ns(start);
        const auto after = read_memory();
        if (!ok || !before || !after) {
            throw std::runtime_error("no reading");
        }
        out.values[1] = static_cast<double>(after->peak) - static_cast<double>(before->rss);
        return out;
    });
    if (!figures) {
        return {};
    }
    return Fresh{figures->values[0], figures->values[1]};
}

bool resolve_from_memory(const FileSetup& s) {
    const auto resolved = problem::resolve_problem(s.file.declaration, formats::publication_request(s.file));
    return resolved.index() == 0;
}

bool read_and_resolve(const FileSetup& s) {
    const auto loaded = formats::load_problem_file(s.path);
    return loaded.index() == 0;
}

// Both paths in fresh processes, in turn, three times; the fastest of each (other work on the
// machine only adds time) and the largest peak of the file path.
void read_resolve(benchmark::State& state) {
    const FileSetup& s = setup();
    Fresh memory;
    Fresh file;
    for (auto _ : state) {
        const Fresh from_memory = fresh([&] { return resolve_from_memory(s); });
        const Fresh from_file = fresh([&] { return read_and_resolve(s); });
        memory.ns = std::min(memory.ns, from_memory.ns);
        file.ns = std::min(file.ns, from_file.ns);
        file.peak = std::max(file.peak, from_file.peak);
    }
    // The same in this process, with its pages warm: the fastest of three each.
    double warm_memory = std::numeric_limits<double>::infinity();
    double warm_file = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        const bool memory_ok = resolve_from_memory(s);
        warm_memory = std::min(warm_memory, elapsed_ns(start));
        start = std::chrono::steady_clock::now();
        const bool file_ok = read_and_resolve(s);
        warm_file = std::min(warm_file, elapsed_ns(start));
        if (!memory_ok || !file_ok) {
            state.SkipWithError("the generated problem did not resolve");
            return;
        }
    }
    const auto file_mb = static_cast<double>(s.file_bytes) / megabyte;
    state.counters["file_MB"] = file_mb;
    state.counters["encoding_MB"] = static_cast<double>(s.encoding_bytes) / megabyte;
    state.counters["file_MB_per_s"] = file_mb / file.ns * 1e9;
    state.counters["memory_ms"] = memory.ns / 1e6;
    state.counters["file_ms"] = file.ns / 1e6;
    state.counters["file_over_memory"] = memory.ns / file.ns;
    state.counters["warm_file_over_memory"] = warm_memory / warm_file;
    state.counters["peak_over_file"] = file.peak / static_cast<double>(s.file_bytes);
}

}  // namespace

void register_formats_benchmarks() {
    benchmark::RegisterBenchmark("formats/read_resolve", read_resolve)->Iterations(3)->Unit(benchmark::kMillisecond);
}

}  // namespace zkt::bench
