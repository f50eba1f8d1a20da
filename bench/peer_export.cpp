// Writes the scaling problems for the numpy peer (bench/numpy_peer.py): for each n and T, one
// binary file of little-endian arrays and one JSON file naming them, with the tolerances and a
// sample of the residuals verify_trajectory recorded (their numbers written with 17 significant
// digits, which read back exactly).

#include "fixture_baselines.hpp"
#include "generated_problem.hpp"
#include "scaling_bench.hpp"

#include <zkt/verification/trajectory.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace zkt::bench {
namespace {

// Used for the verification and also written to the JSON, so the peer works with the tolerances
// behind the sampled residuals.
constexpr double absolute_tolerance = 1e-8;
constexpr double relative_tolerance = 1e-8;
constexpr std::size_t sample_spread = 2000;  // evenly spaced residuals, besides the first and last 50

// One binary file of arrays, and the JSON description of each: name, type, offset, shape.
class ArrayFile {
public:
    explicit ArrayFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
        if (file_ == nullptr) throw std::runtime_error("cannot write " + path);
    }
    // Covers the case where an exception skips close(). A failed fclose goes unreported here,
    // which is why export_case calls close() itself.
    ~ArrayFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ArrayFile(const ArrayFile&) = delete;
    ArrayFile& operator=(const ArrayFile&) = delete;

    // Appends rows * cols values at the current end of the file and describes them with their byte
    // offset. For n = 2 and m = 1, A takes bytes 0 to 31, B starts at 32 and the next array at 48.
    // The data must already be row by row.
    template <class T>
    void add(const std::string& name, const T* data, std::size_t rows, std::size_t cols) {
        static_assert(sizeof(T) == 8, "arrays hold eight-byte values");
        // Every type that is not floating point is labelled unsigned, so integers should be passed
        // as unsigned values.
        const char* type = std::is_floating_point_v<T> ? "<f8" : "<u8";
        // An empty array skips the write, as its data pointer may be null, but still gets an entry
        // with a zero in its shape.
        if (rows * cols != 0 && std::fwrite(data, sizeof(T), rows * cols, file_) != rows * cols) {
            throw std::runtime_error("cannot write " + path_);
        }
        if (!description_.empty()) description_ += ",\n";
        description_ += "    \"" + name + "\": {\"type\": \"" + type + "\", \"offset\": " + std::to_string(offset_) +
                        ", \"shape\": [" + std::to_string(rows) + ", " + std::to_string(cols) + "]}";
        offset_ += rows * cols * sizeof(T);
    }

    // A plain vector is stored as a single column.
    template <class T>
    void add(const std::string& name, const std::vector<T>& values) {
        add(name, values.data(), values.size(), 1);
    }

    // Rows of equal length as one matrix.
    void add_rows(const std::string& name, const std::vector<std::vector<double>>& rows, std::size_t cols) {
        // add reads rows.size() * cols values from flat, so each row must hold exactly cols of
        // them.
        std::vector<double> flat;
        flat.reserve(rows.size() * cols);
        for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
        add(name, flat.data(), rows.size(), cols);
    }

    // Buffered data may fail to reach the disk only now, so the result is checked. file_ is
    // cleared on both paths, because the stream is gone even after a failed fclose and the
    // destructor must not close it again.
    void close() {
        if (std::fclose(file_) != 0) {
            file_ = nullptr;
            throw std::runtime_error("cannot write " + path_);
        }
        file_ = nullptr;
    }

    const std::string& description() const { return description_; }

private:
    // Null once close() has run; add must not be called after that.
    std::FILE* file_;
    std::string path_;
    std::string description_;
    // Byte position where the next array will start.
    std::size_t offset_ = 0;
};

// 17 significant digits read back exactly; a decimal point keeps the JSON number a float, so
// that -0.0 keeps its sign.
std::string number(double value) {
    // 1.0 prints as "1" and becomes "1.0"; -0.0 prints as "-0" and becomes "-0.0". The value must
    // be finite, since JSON has no number for infinity or NaN.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string out = text;
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

// The set removes overlaps and sorts. A count of 30 yields all 30 indices; a count of 10000 yields
// the first and last 50 and every fifth index, 2080 in all. A count of 0 yields none.
std::vector<std::size_t> sample_indices(std::size_t count) {
    std::set<std::size_t> chosen;
    for (std::size_t i = 0; i < count && i < 50; ++i) chosen.insert(i);
    // The test keeps the unsigned subtraction from wrapping when there are fewer than 50
    // residuals.
    for (std::size_t i = count > 50 ? count - 50 : 0; i < count; ++i) chosen.insert(i);
    for (std::size_t k = 0; k < sample_spread && count != 0; ++k) chosen.insert(k * count / sample_spread);
    return {chosen.begin(), chosen.end()};
}

void export_case(const std::string& directory, std::uint64_t n, std::uint64_t T) {
    const problem::ResolvedProblem problem = resolve_generated(generate_declaration(scaling_shape(n, T)));
    const verification::TrajectoryWitness candidate = generate_candidate(problem);
    const KernelProblem kernel = kernel_problem(problem);
    // Only the first control set and the first stage are written below, and no equalities, so a
    // problem with more than that would be exported incompletely.
    if (kernel.control_sets.size() != 1 || kernel.stages.size() != 1 || kernel.control_sets[0].equalities.count != 0) {
        throw std::runtime_error("export: a scaling problem shares one control set and one set of dynamics");
    }
    verification::VerificationOptions options;
    options.absolute_tolerance = absolute_tolerance;
    options.relative_tolerance = relative_tolerance;
    const verification::TrajectoryVerification verified = verification::verify_trajectory(problem, candidate, options);
    // A stopped verification leaves the residual list short, which would make the sample and
    // residual_count misleading.
    if (verified.stop_reason != verification::StopReason::none) {
        throw std::runtime_error("export: a scaling verification stopped");
    }

    const std::string stem = directory + "/n" + std::to_string(n) + "_T" + std::to_string(T);
    ArrayFile arrays(stem + ".bin");
    const KernelProblem::Stage& stage = kernel.stages[0];
    const KernelProblem::Rows& H = kernel.control_sets[0].inequalities;
    arrays.add("A", stage.A.data(), kernel.n, kernel.n);
    arrays.add("B", stage.B.data(), kernel.n, kernel.m);
    arrays.add("offset", stage.offset);
    arrays.add("H", H.matrix.data(), H.count, kernel.m);
    arrays.add("h", H.rhs);
    arrays.add("initial", kernel.initial);
    arrays.add("objective", kernel.objective_coefficients);
    // Copied to 64-bit integers so that the file format does not depend on the index type of the
    // kernel.
    const std::vector<std::uint64_t> offsets(kernel.temporal.offsets.begin(), kernel.temporal.offsets.end());
    const std::vector<std::uint64_t> columns(kernel.temporal.columns.begin(), kernel.temporal.columns.end());
    arrays.add("temporal_offsets", offsets);
    arrays.add("temporal_columns", columns);
    arrays.add("temporal_values", kernel.temporal.values);
    std::vector<double> lower;
    std::vector<double> upper;
    for (const Interval& bound : kernel.temporal.bounds) {
        // The two plain arrays have no way to mark a missing end.
        if (!bound.lower || !bound.upper) throw std::runtime_error("export: temporal rows have both ends");
        lower.push_back(*bound.lower);
        upper.push_back(*bound.upper);
    }
    arrays.add("temporal_lower", lower);
    arrays.add("temporal_upper", upper);
    arrays.add_rows("states", candidate.states, kernel.n);
    arrays.add_rows("controls", candidate.controls, kernel.m);
    // Closing before the JSON is written means that a failed binary file throws here and no new
    // description is written for it.
    arrays.close();

    std::string sample;
    for (const std::size_t i : sample_indices(verified.residuals.size())) {
        // Each sample entry holds index, field, violation, scale, tolerance and satisfied, in that
        // order. The index refers to the full residual list. The field name is inserted without
        // escaping, so it must contain no quote or backslash.
        const verification::Residual& r = verified.residuals[i];
        if (!sample.empty()) sample += ",\n";
        sample += "    [" + std::to_string(i) + ", \"" + r.field + "\", " + number(r.violation) + ", " +
                  number(r.scale) + ", " + number(r.tolerance) + ", " + (r.satisfied ? "true" : "false") + "]";
    }
    const std::string json = "{\n  \"n\": " + std::to_string(kernel.n) + ",\n  \"m\": " + std::to_string(kernel.m) +
                             ",\n  \"T\": " + std::to_string(kernel.T) +
                             ",\n  \"absolute_tolerance\": " + number(absolute_tolerance) +
                             ",\n  \"relative_tolerance\": " + number(relative_tolerance) +
                             ",\n  \"objective_offset\": " + number(kernel.objective_offset) +
                             ",\n  \"original_objective\": " + number(candidate.original_objective) +
                             ",\n  \"residual_count\": " + std::to_string(verified.residuals.size()) +
                             ",\n  \"arrays\": {\n" + arrays.description() + "\n  },\n  \"sample\": [\n" + sample +
                             "\n  ]\n}\n";
    std::FILE* file = std::fopen((stem + ".json").c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + stem + ".json");
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    // fclose is tested first so that the file is closed after a short write too.
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + stem + ".json");
}

}  // namespace

void export_scaling_problems(const std::string& directory) {
    // An existing directory is accepted. Each pair gets its own two files: n = 8 and T = 64 would
    // give n8_T64.bin and n8_T64.json. The first failure ends the export and leaves the earlier
    // files in place.
    std::filesystem::create_directories(directory);
    for (const std::uint64_t n : scaling_dimensions) {
        for (const std::uint64_t T : scaling_horizons) {
            export_case(directory, n, T);
        }
    }
}

}  // namespace zkt::bench
