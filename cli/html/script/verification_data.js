// The verification page's data (the element #zkt-data, written by cli/html/page_data.cpp) read
// back: residual sites from their runs, their numbers from the page's arithmetic (page_problem.cpp,
// term for term: the verifier's doubles) or as carried, names and labels. The page's three
// scripts run as one function, this one first (page_scripts.cpp.in).
var dataElement = document.getElementById("zkt-data");
if (!dataElement) return;
var D = JSON.parse(dataElement.textContent);

// --- codes (residual_view.hpp) ---------------------------------------------------------
var F = {initial: 0, states: 1, controls: 2, dynamics: 3, temporal: 4, objective: 5, membership: 6, other: 7};
var FAMILY_NAMES = ["initial", "states", "controls", "dynamics", "temporal", "objective", "membership witness", "other"];
var P = {component: 0, inequality: 1, equality: 2, singleton: 3, lower: 4, upper: 5, weight: 6,
         reconstruction: 7, weights_sum: 8, whole: 9, unknown: 10};
var PART_NAMES = ["", "inequalities", "equalities", "singleton", "lower", "upper", "weights", "reconstruction",
                  "weights_sum", "", ""];

// --- data ------------------------------------------------------------------------------
function numbers(value) {
  if (value === null || value === undefined) return new Float64Array(0);
  if (Array.isArray(value)) return Float64Array.from(value);
  var bytes;
  if (Uint8Array.fromBase64) {
    bytes = Uint8Array.fromBase64(value.base64);  // a few times faster than atob and a copy
  } else {
    var text = atob(value.base64);
    bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  }
  if (LITTLE_ENDIAN) return new Float64Array(bytes.buffer);  // the doubles as they are
  var view = new DataView(bytes.buffer), out = new Float64Array(bytes.length / 8);
  for (var j = 0; j < out.length; ++j) out[j] = view.getFloat64(j * 8, true);
  return out;
}
var LITTLE_ENDIAN = new Uint8Array(new Float64Array([1]).buffer)[7] === 0x3f;
function stageRuns(runs, count) {
  var at = new Int32Array(count).fill(-1), s = 0;
  runs.forEach(function (run) { for (var j = 0; j < run[1] && s < count; ++j) at[s++] = run[0]; });
  return at;
}

var n = D.n, m = D.m, T = D.T, absolute = D.absolute, relative = D.relative;
var times = numbers(D.times), X = numbers(D.states), U = numbers(D.controls), X0 = numbers(D.initial);
var candidate = X.length > 0;
var labels = D.labels;
var domains = D.domains.map(function (d) {
  return {kind: d.kind, set: d.set, dimension: d.dimension, point: numbers(d.point), H: numbers(d.H),
          h: numbers(d.h), A: numbers(d.A), b: numbers(d.b), inequalities: d.inequalities || 0,
          equalities: d.equalities || 0, inequalityLabels: d.inequalityLabels || [],
          equalityLabels: d.equalityLabels || []};
});
var stateDomain = stageRuns(D.stateDomains, T + 1), controlDomain = stageRuns(D.controlDomains, T);
var dynamicsCoefficients = D.dynamics && D.dynamics.sets.map(function (set) {
  return {A: numbers(set.A), B: numbers(set.B), offset: numbers(set.offset)};
});
var dynamicsSet = D.dynamics ? stageRuns(D.dynamics.stages, T) : null;
var temporal = D.temporal && {offsets: D.temporal.offsets, columns: D.temporal.columns,
                              values: numbers(D.temporal.values), lower: D.temporal.lower,
                              upper: D.temporal.upper, stages: D.temporal.stages};

// Residual sites, from runs of stages with one pattern of blocks.
var N = D.residuals.count;
var family = new Uint8Array(N), part = new Uint8Array(N), stage = new Float64Array(N), index = new Float64Array(N);
(function () {
  var i = 0, runs = D.residuals.runs;
  for (var r = 0; r < runs.length; ++r) {
    var run = runs[r], blocks = run[2];
    for (var s = 0; s < run[1]; ++s) {
      for (var b = 0; b < blocks.length; ++b) {
        var block = blocks[b];
        for (var j = 0; j < block[3] && i < N; ++j, ++i) {
          family[i] = block[0]; part[i] = block[1]; stage[i] = run[0] + s; index[i] = block[2] + j;
        }
      }
    }
  }
})();
var names = new Map(D.residuals.names);

// The arithmetic of page_problem.cpp, term for term: it gives the verifier's doubles.
var violation = new Float64Array(N), scale = new Float64Array(N), tolerance = new Float64Array(N);
var value = new Float64Array(N).fill(NaN), satisfied = new Uint8Array(N);
function excess(v) { return v <= 0 ? 0 : v; }
function setRow(i, d, vector, offset) {
  var p = part[i], row = index[i];
  if (p === P.singleton) return difference(i, vector[offset + row], d.point[row]);
  var equality = p === P.equality, M = equality ? d.A : d.H, bound = (equality ? d.b : d.h)[row];
  var sum = 0, total = 0, dim = d.dimension;
  for (var j = 0; j < dim; ++j) {
    var term = M[row * dim + j] * vector[offset + j];
    sum = sum + term;
    total = total + Math.abs(term);
  }
  var v = sum - bound;
  value[i] = v;
  violation[i] = equality ? Math.abs(v) : excess(v);
  scale[i] = Math.max(Math.abs(bound), total);
}
function difference(i, c, r) {
  var d = c - r;
  value[i] = d;
  violation[i] = Math.abs(d);
  scale[i] = Math.max(Math.abs(c), Math.abs(r));
}
function dynamicsRow(i) {
  var k = stage[i], row = index[i], dynamics = dynamicsCoefficients[dynamicsSet[k]];
  var sum = dynamics.offset[row], total = Math.abs(dynamics.offset[row]), term, j;
  for (j = 0; j < n; ++j) {
    term = dynamics.A[row * n + j] * X[k * n + j];
    sum = sum + term;
    total = total + Math.abs(term);
  }
  for (j = 0; j < m; ++j) {
    term = dynamics.B[row * m + j] * U[k * m + j];
    sum = sum + term;
    total = total + Math.abs(term);
  }
  var next = X[(k + 1) * n + row], d = next - sum;
  value[i] = d;
  violation[i] = Math.abs(d);
  scale[i] = Math.max(Math.abs(next), total);
}
function temporalSum(r) {
  var sum = 0, total = 0, columns = X.length;
  for (var e = temporal.offsets[r]; e < temporal.offsets[r + 1]; ++e) {
    var c = temporal.columns[e], term = temporal.values[e] * (c < columns ? X[c] : U[c - columns]);
    sum = sum + term;
    total = total + Math.abs(term);
  }
  return [sum, total];
}
function temporalEnd(i) {
  var r = stage[i], lower = part[i] === P.lower, end = lower ? temporal.lower[r] : temporal.upper[r];
  var row = temporalSum(r), v = lower ? end - row[0] : row[0] - end;
  value[i] = v;
  violation[i] = excess(v);
  scale[i] = Math.max(Math.abs(end), row[1]);
}
function predict(i) {
  var f = family[i];
  if (f === F.initial) return difference(i, X[index[i]], X0[index[i]]);
  if (f === F.states) return setRow(i, domains[stateDomain[stage[i]]], X, stage[i] * n);
  if (f === F.controls) return setRow(i, domains[controlDomain[stage[i]]], U, stage[i] * m);
  if (f === F.dynamics) return dynamicsRow(i);
  if (f === F.temporal) return temporalEnd(i);
}
(function () {
  var given = new Uint8Array(N), at = 0, steps = D.residuals.given.steps;
  var gv = numbers(D.residuals.given.violation), gs = numbers(D.residuals.given.scale);
  for (var g = 0; g < steps.length; ++g) {
    at += steps[g];
    given[at] = 1;
    violation[at] = gv[g];
    scale[at] = gs[g];
  }
  for (var i = 0; i < N; ++i) {
    if (!given[i]) predict(i);
    tolerance[i] = relative * scale[i] + absolute;
    satisfied[i] = tolerance[i] >= violation[i] ? 1 : 0;
  }
  D.residuals.judged.forEach(function (judged) {
    tolerance[judged[0]] = judged[1];
    satisfied[judged[0]] = judged[2] ? 1 : 0;
  });
})();
function ratioOf(i) {
  if (tolerance[i] > 0) return violation[i] / tolerance[i];
  return violation[i] > 0 ? Infinity : 0;
}
// The least t that satisfies residual i with absolute = relative = t, in the verifier's
// arithmetic (fl(fl(t s) + t) >= v, the product neither infinite nor a nonzero product
// underflowed to zero): the library's required_tolerance, step for step, so the same double.
var bitsOf = new Float64Array(1), bitsAs = new BigUint64Array(bitsOf.buffer);
function passesAt(t, v, s) {
  var p = t * s;
  if (!isFinite(p) || (p === 0 && t !== 0 && s !== 0)) return false;
  var sum = p + t;
  return isFinite(sum) && sum >= v;
}
function stepped(t, up) {  // the next double above or below t >= 0 (0 stays 0 going down)
  if (t === 0) return up ? Number.MIN_VALUE : 0;
  bitsOf[0] = t;
  bitsAs[0] += up ? 1n : -1n;
  return bitsOf[0];
}
function requiredTolerance(v, s) {
  if (!isFinite(v) || !isFinite(s) || v < 0 || s < 0) return Infinity;
  if (v === 0) return 0;
  var high = v / (1 + s);
  for (var step = 0; step < 4; ++step) {
    if (passesAt(high, v, s)) {
      var below = stepped(high, false);
      if (!passesAt(below, v, s)) return high;
      high = below;
    } else {
      high = stepped(high, true);
    }
  }
  for (var i = 0; i < 2200 && !passesAt(high, v, s); ++i) {
    high = high === 0 ? Number.MIN_VALUE : high * 2;
    if (!isFinite(high)) return Infinity;
  }
  if (!passesAt(high, v, s)) return Infinity;
  bitsOf[0] = high;
  var low = 0n, top = bitsAs[0];
  while (top - low > 1n) {
    var middle = low + (top - low) / 2n;
    bitsAs[0] = middle;
    if (passesAt(bitsOf[0], v, s)) top = middle; else low = middle;
  }
  bitsAs[0] = top;
  return bitsOf[0];
}
function marginOf(i) {
  var v = value[i], t = tolerance[i];
  if (t > 0) return -v / t;
  return v > 0 ? -Infinity : v < 0 ? Infinity : v === 0 ? 0 : NaN;
}
function isWitness(i) { return part[i] >= P.weight && part[i] <= P.weights_sum; }
function counts(i) { return part[i] !== P.unknown && part[i] !== P.whole && !isWitness(i); }
function isRow(i) { return part[i] === P.inequality || part[i] === P.lower || part[i] === P.upper; }

// Where a residual stands on the stage axis: a temporal row at the latest stage it involves.
function plotStage(i) {
  if (family[i] === F.temporal) return temporal && stage[i] < temporal.stages.length ? temporal.stages[stage[i]] : 0;
  if (family[i] === F.initial || family[i] === F.objective) return 0;
  return stage[i];
}

// --- names and labels --------------------------------------------------------------------
function nameOf(i) {
  var known = names.get(i);
  if (known !== undefined) return known;
  var f = family[i], p = part[i];
  if (p === P.whole) return "objective";
  if (f === F.initial) return "initial[" + index[i] + "]";
  if (f === F.dynamics) return "dynamics[" + stage[i] + "][" + index[i] + "]";
  if (f === F.temporal) return "temporal[" + stage[i] + "]." + PART_NAMES[p];
  var base = FAMILY_NAMES[f] + "[" + stage[i] + "]." + PART_NAMES[p];
  return p === P.weights_sum ? base : base + "[" + index[i] + "]";
}
function domainOf(i) {
  var d = family[i] === F.states ? stateDomain[stage[i]] : family[i] === F.controls ? controlDomain[stage[i]] : -1;
  return d >= 0 ? domains[d] : null;
}
function at(list, i) { return list && i < list.length ? list[i] : ""; }
function labelOf(i) {
  var f = family[i], p = part[i];
  if ((f === F.initial || f === F.dynamics) && p === P.component) return at(labels.states, index[i]);
  if (f === F.temporal) return at(labels.temporal, stage[i]);
  if (f !== F.states && f !== F.controls) return "";
  if (p === P.singleton) return at(f === F.states ? labels.states : labels.controls, index[i]);
  var d = domainOf(i);
  if (!d) return "";
  if (p === P.inequality) return at(d.inequalityLabels, index[i]);
  if (p === P.equality) return at(d.equalityLabels, index[i]);
  return "";
}
function displayOf(i) {
  var label = labelOf(i);
  return label ? nameOf(i) + " (" + label + ")" : nameOf(i);
}
function componentName(states, c) {
  var label = at(states ? labels.states : labels.controls, c);
  return (states ? "x" : "u") + "[" + c + "]" + (label ? " (" + label + ")" : "");
}
function timeOf(s) { return s >= 0 && s < times.length ? times[s] : NaN; }
function stageText(s) {
  var t = timeOf(s);
  return "stage " + s + (isNaN(t) ? "" : ", t = " + t);
}
// Three significant digits, as the reports write a ratio ("1.43e+07", "0.5", "Infinity").
function ratioText(r) {
  if (r === Infinity) return "Infinity";
  if (!(r > 0)) return String(r);
  var parts = r.toExponential(2).split("e"), exponent = Number(parts[1]);
  if (exponent >= -4 && exponent < 3) return String(Number(r.toPrecision(3)));
  var digits = String(Math.abs(exponent));
  return String(Number(parts[0])) + "e" + (exponent < 0 ? "-" : "+") + (digits.length < 2 ? "0" : "") + digits;
}

// The residual at a site, if it was recorded.
var firstAt = null;  // made on first use: only plots of rows ask, when drawn
function findFirsts() {
  firstAt = new Map();
  for (var i = 0; i < N; ++i) {
    // A residual of the same kind and stage as the one before has its first recorded already.
    if (i > 0 && family[i] === family[i - 1] && part[i] === part[i - 1] && stage[i] === stage[i - 1]) continue;
    var key = family[i] * 16 + part[i];
    var list = firstAt.get(key);
    if (!list) {
      list = new Map();
      firstAt.set(key, list);
    }
    if (!list.has(stage[i])) list.set(stage[i], i - index[i]);
  }
}
function residualAt(f, p, s, row) {
  if (!firstAt) findFirsts();
  var list = firstAt.get(f * 16 + p);
  var first = list ? list.get(s) : undefined;
  if (first === undefined) return -1;
  var i = first + row;
  return i >= 0 && i < N && family[i] === f && part[i] === p && stage[i] === s && index[i] === row ? i : -1;
}
