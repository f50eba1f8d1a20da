"""Checks the benchmark tool's JSON lines against their JSON Schema, and `zkt bench-report`
against the same schema: both accept the tool's own runs, and both refuse each mutated line.

    check_bench_schema.py ZKT TOOL SCHEMA

The schema is read with the validator of check_schema.py, which refuses keywords it does not
check.
"""
import copy
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_schema import errors  # noqa: E402


def tool_run(tool, *arguments):
    run = subprocess.run([tool, *arguments], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return [json.loads(line) for line in run.stdout.splitlines()]


def bench_report(zkt, records, directory):
    path = os.path.join(directory, "run.jsonl")
    with open(path, "w") as f:
        for record in records:
            f.write(json.dumps(record, separators=(",", ":")) + "\n")
    run = subprocess.run([zkt, "bench-report", path], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return run.returncode, run.stderr


def main():
    zkt, tool, schema_path = sys.argv[1:4]
    with open(schema_path) as f:
        schema = json.load(f)
    failures = 0
    normal = tool_run(tool, "3", "1", "2")
    self_test = tool_run(tool, "2", "1", "1", "--self-test-transient-nan")
    with tempfile.TemporaryDirectory() as directory:
        for name, records, exit_code in (("normal", normal, 0), ("self-test", self_test, 1)):
            events = [r["event"] for r in records]
            if name == "self-test" and "call_failure" not in events:
                print("%s: the self-test wrote no call failure" % name)
                failures += 1
            for i, record in enumerate(records):
                for problem in errors(record, schema, schema):
                    print("%s line %d: %s" % (name, i + 1, problem))
                    failures += 1
            code, err = bench_report(zkt, records, directory)
            if code != exit_code:
                print("%s: bench-report exit %d, expected %d: %s" % (name, code, exit_code, err))
                failures += 1

        # Each mutation makes one line break the schema; bench-report must refuse it too, naming it.
        mismatch = next(i for i, r in enumerate(self_test) if r["event"] == "call_failure")
        trial = next(i for i, r in enumerate(self_test) if r["event"] == "trial")
        mutations = [
            (0, lambda r: r.update(schema="zkt.syn06-verifier-raw/1")),
            (0, lambda r: r.update(batch=0)),
            (0, lambda r: r.pop("warmups")),
            (0, lambda r: r.update(extra=True)),
            (trial, lambda r: r.update(round=-1)),
            (trial, lambda r: r.update(elapsed_ns="12")),
            (trial, lambda r: r.update(feasibility="passed")),
            (trial, lambda r: r["residuals"][0].update(violation="0")),
            (trial, lambda r: r["residuals"][0].pop("satisfied")),
            (trial, lambda r: r.update(warmup=1)),
            (trial, lambda r: r.update(recomputed_objective=None)),
            (mismatch, lambda r: r.update(reason="something else")),
            (mismatch, lambda r: r["residuals"].append(5)),
            (mismatch, lambda r: r.update(event="failure")),
        ]
        for i, (line, mutate) in enumerate(mutations):
            records = copy.deepcopy(self_test)
            mutate(records[line])
            if not list(errors(records[line], schema, schema)):
                print("mutation %d was accepted by the schema" % i)
                failures += 1
            code, err = bench_report(zkt, records, directory)
            if code != 2 or (":%d:" % (line + 1)) not in err:
                print("mutation %d: bench-report exit %d: %s" % (i, code, err))
                failures += 1
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
