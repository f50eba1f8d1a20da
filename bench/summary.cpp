#include "summary.hpp"

#include <cmath>
#include <limits>

namespace zkt::bench {
namespace {

// The targets, as ratios measured in one run.
constexpr double fixture_record_ratio_target = 2.0;   // verify / record baseline, at most
constexpr double scaling_ratio_target = 1.5;          // ns per residual T=10000 / T=100, at most
constexpr double resolution_ratio_target = 0.6;       // resolution / raw SHA-256 throughput, at least
// Peak resident growth while resolving, over the declaration's own size, at most. The
// resolved problem keeps a private copy of the declaration and the validated storage built
// from it, so about 2 is the floor; the rest is room for the transient.
constexpr double resolution_peak_target = 3.0;
// Time per membership query on ordinary hulls, after / before the provider honoured the
// caller's tolerances, at most.
constexpr double membership_ratio_target = 1.5;

// Reading and resolving a problem file, against resolving the declaration from memory: the
// throughput ratio at least, and the peak resident growth over the file's size at most.
constexpr double formats_throughput_target = 0.5;
constexpr double formats_peak_target = 3.0;

const char* verdict(bool holds) { return holds ? "holds" : "MISSES"; }

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // With repetitions the minimum stands for the benchmark; otherwise the one run does.
        const bool aggregate = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
        if (run.error_occurred || (run.run_type != Run::RT_Iteration && !aggregate)) {
            continue;
        }
        // Keyed by name and arguments ("scaling/n:8/T:100"), without iteration or repetition tags.
        std::string key = run.run_name.function_name;
        if (!run.run_name.args.empty()) {
            key += "/" + run.run_name.args;
        }
        if (!aggregate && aggregated_.count(key) != 0) {
            continue;
        }
        if (aggregate) {
            aggregated_.insert(key);
        }
        auto& counters = figures_[key];
        for (const auto& [name, counter] : run.counters) {
            counters[name] = counter.value;
        }
    }
}

double SummaryReporter::figure(const std::string& benchmark, const std::string& counter) const {
    const auto found = figures_.find(benchmark);
    if (found == figures_.end()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const auto value = found->second.find(counter);
    return value == found->second.end() ? std::numeric_limits<double>::quiet_NaN() : value->second;
}

bool SummaryReporter::print_summary(std::FILE* out) const {
    bool all_hold = true;
    int evaluated = 0;
    int held = 0;
    const auto target = [&](const char* what, double value, bool holds) {
        if (std::isnan(value)) {
            return;
        }
        ++evaluated;
        held += holds ? 1 : 0;
        all_hold = all_hold && holds;
        std::fprintf(out, "  target %-58s %10.3f  %s\n", what, value, verdict(holds));
    };

    std::fprintf(out, "\n== summary (ratios of figures measured in this run; with repetitions, of their minima)\n");

    if (!std::isnan(figure("fixture/verify/valid", "ns_per_call"))) {
        std::fprintf(out, "\nfixture, separate benchmarks\n"
                          "label      verify_ns  record_ns  kernel_ns  verify/record  verify/kernel"
                          "  allocs: verify record  released_in_verify\n");
        for (const char* label : {"valid", "violating"}) {
            const std::string suffix = label;
            const double verify = figure("fixture/verify/" + suffix, "ns_per_call");
            const double record = figure("fixture/record/" + suffix, "ns_per_call");
            const double kernel = figure("fixture/kernel/" + suffix, "ns_per_call");
            std::fprintf(out, "%-10s %9.1f %10.1f %10.1f %14.2f %14.2f %14.1f %6.1f %19.1f\n", label, verify, record,
                         kernel, verify / record, verify / kernel,
                         figure("fixture/verify/" + suffix, "allocations_per_call"),
                         figure("fixture/record/" + suffix, "allocations_per_call"),
                         figure("fixture/verify/" + suffix, "released_per_call"));
        }
    }
    if (!std::isnan(figure("fixture/paired/valid", "verify_ns"))) {
        std::fprintf(out, "\nfixture, paired (bursts in turn, fastest burst of each)\n"
                          "label      verify_ns  record_ns  kernel_ns  verify/record  verify/kernel\n");
        for (const char* label : {"valid", "violating"}) {
            const std::string name = std::string("fixture/paired/") + label;
            std::fprintf(out, "%-10s %9.1f %10.1f %10.1f %14.2f %14.2f\n", label, figure(name, "verify_ns"),
                         figure(name, "record_ns"), figure(name, "kernel_ns"), figure(name, "verify_over_record"),
                         figure(name, "verify_over_kernel"));
        }
    }
    for (const char* label : {"valid", "violating"}) {
        const std::string suffix = label;
        // The paired measurement decides where it ran; the separate benchmarks otherwise.
        double ratio = figure("fixture/paired/" + suffix, "verify_over_record");
        if (std::isnan(ratio)) {
            ratio = figure("fixture/verify/" + suffix, "ns_per_call") / figure("fixture/record/" + suffix, "ns_per_call");
        }
        target(("fixture " + suffix + ": verify / record baseline <= 2").c_str(), ratio,
               ratio <= fixture_record_ratio_target);
        const double released = figure("fixture/verify/" + suffix, "released_per_call");
        target(("fixture " + suffix + ": allocations released within the call == 0").c_str(), released,
               released == 0.0);
    }

    if (!std::isnan(figure("scaling/n:1/T:100", "ns_per_residual"))) {
        std::fprintf(out, "\nscaling ns per residual, separate benchmarks\n"
                          "   n      T=10     T=100    T=1000   T=10000   T10000/T100\n");
        for (const int n : {1, 8, 64}) {
            const std::string base = "scaling/n:" + std::to_string(n) + "/T:";
            double at[4];
            int i = 0;
            for (const int T : {10, 100, 1000, 10000}) {
                at[i++] = figure(base + std::to_string(T), "ns_per_residual");
            }
            std::fprintf(out, "%4d %9.2f %9.2f %9.2f %9.2f %13.2f\n", n, at[0], at[1], at[2], at[3], at[3] / at[1]);
        }
    }
    if (!std::isnan(figure("scaling/paired/n:1", "ns_per_residual_T100"))) {
        std::fprintf(out, "\nscaling ns per residual, paired (horizons in turn, fastest of each)\n"
                          "   n      T=10     T=100    T=1000   T=10000   T10000/T100\n");
        for (const int n : {1, 8, 64}) {
            const std::string name = "scaling/paired/n:" + std::to_string(n);
            const double at[4] = {figure(name, "ns_per_residual_T10"), figure(name, "ns_per_residual_T100"),
                                  figure(name, "ns_per_residual_T1000"), figure(name, "ns_per_residual_T10000")};
            std::fprintf(out, "%4d %9.2f %9.2f %9.2f %9.2f %13.2f\n", n, at[0], at[1], at[2], at[3], at[3] / at[1]);
        }
    }
    for (const int n : {1, 8, 64}) {
        // The paired measurement decides where it ran; the separate benchmarks otherwise.
        const std::string paired = "scaling/paired/n:" + std::to_string(n);
        double ratio = figure(paired, "ns_per_residual_T10000") / figure(paired, "ns_per_residual_T100");
        if (std::isnan(ratio)) {
            const std::string base = "scaling/n:" + std::to_string(n) + "/T:";
            ratio = figure(base + "10000", "ns_per_residual") / figure(base + "100", "ns_per_residual");
        }
        target(("scaling n=" + std::to_string(n) + ": ns/residual T=10000 / T=100 <= 1.5").c_str(), ratio,
               ratio <= scaling_ratio_target);
    }

    const double resolve = figure("resolution/resolve", "MB_per_s");
    const double first = figure("resolution/resolve", "first_call_MB_per_s");
    const double resident = figure("resolution/resolve_resident", "MB_per_s");
    const double sha = figure("resolution/sha256", "MB_per_s");
    if (!std::isnan(resolve) || !std::isnan(sha)) {
        std::fprintf(out, "\nresolution  encoding %.1f MiB, declaration %.1f MiB\n",
                     figure("resolution/resolve", "encoding_MiB"), figure("resolution/resolve", "declaration_MiB"));
        std::fprintf(out, "  %-44s %10.1f MB/s\n", "raw SHA-256, one shot", sha);
        std::fprintf(out, "  %-44s %10.1f MB/s  %.3f of SHA-256\n", "resolve_problem", resolve, resolve / sha);
        std::fprintf(out, "  %-44s %10.1f MB/s  %.3f of SHA-256\n", "resolve_problem, first call of a process", first,
                     first / sha);
        std::fprintf(out, "  %-44s %10.1f MB/s  %.3f of SHA-256\n", "resolve_problem, pages already resident",
                     resident, resident / sha);
        std::fprintf(out, "  peak growth %.2f x declaration, resolved problem keeps %.2f x\n",
                     figure("resolution/resolve", "peak_over_declaration"),
                     figure("resolution/resolve", "kept_over_declaration"));
        target("resolution: throughput / raw SHA-256 >= 0.6", resolve / sha, resolve / sha >= resolution_ratio_target);
        const double peak = figure("resolution/resolve", "peak_over_declaration");
        target("resolution: peak memory growth / declaration <= 3", peak, peak <= resolution_peak_target);
    }

    if (!std::isnan(figure("membership/paired/ordinary", "inside_ratio"))) {
        std::fprintf(out, "\nmembership ns per query, paired (bursts in turn, fastest of each)\n"
                          "hulls      points   baseline    current  current/baseline  witnesses: baseline current\n");
        for (const char* hulls : {"ordinary", "hard"}) {
            const std::string name = std::string("membership/paired/") + hulls;
            for (const char* points : {"inside", "outside"}) {
                const std::string kind = points;
                const bool inside = kind == "inside";
                std::fprintf(out, "%-10s %-7s %10.0f %10.0f %17.2f", hulls, points, figure(name, "baseline_" + kind + "_ns"),
                             figure(name, "current_" + kind + "_ns"), figure(name, kind + "_ratio"));
                if (inside) {
                    std::fprintf(out, "  %6.0f of %.0f %5.0f of %.0f", figure(name, "baseline_witnesses"),
                                 figure(name, "inside_points"), figure(name, "current_witnesses"),
                                 figure(name, "inside_points"));
                } else {
                    std::fprintf(out, "  %6.0f (both)", figure(name, "outside_witnesses"));
                }
                std::fprintf(out, "\n");
            }
        }
        for (const char* points : {"inside", "outside"}) {
            const double ratio = figure("membership/paired/ordinary", std::string(points) + "_ratio");
            target(("membership ordinary hulls, " + std::string(points) + ": current / baseline <= 1.5").c_str(),
                   ratio, ratio <= membership_ratio_target);
        }
        const double current = figure("membership/paired/hard", "current_witnesses");
        const double all = figure("membership/paired/hard", "inside_points");
        target("membership hard hulls: inside points with a witness, of all", current / all, current == all);
        const double outside = figure("membership/paired/hard", "outside_witnesses") +
                               figure("membership/paired/ordinary", "outside_witnesses");
        target("membership: outside points with a witness == 0", outside, outside == 0.0);
    }

    const double file_ratio = figure("formats/read_resolve", "file_over_memory");
    if (!std::isnan(file_ratio)) {
        const std::string name = "formats/read_resolve";
        std::fprintf(out, "\nproblem file  %.1f MB of JSON, encoding %.1f MB\n", figure(name, "file_MB"),
                     figure(name, "encoding_MB"));
        std::fprintf(out, "  %-44s %10.1f ms\n", "resolve_problem from memory, fresh process", figure(name, "memory_ms"));
        std::fprintf(out, "  %-44s %10.1f ms  %.1f MB/s of file\n", "read file and resolve, fresh process",
                     figure(name, "file_ms"), figure(name, "file_MB_per_s"));
        std::fprintf(out, "  %-44s %10.3f\n", "the same ratio with warm pages, one process",
                     figure(name, "warm_file_over_memory"));
        target("formats: file throughput / from memory >= 0.5", file_ratio, file_ratio >= formats_throughput_target);
        const double peak = figure(name, "peak_over_file");
        target("formats: peak memory growth / file size <= 3", peak, peak <= formats_peak_target);
    }

    std::fprintf(out, "\n%d of %d targets hold\n", held, evaluated);
    return all_hold;
}

}  // namespace zkt::bench
