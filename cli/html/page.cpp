#include "html/page.hpp"

#include "html/escape.hpp"

namespace zkt::cli::html {

namespace {

// Only the page's own inline style and script may run; nothing may be fetched.
constexpr std::string_view policy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

constexpr std::string_view style = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em auto; max-width: 76em; padding: 0 1em; color: #1b1b1b; background: #fff; }
h1 { font-size: 1.5em; margin-bottom: 0.3em; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
code, .field, dd.mono { font-family: ui-monospace, monospace; }
dl.facts { display: grid; grid-template-columns: max-content auto; gap: 0.15em 1.2em; margin: 0.5em 0; }
dl.facts dt { color: #555; }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
.numerical_pass { color: #11661e; }
.violation, .violated { color: #b00020; font-weight: 600; }
.invalid_input, .unsupported, .not_checked, .stopped { color: #8a5a00; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { padding: 0.2em 0.7em; border-bottom: 1px solid #e2e2e2; text-align: left; vertical-align: top; }
th.numeric, td.numeric { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.sortable th { cursor: pointer; user-select: none; }
table.sortable th[aria-sort=ascending]::after { content: " \25B2"; }
table.sortable th[aria-sort=descending]::after { content: " \25BC"; }
figure.plot { margin: 1em 0; }
figure.plot svg { width: 100%; max-width: 60em; height: auto; display: block; }
figure.plot figcaption { color: #333; }
.readout { font-family: ui-monospace, monospace; white-space: pre-wrap; min-height: 3.2em; margin: 0.2em 0; color: #333; }
svg .axis { stroke: #333; stroke-width: 1; fill: none; }
svg .grid { stroke: #e6e6e6; stroke-width: 1; }
svg .tolerance { stroke: #b00020; stroke-width: 1.2; stroke-dasharray: 6 4; }
svg .band { fill: #f4f4f4; }
svg text { font: 11px system-ui, sans-serif; fill: #333; }
svg .mark { stroke-width: 1; }
svg .mark.satisfied { fill: #2f6fb5; fill-opacity: 0.55; stroke: none; }
svg .mark.violated { fill: #d0021b; stroke: #6d0010; }
svg .mark.aside { fill: none; stroke: #2f6fb5; }
svg .mark:hover { stroke: #000; stroke-width: 2; }
p.note { color: #555; max-width: 60em; }
)";

// Tables whose headings sort them (numbers by their data-sort value, text by its content), and
// the readout under each plot that shows the hovered mark's title at once.
constexpr std::string_view script = R"(
"use strict";
document.querySelectorAll("table.sortable").forEach(function (table) {
  var headings = table.querySelectorAll("th");
  headings.forEach(function (heading, column) {
    heading.tabIndex = 0;
    function sort() {
      var numeric = heading.classList.contains("numeric");
      var ascending = heading.getAttribute("aria-sort") !== "ascending";
      headings.forEach(function (other) { other.removeAttribute("aria-sort"); });
      heading.setAttribute("aria-sort", ascending ? "ascending" : "descending");
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      function key(row) {
        var cell = row.cells[column];
        if (!numeric) return cell.textContent;
        var value = cell.dataset.sort === undefined ? NaN : Number(cell.dataset.sort);
        return isNaN(value) ? -Infinity : value;
      }
      rows.sort(function (a, b) {
        var x = key(a), y = key(b);
        var order = numeric ? (x < y ? -1 : x > y ? 1 : 0) : x.localeCompare(y);
        return ascending ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    }
    heading.addEventListener("click", sort);
    heading.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") { event.preventDefault(); sort(); }
    });
  });
});
document.querySelectorAll("figure.plot").forEach(function (figure) {
  var readout = figure.querySelector(".readout");
  var svg = figure.querySelector("svg");
  if (!svg || !readout) return;
  svg.addEventListener("mouseover", function (event) {
    var mark = event.target.closest(".mark");
    if (mark) readout.textContent = mark.querySelector("title").textContent;
  });
});
)";

}  // namespace

void begin_page(std::string& out, std::string_view title) {
    out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    out.append("<meta http-equiv=\"Content-Security-Policy\" content=\"").append(policy).append("\">\n");
    out.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    append_escaped(out, title);
    out.append("</title>\n<style>").append(style).append("</style>\n</head>\n<body>\n");
}

void end_page(std::string& out) {
    out.append("<script>").append(script).append("</script>\n</body>\n</html>\n");
}

void section_heading(std::string& out, std::string_view id, std::string_view text) {
    out.append("<h2 id=\"");
    append_escaped(out, id);
    out.append("\">");
    append_escaped(out, text);
    out.append("</h2>\n");
}

void begin_facts(std::string& out) { out.append("<dl class=\"facts\">\n"); }

void fact(std::string& out, std::string_view term, std::string_view value, std::string_view value_class) {
    out.append("<dt>");
    append_escaped(out, term);
    out.append("</dt><dd");
    if (!value_class.empty()) {
        out.append(" class=\"");
        append_escaped(out, value_class);
        out.push_back('"');
    }
    out.push_back('>');
    append_escaped(out, value);
    out.append("</dd>\n");
}

void end_facts(std::string& out) { out.append("</dl>\n"); }

}  // namespace zkt::cli::html
