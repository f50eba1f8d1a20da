#!/usr/bin/python3
"""Writes large problem files, and candidates for them, for measuring peak memory by hand.

Four kinds, each with n = m = 1 and dynamics x(k+1) = x(k) + u(k), written compact (no blanks):

  stages    every state and control stage with an inline H-polyhedron of its own (about 190
            bytes of text per stage): the shape that costs the most per byte of file. Its rows
            are the same at every stage, its ends differ.
  unlike-stages  the same with rows that differ too: no two sets share a number.
  referenced  the same sets as `stages`, each in `sets` with an id of its own, every stage naming
            its set by id (about 210 bytes of text per stage).
  temporal  unconstrained stages and one temporal row per transition, x(k+1) - x(k) in a
            band (about 144 bytes of text per stage and row).

    large_problems.py stages 600000 /tmp/stages.json [/tmp/stages-candidate.json]       120 MB
    large_problems.py unlike-stages 600000 /tmp/unlike.json [/tmp/unlike-candidate.json] 130 MB
    large_problems.py referenced 600000 /tmp/referenced.json [/tmp/referenced-candidate.json] 130 MB
    large_problems.py temporal 2000000 /tmp/temporal.json [/tmp/temporal-candidate.json] 288 MB
    /usr/bin/time -v build/release/cli/zkt check /tmp/stages.json
    /usr/bin/time -v build/release/cli/zkt verify /tmp/stages.json /tmp/stages-candidate.json

The candidate stays at 0 with zero controls and claims the objective value 0, so it passes; it
names no problem, and has room for every residual.
The formats memory test writes the same shapes at a smaller size (zkt/formats/test).
"""

import sys

HEADER = (
    '{"format": "zkt.problem/1", "uncertainty_structure": "stage_product", '
    '"objective_policy": {"assurance": "numerical", "absolute_tolerance": 1e-09, "relative_tolerance": 1e-09}, '
    '"model": {"state_dimension": 1, "control_dimension": 1, "external_dimension": 0, '
    '"time_domain": "discrete", "dynamics": {"A": [[1]], "B": [[1]], "offset": [0]}}, '
)
OBJECTIVE = '"objective": {"linear": {"coefficients": [1], "offset": 0}}'


def state_times(out, stages):
    out.write('"state_times": [')
    out.write(", ".join(str(k) for k in range(stages + 1)))
    out.write("], ")


def set_value(k, kind, unlike):
    # Ends of its own at every stage; with `unlike`, rows of its own too, so that no two sets
    # share any numbers (the reader shares equal small matrices and vectors between sets).
    upper = 1 + k * 1e-6
    slope = 1 + k * 1e-6 if unlike else 1
    return ('{"id": "%s%d", "dimension": 1, "h_polyhedron": {"H": [[%r], [-1]], "h": [%r, %r]}}'
            % (kind, k, slope, upper, upper))


def inline_set(k, kind, unlike):
    return '{"set": %s}' % set_value(k, kind, unlike)


def domains(out, count, each):
    for k in range(count):
        if k:
            out.write(", ")
        out.write(each(k))


def stages_problem(out, stages, unlike=False):
    out.write(HEADER)
    state_times(out, stages)
    out.write('"initial": {"point": [0]}, "controls": {"continuous": {"stages": [')
    domains(out, stages, lambda k: inline_set(k, "u", unlike))
    out.write(']}}, "states": [')
    domains(out, stages + 1, lambda k: inline_set(k, "x", unlike))
    out.write("], " + OBJECTIVE + "}\n")


def referenced_problem(out, stages):
    out.write(HEADER)
    state_times(out, stages)
    out.write('"initial": {"point": [0]}, "sets": [')
    domains(out, stages, lambda k: set_value(k, "u", False))
    out.write(", ")
    domains(out, stages + 1, lambda k: set_value(k, "x", False))
    out.write('], "controls": {"continuous": {"stages": [')
    domains(out, stages, lambda k: '{"set": "u%d"}' % k)
    out.write(']}}, "states": [')
    domains(out, stages + 1, lambda k: '{"set": "x%d"}' % k)
    out.write("], " + OBJECTIVE + "}\n")


def temporal_problem(out, stages):
    out.write(HEADER)
    state_times(out, stages)
    out.write('"initial": {"point": [0]}, "controls": {"continuous": {"stages": [')
    domains(out, stages, lambda k: '{"unconstrained": 1}')
    out.write(']}}, "states": [')
    domains(out, stages + 1, lambda k: '{"unconstrained": 1}')
    # Row k: x(k+1) - x(k), columns k and k + 1 of the joint history.
    columns = 2 * stages + 1
    out.write('], "temporal": {"matrix": {"rows": %d, "cols": %d, "offsets": [' % (stages, columns))
    out.write(", ".join(str(2 * r) for r in range(stages + 1)))
    out.write('], "columns": [')
    out.write(", ".join("%d, %d" % (r, r + 1) for r in range(stages)))
    out.write('], "values": [')
    out.write(", ".join("-1.0000000000000002, 1.0000000000000002" for _ in range(stages)))
    out.write(']}, "bounds": [')
    out.write(", ".join('{"lower": -%r, "upper": %r}' % (1 + (r % 997) * 0.001, 1 + (r % 991) * 0.001)
                        for r in range(stages)))
    out.write("]}, " + OBJECTIVE + "}\n")


def candidate(out, stages):
    out.write('{"format": "zkt.candidate/1", "states": [')
    out.write(", ".join("[0]" for _ in range(stages + 1)))
    out.write('], "controls": [')
    out.write(", ".join("[0]" for _ in range(stages)))
    # Room for every residual: at most one per dynamics row, bound end and temporal end.
    out.write('], "original_objective": 0, "max_residuals": %d}\n' % (10 * stages + 10))


class Compact:
    """Writes JSON text without blanks after commas and colons (no string here holds either)."""

    def __init__(self, out):
        self.out = out

    def write(self, text):
        self.out.write(text.replace(", ", ",").replace(": ", ":"))


def main(argv):
    if len(argv) not in (4, 5) or argv[1] not in ("stages", "unlike-stages", "referenced", "temporal"):
        sys.exit(__doc__)
    stages = int(argv[2])
    with open(argv[3], "w") as out:
        if argv[1] == "temporal":
            temporal_problem(Compact(out), stages)
        elif argv[1] == "referenced":
            referenced_problem(Compact(out), stages)
        else:
            stages_problem(Compact(out), stages, unlike=argv[1] == "unlike-stages")
    if len(argv) == 5:
        with open(argv[4], "w") as out:
            candidate(Compact(out), stages)


if __name__ == "__main__":
    main(sys.argv)
