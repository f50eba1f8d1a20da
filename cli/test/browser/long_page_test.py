"""The page of a verification over T = 10^5 stages with 1.4 million residuals, in headless
Chromium: at most 15 MB, loaded (its script's drawing of the plots in view included) within
twice the time the command takes to verify and write it, and every planted violation visible
as a mark of its own when all stages are in view and when zoomed in on it.

The problem has 6 states and 2 controls with stable dynamics; the candidate follows them
exactly from full-precision random controls (each state's next value summed in the verifier's
order), inside an 8-row box, except at the planted stages, whose third state is moved out of
its bound.

    long_page_test.py ZKT [CHROMIUM]
"""
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402
import page_checks  # noqa: E402
from verify_pages_test import Checks, figures, settle, show_stages, with_identity, zkt_run  # noqa: E402

T = 100000
PLANTED = (1000, 25000, 50000, 77777, 99999)
MAX_BYTES = 15 * 1000 * 1000


def long_problem(zkt, scratch):
    n, m = 6, 2
    A = [[0.9 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for i in range(n - 1):
        A[i][i + 1] = 0.05
    B = [[0.1 if j == i % m else 0.0 for j in range(m)] for i in range(n)]
    box = {"id": "box", "dimension": n, "h_polyhedron": {
        "H": [[1 if j == i // 2 and i % 2 == 0 else -1 if j == i // 2 else 0 for j in range(n)] for i in range(6)] +
             [[0, -1, 0, 0, 0, 0], [-0.5, 1, 0, 0, 0, 0]],
        "h": [1, 1, 1, 1, 1, 1, 1, 1.5]}}
    problem = {
        "format": "zkt.problem/1", "identity": "long-horizon", "uncertainty_structure": "stage_product",
        "objective_policy": {"assurance": "numerical", "absolute_tolerance": 1e-9, "relative_tolerance": 1e-9},
        "model": {"state_dimension": n, "control_dimension": m, "external_dimension": 0, "time_domain": "discrete",
                  "dynamics": {"A": A, "B": B, "offset": [0] * n}},
        "state_times": [k / 10 for k in range(T + 1)],
        "sets": [box], "initial": {"point": [0] * n},
        "controls": {"continuous": {"stages": [{"unconstrained": m}] * T}},
        "states": [{"set": "box"}] * (T + 1),
        "objective": {"linear": {"coefficients": [1, 0, 0, 0, 0, 0], "offset": 0}},
        "labels": {"states": ["px", "pz", "theta", "vx", "vz", "omega"], "controls": ["thrust", "torque"]},
    }
    generator = random.Random(26)
    controls = [[generator.uniform(-0.5, 0.5) for _ in range(m)] for _ in range(T)]
    states = [[0.0] * n]
    for k in range(T):
        x, u, following = states[-1], controls[k], []
        for i in range(n):
            total = 0.0
            for j in range(n):
                total = total + A[i][j] * x[j]
            for j in range(m):
                total = total + B[i][j] * u[j]
            following.append(total)
        states.append(following)
    for k in PLANTED:
        states[k][1] = 1.25  # pz <= 1 broken
    candidate = {"format": "zkt.candidate/1", "states": states, "controls": controls,
                 "original_objective": states[-1][0], "max_residuals": 2000000}
    return with_identity(zkt, scratch, "long", problem, candidate)


def timed(action):
    started = time.monotonic()
    action()
    return time.monotonic() - started


def load(browser, path):
    """Opens the page and returns it with the time from navigation to its load event (the
    page's script draws the plots in view before that event, and the others just after: the
    page is returned with every plot drawn)."""
    target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    for domain in ("Runtime", "Log", "Page"):
        browser.call(domain + ".enable", session=session)
    page = devtools.Page(browser, session, "file://" + os.path.abspath(path))
    started = time.monotonic()
    browser.call("Page.navigate", {"url": page.url}, session)
    browser.wait_for("Page.loadEventFired", session)
    loaded = time.monotonic() - started
    page.wait_for_plots()
    print("page loaded in %.2f s, every plot drawn in %.2f s" % (loaded, time.monotonic() - started))
    return page, loaded


def check_marks(checks, page, when, window=(0, T)):
    """The planted stages in view have their red marks, in the states' violation plot and in the
    trajectory of the state they break; returns the violation plot's mode."""
    planted = [k for k in PLANTED if window[0] <= k <= window[1]]
    violations = [p for p in figures(page, "violations") if p["data"]["family"] == "states"][0]
    marked = {m["stage"] for m in violations["marks"] if "violated" in m["cls"].split()}
    checks.equal("planted violations marked in the states plot " + when, sorted(marked), planted)
    trajectory = [p for p in figures(page, "trajectory") if p["data"]["family"] == "states" and
                  p["data"]["component"] == "1"][0]
    red = {m["stage"] for m in trajectory["marks"] if "violated" in m["cls"].split()}
    checks.equal("planted violations red in x[1] " + when, sorted(red), planted)
    return violations["data"].get("marks")


def main():
    zkt = sys.argv[1]

    def cases(browser, scratch):
        checks = Checks()
        problem, candidate = long_problem(zkt, scratch)
        html = os.path.join(scratch, "long.html")
        command = timed(lambda: zkt_run(zkt, "verify", problem, candidate, "--html", html))
        size = os.path.getsize(html)
        checks.true("the page is %d bytes, more than %d" % (size, MAX_BYTES), size <= MAX_BYTES)
        page, loading = load(browser, html)
        for _ in range(2):  # a busy machine only ever adds time: the fastest of up to three runs each
            if loading <= 2 * command:
                break
            command = min(command, timed(lambda: zkt_run(zkt, "verify", problem, candidate, "--html", html)))
            page, again = load(browser, html)
            loading = min(loading, again)
        print("command %.2f s, page load %.2f s, %.1f MB" % (command, loading, size / 1e6))
        checks.true("the page loads in %.2f s, more than twice the command's %.2f s" % (loading, command),
                    loading <= 2 * command)
        checks.equal("console errors", page.console_errors(), [])
        checks.equal("plots not drawn", page.evaluate(page_checks.UNDRAWN), [])
        checks.equal("residuals", page.evaluate("document.getElementById('csv').textContent"),
                     "Download all %d residuals as CSV" % (6 + 8 * (T + 1) + 6 * T + 1))
        checks.equal("all stages: mode", check_marks(checks, page, "with all stages in view"), "aggregated")
        for k in (PLANTED[1], PLANTED[-1]):
            show_stages(page, k - 40, k + 40)
            mode = check_marks(checks, page, "around stage %d" % k, (k - 40, k + 40))
            checks.equal("around stage %d: mode" % k, mode, "per-residual")
        page.evaluate("document.querySelector('[data-zoom=all]').click()")
        settle(page)
        check_marks(checks, page, "zoomed out again")
        checks.true("screenshot is blank", devtools.not_blank(page.screenshot()))
        yield "long horizon", checks.failures

    return devtools.run_cases(sys.argv[2] if len(sys.argv) > 2 else "", cases)


if __name__ == "__main__":
    sys.exit(main())
