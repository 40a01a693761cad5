// The page of `talvern_tools view`: unpacks the numbers the page carries and
// draws them with uPlot. Everything it needs is inside the page.
"use strict";

const MISSING = -2147483648;
const T0 = 273.15;
const SYNC = "talvern";
const charts = [];          // every chart on time, their x ranges kept together
let syncing = false;

// ------------------------------------------------------------------ the numbers

async function unpack(index, b64) {
  const text = atob(b64.trim());
  const bin = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bin[i] = text.charCodeAt(i);
  const stream = new Blob([bin]).stream().pipeThrough(new DecompressionStream("gzip"));
  const planes = new Uint8Array(await new Response(stream).arrayBuffer());
  // the bytes come plane by plane: every integer's first byte, then every second...
  const n = planes.length / 4, bytes = new Uint8Array(planes.length);
  for (let b = 0; b < 4; b++) for (let i = 0, o = b * n; i < n; i++) bytes[4 * i + b] = planes[o + i];
  const buf = bytes.buffer;
  const ints = name => new Int32Array(buf, index[name].offset, index[name].length);
  const out = {};
  for (const [name, m] of Object.entries(index))
    if (m.kind === "plain") out[name] = Array.from(ints(name));
  for (const [name, m] of Object.entries(index)) {
    if (m.kind === "series") {
      const d = ints(name), v = new Array(d.length);
      let last = 0;
      for (let i = 0; i < d.length; i++) {
        if (d[i] === MISSING) { v[i] = null; continue; }
        last += d[i];
        v[i] = m.step === 1 ? last : last * m.step;
      }
      out[name] = v;
    } else if (m.kind === "ragged") {
      // differences from the same column of the row before
      const d = ints(name), counts = out[m.counts], v = new Float64Array(d.length);
      const held = new Float64Array(counts.reduce((a, b) => Math.max(a, b), 1));
      let p = 0;
      for (let k = 0; k < counts.length; k++)
        for (let j = 0; j < counts[k]; j++, p++) { held[j] += d[p]; v[p] = held[j] * m.step; }
      out[name] = v;
    }
  }
  return out;
}

// ------------------------------------------------------------------ helpers

const $ = (id) => document.getElementById(id);

function el(tag, attrs = {}, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v; else if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const k of kids) e.append(k);
  return e;
}

function iso(ts) {
  if (ts == null) return "";
  return new Date(ts * 1000).toISOString().slice(0, 16).replace("T", " ");
}

function fmt(v, digits = 4) {
  if (v == null || Number.isNaN(v)) return "–";
  const a = Math.abs(v);
  if (a !== 0 && (a < 1e-3 || a >= 1e6)) return v.toExponential(2);
  return Number(v.toPrecision(digits)).toString();
}

const map = (a, f) => a.map(v => (v == null ? null : f(v)));

function section(title, id) {
  const s = el("section", {id}, el("h2", {text: title}));
  $("content").append(s);
  return s;
}

function table(rows, cls = "meta") {
  const t = el("table", {class: cls});
  for (const [k, v] of rows) t.append(el("tr", {}, el("th", {text: k}), el("td", {text: String(v)})));
  return t;
}

// Wheel zoom around the cursor, pan with shift-drag or the middle button,
// drag to zoom in (uPlot's own), double-click to see it all again.
function zoomPan() {
  return {hooks: {ready: u => {
    const over = u.over;
    over.addEventListener("wheel", e => {
      e.preventDefault();
      const {min, max} = u.scales.x;
      const x = u.posToVal(e.offsetX, "x");
      const f = e.deltaY < 0 ? 0.75 : 1 / 0.75;
      u.setScale("x", {min: x - (x - min) * f, max: x + (max - x) * f});
    }, {passive: false});
    over.addEventListener("mousedown", e => {
      if (e.button !== 1 && !e.shiftKey) return;
      e.preventDefault();
      e.stopPropagation();
      const x0 = e.clientX, {min, max} = u.scales.x, per = (max - min) / over.clientWidth;
      const move = ev => u.setScale("x", {min: min - (ev.clientX - x0) * per, max: max - (ev.clientX - x0) * per});
      const up = () => { document.removeEventListener("mousemove", move); document.removeEventListener("mouseup", up); };
      document.addEventListener("mousemove", move);
      document.addEventListener("mouseup", up);
    }, true);
  }}};
}

function keepTogether(u, key) {
  if (key !== "x" || syncing) return;
  syncing = true;
  const {min, max} = u.scales.x;
  for (const o of charts) if (o !== u && o.scales.x.min != null) o.setScale("x", {min, max});
  syncing = false;
}

const cursorHooks = [];     // told the time under the cursor of any chart
let pointed = null;         // the chart the mouse is over
let CLOCK = "UTC";          // or the met file's clock, when the file does not tie it to UTC

function timeChart(parent, {title, ylabel, series, data, height = 210, bands, hooks = {}, yrange, id}) {
  const box = el("div", {class: "chart", id: id || ""});
  parent.append(box);
  const opts = {
    title, width: Math.max(400, box.clientWidth || parent.clientWidth || 900), height,
    tzDate: ts => uPlot.tzDate(new Date(ts * 1e3), "Etc/UTC"),
    scales: {x: {time: true}, y: yrange ? {range: yrange} : {}},
    series: [{label: `time (${CLOCK})`, value: (u, v) => iso(v)}, ...series],
    axes: [{}, {label: ylabel, size: 60}],
    cursor: {sync: {key: SYNC, setSeries: false}, drag: {x: true, y: false}},
    bands,
    plugins: [zoomPan()],
    hooks: Object.assign({
      setScale: [keepTogether],
      // the chart under the mouse tells the time; the others follow it, snapped to their own data
      setCursor: [u => { const l = u.cursor.left; if (u === pointed && l != null && l >= 0) { const t = u.posToVal(l, "x"); for (const f of cursorHooks) f(t, u); } }],
    }, hooks),
  };
  const u = new uPlot(opts, data, box);
  u.over.addEventListener("mouseenter", () => { pointed = u; });
  u.box = box;
  charts.push(u);
  return u;
}

function drop(u) {
  const i = charts.indexOf(u);
  if (i >= 0) charts.splice(i, 1);
  u.destroy();
}

const line = (label, stroke, extra = {}) => Object.assign({label, stroke, width: 1.3, points: {show: false}, spanGaps: true}, extra);
const dots = (label, stroke, extra = {}) => Object.assign({label, stroke, fill: stroke, width: 0, paths: () => null,
                                                            points: {show: true, size: 4, stroke, fill: stroke}}, extra);

// x and y tables of unequal times on one x axis
function joined(t, cols, to, ocols) {
  if (!to) return [t, ...cols];
  return uPlot.join([[t, ...cols], [to, ...ocols]]);
}

// ------------------------------------------------------------------ colour maps

function lut(hex) {
  const out = [];
  for (let i = 0; i < 256; i++) out.push("#" + hex.slice(6 * i, 6 * i + 6));
  return out;
}

function colourOf(field, v) {
  const f = field, x = (v - f.lo) / (f.hi - f.lo);
  const i = Math.max(0, Math.min(255, Math.round((Number.isFinite(x) ? x : 0) * 255)));
  return f.colours[i];
}

// ------------------------------------------------------------------ one run

function periodTable(A) {
  // start index of each kept period's nodes and boundaries
  const n = A["profile.nodes"], nb = A["profile.nbounds"];
  const start = new Array(n.length), bstart = new Array(n.length);
  let p = 0, q = 0;
  for (let k = 0; k < n.length; k++) { start[k] = p; bstart[k] = q; p += n[k]; q += nb[k]; }
  return {start, bstart};
}

function findPeriod(T, t) {
  // the kept period (t_{k-1}, t_k] holding t
  let lo = 0, hi = T.length - 1;
  if (t >= T[hi]) return hi;
  while (lo < hi) { const m = (lo + hi) >> 1; if (T[m] < t) lo = m + 1; else hi = m; }
  return lo;
}

function renderRun(R, A, doc) {
  const units = R.units || {};
  const t = A["run.time"];
  const obsT = A["obs.time"];
  const s = section(R.member ? `Member ${R.member} in full` : "Season", "season");
  if (A["run.snw"]) {
    timeChart(s, {title: "snow water equivalent", ylabel: `SWE (${units.snw || "kg m-2"})`, id: "chart-snw",
                  series: [line("simulated", "#1f77b4"), ...(obsT ? [dots("observed (daily, noon)", "#000000")] : [])],
                  data: joined(t, [A["run.snw"]], obsT, [A["obs.snw"]])});
  }
  if (A["run.snd"]) {
    timeChart(s, {title: "snow depth", ylabel: "depth (m)", id: "chart-snd",
                  series: [line("simulated", "#1f77b4"), ...(obsT ? [dots("observed (daily, noon)", "#000000")] : [])],
                  data: joined(t, [A["run.snd"]], obsT, [A["obs.snd"]])});
  }
  const temps = [["tsns", "surface", "#2ca02c"], ["tas", "air", "#d62728"], ["tsg", "snow/ground interface", "#8c564b"]]
    .filter(([n]) => A["run." + n]);
  if (temps.length)
    timeChart(s, {title: "temperatures", ylabel: "°C", id: "chart-temp", height: 180,
                  series: temps.map(([n, lab, c]) => line(lab, c, {width: n === "tas" ? 0.8 : 1.2})),
                  data: [t, ...temps.map(([n]) => map(A["run." + n], v => v - T0))]});
  if (A["run.snrof"])
    timeChart(s, {title: "outflow at the base of the snow, per period", ylabel: units.snrof || "kg m-2", id: "chart-outflow",
                  height: 150, series: [line("outflow", "#17becf")], data: [t, A["run.snrof"]]});
  if (R.profile) renderProfile(R, A, doc);
  renderBudgets(R, A);
  renderMeta(R, doc);
}

function renderProfile(R, A, doc) {
  const P = R.profile;
  const s = section("Inside the snow cover", "profile");
  const T = A["profile.time"], nodes = A["profile.nodes"], soil = A["profile.soil"];
  const B = A["profile.bounds"], idx = periodTable(A);
  for (const f of Object.values(P.fields)) f.colours = lut(doc.colours[f.cmap]);
  const keys = Object.keys(P.fields);
  const select = el("select", {id: "property"});
  for (const k of keys) select.append(el("option", {value: k, text: `${P.fields[k].label} (${P.fields[k].unit})`}));
  const bar = el("canvas", {id: "colourbar", width: 360, height: 16});
  const statement = el("div", {class: "statement", id: "limits"});
  const reduce = P.step_hours ? `every ${P.step_hours} h (the last period of each)` : "every period";
  s.append(el("div", {class: "controls"}, el("label", {text: "colour by "}, select), bar, statement),
           el("p", {class: "note", text: `Each period drawn on its own node boundaries: ${P.periods} of ` +
             `${P.of_periods} periods (${reduce}), snow and the soil to ${P.soil_shown_m} m. ` +
             "Move over a period to see its profile on the right, click to hold it (click again to let go)."}));
  const row = el("div", {class: "row"});
  const left = el("div", {class: "grow"}), right = el("div", {class: "side"});
  row.append(left, right);
  s.append(row);
  let top = 0.05, bottom = 0;
  for (let k = 0; k < nodes.length; k++) {
    if (!nodes[k]) continue;
    const b0 = B[idx.bstart[k]], b1 = B[idx.bstart[k] + nodes[k]];
    if (b1 > top) top = b1;
    if (b0 < bottom) bottom = b0;
  }
  const state = {field: keys[0], pinned: null, k: null};
  const dt0 = T.length > 1 ? T[1] - T[0] : 3600;

  function drawCells(u) {
    const f = P.fields[state.field], V = A["profile." + state.field];
    const ctx = u.ctx, bb = u.bbox;
    ctx.save();
    ctx.beginPath(); ctx.rect(bb.left, bb.top, bb.width, bb.height); ctx.clip();
    const xmin = u.scales.x.min, xmax = u.scales.x.max;
    let lastX = -Infinity;
    for (let k = 0; k < T.length; k++) {
      const t1 = T[k], t0 = k ? T[k - 1] : T[0] - dt0;
      if (t1 < xmin) continue;
      if (t0 > xmax) break;
      const x1 = u.valToPos(t1, "x", true);
      // a period narrower than a pixel is covered by the next one drawn
      if (x1 < lastX + 1 && k < T.length - 1 && T[k + 1] <= xmax) continue;
      const x0 = Number.isFinite(lastX) ? lastX : u.valToPos(t0, "x", true);
      const n = nodes[k], p = idx.start[k], q = idx.bstart[k];
      for (let j = 0; j < n; j++) {
        const y0 = u.valToPos(B[q + j], "y", true), y1 = u.valToPos(B[q + j + 1], "y", true);
        ctx.fillStyle = (j < soil[k] && !f.soil) ? "#c8c8c8" : colourOf(f, V[p + j]);
        ctx.fillRect(x0, y1, Math.max(x1 - x0, 1), Math.max(y0 - y1, 0.5));
      }
      lastX = x1;
    }
    const y0 = u.valToPos(0, "y", true);
    ctx.strokeStyle = "#444"; ctx.lineWidth = 1;
    ctx.beginPath(); ctx.moveTo(bb.left, y0); ctx.lineTo(bb.left + bb.width, y0); ctx.stroke();
    ctx.restore();
  }
  function drawMark(u) {
    if (state.k == null) return;
    const ctx = u.ctx, bb = u.bbox, x = u.valToPos(T[state.k], "x", true);
    ctx.save();
    ctx.strokeStyle = state.pinned != null ? "#e41a1c" : "#000"; ctx.setLineDash([4, 3]);
    ctx.beginPath(); ctx.moveTo(x, bb.top); ctx.lineTo(x, bb.top + bb.height); ctx.stroke();
    ctx.restore();
  }
  const prof = el("canvas", {id: "day-profile", width: 420, height: 400});
  const caption = el("div", {class: "caption", id: "day-caption"});
  right.append(caption, prof);
  const snd = A["run.snd"] || T.map(() => null);
  const tl = timeChart(left, {title: "profile timeline", ylabel: "height (m)", id: "timeline", height: 340,
    yrange: [bottom, top * 1.05],
    series: [line("snow surface", "#000000", {width: 1, paths: uPlot.paths.stepped({align: -1})})],
    data: [A["run.time"], snd], hooks: {drawClear: [drawCells], draw: [drawMark]}});
  // the value of the node under the cursor
  const under = el("div", {class: "caption", id: "cell-value"});
  left.append(under);
  tl.over.addEventListener("mousemove", () => {
    const {left: cx, top: cy} = tl.cursor;
    if (cx == null || cx < 0) return;
    const k = findPeriod(T, tl.posToVal(cx, "x")), z = tl.posToVal(cy, "y");
    const q = idx.bstart[k], n = nodes[k];
    let j = -1;
    for (let i = 0; i < n; i++) if (B[q + i] <= z && z < B[q + i + 1]) { j = i; break; }
    if (j < 0) { under.textContent = `${iso(T[k])}, height ${z.toFixed(3)} m: no node`; return; }
    const f = P.fields[state.field], v = A["profile." + state.field][idx.start[k] + j];
    const what = `${j < soil[k] ? "soil" : "snow"} node from ${B[q + j].toFixed(3)} to ${B[q + j + 1].toFixed(3)} m`;
    under.textContent = `${iso(T[k])}, height ${z.toFixed(3)} m: ${f.label} ${fmt(v)} ${f.unit} (${what})`;
  });
  tl.over.addEventListener("click", () => {
    if (state.pinned != null) { state.pinned = null; return; }
    state.pinned = state.k;
    showProfile(state.k);
  });

  function showProfile(k) {
    state.k = k;
    drawDayProfile(prof, P, A, idx, k, bottom, top * 1.05);
    const n = nodes[k];
    caption.textContent = `profile at ${iso(T[k])} (${CLOCK}): ${n - soil[k]} snow nodes` +
      (state.pinned != null ? " (held)" : "");
    tl.redraw(false, false);
  }
  cursorHooks.push(tsel => { if (state.pinned == null) { const k = findPeriod(T, tsel); if (k !== state.k) showProfile(k); } });

  function showField() {
    const f = P.fields[state.field];
    const ctx = bar.getContext("2d");
    for (let i = 0; i < bar.width; i++) { ctx.fillStyle = f.colours[Math.round(i / (bar.width - 1) * 255)]; ctx.fillRect(i, 0, 1, bar.height); }
    statement.textContent = `colours ${fmt(f.lo)} to ${fmt(f.hi)} ${f.unit}: the ${P.percentiles[0]}–${P.percentiles[1]} % ` +
      "of the snow's area (nodes weighted by thickness and period); values beyond are drawn in the end colours" +
      (f.soil ? "" : "; soil grey");
    tl.redraw(false, false);
  }
  select.addEventListener("change", () => { state.field = select.value; showField(); });
  showField();
  // the day of the largest depth to start with
  let kmax = 0;
  for (let k = 0; k < nodes.length; k++) if (nodes[k] - soil[k] > nodes[kmax] - soil[kmax]) kmax = k;
  showProfile(kmax);
  window.talvern.timeline = {chart: tl, state, select};
}

// Temperature, density and liquid water against height, one node a step.
function drawDayProfile(cv, P, A, idx, k, ymin, ymax) {
  const ctx = cv.getContext("2d"), W = cv.width, H = cv.height;
  ctx.clearRect(0, 0, W, H);
  const n = A["profile.nodes"][k], p = idx.start[k], q = idx.bstart[k];
  const B = A["profile.bounds"];
  const panels = [["temperature", "#2ca02c"], ["density", "#5a4fcf"], ["liquid", "#1f77b4"]];
  const pw = (W - 50) / panels.length, top = 18, bot = H - 34;
  const ypix = z => bot - (z - ymin) / (ymax - ymin) * (bot - top);
  ctx.font = "11px sans-serif"; ctx.fillStyle = "#000";
  // height axis
  ctx.strokeStyle = "#888"; ctx.beginPath(); ctx.moveTo(44, top); ctx.lineTo(44, bot); ctx.stroke();
  for (let i = 0; i <= 5; i++) {
    const z = ymin + (ymax - ymin) * i / 5;
    ctx.fillText(z.toFixed(2), 4, ypix(z) + 4);
  }
  panels.forEach(([key, colour], c) => {
    const V = A["profile." + key], f = P.fields[key];
    // the scale of the snow's values; the soil below is drawn clipped to the panel
    const ns = A["profile.soil"][k], first = ns < n ? ns : 0;
    let lo = Infinity, hi = -Infinity;
    for (let j = first; j < n; j++) { lo = Math.min(lo, V[p + j]); hi = Math.max(hi, V[p + j]); }
    if (key === "temperature") hi = Math.max(hi, 0);
    if (key === "liquid") lo = 0;
    if (!(hi > lo)) { hi = lo + 1; }
    const x0 = 50 + c * pw + 6, x1 = 50 + (c + 1) * pw - 6;
    const xpix = v => x0 + (v - lo) / (hi - lo) * (x1 - x0);
    ctx.strokeStyle = "#ccc"; ctx.strokeRect(x0, top, x1 - x0, bot - top);
    ctx.beginPath(); ctx.strokeStyle = "#999"; ctx.moveTo(x0, ypix(0)); ctx.lineTo(x1, ypix(0)); ctx.stroke();
    ctx.save(); ctx.beginPath(); ctx.rect(x0, top, x1 - x0, bot - top); ctx.clip();
    ctx.strokeStyle = colour; ctx.lineWidth = 1.6; ctx.beginPath();
    for (let j = 0; j < n; j++) {
      const x = xpix(V[p + j]);
      if (j === 0) ctx.moveTo(x, ypix(B[q])); else ctx.lineTo(x, ypix(B[q + j]));
      ctx.lineTo(x, ypix(B[q + j + 1]));
    }
    ctx.stroke(); ctx.restore(); ctx.lineWidth = 1;
    ctx.fillStyle = "#000";
    ctx.fillText(`${f.label.split(" ").slice(-2).join(" ")}`, x0, 12);
    ctx.fillText(fmt(lo, 3), x0, bot + 13);
    const hs = fmt(hi, 3);
    ctx.fillText(hs, x1 - ctx.measureText(hs).width, bot + 13);
    ctx.fillText(f.unit, x0, bot + 27);
  });
}

function renderBudgets(R, A) {
  const t = A["run.daily.time"];
  if (!t || !t.length) return;
  const s = section("Budgets, daily", "budgets");
  const colours = ["#ff7f0e", "#9467bd", "#d62728", "#17becf", "#8c564b", "#2ca02c"];
  const energy = Object.keys(R.daily).filter(k => k.startsWith("energy."));
  if (energy.length)
    timeChart(s, {title: "energy into the surface, daily mean", ylabel: "W m-2", id: "chart-energy",
                  series: energy.map((k, i) => line(R.daily[k], colours[i % colours.length])),
                  data: [t, ...energy.map(k => A["run.daily." + k])]});
  const column = Object.keys(R.daily).filter(k => k.startsWith("column."));
  if (column.length) {
    const palette = ["#000000", "#ff7f0e", "#8c564b", "#17becf", "#9467bd", "#bcbd22", "#e377c2", "#7f7f7f",
                     "#aec7e8", "#ff9896", "#98df8a", "#c5b0d5", "#d62728"];
    timeChart(s, {title: "energy budget of the column, daily sums: the change of heat content is the sum of the rest " +
                         "(the method's own terms hidden: click a name)", ylabel: "MJ m-2", id: "chart-column",
                  series: column.map((k, i) => line(R.daily[k], palette[i % palette.length],
                                                    {show: i < 5, width: i === 0 ? 1.8 : 1.1})),
                  data: [t, ...column.map(k => map(A["run.daily." + k], v => v / 1e6))]});
  }
  const labels = {"water.dsnw": ["change of SWE", "#1f77b4"], "water.snrof": ["outflow at the base", "#17becf"],
                  "water.gain": ["gained at the surface (change + outflow)", "#000000"]};
  const water = Object.keys(R.daily).filter(k => k.startsWith("water."));
  if (water.length)
    timeChart(s, {title: "water of the snow, per day", ylabel: "kg m-2", id: "chart-water",
                  series: water.map(k => line(labels[k][0], labels[k][1], {points: {show: true, size: 3}})),
                  data: [t, ...water.map(k => A["run.daily." + k])]});
}

function renderMeta(R, doc) {
  const s = section(R.member ? `Member ${R.member}: the run` : "The run", "meta");
  const rows = [["file", R.path], ["run status", R.status], ["periods", `${R.periods}, ${R.first} to ${R.last}`]];
  if (R.period_s) rows.push(["period", `${R.period_s} s`]);
  for (const [k, v] of Object.entries(R.site || {})) rows.push([k, v]);
  for (const [k, v] of Object.entries(R.case || {})) rows.push([k, v]);
  for (const [k, v] of Object.entries(R.attrs || {})) rows.push([k, v]);
  rows.push(["series held", Object.entries(R.steps).map(([n, st]) => `${n} to ${st} ${R.units[n] || ""}`).join(", ")]);
  if (R.profile) rows.push(["profile held", Object.entries(R.profile.fields).map(([k, f]) => `${k} to ${f.step} ${f.unit}`).join(", ") + ", heights to 0.01 mm"]);
  s.append(table(rows));
}

// ------------------------------------------------------------------ ensembles

function renderEnsemble(E, A) {
  const s = section("Ensemble", "ensemble");
  const sites = Object.keys(E.sites);
  const siteSel = el("select", {id: "site"});
  for (const site of sites) siteSel.append(el("option", {value: site, text: `${site || "site"} (${E.sites[site].members} members)`}));
  const memSel = el("select", {id: "member"});
  s.append(el("div", {class: "controls"}, el("label", {text: "site "}, siteSel), el("label", {text: " member "}, memSel)));
  const holder = el("div"), details = el("div", {class: "row"});
  s.append(holder, details);
  const t = A["ens.time"], obsT = A["obs.time"];
  let spreadCharts = [], memberChart = null;

  function memberIndex() { return E.members.findIndex(m => m.name === memSel.value); }
  function spreadData(v, key, mi) {
    const cols = ["min", "q25", "median", "q75", "max"].map(q => A[`ens.${key}.${v}.${q}`] || t.map(() => null));
    cols.push(mi >= 0 && A[`ens.m${mi}.${v}`] ? A[`ens.m${mi}.${v}`] : t.map(() => null));
    return joined(t, cols, obsT, obsT ? [A["obs." + v]] : []);
  }
  function build() {
    for (const u of [...spreadCharts, memberChart]) if (u) drop(u);
    holder.replaceChildren(); details.replaceChildren();
    spreadCharts = [];
    memberChart = null;
    const site = siteSel.value, key = E.sites[site].key;
    memSel.replaceChildren();
    for (const m of E.members) if (m.site === site) memSel.append(el("option", {value: m.name, text: `${m.name}${m.status === "ok" ? "" : " (" + m.status + ")"}`}));
    const mi = memberIndex();
    for (const [v, title, ylabel] of [["snw", "snow water equivalent", `SWE (${E.units.snw || "kg m-2"})`], ["snd", "snow depth", "depth (m)"]]) {
      if (!E.variables.includes(v)) continue;
      const faint = "rgba(31,119,180,0.3)";
      spreadCharts.push(timeChart(holder, {title: `${title}: spread of ${E.sites[site].members} members`, ylabel, id: `spread-${v}`,
        series: [line("min", faint, {width: 0.5}), line("lower quartile", faint, {width: 0.5}), line("median", "#1f77b4", {width: 1.6}),
                 line("upper quartile", faint, {width: 0.5}), line("max", faint, {width: 0.5}), line("member", "#e6550d", {width: 1.2}),
                 ...(obsT ? [dots("observed (daily, noon)", "#000000")] : [])],
        bands: [{series: [5, 1], fill: "rgba(31,119,180,0.13)"}, {series: [4, 2], fill: "rgba(31,119,180,0.30)"}],
        data: spreadData(v, key, mi)}));
    }
    showMember();
  }
  function showMember() {
    const mi = memberIndex();
    const key = E.sites[siteSel.value].key;
    spreadCharts.forEach((u, i) => u.setData(spreadData(E.variables.filter(v => v === "snw" || v === "snd")[i], key, mi), false));
    details.replaceChildren();
    if (memberChart) { drop(memberChart); memberChart = null; }
    if (mi < 0) return;
    const m = E.members[mi];
    const rows = [["member", m.name], ["site", m.site], ["status", m.status]];
    for (const [k, v] of Object.entries(m.values)) rows.push([k + (E.perturbed[k] ? ` (${E.perturbed[k]})` : ""), fmt(v, 6)]);
    for (const [k, v] of Object.entries(m.figures || {})) rows.push([k.replace(/_/g, " "), typeof v === "number" ? fmt(v, 4) : (v || "–")]);
    const tbox = el("div", {class: "side"}, table(rows)), cbox = el("div", {class: "grow"});
    details.append(cbox, tbox);
    const temps = [["tsns", "surface", "#2ca02c"], ["tas", "air", "#d62728"]].filter(([v]) => A[`ens.m${mi}.${v}`]);
    if (temps.length)
      memberChart = timeChart(cbox, {title: `member ${m.name}: temperatures`, ylabel: "°C", height: 170, id: "member-temp",
        series: temps.map(([, lab, c]) => line(lab, c)), data: [t, ...temps.map(([v]) => map(A[`ens.m${mi}.${v}`], x => x - T0))]});
  }
  siteSel.addEventListener("change", build);
  memSel.addEventListener("change", showMember);
  build();
  const meta = section("The ensemble", "meta-ensemble");
  meta.append(table([["source", E.path], ...Object.entries(E.attrs)]));
  window.talvern.ensemble = {siteSel, memSel};
}

// ------------------------------------------------------------------ assimilation

function errorBars(xs, ys, sds, colour) {
  return u => {
    const ctx = u.ctx;
    ctx.save(); ctx.strokeStyle = colour; ctx.lineWidth = 1.2;
    for (let i = 0; i < xs.length; i++) {
      if (ys[i] == null || sds[i] == null) continue;
      const x = u.valToPos(xs[i], "x", true), y0 = u.valToPos(ys[i] - sds[i], "y", true), y1 = u.valToPos(ys[i] + sds[i], "y", true);
      ctx.beginPath(); ctx.moveTo(x, y0); ctx.lineTo(x, y1); ctx.moveTo(x - 4, y0); ctx.lineTo(x + 4, y0);
      ctx.moveTo(x - 4, y1); ctx.lineTo(x + 4, y1); ctx.stroke();
    }
    ctx.restore();
  };
}

function renderAssim(S, A) {
  const s = section("Assimilation", "assimilation");
  const t = A["assim.time"], ot = A["assim.obs_time"], ct = A["check.time"];
  for (const [v, title, ylabel] of [["snw", "snow water equivalent", "SWE (kg m-2)"], ["snd", "snow depth", "depth (m)"]]) {
    const series = [], cols = [], bands = [];
    for (const [which, c, fill] of [["prior", "#7f7f7f", "rgba(127,127,127,0.25)"], ["posterior", "#1f77b4", "rgba(31,119,180,0.35)"]]) {
      if (!(S.bands[which] || []).includes(v)) continue;
      const base = series.length + 1;
      series.push(line(`${which} 5 %`, "rgba(0,0,0,0)", {width: 0}), line(`${which} mean`, c), line(`${which} median`, c, {dash: [4, 3], width: 0.8}),
                  line(`${which} 95 %`, "rgba(0,0,0,0)", {width: 0}));
      for (const q of ["q05", "mean", "median", "q95"]) cols.push(A[`assim.${which}_${v}_${q}`]);
      bands.push({series: [base + 3, base], fill});
    }
    let data = [t, ...cols];
    const extra = [];
    if (S.obs_vars.includes(v)) { series.push(dots("assimilated observation (± sd)", "#000000", {points: {show: true, size: 7, stroke: "#000", fill: "#000"}})); extra.push([ot, A[`assim.obs_${v}`]]); }
    if (ct) { series.push(dots("daily observation (check)", "#d62728", {points: {show: true, size: 3, stroke: "#d62728", fill: "#d62728"}})); extra.push([ct, A[`check.${v}`]]); }
    if (extra.length) data = uPlot.join([data, ...extra]);
    const hooks = S.obs_vars.includes(v) ? {draw: [errorBars(ot, A[`assim.obs_${v}`], A[`assim.obs_${v}_sd`], "#000")]} : {};
    timeChart(s, {title, ylabel, series, data, bands, hooks, id: `assim-${v}`});
  }
  if (A["assim.ess"]) {
    const res = A["assim.resampled"] || [];
    timeChart(s, {title: `effective sample size (of ${S.members} members) at the observation times`, ylabel: "members", id: "assim-ess",
      height: 180, yrange: [0, S.members * 1.05],
      series: [line("effective sample size", "#1f77b4", {points: {show: true, size: 6}}),
               dots("resampled after", "#e41a1c", {points: {show: true, size: 9, stroke: "#e41a1c", fill: "rgba(0,0,0,0)"}})],
      data: [ot, A["assim.ess"], A["assim.ess"].map((e, i) => (res[i] ? e : null))]});
  }
  const meta = section("The assimilation", "meta-assim");
  meta.append(table([["file", S.path], ["members", S.members], ...Object.entries(S.attrs)]));
}

// ------------------------------------------------------------------ start

async function start() {
  const doc = JSON.parse($("talvern-doc").textContent);
  const A = await unpack(doc.arrays, $("talvern-blob").textContent);
  window.talvern = {doc, arrays: A, charts};
  if (doc.clock) CLOCK = doc.clock;
  $("heading").textContent = doc.title;
  $("made").textContent = `written by ${doc.tool}; charts by uPlot (MIT); numbers ${fmt(doc.raw_bytes / 1e6, 3)} MB, ` +
    `packed ${fmt(doc.packed_bytes / 1e6, 3)} MB`;
  if (doc.ensemble) renderEnsemble(doc.ensemble, A);
  if (doc.assim) renderAssim(doc.assim, A);
  if (doc.run) renderRun(doc.run, A, doc);
  document.body.dataset.ready = "yes";
}

// the charts follow the window's width
let resizing = null;
window.addEventListener("resize", () => {
  clearTimeout(resizing);
  resizing = setTimeout(() => {
    for (const u of charts) u.setSize({width: Math.max(400, u.box.clientWidth), height: u.height});
  }, 100);
});

start().catch(e => {
  console.error("talvern view: " + (e && e.stack || e));
  document.body.dataset.ready = "failed";
  $("content").prepend(el("p", {class: "error", text: "This page could not be drawn: " + e}));
});
