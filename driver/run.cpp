#include "run.hpp"

#include "fixture.hpp"
#include "records.hpp"
#include "timer.hpp"
#include "trials.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zkt::driver {

int run(const Arguments& arguments) {
    const problem::ResolvedProblem problem = resolve_fixture();
    verification::TrajectoryWitness candidate = build_candidate(problem);

    const std::int64_t overhead = measure_timer_overhead();
    std::string header;
    write_header(header, arguments.batch, arguments.warmups, arguments.trials, overhead);
    std::fwrite(header.data(), 1, header.size(), stdout);

    if (arguments.self_test) {
        if (arguments.batch != 2 || arguments.warmups != 1 || arguments.trials != 1) {
            throw std::invalid_argument("self-test requires 2 1 1");
        }
        const bool passed = run_trials(problem, "valid", candidate, 2, 1, 1, true);
        return passed ? 3 : 0;
    }

    if (!run_trials(problem, "valid", candidate, arguments.batch, arguments.warmups, arguments.trials, false)) {
        return 2;
    }
    candidate.controls[1][0] = 1.25;
    const bool violating_passed =
        run_trials(problem, "violating", candidate, arguments.batch, arguments.warmups, arguments.trials, false);
    return violating_passed ? 0 : 2;
}

}  // namespace zkt::driver
