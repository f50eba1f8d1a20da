// The views of the verification page: the trajectory against its bounds, the margins of the
// inequality rows, violation/tolerance of every residual against stage, the table of every
// violation and the CSV of every residual. Text from files only ever becomes text
// (textContent, never markup).
// --- the views -----------------------------------------------------------------------------
var ROW_PLOT_LIMIT = 24;  // plots of rows over several components
var figureCount = 0;
function figure(container, attributes, caption, label, note) {
  var f = html("figure", "plot", container);
  for (var key in attributes) f.dataset[key] = attributes[key];
  var c = html("figcaption", "", f);
  html("strong", "", c, caption);
  if (label) {
    c.appendChild(document.createTextNode(" "));
    fileText(c, label);
  }
  if (note) c.appendChild(document.createTextNode(": " + note));
  return f;
}
function formatNumber(v) { return String(v); }

// The stop: where the checks were, per family.
var CHECK_ORDER = {};
CHECK_ORDER[F.initial] = 0; CHECK_ORDER[F.states] = 0; CHECK_ORDER[F.controls] = 1; CHECK_ORDER[F.dynamics] = 1;
CHECK_ORDER[F.temporal] = 2; CHECK_ORDER[F.objective] = 3;
function stopOf(f) {
  if (!D.stop) return null;
  if (D.stop.family === undefined) return {stage: 0, text: "stopped before any residual: " + D.stop.message};
  if (CHECK_ORDER[f] !== CHECK_ORDER[D.stop.family]) return null;
  return {stage: D.stop.stage, text: "stopped at stage " + D.stop.stage + ": " + D.stop.message};
}
function stopNote(f) {
  if (!D.stop) return "";
  if (D.stop.family === undefined || CHECK_ORDER[f] > CHECK_ORDER[D.stop.family]) {
    return " Not checked: the verification stopped before it (" + D.stop.message + ").";
  }
  return "";
}
function undecidedOf(f) { return f === F.states ? D.undecided.states : f === F.controls ? D.undecided.controls : []; }
// A family's figure in a view of residuals against stage, its caption with the note and the
// stop's; null, with `empty` said in the figure, when the family has no residual (`count`) and
// no undecided stage to draw.
function familyFigure(container, viewName, f, note, count, empty) {
  var fig = figure(container, {view: viewName, family: FAMILY_NAMES[f]}, FAMILY_NAMES[f], "", note);
  fig.querySelector("figcaption").appendChild(document.createTextNode(stopNote(f)));
  if (!count && !undecidedOf(f).length) {
    html("p", "note", fig, empty);
    return null;
  }
  return fig;
}

// Bounds that a stage's set gives one component: rows with a single nonzero coefficient and
// coordinates of a point.
var componentBounds = new Map();
function boundsOf(d) {
  var known = componentBounds.get(d);
  if (known) return known;
  var domain = domains[d], dim = domain.dimension;
  var bounds = {lower: new Float64Array(dim).fill(NaN), upper: new Float64Array(dim).fill(NaN),
                inequality: new Int32Array(domain.inequalities).fill(-1),
                equality: new Int32Array(domain.equalities).fill(-1)};
  function tighten(c, lower, upper) {
    if (!isNaN(lower) && !(bounds.lower[c] >= lower)) bounds.lower[c] = lower;
    if (!isNaN(upper) && !(bounds.upper[c] <= upper)) bounds.upper[c] = upper;
  }
  if (domain.kind === "point") {
    for (var c = 0; c < dim; ++c) tighten(c, domain.point[c], domain.point[c]);
  }
  [[domain.H, domain.h, domain.inequalities, bounds.inequality, false],
   [domain.A, domain.b, domain.equalities, bounds.equality, true]].forEach(function (rows) {
    for (var r = 0; r < rows[2]; ++r) {
      var only = -1, many = false;
      for (var j = 0; j < dim; ++j) {
        if (rows[0][r * dim + j] !== 0) { if (only >= 0) many = true; only = j; }
      }
      if (only < 0 || many) continue;
      rows[3][r] = only;
      var a = rows[0][r * dim + only], limit = rows[1][r] / a;
      if (rows[4]) tighten(only, limit, limit);
      else if (a > 0) tighten(only, NaN, limit);
      else tighten(only, limit, NaN);
    }
  });
  componentBounds.set(d, bounds);
  return bounds;
}

function trajectoryView() {
  var container = document.getElementById("trajectory-plots");
  if (!container) return;
  if (!candidate) {
    html("p", "note", container, "No trajectory: the candidate's shape is not the problem's.");
    return;
  }
  // Violated points: a component's point breaks a residual of a row or coordinate of its own.
  var violatedState = new Uint8Array((T + 1) * n), violatedControl = new Uint8Array(T * m);
  for (var i = 0; i < N; ++i) {
    if (satisfied[i] || !counts(i)) continue;
    var f = family[i], p = part[i], c = -1;
    if (f === F.initial) { violatedState[index[i]] = 1; continue; }
    if (f !== F.states && f !== F.controls) continue;
    if (p === P.singleton) c = index[i];
    else if (p === P.inequality || p === P.equality) {
      var b = boundsOf(f === F.states ? stateDomain[stage[i]] : controlDomain[stage[i]]);
      c = (p === P.inequality ? b.inequality : b.equality)[index[i]];
    }
    if (c < 0) continue;
    if (f === F.states) violatedState[stage[i] * n + c] = 1; else violatedControl[stage[i] * m + c] = 1;
  }
  function componentPlot(states, c) {
    var width = states ? n : m, values = states ? X : U, count = states ? T + 1 : T;
    var domainAt = states ? stateDomain : controlDomain, violated = states ? violatedState : violatedControl;
    var lastDomain = -1, b = null, bl = NaN, bu = NaN;
    function boundsAt(s) {  // into bl and bu: what stage s's set (and at stage 0 the initial point) gives c
      var d = domainAt[s];
      if (d !== lastDomain) {  // stages come in runs of one set
        lastDomain = d;
        b = d >= 0 ? boundsOf(d) : null;
      }
      bl = NaN;
      bu = NaN;
      if (b && c < b.lower.length) { bl = b.lower[c]; bu = b.upper[c]; }
      if (states && s === 0 && c < X0.length) {
        bl = isNaN(bl) ? X0[c] : Math.max(bl, X0[c]);
        bu = isNaN(bu) ? X0[c] : Math.min(bu, X0[c]);
      }
    }
    // Whether any stage bounds c: stages 0 and 1 and the first of each run of one set tell.
    var bounded = false;
    for (var s = 0; s < count && !bounded; ++s) {
      if (s > 1 && domainAt[s] === domainAt[s - 1]) continue;
      boundsAt(s);
      bounded = !isNaN(bl) || !isNaN(bu);
    }
    var lower = null, upper = null;
    function prepare() {  // when first drawn
      lower = new Float64Array(count);
      upper = new Float64Array(count);
      for (var s = 0; s < count; ++s) {
        boundsAt(s);
        lower[s] = bl;
        upper[s] = bu;
      }
    }
    var f = figure(container, {view: "trajectory", family: states ? "states" : "controls", component: c},
                   (states ? "x" : "u") + "[" + c + "]", at(states ? labels.states : labels.controls, c),
                   bounded ? "" : "no bound");
    var name = componentName(states, c);
    var stageAt = function (j) { return j; };
    var series = [{
      cls: "value", count: count, stageAt: stageAt, line: true, marks: true, radius: 2,
      yAt: function (j) { return values[j * width + c]; },
      kindAt: function (j) { return violated[j * width + c] ? "violated" : ""; },
      severity: function () { return 1; }, format: formatNumber,
      tip: function (j) {
        var text = name + "\n" + stageText(j) + "\nvalue " + values[j * width + c];
        if (!isNaN(lower[j]) || !isNaN(upper[j])) {
          text += "\nbounds " + (isNaN(lower[j]) ? "-\u221e" : lower[j]) + " to " + (isNaN(upper[j]) ? "\u221e" : upper[j]);
        }
        return violated[j * width + c] ? text + " (VIOLATED)" : text;
      },
      attributes: function (j, e) {
        e.setAttribute("data-value", values[j * width + c]);
        if (!isNaN(lower[j])) e.setAttribute("data-lower", lower[j]);
        if (!isNaN(upper[j])) e.setAttribute("data-upper", upper[j]);
      },
    }];
    var bounds = [["upper", function (j) { return upper[j]; }], ["lower", function (j) { return lower[j]; }]];
    bounds.forEach(function (bound) {
      series.push({cls: "bound " + bound[0], count: count, stageAt: stageAt, step: true, marks: false,
                   yAt: bound[1], kindAt: function () { return ""; }});
    });
    new Plot({id: "plot" + (++figureCount), figure: f, scale: "linear", series: series, limit: POINT_LIMIT,
              detailName: "per-point", yLabel: states ? "state" : "control", unit: "stages", prepare: prepare,
              undecided: undecidedOf(states ? F.states : F.controls), stop: stopOf(states ? F.states : F.controls),
              label: name + " against stage"});
  }
  for (var c = 0; c < n; ++c) componentPlot(true, c);
  for (c = 0; c < m; ++c) componentPlot(false, c);
  rowPlots(container);
}

// Rows over several components: a x against its bound, one plot per row of a set.
function rowPlots(container) {
  var made = 0, skipped = 0;
  [[F.states, stateDomain, X, n, T + 1], [F.controls, controlDomain, U, m, T]].forEach(function (kind) {
    var f = kind[0], domainAt = kind[1], values = kind[2], width = kind[3], count = kind[4];
    var used = [];
    for (var s = 0; s < count; ++s) if (domainAt[s] >= 0 && used.indexOf(domainAt[s]) < 0) used.push(domainAt[s]);
    used.forEach(function (d) {
      var domain = domains[d];
      if (domain.kind !== "rows") return;
      var b = boundsOf(d);
      [[P.inequality, domain.H, domain.h, domain.inequalities, b.inequality, domain.inequalityLabels],
       [P.equality, domain.A, domain.b, domain.equalities, b.equality, domain.equalityLabels]].forEach(function (rows) {
        for (var r = 0; r < rows[3]; ++r) {
          if (rows[4][r] >= 0) continue;  // a bound of one component, drawn with it
          var zero = true;
          for (var j = 0; j < domain.dimension; ++j) if (rows[1][r * domain.dimension + j] !== 0) zero = false;
          if (zero) continue;
          if (made >= ROW_PLOT_LIMIT) { ++skipped; continue; }
          ++made;
          rowPlot(container, f, d, rows[0], r, rows[1], rows[2][r], at(rows[5], r), domainAt, values, width, count);
        }
      });
    });
  });
  if (temporal && temporal.lower.length) { temporalPlot(container); }
  if (skipped) {
    html("p", "note", container, skipped + " more rows over several components are not drawn here; the margin " +
         "view shows every inequality row.");
  }
}

function rowPlot(container, f, d, p, r, M, bound, label, domainAt, values, width, count) {
  var stages = [], sums = null, residual = null, dim = domains[d].dimension;
  function prepare() {  // when first drawn
    for (var s = 0; s < count; ++s) if (domainAt[s] === d) stages.push(s);
    sums = new Float64Array(stages.length);
    residual = new Int32Array(stages.length);
    stages.forEach(function (s, j) {
      var sum = 0;
      for (var c = 0; c < dim; ++c) sum = sum + M[r * dim + c] * values[s * width + c];
      sums[j] = sum;
      residual[j] = residualAt(f, p, s, r);
    });
    series[0].count = stages.length;
  }
  var rowName = FAMILY_NAMES[f] + " \u00b7 " + (domains[d].set ? "set " + domains[d].set + " \u00b7 " : "") +
                PART_NAMES[p] + "[" + r + "]";
  var fig = figure(container, {view: "row", family: FAMILY_NAMES[f], set: domains[d].set, part: PART_NAMES[p], row: r},
                   rowName, label, p === P.inequality ? "a\u00b7x against its bound (a\u00b7x \u2264 h)"
                                                     : "a\u00b7x against its value (a\u00b7x = b)");
  var stageAt = function (j) { return stages[j]; };
  var series = [{
    cls: "value", count: 0, stageAt: stageAt, line: true, marks: true, radius: 2,
    yAt: function (j) { return sums[j]; }, severity: function () { return 1; }, format: formatNumber,
    kindAt: function (j) { return residual[j] >= 0 && !satisfied[residual[j]] ? "violated" : ""; },
    tip: function (j) {
      return rowName + (label ? " (" + label + ")" : "") + "\n" + stageText(stages[j]) + "\na\u00b7x " + sums[j] +
             (p === P.inequality ? ", bound " : ", value ") + bound +
             (residual[j] >= 0 && !satisfied[residual[j]] ? " (VIOLATED)" : "");
    },
    attributes: function (j, e) { e.setAttribute("data-value", sums[j]); e.setAttribute("data-bound", bound); },
  }];
  new Plot({id: "plot" + (++figureCount), figure: fig, scale: "linear", series: series, limit: POINT_LIMIT,
            detailName: "per-point", yLabel: "a\u00b7x", unit: "stages", prepare: prepare,
            lines: [{y: bound, cls: "bound upper", text: (p === P.inequality ? "bound " : "value ") + bound}],
            undecided: undecidedOf(f), stop: stopOf(f), label: rowName});
}

function temporalPlot(container) {
  var rows = temporal.lower.length, order = [];
  for (var r = 0; r < rows; ++r) order.push(r);
  order.sort(function (a, b) { return temporal.stages[a] - temporal.stages[b] || a - b; });
  var sums = order.map(function (r) { return temporalSum(r)[0]; });
  var lower = order.map(function (r) { return temporal.lower[r] === null ? NaN : temporal.lower[r]; });
  var upper = order.map(function (r) { return temporal.upper[r] === null ? NaN : temporal.upper[r]; });
  var broken = null;
  function prepare() {  // when first drawn
    broken = order.map(function (r) {
      var a = residualAt(F.temporal, P.lower, r, 0), b = residualAt(F.temporal, P.upper, r, 0);
      return (a >= 0 && !satisfied[a]) || (b >= 0 && !satisfied[b]);
    });
  }
  var fig = figure(container, {view: "row", family: "temporal"}, "temporal rows", "",
                   "each row's value against its bounds, at the latest stage it involves");
  var stageAt = function (j) { return temporal.stages[order[j]]; };
  var series = [{
    cls: "value", count: rows, stageAt: stageAt, line: false, marks: true, radius: 2.5,
    yAt: function (j) { return sums[j]; }, severity: function () { return 1; }, format: formatNumber,
    kindAt: function (j) { return broken[j] ? "violated" : ""; },
    tip: function (j) {
      var label = at(labels.temporal, order[j]);
      return "temporal[" + order[j] + "]" + (label ? " (" + label + ")" : "") + "\nlatest " +
             stageText(stageAt(j)) + "\nvalue " + sums[j] + ", bounds " + (isNaN(lower[j]) ? "-\u221e" : lower[j]) +
             " to " + (isNaN(upper[j]) ? "\u221e" : upper[j]) + (broken[j] ? " (VIOLATED)" : "");
    },
    attributes: function (j, e) {
      e.setAttribute("data-row", order[j]);
      e.setAttribute("data-value", sums[j]);
      if (!isNaN(lower[j])) e.setAttribute("data-lower", lower[j]);
      if (!isNaN(upper[j])) e.setAttribute("data-upper", upper[j]);
    },
  }];
  [["upper", upper], ["lower", lower]].forEach(function (bound) {
    series.push({cls: "bound " + bound[0], count: rows, stageAt: stageAt, line: false, marks: true, radius: 1.5,
                 yAt: function (j) { return bound[1][j]; }, kindAt: function () { return "aside"; },
                 severity: function () { return 0; }, format: formatNumber,
                 tip: function (j) { return "temporal[" + order[j] + "] " + bound[0] + " bound " + bound[1][j]; }});
  });
  new Plot({id: "plot" + (++figureCount), figure: fig, scale: "linear", series: series, limit: POINT_LIMIT * 3,
            detailName: "per-point", yLabel: "row value", unit: "rows", xLabel: "latest stage of the row",
            prepare: prepare,
            stop: stopOf(F.temporal), label: "temporal rows against their bounds"});
}

// Each family's residuals in recorded order, found in one pass over all of them.
var familyMembers = null;
function membersOf(f) {
  if (!familyMembers) {
    var counts = new Int32Array(FAMILY_NAMES.length), i;
    for (i = 0; i < N; ++i) ++counts[family[i]];
    familyMembers = Array.from(counts, function (count) { return new Int32Array(count); });
    counts.fill(0);
    for (i = 0; i < N; ++i) familyMembers[family[i]][counts[family[i]]++] = i;
  }
  return familyMembers[f];
}

// What the captions count per family, in one pass: residuals, membership witnesses, other
// violated residuals and inequality rows.
var familyTally = null;
function tallyOf(f) {
  if (!familyTally) {
    var size = FAMILY_NAMES.length;
    familyTally = {all: new Int32Array(size), witnesses: new Int32Array(size), violated: new Int32Array(size),
                   rows: new Int32Array(size)};
    for (var i = 0; i < N; ++i) {
      var g = family[i];
      ++familyTally.all[g];
      if (isWitness(i)) ++familyTally.witnesses[g]; else if (!satisfied[i]) ++familyTally.violated[g];
      if (isRow(i)) ++familyTally.rows[g];
    }
  }
  return {all: familyTally.all[f], witnesses: familyTally.witnesses[f], violated: familyTally.violated[f],
          rows: familyTally.rows[f]};
}

// Residuals of one family (those that pass `test`, when given) in stage order (temporal rows at
// their latest stage).
function residualsOf(f, test) {
  var members = membersOf(f), list = members;
  if (test) {
    var kept = [];
    for (var k = 0; k < members.length; ++k) if (test(members[k])) kept.push(members[k]);
    list = Int32Array.from(kept);
  }
  var sorted = true;
  for (var j = 1; j < list.length && sorted; ++j) sorted = plotStage(list[j - 1]) <= plotStage(list[j]);
  if (!sorted) {
    list = Array.from(list).sort(function (a, b) { return plotStage(a) - plotStage(b) || a - b; });
    return Int32Array.from(list);
  }
  return list;
}

var marginPlots = [];
function marginView() {
  var container = document.getElementById("margin-plots");
  if (!container) return;
  [F.states, F.controls, F.temporal].forEach(function (f) {
    var count = tallyOf(f).rows, list = null;
    var rows = count + (count === 1 ? " inequality row" : " inequality rows");
    var fig = familyFigure(container, "margins", f, rows, count, "No inequality rows to draw.");
    if (!fig) return;
    var prepare = function () {  // when first drawn
      list = residualsOf(f, isRow);
      series[0].count = list.length;
    };
    var stageAt = function (j) { return plotStage(list[j]); };
    var series = [{
      cls: "margin", count: 0, stageAt: stageAt, line: false, marks: true,
      yAt: function (j) { return marginOf(list[j]); },
      kindAt: function (j) {
        var i = list[j];
        if (!satisfied[i]) return "violated";
        return marginOf(i) <= view.k ? "active" : "";
      },
      severity: function (j) { return -marginOf(list[j]); }, format: formatNumber,
      tip: function (j) {
        var i = list[j], margin = marginOf(i);
        return displayOf(i) + "\n" + stageText(plotStage(i)) + "\nslack " + (-value[i]) + ", tolerance " +
               tolerance[i] + "\nslack/tolerance " + margin +
               (!satisfied[i] ? " (VIOLATED)" : margin <= view.k ? " (active within " + view.k + " tolerances)" : "");
      },
      attributes: function (j, e) {
        e.setAttribute("data-i", list[j]);
        e.setAttribute("data-margin", marginOf(list[j]));
      },
    }];
    marginPlots.push(new Plot({id: "plot" + (++figureCount), figure: fig, scale: "margin", series: series,
                               yLabel: "slack / tolerance", unit: "rows", prepare: prepare,
                               undecided: undecidedOf(f), stop: stopOf(f),
                               xLabel: f === F.temporal ? "latest stage of the row" : "stage",
                               lines: [{y: 0, cls: "tolerance", text: "bound (0)"},
                                       {y: view.k, cls: "active-line", text: "k = " + view.k}],
                               label: FAMILY_NAMES[f] + ": slack/tolerance against stage"}));
  });
}

function violationView() {
  var container = document.getElementById("violation-plots");
  if (!container) return;
  [F.states, F.controls, F.dynamics, F.temporal].forEach(function (f) {
    var tally = tallyOf(f), witnesses = tally.witnesses, violated = tally.violated, own = tally.all - witnesses;
    var list = null;
    var note = own + (own === 1 ? " residual, " : " residuals, ") + violated + " violated" +
               (witnesses ? "; " + witnesses + " membership-witness residuals (hollow marks)" : "");
    var fig = familyFigure(container, "violations", f, note, tally.all, "No residuals to plot.");
    if (!fig) return;
    var prepare = function () {  // when first drawn
      list = residualsOf(f);
      series[0].count = list.length;
    };
    var stageAt = function (j) { return plotStage(list[j]); };
    var series = [{
      cls: "ratio", count: 0, stageAt: stageAt, line: false, marks: true,
      yAt: function (j) { return ratioOf(list[j]); },
      kindAt: function (j) {
        var i = list[j];
        if (isWitness(i)) return "aside";
        return satisfied[i] ? "" : "violated";
      },
      severity: function (j) { return ratioOf(list[j]); }, format: ratioText,
      tip: function (j) {
        var i = list[j];
        return displayOf(i) + "\n" + (f === F.temporal ? "latest " : "") + stageText(plotStage(i)) + "\nviolation " +
               violation[i] + ", tolerance " + tolerance[i] + ", scale " + scale[i] + "\nviolation/tolerance " +
               ratioText(ratioOf(i)) + (isWitness(i) ? (satisfied[i] ? " (membership witness: confirmed)"
                                                                      : " (membership witness: not confirmed)")
                                                     : satisfied[i] ? " (satisfied)" : " (VIOLATED)");
      },
      attributes: function (j, e) { e.setAttribute("data-i", list[j]); },
    }];
    new Plot({id: "plot" + (++figureCount), figure: fig, scale: "ratio", series: series,
              yLabel: "violation / tolerance", unit: "residuals", prepare: prepare,
              undecided: undecidedOf(f), stop: stopOf(f),
              xLabel: f === F.temporal ? "latest stage of the row" : "stage",
              lines: [{y: 1, cls: "tolerance", text: "tolerance (1)"}],
              label: FAMILY_NAMES[f] + ": violation/tolerance against stage"});
  });
}

// --- every violation -----------------------------------------------------------------------
function constraintOf(i) {
  var f = family[i], p = part[i], label = labelOf(i), tail = label ? " (" + label + ")" : "";
  if (p === P.whole) return "objective";
  if (f === F.initial) return "initial \u00b7 initial[" + index[i] + "]" + tail;
  if (f === F.dynamics) return "dynamics \u00b7 dynamics[\u00b7][" + index[i] + "]" + tail;
  if (f === F.temporal) return "temporal \u00b7 temporal[" + stage[i] + "]" + tail;
  if (f === F.states || f === F.controls) {
    var d = domainOf(i), set = d && d.set ? "set " + d.set + " \u00b7 " : "";
    if (isWitness(i)) return FAMILY_NAMES[f] + " \u00b7 membership witness " + PART_NAMES[p];
    return FAMILY_NAMES[f] + " \u00b7 " + set + PART_NAMES[p] + "[" + index[i] + "]" + tail;
  }
  return FAMILY_NAMES[f] + " \u00b7 " + nameOf(i);
}
var GROUP_ROWS = 200;
function violationTable() {
  var box = document.getElementById("violations-box"), filter = document.getElementById("violation-filter");
  if (!box) return;
  var groups = new Map();
  for (var i = 0; i < N; ++i) {
    if (satisfied[i]) continue;
    var key = constraintOf(i), group = groups.get(key);
    if (!group) {
      group = {title: key, family: family[i], rows: []};
      groups.set(key, group);
    }
    group.rows.push(i);
  }
  var ordered = Array.from(groups.values());
  ordered.sort(function (a, b) { return CHECK_ORDER[a.family] - CHECK_ORDER[b.family]; });
  var summary = document.getElementById("violations-count");
  var total = ordered.reduce(function (sum, g) { return sum + g.rows.length; }, 0);
  if (summary) summary.textContent = total + (total === 1 ? " violated residual in " : " violated residuals in ") +
                                     ordered.length + (ordered.length === 1 ? " constraint" : " constraints");
  var expanded = new Set();
  function render() {
    var wanted = filter ? filter.value.trim().toLowerCase() : "";
    while (box.firstChild) box.removeChild(box.firstChild);
    if (!total) {
      html("p", "note", box, "None: every residual is within its tolerance.");
      return;
    }
    var table = html("table", "", html("div", "table-box", box));
    table.id = "violations-table";
    var head = html("tr", "", html("thead", "", table));
    ["field", "stage", "time", "violation", "tolerance", "violation/tolerance"].forEach(function (title, c) {
      html("th", c ? "numeric" : "", head, title);
    });
    var shownGroups = 0;
    ordered.forEach(function (group) {
      var titleMatches = !wanted || group.title.toLowerCase().indexOf(wanted) >= 0;
      var rows = titleMatches ? group.rows : group.rows.filter(function (i) {
        return displayOf(i).toLowerCase().indexOf(wanted) >= 0;
      });
      if (!rows.length) return;
      ++shownGroups;
      var body = html("tbody", "group", table);
      body.dataset.constraint = group.title;
      var th = html("th", "", html("tr", "group-head", body));
      th.colSpan = 6;
      fileText(th, group.title);
      th.appendChild(document.createTextNode(": " + rows.length + " violated"));
      var limit = expanded.has(group.title) ? rows.length : Math.min(rows.length, GROUP_ROWS);
      for (var r = 0; r < limit; ++r) {
        var i = rows[r], tr = html("tr", "", body), cell = html("td", "field", tr);
        cell.appendChild(document.createTextNode(nameOf(i)));
        var label = labelOf(i);
        if (label) {
          cell.appendChild(document.createTextNode(" ("));
          fileText(cell, label);
          cell.appendChild(document.createTextNode(")"));
        }
        var s = family[i] === F.objective ? NaN : plotStage(i);
        html("td", "numeric", tr, isNaN(s) ? "" : String(s));
        html("td", "numeric", tr, isNaN(timeOf(s)) ? "" : String(timeOf(s)));
        html("td", "numeric violated", tr, String(violation[i]));
        html("td", "numeric", tr, String(tolerance[i]));
        html("td", "numeric", tr, ratioText(ratioOf(i)));
      }
      if (limit < rows.length) {
        var more = html("td", "", html("tr", "more", body));
        more.colSpan = 6;
        var button = html("button", "", more, "show all " + rows.length);
        button.type = "button";
        button.addEventListener("click", function () { expanded.add(group.title); render(); });
      }
    });
    if (!shownGroups) html("p", "note", box, "No violation matches the filter.");
  }
  render();
  if (filter) {  // typing waits for a pause; a committed change applies at once
    var pending = 0;
    filter.addEventListener("input", function () {
      clearTimeout(pending);
      pending = setTimeout(render, 120);
    });
    filter.addEventListener("change", function () {
      clearTimeout(pending);
      render();
    });
  }
}

// Every residual as CSV, made here from the page's data.
function csvCell(text) {
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;  // a spreadsheet would read it as a formula
  return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}
function csvChunks() {
  var chunks = ["field,label,family,stage,time,violation,scale,tolerance,satisfied,violation/tolerance," +
                "required_tolerance\r\n"];
  var lines = [];
  for (var i = 0; i < N; ++i) {
    var s = family[i] === F.objective ? NaN : plotStage(i), t = timeOf(s);
    lines.push([csvCell(nameOf(i)), csvCell(labelOf(i)), isWitness(i) ? "membership witness" : FAMILY_NAMES[family[i]],
                isNaN(s) ? "" : s, isNaN(t) ? "" : t, violation[i], scale[i], tolerance[i],
                satisfied[i] ? "true" : "false", ratioOf(i), requiredTolerance(violation[i], scale[i])].join(","));
    if (lines.length === 10000) {
      chunks.push(lines.join("\r\n") + "\r\n");
      lines = [];
    }
  }
  if (lines.length) chunks.push(lines.join("\r\n") + "\r\n");
  return chunks;
}
function csvButton() {
  var button = document.getElementById("csv");
  if (!button) return;
  button.hidden = false;
  button.textContent = "Download all " + N + " residuals as CSV";
  button.addEventListener("click", function () {
    var url = URL.createObjectURL(new Blob(csvChunks(), {type: "text/csv"}));
    var link = document.createElement("a");
    link.href = url;
    link.download = "residuals.csv";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  });
}

// --- active rows ---------------------------------------------------------------------------
function updateActive() {
  var active = {};
  for (var i = 0; i < N; ++i) {
    if (!isRow(i) || !satisfied[i] || !(marginOf(i) <= view.k)) continue;
    active[family[i]] = (active[family[i]] || 0) + 1;
  }
  var table = document.getElementById("families");  // the summary's counts: family, ..., active
  Array.prototype.forEach.call(table ? table.tBodies[0].rows : [], function (row) {
    var f = FAMILY_NAMES.indexOf(row.cells[0].textContent), cell = row.cells[3];
    if (!cell || (f !== F.states && f !== F.controls && f !== F.temporal)) return;
    cell.textContent = String(active[f] || 0);
    cell.dataset.sort = String(active[f] || 0);
  });
  document.querySelectorAll(".active-k").forEach(function (e) { e.textContent = String(view.k); });
}

// --- wiring --------------------------------------------------------------------------------
function wire() {
  var controls = document.getElementById("view-controls");
  if (controls) controls.hidden = false;
  document.querySelectorAll("input[name=axis]").forEach(function (input) {
    input.addEventListener("change", function () {
      if (input.checked) { view.axis = input.value; redraw(); }
    });
  });
  document.querySelectorAll("[data-zoom]").forEach(function (button) {
    button.addEventListener("click", function () {
      var how = button.dataset.zoom;
      if (how === "all") setWindow(-0.5, T + 0.5); else zoom(how === "in" ? 0.5 : 2);
    });
  });
  document.querySelectorAll("[data-pan]").forEach(function (button) {
    button.addEventListener("click", function () { pan(Number(button.dataset.pan) * 0.25); });
  });
  var apply = document.getElementById("view-apply");
  if (apply) {
    apply.addEventListener("click", function () {
      var from = Number(document.getElementById("view-from").value), to = Number(document.getElementById("view-to").value);
      if (isFinite(from) && isFinite(to) && to >= from) setWindow(from - 0.5, to + 0.5);
    });
  }
  var k = document.getElementById("active-k");
  if (k) {
    k.addEventListener("change", function () {
      var wanted = Number(k.value);
      if (!(wanted >= 0) || !isFinite(wanted)) return;
      view.k = wanted;
      marginPlots.forEach(function (plot) {
        plot.spec.lines[1] = {y: wanted, cls: "active-line", text: "k = " + wanted};
      });
      updateActive();
      redraw();
    });
  }
  var lastWidth = document.documentElement.clientWidth;
  window.addEventListener("resize", function () {
    if (document.documentElement.clientWidth === lastWidth) return;
    lastWidth = document.documentElement.clientWidth;
    redraw();
  });
}

trajectoryView();
marginView();
violationView();
violationTable();
csvButton();
wire();
drawInView();
