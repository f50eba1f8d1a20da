"""What every page of the zkt command must hold, whatever it reports:

- the content security policy runs exactly the page's one script, by its SHA-256 hash, and
  allows no other inline script;
- no two elements share an id;
- every text node that holds a bidirectional control character lies inside a <bdi>, so that
  text from a file cannot reorder what stands around it;
- once the page says every plot is drawn (the plots out of view are drawn just after its load
  event), every plot its script makes has been drawn;
- hollow marks answer to the pointer at their centre, not only on their outline;
- hovering a mark fills the readout under its plot without moving anything below it;
- at 1400 px and on a phone's 390 px the page is no wider than the window, tables scroll inside
  a box of their own, plot text stays legible, and a screenshot is not blank.
"""
import base64
import hashlib

import devtools

BIDI_CONTROLS = "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"

POLICY = """(() => {
  const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
  return meta ? meta.content : null;
})()"""

SCRIPTS = """Array.from(document.scripts).map(s => ({type: s.type, text: s.textContent}))"""

DUPLICATE_IDS = """(() => {
  const seen = {}, duplicates = [];
  document.querySelectorAll("[id]").forEach(e => {
    if (seen[e.id] && !duplicates.includes(e.id)) duplicates.push(e.id);
    seen[e.id] = true;
  });
  return duplicates;
})()"""

UNISOLATED_BIDI = """(() => {
  const controls = /[%s]/;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const found = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!controls.test(node.data) || parent.closest("script, title, style")) continue;
    if (!parent.closest("bdi")) found.push(parent.tagName + ": " + node.data.slice(0, 60));
  }
  return found;
})()""" % "".join("\\u%04x" % ord(c) for c in BIDI_CONTROLS)

# Plots of the page's script (figures with a view) that hold no drawing yet.
UNDRAWN = """Array.from(document.querySelectorAll("figure.plot[data-view]"))
  .filter(f => f.querySelector("svg") && !f.dataset.marks)
  .map(f => [f.dataset.view, f.dataset.family || "", f.dataset.component || ""].join(" "))"""

# Each hollow mark brought to the top and into view, and asked for the element at its centre.
HOLLOW_HITS = """(() => Array.from(document.querySelectorAll("svg .mark.aside")).slice(0, 20).map(mark => {
  mark.parentNode.appendChild(mark);  // above any mark that shares its place
  mark.scrollIntoView({block: "center", inline: "center"});
  const box = mark.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return hit !== null && hit.closest(".mark") === mark;
}))()"""

# Per plot: where the element after it stands before and after its first mark is hovered.
READOUT_SHIFTS = """(() => Array.from(document.querySelectorAll("figure.plot")).map(figure => {
  const mark = figure.querySelector("svg .mark.violated") || figure.querySelector("svg .mark");
  const readout = figure.querySelector(".readout");
  if (!mark || !readout) return null;
  const below = () => figure.getBoundingClientRect().bottom;
  const before = below();
  mark.dispatchEvent(new MouseEvent("mouseover", {bubbles: true}));
  const after = below();
  return {plot: figure.dataset.family || figure.dataset.fixture || "", before: before, after: after,
          text: readout.textContent};
}).filter(shift => shift !== null))()"""

LAYOUT = """(() => {
  const width = document.documentElement.clientWidth;
  const unboxed = Array.from(document.querySelectorAll("table")).filter(table => {
    const box = table.parentElement;
    return !box || !["auto", "scroll"].includes(getComputedStyle(box).overflowX) ||
           box.getBoundingClientRect().width > width + 0.5;
  }).map(table => table.id || table.className || "table");
  const texts = Array.from(document.querySelectorAll("svg text")).filter(t => t.textContent.trim() !== "");
  const heights = texts.map(t => t.getBoundingClientRect().height).filter(h => h > 0);
  return {scroll: document.documentElement.scrollWidth, width: width, unboxed: unboxed,
          smallest_text: heights.length ? Math.min.apply(null, heights) : null};
})()"""


def script_hash(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def check_frame(checks, page):
    """Adds the failures of the checks above to `checks` (a verify_pages_test.Checks)."""
    policy = page.evaluate(POLICY) or ""
    directives = dict((part.strip().split(" ", 1) + [""])[:2] for part in policy.split(";") if part.strip())
    scripts = [s for s in page.evaluate(SCRIPTS) if s["type"] in ("", "text/javascript", "module")]
    checks.equal("executable scripts", len(scripts), 1)
    if scripts:
        checks.equal("script-src", directives.get("script-src"), script_hash(scripts[0]["text"]))
    checks.equal("default-src", directives.get("default-src"), "'none'")
    checks.equal("duplicate ids", page.evaluate(DUPLICATE_IDS), [])
    checks.equal("bidirectional text outside <bdi>", page.evaluate(UNISOLATED_BIDI), [])
    page.wait_for_plots()
    checks.equal("plots not drawn", page.evaluate(UNDRAWN), [])

    for shift in page.evaluate(READOUT_SHIFTS):
        checks.true("hovering a mark of %r moved what follows its plot from %.1f to %.1f px" % (
            shift["plot"], shift["before"], shift["after"]), abs(shift["before"] - shift["after"]) < 0.5)
        checks.true("readout of %r is empty after hovering" % shift["plot"], shift["text"] != "")
    hits = page.evaluate(HOLLOW_HITS)
    checks.equal("hollow marks that miss the pointer at their centre", hits.count(False), 0)

    for width, mobile in ((1400, False), (390, True)):
        page.set_viewport(width, 900, mobile)
        layout = page.evaluate(LAYOUT)
        checks.true("at %d px the page is %d px wide" % (width, layout["scroll"]), layout["scroll"] <= width)
        checks.equal("tables at %d px outside a scrolling box of their own" % width, layout["unboxed"], [])
        if layout["smallest_text"] is not None:
            checks.true("at %d px plot text is %.1f px high" % (width, layout["smallest_text"]),
                        layout["smallest_text"] >= 9.0)
        page.evaluate("window.scrollTo(0, 0)")
        checks.true("screenshot at %d px is blank" % width, devtools.not_blank(page.screenshot()))
    page.set_viewport(1280, 900)
    return checks

