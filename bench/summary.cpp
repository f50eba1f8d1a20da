#include "summary.hpp"

#include "scaling_bench.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace zkt::bench {

namespace {

// The targets, as ratios measured in one run.
constexpr double fixture_into_target = 2.0;     // verify_trajectory_into / plain verifier, at most
constexpr double fixture_verify_target = 4.0;   // verify_trajectory / plain verifier, at most
constexpr double scaling_bend_target = 1.2;     // reused result: ns/residual T=100000 / T=100, at most
constexpr double scaling_peer_target = 0.5;     // reused result / numpy peer per residual, T >= 1000, at most
constexpr double scaling_plain_target = 1.5;    // reused result / plain C++ loop per residual, T >= 1000, at most
// Resolution / raw SHA-256 throughput, at least: repeated (pages resident, in bursts paired
// with the hash) and the first call of a fresh process.
constexpr double resolution_ratio_target = 0.8;
constexpr double resolution_first_call_target = 0.5;
// Peak resident growth while resolving, over the declaration's own size, at most. The
// resolved problem keeps one private copy of the declaration, which its validated storage
// shares, so 1 is the floor; the rest is room for the transient.
constexpr double resolution_peak_target = 1.1;
// Time per membership query on ordinary hulls, after / before the provider honoured the
// caller's tolerances, at most.
constexpr double membership_ratio_target = 1.5;

// The residual table's targets (side by side in one run): the table path with a reused table
// against the numpy peer (numpy's time / the table path's, at least, for T >= 1000), the record
// forms built from the table against it (at most), and the fixture's table path against the plain
// verifier (at most).
constexpr double table_peer_target_n1 = 6.0;
constexpr double table_peer_target_n8 = 2.0;
constexpr double table_peer_target_n64_short = 1.0;  // T = 1000
constexpr double table_peer_target_n64_long = 1.6;   // T >= 10000
constexpr double table_into_target = 1.5;
constexpr double table_fresh_target = 3.0;
constexpr double fixture_table_target = 1.5;

// Reading and resolving a problem file, against resolving the declaration from memory: the
// throughput ratio at least, and the peak resident growth over the file's size at most.
constexpr double formats_throughput_target = 0.5;
constexpr double formats_peak_target = 3.0;

// The objective check of a problem with stage costs over the checks of its dynamics rows, at most.
constexpr double stage_cost_target = 1.5;

const char* verdict(bool holds) { return holds ? "holds" : "MISSES"; }

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

class Targets {
public:
    explicit Targets(std::FILE* out) : out_(out) {}

    // A target that could not be measured in this run (NaN) is left out.
    void check(const std::string& what, double value, bool holds) {
        if (std::isnan(value)) {
            return;
        }
        ++evaluated_;
        held_ += holds ? 1 : 0;
        std::fprintf(out_, "  target %-66s %10.3f  %s\n", what.c_str(), value, verdict(holds));
    }

    void at_most(const std::string& what, double value, double limit) { check(what, value, value <= limit); }

    int evaluated() const { return evaluated_; }
    int held() const { return held_; }

private:
    std::FILE* out_;
    int evaluated_ = 0;
    int held_ = 0;
};

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // With repetitions the minimum stands for the benchmark; otherwise the one run does.
        const bool aggregate = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
        if (run.error_occurred || (run.run_type != Run::RT_Iteration && !aggregate)) {
            continue;
        }
        // Keyed by name and arguments ("scaling/paired/n:8"), without iteration or repetition tags.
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

void SummaryReporter::read_peer_figures(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read the peer's figures " + path);
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::uint64_t n = 0;
        std::uint64_t T = 0;
        double ns = nan;
        if (fields >> n >> T >> ns) {
            peer_[{n, T}] = ns;
        }
    }
}

double SummaryReporter::peer(std::uint64_t n, std::uint64_t T) const {
    const auto found = peer_.find({n, T});
    return found == peer_.end() ? nan : found->second;
}

double SummaryReporter::figure(const std::string& benchmark, const std::string& counter) const {
    const auto found = figures_.find(benchmark);
    if (found == figures_.end()) {
        return nan;
    }
    const auto value = found->second.find(counter);
    return value == found->second.end() ? nan : value->second;
}

void SummaryReporter::print_fixture(std::FILE* out, Targets& targets) const {
    const char* kinds[] = {"table", "into", "verify", "plain", "kernel", "record"};
    for (const bool paired : {true, false}) {
        if (std::isnan(paired ? figure("fixture/paired/valid", "into_ns") : figure("fixture/into/valid", "ns_per_call"))) {
            continue;
        }
        std::fprintf(out, paired ? "\nfixture, paired (bursts in turn, fastest burst of each), ns per call\n"
                                 : "\nfixture, separate benchmarks, ns per call\n");
        std::fprintf(out, "label         table     into   verify    plain   kernel   record  into/plain  verify/plain"
                          "  allocs: into verify\n");
        for (const char* label : {"valid", "violating"}) {
            const std::string suffix = label;
            const auto ns = [&](const char* kind) {
                return paired ? figure("fixture/paired/" + suffix, std::string(kind) + "_ns")
                              : figure("fixture/" + std::string(kind) + "/" + suffix, "ns_per_call");
            };
            const auto allocations = [&](const char* kind) {
                return paired ? figure("fixture/paired/" + suffix, std::string(kind) + "_allocations")
                              : figure("fixture/" + std::string(kind) + "/" + suffix, "allocations_per_call");
            };
            std::fprintf(out, "%-10s", label);
            for (const char* kind : kinds) {
                std::fprintf(out, " %8.1f", ns(kind));
            }
            std::fprintf(out, " %11.2f %13.2f %13.1f %6.1f\n", ns("into") / ns("plain"), ns("verify") / ns("plain"),
                         allocations("into"), allocations("verify"));
        }
    }
    for (const char* label : {"valid", "violating"}) {
        const std::string suffix = label;
        // The paired measurement decides where it ran; the separate benchmarks otherwise.
        const std::string paired = "fixture/paired/" + suffix;
        const auto ns = [&](const char* kind) {
            const double value = figure(paired, std::string(kind) + "_ns");
            return std::isnan(value) ? figure("fixture/" + std::string(kind) + "/" + suffix, "ns_per_call") : value;
        };
        double allocations = figure(paired, "into_allocations");
        if (std::isnan(allocations)) {
            allocations = figure("fixture/into/" + suffix, "allocations_per_call");
        }
        targets.at_most("fixture " + suffix + ": verify_trajectory_into / plain verifier <= 2", ns("into") / ns("plain"),
                        fixture_into_target);
        targets.check("fixture " + suffix + ": verify_trajectory_into allocations per call == 0", allocations,
                      allocations == 0.0);
        targets.at_most("fixture " + suffix + ": verify_trajectory / plain verifier <= 4", ns("verify") / ns("plain"),
                        fixture_verify_target);
        targets.at_most("fixture " + suffix + ": table path / plain verifier <= 1.5", ns("table") / ns("plain"),
                        fixture_table_target);
        const double table_allocations = figure(paired, "table_allocations");
        targets.check("fixture " + suffix + ": table path allocations per call == 0", table_allocations,
                      table_allocations == 0.0);
        const double after_stops = figure(paired, "table_allocations_after_stops");
        targets.check("fixture " + suffix + ": table path allocations after stops == 0", after_stops,
                      after_stops == 0.0);
        targets.at_most("fixture " + suffix + ": verify_trajectory_into / table path <= 1.5", ns("into") / ns("table"),
                        table_into_target);
        targets.at_most("fixture " + suffix + ": verify_trajectory / table path <= 3", ns("verify") / ns("table"),
                        table_fresh_target);
    }
}

void SummaryReporter::print_scaling(std::FILE* out, Targets& targets) const {
    for (const std::uint64_t n : scaling_dimensions) {
        const std::string name = "scaling/paired/n:" + std::to_string(n);
        if (std::isnan(figure(name, "into_ns_per_residual_T100"))) {
            continue;
        }
        std::fprintf(out, "\nscaling n=%llu, ns per residual, paired (kinds and horizons in turn, fastest of each)\n"
                          "       T     table      into     fresh     plain     numpy  numpy/table  into/table"
                          "  fresh/table  into/numpy  allocs/residual: table into fresh\n",
                     static_cast<unsigned long long>(n));
        for (const std::uint64_t T : scaling_horizons) {
            const std::string suffix = "_T" + std::to_string(T);
            const double table = figure(name, "table_ns_per_residual" + suffix);
            const double into = figure(name, "into_ns_per_residual" + suffix);
            const double fresh = figure(name, "fresh_ns_per_residual" + suffix);
            const double plain = figure(name, "plain_ns_per_residual" + suffix);
            std::fprintf(out, "%8llu %9.2f %9.2f %9.2f %9.2f %9.2f %12.2f %11.2f %12.2f %11.2f %23.3f %5.3f %5.3f\n",
                         static_cast<unsigned long long>(T), table, into, fresh, plain, peer(n, T), peer(n, T) / table,
                         into / table, fresh / table, into / peer(n, T),
                         figure(name, "table_allocations_per_residual" + suffix),
                         figure(name, "into_allocations_per_residual" + suffix),
                         figure(name, "fresh_allocations_per_residual" + suffix));
        }
    }
    for (const std::uint64_t n : scaling_dimensions) {
        const std::string name = "scaling/paired/n:" + std::to_string(n);
        const std::string at = "scaling n=" + std::to_string(n);
        const double first = figure(name, "into_ns_per_residual_T100");
        const double last = figure(name, "into_ns_per_residual_T100000");
        targets.at_most(at + ": reused result, ns/residual T=100000 / T=100 <= 1.2", last / first, scaling_bend_target);
        double allocations = 0.0;
        for (const std::uint64_t T : scaling_horizons) {
            allocations += figure(name, "into_allocations_per_residual_T" + std::to_string(T));
        }
        targets.check(at + ": reused result, allocations per call == 0", allocations, allocations == 0.0);
        for (const std::uint64_t T : scaling_horizons) {
            if (T < 1000) {
                continue;
            }
            const std::string suffix = "_T" + std::to_string(T);
            const double into = figure(name, "into_ns_per_residual" + suffix);
            const std::string where = at + " T=" + std::to_string(T);
            targets.at_most(where + ": reused result / numpy peer <= 0.5", into / peer(n, T), scaling_peer_target);
            targets.at_most(where + ": reused result / plain C++ loop <= 1.5",
                            into / figure(name, "plain_ns_per_residual" + suffix), scaling_plain_target);
            const double table = figure(name, "table_ns_per_residual" + suffix);
            const double peer_target = n == 1    ? table_peer_target_n1
                                       : n == 8  ? table_peer_target_n8
                                       : T < 10000 ? table_peer_target_n64_short
                                                 : table_peer_target_n64_long;
            const double over_peer = peer(n, T) / table;
            char label[32];
            std::snprintf(label, sizeof label, "%.1f", peer_target);
            targets.check(where + ": numpy peer / table path >= " + label, over_peer, over_peer >= peer_target);
            targets.at_most(where + ": verify_trajectory_into / table path <= 1.5", into / table, table_into_target);
            targets.at_most(where + ": verify_trajectory / table path <= 3",
                            figure(name, "fresh_ns_per_residual" + suffix) / table, table_fresh_target);
        }
        double table_allocations = 0.0;
        double prepared = nan;
        for (const std::uint64_t T : scaling_horizons) {
            table_allocations += figure(name, "table_allocations_per_residual_T" + std::to_string(T));
            prepared = std::fmax(prepared, figure(name, "prepared_over_declaration_T" + std::to_string(T)));
        }
        targets.at_most(at + ": the verifier's preparation / declaration <= 0.25, largest", prepared, 0.25);
        targets.check(at + ": table path, allocations per call == 0", table_allocations, table_allocations == 0.0);
    }
}

void SummaryReporter::print_resolution(std::FILE* out, Targets& targets) const {
    const double resolve = figure("resolution/resolve", "MB_per_s");
    const double first = figure("resolution/resolve", "first_call_MB_per_s");
    const double resident = figure("resolution/resolve_resident", "MB_per_s");
    const double paired_sha = figure("resolution/resolve_resident", "sha256_MB_per_s");
    const double sha = figure("resolution/sha256", "MB_per_s");
    if (std::isnan(resolve) && std::isnan(sha)) {
        return;
    }
    std::fprintf(out, "\nresolution  encoding %.1f MiB, declaration %.1f MiB\n",
                 figure("resolution/resolve", "encoding_MiB"), figure("resolution/resolve", "declaration_MiB"));
    std::fprintf(out, "  %-52s %10.1f MB/s\n", "raw SHA-256, one shot", sha);
    std::fprintf(out, "  %-52s %10.1f MB/s  %.3f of SHA-256\n", "resolve_problem, first call of a process", first,
                 first / sha);
    std::fprintf(out, "  %-52s %10.1f MB/s  %.3f of SHA-256, fresh pages %.2f x declaration\n",
                 "resolve_problem, repeated, default allocator", resolve, resolve / sha,
                 figure("resolution/resolve", "fresh_pages_over_declaration"));
    std::fprintf(out, "  paired bursts, pages resident:\n");
    std::fprintf(out, "  %-52s %10.1f MB/s\n", "  raw SHA-256", paired_sha);
    std::fprintf(out, "  %-52s %10.1f MB/s  %.3f of SHA-256\n", "  encoding alone (no copy, no intake)",
                 figure("resolution/resolve_resident", "encode_MB_per_s"),
                 figure("resolution/resolve_resident", "encode_over_sha256"));
    std::fprintf(out, "  %-52s %10.1f MB/s  %.3f of SHA-256\n", "  resolve_problem, repeated", resident,
                 figure("resolution/resolve_resident", "over_sha256"));
    std::fprintf(out, "  peak growth %.2f x declaration, resolved problem keeps %.2f x, of which the verifier's "
                      "preparation %.4f x\n",
                 figure("resolution/resolve", "peak_over_declaration"),
                 figure("resolution/resolve", "kept_over_declaration"),
                 figure("resolution/resolve", "prepared_over_declaration"));
    const double taken = figure("resolution/taken_over", "MB_per_s");
    if (!std::isnan(taken)) {
        std::fprintf(out, "  %-52s %10.1f MB/s  %.3f x the speed of copying it (%.1f MB/s), side by side\n",
                     "resolve_problem, taking the declaration over", taken,
                     figure("resolution/taken_over", "taken_over_copied_speed"),
                     figure("resolution/taken_over", "copied_MB_per_s"));
        std::fprintf(out, "  taking it over: peak growth %.2f x declaration, keeps %.2f x\n",
                     figure("resolution/taken_over", "first_call_peak_over_declaration"),
                     figure("resolution/taken_over", "first_call_kept_over_declaration"));
    }
    const double repeated = figure("resolution/resolve_resident", "over_sha256");
    targets.check("resolution, repeated: throughput / raw SHA-256 >= 0.8", repeated,
                  repeated >= resolution_ratio_target);
    targets.check("resolution, fresh process: throughput / raw SHA-256 >= 0.5", first / sha,
                  first / sha >= resolution_first_call_target);
    const double peak = figure("resolution/resolve", "peak_over_declaration");
    targets.at_most("resolution: peak memory growth / declaration <= 1.1", peak, resolution_peak_target);
}

void SummaryReporter::print_membership(std::FILE* out, Targets& targets) const {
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
            targets.at_most("membership ordinary hulls, " + std::string(points) + ": current / baseline <= 1.5", ratio,
                            membership_ratio_target);
        }
        const double current = figure("membership/paired/hard", "current_witnesses");
        const double all = figure("membership/paired/hard", "inside_points");
        targets.check("membership hard hulls: inside points with a witness, of all", current / all, current == all);
        const double outside = figure("membership/paired/hard", "outside_witnesses") +
                               figure("membership/paired/ordinary", "outside_witnesses");
        targets.check("membership: outside points with a witness == 0", outside, outside == 0.0);
    }
}

void SummaryReporter::print_formats(std::FILE* out, Targets& targets) const {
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
        targets.check("formats: file throughput / from memory >= 0.5", file_ratio,
                      file_ratio >= formats_throughput_target);
        const double peak = figure(name, "peak_over_file");
        targets.at_most("formats: peak memory growth / file size <= 3", peak, formats_peak_target);
    }
}

void SummaryReporter::print_stage_costs(std::FILE* out, Targets& targets) const {
    const std::string name = "stage_costs/paired";
    const auto& found = figures_.find(name);
    if (found == figures_.end()) {
        return;
    }
    std::fprintf(out, "\nstage costs, ns per verification, paired (bursts in turn, fastest of each)\n"
                      "shape              with costs   without  objective_value  objective/dynamics\n");
    for (const auto& [counter, with] : found->second) {
        const std::string prefix = "with_ns";
        if (counter.rfind(prefix, 0) != 0) {
            continue;
        }
        const std::string suffix = counter.substr(prefix.size());  // _nN_mM_TT
        // From the two times (with repetitions, their minima), not the minimum of the ratios.
        const double without = figure(name, "without_ns" + suffix);
        const double value = (with - without) / without;
        std::fprintf(out, "%-18s %10.0f %9.0f %16.0f %19.3f\n", suffix.c_str() + 1, with, without,
                     figure(name, "value_ns" + suffix), value);
        targets.at_most("stage costs " + suffix.substr(1) + ": objective check / dynamics rows <= 1.5", value,
                        stage_cost_target);
    }
}

bool SummaryReporter::print_summary(std::FILE* out) const {
    std::fprintf(out, "\n== summary (ratios of figures measured in this run; with repetitions, of their minima)\n");
    Targets targets(out);
    print_fixture(out, targets);
    print_scaling(out, targets);
    print_resolution(out, targets);
    print_membership(out, targets);
    print_formats(out, targets);
    print_stage_costs(out, targets);
    std::fprintf(out, "\n%d of %d targets hold\n", targets.held(), targets.evaluated());
    return targets.held() == targets.evaluated();
}

}  // namespace zkt::bench
