#pragma once

// Two hand-written baselines for verify_trajectory on the tool's fixture:
//  - numeric_kernel: the same residual arithmetic, same values, into preallocated storage,
//    with no names, no guards and no allocation (the floor of the arithmetic);
//  - build_record: a TrajectoryVerification equal to the verifier's, built directly from a
//    table of names and values (the floor of the result record itself).

#include <zkt/numeric/interval.hpp>
#include <zkt/problem/resolved.hpp>
#include <zkt/verification/options.hpp>
#include <zkt/verification/verification_result.hpp>
#include <zkt/verification/witness.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::bench {

// The numbers of a continuous-controls, point-initial problem whose state domains are points
// or unconstrained, whose control domains are H-polyhedra, whose dynamics are dense and whose
// objective is linear, with optional temporal rows, copied once out of the resolved problem
// into flat row-major arrays. Stages that share one set or one set of dynamics share one copy.
// Throws std::runtime_error for a problem outside that shape.
struct KernelProblem {
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t T = 0;
    std::vector<double> initial;                             // n
    std::vector<std::optional<std::vector<double>>> states;  // T+1: a point, or unconstrained
    struct Rows {
        std::size_t count = 0;
        std::vector<double> matrix;  // count x m, row-major
        std::vector<double> rhs;     // count
        double smallest = 0.0;       // the smallest nonzero |coefficient|, for the underflow bound
    };
    struct ControlSet {
        Rows inequalities;
        Rows equalities;
    };
    std::vector<ControlSet> control_sets;
    std::vector<std::size_t> control_set_of;  // T: the set of stage k
    struct Stage {
        std::vector<double> A;       // n x n, row-major
        std::vector<double> B;       // n x m, row-major
        std::vector<double> offset;  // n
        double smallest_A = 0.0;     // the smallest nonzero magnitudes, for the underflow bound
        double smallest_B = 0.0;
    };
    std::vector<Stage> stages;
    std::vector<std::size_t> stage_of;  // T: the dynamics of transition k
    struct Temporal {
        std::vector<std::size_t> offsets;  // rows + 1
        std::vector<std::size_t> columns;  // of the joint history x(0..T), u(0..T-1)
        std::vector<double> values;
        std::vector<Interval> bounds;  // rows
    };
    Temporal temporal;  // no rows when the problem has none
    std::vector<double> objective_coefficients;
    double objective_offset = 0.0;

    const ControlSet& control_set(std::size_t k) const { return control_sets[control_set_of[k]]; }
    const Stage& stage(std::size_t k) const { return stages[stage_of[k]]; }
};

KernelProblem kernel_problem(const problem::ResolvedProblem& problem);

struct KernelResidual {
    double violation = 0.0;
    double scale = 0.0;
    double tolerance = 0.0;
    bool satisfied = false;
};

struct KernelOutput {
    std::vector<KernelResidual> residuals;  // sized by kernel_output, never grown by the kernel
    std::vector<double> joint;              // the joint history, rebuilt on every call
    std::size_t count = 0;
    double recomputed_objective = 0.0;
    bool violation_seen = false;
    bool objective_satisfied = false;
    bool failed = false;  // some product, sum or tolerance was nonfinite, or a product underflowed
};

// How many residuals the kernel writes for `problem`.
std::size_t kernel_residual_count(const KernelProblem& problem);

// Storage for the kernel's output on `problem`.
KernelOutput kernel_output(const KernelProblem& problem);

// The verifier's residuals, in its order, computed with its arithmetic: neighbouring rows side
// by side (each in its own order of operations), the running sums and totals in locals, the
// guards (nonfinite values, products of nonzero factors that underflowed) folded into one flag
// tested once per call. No names, no stop tests, no allocation.
void numeric_kernel(const KernelProblem& problem, const verification::TrajectoryWitness& witness,
                    double absolute_tolerance, double relative_tolerance, KernelOutput& out);

// Everything build_record copies into a result: the verifier's residual names, in order,
// with the values and verdicts the kernel computed once.
struct RecordTable {
    std::vector<std::string_view> names;
    KernelOutput values;
};

// The residual names the verifier gives the fixture's ten residuals, in order.
extern const std::array<std::string_view, 10> fixture_residual_names;

// A result equal to what verify_trajectory returns for a run that completes, built without
// any of its logic: the identity and witness copied, the table's names and values appended.
verification::TrajectoryVerification build_record(const std::string& identity,
                                                  const verification::TrajectoryWitness& witness,
                                                  const verification::VerificationOptions& options,
                                                  const RecordTable& table);

// Bit-for-bit comparison of two results; the empty text when they agree, else what differs.
std::string compare_results(const verification::TrajectoryVerification& a,
                            const verification::TrajectoryVerification& b);

// Bit-for-bit comparison of a result's residual values with the kernel's.
std::string compare_with_kernel(const verification::TrajectoryVerification& result, const KernelOutput& kernel);

}  // namespace zkt::bench
