// Plots against stage (or time) drawn at the width they are shown, from the page's data, again
// whenever the stage window, the axis or the window's width changes. Above a mark limit a series
// becomes one path of its least and largest value per pixel column, and violated points stay
// marks of their own. The stage window is shared by every plot: buttons, a typed range, a drag,
// and the wheel with Ctrl held move it.
var MARK_LIMIT = 10000;           // residual marks per plot before a plot aggregates
var POINT_LIMIT = 2000;           // trajectory points per series before a plot aggregates
var VIOLATED_MARK_LIMIT = 4000;   // violated marks per series; beyond, the worst per pixel column
var SVG = "http://www.w3.org/2000/svg";

// --- the shared stage window -------------------------------------------------------------
var view = {axis: "stage", low: -0.5, high: T + 0.5, k: D.k};
function timeAtStage(s) {
  if (times.length < 2) return (times.length ? times[0] : 0) + s;
  var i = Math.max(0, Math.min(times.length - 2, Math.floor(s)));
  return times[i] + (s - i) * (times[i + 1] - times[i]);
}
function stageAtTime(t) {  // the inverse of timeAtStage
  if (times.length < 2) return t - (times.length ? times[0] : 0);
  var low = 0, high = times.length - 1;
  while (high - low > 1) {
    var middle = (low + high) >> 1;
    if (times[middle] <= t) low = middle; else high = middle;
  }
  return low + (t - times[low]) / (times[low + 1] - times[low]);
}

// --- plots -------------------------------------------------------------------------------
var LEFT = 66, RIGHT = 14, TOP = 10, AREA = 200, BAND = 18, GAP = 6, BOTTOM = 38;
var plots = [];

function element(name, attributes, parent) {
  var e = document.createElementNS(SVG, name);
  for (var key in attributes) e.setAttribute(key, attributes[key]);
  if (parent) parent.appendChild(e);
  return e;
}
function html(name, className, parent, text) {
  var e = document.createElement(name);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  if (parent) parent.appendChild(e);
  return e;
}
// Text from a file in a caption: isolated, and cut with the whole text on hover.
function fileText(parent, text) {
  var bdi = html("bdi", "cut", parent, text);
  if (text.length > 48) bdi.title = text;
  return bdi;
}
function niceStep(raw) {
  if (!(raw > 0) || !isFinite(raw)) return 1;
  var power = Math.pow(10, Math.floor(Math.log10(raw)));
  var factors = [1, 2, 5, 10];
  for (var i = 0; i < factors.length; ++i) if (factors[i] * power >= raw) return factors[i] * power;
  return 10 * power;
}
function tickText(v) { return Number(v.toPrecision(6)).toString(); }
function first(count, stageAt, low) {  // the first position whose stage is at least low
  var a = 0, b = count;
  while (a < b) {
    var middle = (a + b) >> 1;
    if (stageAt(middle) < low) a = middle + 1; else b = middle;
  }
  return a;
}

// A plot of series against stage. spec: {figure, scale: "linear" | "ratio" | "margin",
// series: [...], family (for bands and the stop line), limit, yLabel, lines: [{y, cls, text}],
// prepare (called once, before the first drawing)}.
// A series: {cls, count, stageAt(j), yAt(j), kindAt(j), line, marks, tip(j), attributes(j)}.
function Plot(spec) {
  this.spec = spec;
  this.svg = element("svg", {"class": "plot", role: "img"});
  this.svg.setAttribute("aria-label", spec.label || "");
  spec.figure.appendChild(this.svg);
  this.readout = html("p", "readout", spec.figure);
  this.readout.setAttribute("aria-live", "polite");
  var self = this;
  this.svg.addEventListener("mouseover", function (event) {
    var mark = event.target.closest ? event.target.closest(".mark") : null;
    var title = mark && mark.querySelector("title");
    if (title) self.readout.textContent = title.textContent;
  });
  this.svg.addEventListener("mousemove", function (event) { self.describeColumn(event); });
  listenForZoom(this);
  plots.push(this);
}

Plot.prototype.xRange = function () {
  return view.axis === "time" ? [timeAtStage(view.low), timeAtStage(view.high)] : [view.low, view.high];
};

Plot.prototype.draw = function () {
  var spec = this.spec, svg = this.svg, self = this;
  if (spec.prepare) {  // what only the drawing needs, made when first drawn
    spec.prepare();
    spec.prepare = null;
  }
  var width = Math.max(280, Math.round(spec.figure.clientWidth || 600));
  var areaWidth = width - LEFT - RIGHT;
  var range = this.xRange();
  var span = range[1] - range[0] || 1;
  var xOf = view.axis === "time" ? function (s) { return LEFT + (times[s] - range[0]) / span * areaWidth; }
                                 : function (s) { return LEFT + (s - range[0]) / span * areaWidth; };
  var low = Math.ceil(view.low), high = Math.floor(view.high);

  // What is in the window.
  var visible = spec.series.map(function (series) {
    var a = first(series.count, series.stageAt, low), b = first(series.count, series.stageAt, high + 1);
    return [a, b];
  });
  var shown = 0;
  spec.series.forEach(function (series, k) { if (series.marks) shown += visible[k][1] - visible[k][0]; });
  var detailed = shown <= (spec.limit || MARK_LIMIT);
  spec.figure.dataset.marks = detailed ? spec.detailName || "per-residual" : "aggregated";

  // The vertical axis.
  var y = verticalAxis(spec, visible);
  var height = y.bottom + BOTTOM;
  svg.setAttribute("viewBox", "0 0 " + width + " " + height);
  svg.setAttribute("width", width);
  svg.setAttribute("height", height);
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  var clip = "clip-" + spec.id;
  var defs = element("defs", {}, svg);
  element("rect", {x: LEFT, y: 0, width: areaWidth, height: height}, element("clipPath", {id: clip}, defs));

  y.ticks.forEach(function (tick) {
    element("line", {"class": "grid", "data-value": tick.value, x1: LEFT, x2: width - RIGHT, y1: tick.at, y2: tick.at}, svg);
    element("text", {x: LEFT - 6, y: tick.at + 4, "text-anchor": "end"}, svg).textContent = tick.text;
  });
  y.bands.forEach(function (band) {
    element("rect", {"class": "band", x: LEFT, y: band.top, width: areaWidth, height: BAND}, svg);
    element("text", {x: LEFT - 6, y: band.top + BAND / 2 + 4, "text-anchor": "end"}, svg).textContent = band.text;
  });
  var plotArea = element("g", {"clip-path": "url(#" + clip + ")"}, svg);

  // Undecided stages and the stop line of this plot's family.
  var bandStage = function (s) {
    return view.axis === "time" ? LEFT + (timeAtStage(s) - range[0]) / span * areaWidth
                                : LEFT + (s - range[0]) / span * areaWidth;
  };
  (spec.undecided || []).forEach(function (run) {
    var x1 = Math.max(LEFT, bandStage(run[0] - 0.5)), x2 = Math.min(width - RIGHT, bandStage(run[0] + run[1] - 0.5));
    if (x2 <= x1) return;
    var rect = element("rect", {"class": "undecided", x: x1, y: y.top, width: Math.max(1, x2 - x1),
                                height: y.bottom - y.top, "data-first": run[0], "data-count": run[1]}, plotArea);
    element("title", {}, rect).textContent = "undecided: stages " + run[0] + " to " + (run[0] + run[1] - 1);
  });
  if (spec.undecided && spec.undecided.length) {
    element("text", {"class": "undecided-label", x: LEFT + 4, y: y.top + 12}, plotArea).textContent = "undecided";
  }
  if (spec.stop) {
    var sx = bandStage(spec.stop.stage);
    if (sx >= LEFT && sx <= width - RIGHT) {
      element("line", {"class": "stop", x1: sx, x2: sx, y1: y.top, y2: y.bottom, "data-stage": spec.stop.stage}, svg);
      element("text", {"class": "stop-label", x: Math.min(sx + 4, width - RIGHT - 4), y: y.top + 12,
                       "text-anchor": sx > width - 200 ? "end" : "start"}, svg).textContent = spec.stop.text;
    }
  }
  (spec.lines || []).forEach(function (line) {
    var at = y.of(line.y);
    if (!(at >= y.top - 0.5 && at <= y.bottom + 0.5)) return;
    element("line", {"class": line.cls, "data-value": line.y, x1: LEFT, x2: width - RIGHT, y1: at, y2: at}, svg);
    element("text", {x: width - RIGHT - 4, y: at - 4, "text-anchor": "end"}, svg).textContent = line.text;
  });

  // Axes and the horizontal ticks.
  element("line", {"class": "axis", x1: LEFT, x2: LEFT, y1: y.top, y2: y.areaBottom}, svg);
  element("line", {"class": "axis", x1: LEFT, x2: width - RIGHT, y1: y.bottom, y2: y.bottom}, svg);
  var step = niceStep(span / Math.max(2, Math.floor(areaWidth / 90)));
  if (view.axis === "stage") step = Math.max(1, step);
  for (var tick = Math.ceil(range[0] / step) * step; tick <= range[1]; tick += step) {
    var at = LEFT + (tick - range[0]) / span * areaWidth;
    element("line", {"class": "axis", x1: at, x2: at, y1: y.bottom, y2: y.bottom + 5}, svg);
    var anchor = at > width - RIGHT - 24 ? "end" : at < LEFT + 24 ? "start" : "middle";
    element("text", {x: at, y: y.bottom + 17, "text-anchor": anchor}, svg).textContent = tickText(tick + 0);
  }
  element("text", {x: LEFT + areaWidth / 2, y: y.bottom + 33, "text-anchor": "middle"}, svg).textContent =
    (view.axis === "time" ? "time" : spec.xLabel || "stage");
  element("text", {transform: "rotate(-90)", x: -(y.top + y.areaBottom) / 2, y: 12, "text-anchor": "middle"}, svg)
    .textContent = spec.yLabel || "";

  // The series: lines or per-column paths, then marks, violated ones last.
  this.columns = null;
  var violatedMarks = [];
  spec.series.forEach(function (series, k) {
    var a = visible[k][0], b = visible[k][1], j;
    if (detailed) {
      if (series.step) {  // a level per stage, changing half-way to the next
        var steps = "", open = false;
        for (j = a; j < b; ++j) {
          var level = series.yAt(j);
          if (!isFinite(level)) { open = false; continue; }
          var here = xOf(series.stageAt(j));
          var before = j > a ? (xOf(series.stageAt(j - 1)) + here) / 2 : here;
          var after = j + 1 < b ? (xOf(series.stageAt(j + 1)) + here) / 2 : here;
          steps += (open ? "L" : "M") + before.toFixed(1) + " " + y.of(level).toFixed(1) + "H" + after.toFixed(1);
          open = true;
        }
        if (steps) element("path", {"class": "series " + series.cls, d: steps}, plotArea);
      }
      if (series.line) {
        var d = "", pen = false;
        for (j = a; j < b; ++j) {
          var yv = series.yAt(j);
          if (!isFinite(yv) && !(spec.scale === "ratio")) { pen = false; continue; }
          d += (pen ? "L" : "M") + xOf(series.stageAt(j)).toFixed(1) + " " + y.of(yv).toFixed(1);
          pen = true;
        }
        if (d) element("path", {"class": "series " + series.cls, d: d}, plotArea);
      }
      if (series.marks) {
        for (j = a; j < b; ++j) {
          var kind = series.kindAt(j);
          if (kind === "violated") { violatedMarks.push([series, j]); continue; }
          mark(plotArea, series, j, kind, xOf, y);
        }
      }
      return;
    }
    // Least and largest value per pixel column.
    var lows = new Float64Array(areaWidth).fill(Infinity), highs = new Float64Array(areaWidth).fill(-Infinity);
    var counts = new Uint32Array(areaWidth), violated = [];
    for (j = a; j < b; ++j) {
      var c = Math.floor(xOf(series.stageAt(j)) - LEFT);
      if (c < 0 || c >= areaWidth) continue;
      var position = y.of(series.yAt(j));
      if (!isFinite(position)) continue;
      if (position < lows[c]) lows[c] = position;
      if (position > highs[c]) highs[c] = position;
      ++counts[c];
      if (series.marks && series.kindAt(j) === "violated") violated.push(j);
    }
    var path = [];
    for (c = 0; c < areaWidth; ++c) {
      if (!counts[c]) continue;
      var top = lows[c], bottom = Math.max(highs[c], lows[c] + 1);
      path.push("M" + (LEFT + c + 0.5) + " " + top.toFixed(1) + "V" + bottom.toFixed(1));
    }
    element("path", {"class": "columns " + series.cls, d: path.join("")}, plotArea);
    if (k === 0) self.columns = {series: series, lows: lows, highs: highs, counts: counts, a: a, b: b, xOf: xOf};
    if (violated.length > VIOLATED_MARK_LIMIT) {  // the worst of each column
      var worst = new Map();
      violated.forEach(function (jj) {
        var col = Math.floor(xOf(series.stageAt(jj)) - LEFT), best = worst.get(col);
        if (best === undefined || series.severity(jj) > series.severity(best)) worst.set(col, jj);
      });
      violated = Array.from(worst.values());
    }
    violated.forEach(function (jj) { violatedMarks.push([series, jj]); });
  });
  violatedMarks.forEach(function (entry) { mark(svg, entry[0], entry[1], "violated", xOf, y); });
};

function mark(parent, series, j, kind, xOf, y) {
  var cy = y.of(series.yAt(j));
  if (!isFinite(cy)) return;
  var circle = element("circle", {"class": "mark " + (kind || "satisfied") + " " + series.cls,
                                  cx: xOf(series.stageAt(j)).toFixed(1), cy: cy.toFixed(1),
                                  r: kind === "violated" ? 4 : series.radius || 3,
                                  "data-stage": series.stageAt(j)}, parent);
  if (series.attributes) series.attributes(j, circle);
  element("title", {}, circle).textContent = series.tip(j);
}

// The readout of an aggregated plot: the column under the pointer.
Plot.prototype.describeColumn = function (event) {
  var columns = this.columns;
  if (!columns) return;
  var box = this.svg.getBoundingClientRect();
  var c = Math.floor(event.clientX - box.left - LEFT);
  if (c < 0 || c >= columns.lows.length || !columns.counts[c]) return;
  var series = columns.series, firstStage = null, lastStage = null, least = Infinity, largest = -Infinity;
  for (var j = columns.a; j < columns.b; ++j) {
    if (Math.floor(columns.xOf(series.stageAt(j)) - LEFT) !== c) continue;
    var s = series.stageAt(j), v = series.yAt(j);
    if (firstStage === null) firstStage = s;
    lastStage = s;
    if (v < least) least = v;
    if (v > largest) largest = v;
  }
  if (firstStage === null) return;
  this.readout.textContent = "stages " + firstStage + " to " + lastStage + " (" + columns.counts[c] + " " +
    (this.spec.unit || "values") + ")\nleast " + series.format(least) + ", largest " + series.format(largest);
};

// The vertical axis of a plot for what its window shows.
function verticalAxis(spec, visible) {
  var least = Infinity, largest = -Infinity, zero = false, infinite = false;
  spec.series.forEach(function (series, k) {
    for (var j = visible[k][0]; j < visible[k][1]; ++j) {
      var v = series.yAt(j);
      if (spec.scale === "ratio") {
        if (!(v > 0)) { zero = true; continue; }
        if (v === Infinity) { infinite = true; continue; }
      } else if (!isFinite(v)) {
        if (v === Infinity || v === -Infinity) infinite = true;
        continue;
      }
      if (v < least) least = v;
      if (v > largest) largest = v;
    }
  });
  (spec.lines || []).forEach(function (line) {
    if (spec.scale !== "ratio" && isFinite(line.y)) {
      least = Math.min(least, line.y);
      largest = Math.max(largest, line.y);
    }
  });
  var axis = {ticks: [], bands: []}, top = TOP;
  if (spec.scale === "ratio") {
    var lowDecade = -1, highDecade = 1;
    if (largest >= least) {
      lowDecade = Math.min(-1, Math.floor(Math.log10(least)));
      highDecade = Math.max(1, Math.ceil(Math.log10(largest)));
    }
    if (infinite) { axis.bands.push({top: top, text: "\u221e"}); top += BAND + GAP; }
    axis.top = top;
    axis.areaBottom = top + AREA;
    var zeroTop = axis.areaBottom + GAP;
    if (zero) axis.bands.push({top: zeroTop, text: "0"});
    axis.bottom = zero ? zeroTop + BAND : axis.areaBottom;
    axis.of = function (v) {
      if (!(v > 0)) return zeroTop + BAND / 2;
      if (v === Infinity) return TOP + BAND / 2;
      return axis.areaBottom - (Math.log10(v) - lowDecade) / (highDecade - lowDecade) * AREA;
    };
    var every = Math.max(1, Math.ceil((highDecade - lowDecade) / 7));
    for (var decade = lowDecade; decade <= highDecade; ++decade) {
      if (((decade % every) + every) % every !== 0) continue;
      axis.ticks.push({value: Math.pow(10, decade), at: axis.of(Math.pow(10, decade)),
                       text: decade === 0 ? "1" : decade === 1 ? "10" : "1e" + decade});
    }
    return axis;
  }
  if (spec.scale === "margin") {
    // Linear within one tolerance of the bound, logarithmic beyond: 1 + log10 |m| either side.
    var f = function (v) {
      var size = Math.abs(v), shown = size <= 1 ? size : 1 + Math.log10(size);
      return v < 0 ? -shown : shown;
    };
    var lowEnd = -1, highEnd = 3;
    if (largest >= least) {
      lowEnd = Math.min(-1, Math.floor(f(least)));
      highEnd = Math.max(1, Math.ceil(f(largest)));
    }
    axis.top = top;
    axis.areaBottom = axis.bottom = top + AREA;
    axis.of = function (v) {
      if (v === Infinity) return axis.top;
      if (v === -Infinity) return axis.areaBottom;
      return axis.areaBottom - (f(v) - lowEnd) / (highEnd - lowEnd) * AREA;
    };
    var stride = Math.max(1, Math.ceil((highEnd - lowEnd) / 8));
    for (var e = lowEnd; e <= highEnd; ++e) {
      if (((e % stride) + stride) % stride !== 0 && Math.abs(e) > 1) continue;
      var size = Math.abs(e) <= 1 ? Math.abs(e) : Math.pow(10, Math.abs(e) - 1);
      var tickValue = e < 0 ? -size : size;
      var text = size >= 1e4 ? (e < 0 ? "-" : "") + "1e" + (Math.abs(e) - 1) : tickText(tickValue);
      axis.ticks.push({value: tickValue, at: axis.of(tickValue), text: text});
    }
    return axis;
  }
  if (!(largest >= least)) { least = -1; largest = 1; }
  if (largest === least) { var pad = Math.abs(largest) * 0.1 || 1; least -= pad; largest += pad; }
  var spread = largest - least;
  least -= spread * 0.05;
  largest += spread * 0.05;
  var tickStep = niceStep((largest - least) / 5);
  axis.top = top;
  axis.areaBottom = axis.bottom = top + AREA;
  axis.of = function (v) { return axis.areaBottom - (v - least) / (largest - least) * AREA; };
  for (var t = Math.ceil(least / tickStep) * tickStep; t <= largest; t += tickStep) {
    axis.ticks.push({value: t + 0, at: axis.of(t), text: tickText(t + 0)});
  }
  return axis;
}

// --- zoom and pan ------------------------------------------------------------------------
var redrawPending = false;
function redraw() {
  if (redrawPending) return;
  redrawPending = true;
  requestAnimationFrame(function () {
    redrawPending = false;
    drawAll();
  });
}
function drawAll() {
  pendingPlots = [];
  plots.forEach(function (plot) { plot.draw(); });
  showWindow();
  plotsDrawn();
}
// At load only the plots in the window or within half a window below it are drawn; the others
// follow once the page has loaded, one a task, so that what is in view comes first. Any later
// redraw draws every plot. The root element's data-plots says "pending" until every plot is
// drawn, then "drawn" (with the event "plotsdrawn" on the document).
var pendingPlots = [];
function drawInView() {
  // Boxes taken before any drawing: an undrawn plot is shorter than a drawn one, so a plot near
  // the window once drawn is near it now.
  var bottom = 1.5 * (window.innerHeight || document.documentElement.clientHeight);
  var boxes = plots.map(function (plot) { return plot.spec.figure.getBoundingClientRect(); });
  pendingPlots = [];
  plots.forEach(function (plot, k) {
    if (boxes[k].bottom >= 0 && boxes[k].top <= bottom) plot.draw(); else pendingPlots.push(plot);
  });
  showWindow();
  if (!pendingPlots.length) return plotsDrawn();
  document.documentElement.dataset.plots = "pending";
  var start = function () { setTimeout(drawPending, 0); };
  if (document.readyState === "complete") start(); else window.addEventListener("load", start, {once: true});
}
function drawPending() {
  var plot = pendingPlots.shift();
  if (plot) plot.draw();
  if (pendingPlots.length) setTimeout(drawPending, 0); else plotsDrawn();
}
function plotsDrawn() {
  if (document.documentElement.dataset.plots === "drawn") return;
  document.documentElement.dataset.plots = "drawn";
  document.dispatchEvent(new Event("plotsdrawn"));
}
function showWindow() {
  var shown = document.getElementById("view-shown");
  if (shown) {
    shown.textContent = "stages " + Math.max(0, Math.ceil(view.low)) + " to " + Math.min(T, Math.floor(view.high)) +
                        " of 0 to " + T;
  }
  var from = document.getElementById("view-from"), to = document.getElementById("view-to");
  if (from && document.activeElement !== from) from.value = Math.max(0, Math.ceil(view.low));
  if (to && document.activeElement !== to) to.value = Math.min(T, Math.floor(view.high));
}
function setWindow(low, high) {
  var full = T + 1, spanned = Math.max(2, Math.min(full, high - low));
  low = Math.max(-0.5, Math.min(low, T + 0.5 - spanned));
  view.low = low;
  view.high = low + spanned;
  redraw();
}
function zoom(factor, around) {
  var c = around === undefined ? (view.low + view.high) / 2 : around, half = (view.high - view.low) * factor;
  setWindow(c - (c - view.low) * factor, c - (c - view.low) * factor + half);
}
function pan(fraction) {
  var span = view.high - view.low;
  setWindow(view.low + span * fraction, view.high + span * fraction);
}
function stageAtPointer(plot, clientX) {
  var box = plot.svg.getBoundingClientRect(), range = plot.xRange();
  var x = range[0] + (clientX - box.left - LEFT) / Math.max(1, box.width - LEFT - RIGHT) * (range[1] - range[0]);
  return view.axis === "time" ? stageAtTime(x) : x;
}
function listenForZoom(plot) {
  plot.svg.addEventListener("wheel", function (event) {  // with Ctrl held: the wheel alone scrolls the page
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    zoom(event.deltaY < 0 ? 0.8 : 1.25, stageAtPointer(plot, event.clientX));
  }, {passive: false});
  var dragging = null;
  plot.svg.addEventListener("pointerdown", function (event) {
    dragging = {x: event.clientX, low: view.low, high: view.high};
    plot.svg.setPointerCapture(event.pointerId);
  });
  plot.svg.addEventListener("pointermove", function (event) {
    if (!dragging) return;
    var box = plot.svg.getBoundingClientRect();
    var shift = (dragging.x - event.clientX) / Math.max(1, box.width - LEFT - RIGHT) * (dragging.high - dragging.low);
    setWindow(dragging.low + shift, dragging.high + shift);
  });
  plot.svg.addEventListener("pointerup", function () { dragging = null; });
}
