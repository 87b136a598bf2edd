// The status page: polls status.json (the server's samples of the last minutes) and draws each
// group of series as a line plot on a canvas. No library: a few dozen lines of canvas drawing.
"use strict";

(function () {
  const COLORS = ["#1b7837", "#2166ac", "#e08214", "#b2182b", "#762a83", "#4d4d4d"];
  const PLOTS = [
    { id: "requests", lines: [["2xx", "requests_2xx"], ["3xx", "requests_3xx"], ["4xx", "requests_4xx"],
                              ["5xx", "requests_5xx"]] },
    { id: "latency", scale: 1000, lines: [["p50", "latency_p50"], ["p90", "latency_p90"], ["p99", "latency_p99"]] },
    { id: "connections", lines: [["connections", "connections"], ["sessions", "sessions"]] },
    { id: "database", lines: [["pool in use", "db_pool_in_use"], ["pool waiting", "db_pool_waiting"],
                              ["all in use", "db_in_use"]] },
    { id: "cache", lines: [["hit rate", (row, at) => {
        const hits = row[at.cache_hits], misses = row[at.cache_misses];
        return hits === null || misses === null || hits + misses === 0 ? null : 100 * hits / (hits + misses);
      }]], max: 100 },
    { id: "refusals", lines: [["refusals", "refusals"]] },
  ];

  // A round upper end for the axis: 1, 2 or 5 times a power of ten.
  function niceMax(value) {
    if (!(value > 0)) return 1;
    const power = Math.pow(10, Math.floor(Math.log10(value)));
    for (const step of [1, 2, 5, 10]) if (value <= step * power) return step * power;
    return 10 * power;
  }

  function label(value) {
    const short = (n) => String(Number(n.toPrecision(3)));
    if (value >= 1e9) return short(value / 1e9) + "G";
    if (value >= 1e6) return short(value / 1e6) + "M";
    if (value >= 1e3) return short(value / 1e3) + "k";
    return short(value);
  }

  // Draws `lines` ([name, [[t, value|null], ...]]) over the window [from, to] (seconds).
  function draw(canvas, lines, from, to, fixedMax) {
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const g = canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    g.font = "11px sans-serif";
    const left = 48, right = 8, top = 22, bottom = 20;
    const plotWidth = width - left - right, plotHeight = height - top - bottom;
    let highest = 0, points = 0;
    for (const [, values] of lines)
      for (const [, v] of values) if (v !== null) { highest = Math.max(highest, v); ++points; }
    const max = fixedMax || niceMax(highest);
    const x = (t) => left + (to > from ? (t - from) / (to - from) : 1) * plotWidth;
    const y = (v) => top + plotHeight - (v / max) * plotHeight;

    g.strokeStyle = "#ddd";
    g.fillStyle = "#555";
    g.lineWidth = 1;
    g.textAlign = "right";
    g.textBaseline = "middle";
    for (let i = 0; i <= 4; ++i) {
      const v = (max * i) / 4;
      g.beginPath();
      g.moveTo(left, Math.round(y(v)) + 0.5);
      g.lineTo(left + plotWidth, Math.round(y(v)) + 0.5);
      g.stroke();
      g.fillText(label(v), left - 4, y(v));
    }
    g.textAlign = "center";
    g.textBaseline = "top";
    const minutes = (to - from) / 60;
    for (let m = 0; m <= minutes; m += minutes > 10 ? 5 : 1) {
      g.textAlign = m === 0 ? "right" : "center";
      g.fillText(m === 0 ? "now" : "-" + m + " min", x(to - m * 60), top + plotHeight + 4);
    }

    lines.forEach(([name, values], n) => {
      g.strokeStyle = g.fillStyle = COLORS[n % COLORS.length];
      g.lineWidth = 1.5;
      g.beginPath();
      let drawing = false;
      for (const [t, v] of values) {
        if (v === null) { drawing = false; continue; }
        if (drawing) g.lineTo(x(t), y(v)); else g.moveTo(x(t), y(v));
        drawing = true;
      }
      g.stroke();
      // Each sample as a dot too, so that one between two unknown ones shows.
      for (const [t, v] of values) if (v !== null) g.fillRect(x(t) - 1.5, y(v) - 1.5, 3, 3);
      g.textAlign = "left";
      g.textBaseline = "middle";
      g.fillRect(left + n * 100, 8, 10, 3);
      g.fillStyle = "#333";
      g.fillText(name, left + n * 100 + 14, 10);
    });
    canvas.dataset.points = String(points);
  }

  function duration(seconds) {
    seconds = Math.max(0, Math.floor(seconds));
    const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24, m = Math.floor(seconds / 60) % 60;
    return (d ? d + "d " : "") + (d || h ? h + "h " : "") + m + "m " + (seconds % 60) + "s";
  }

  function show(status) {
    document.getElementById("version").textContent = status.version + (status.commit ? " (" + status.commit + ")" : "");
    document.getElementById("uptime").textContent = duration(status.now - status.started);
    document.getElementById("config").textContent = status.config;
    const samples = status.samples;
    const last = samples.length ? samples[samples.length - 1][0] : status.now;
    document.getElementById("sampled").textContent = new Date(last * 1000).toLocaleTimeString();
    const at = {};
    status.series.forEach((name, i) => { at[name] = i; });
    const to = status.now, from = to - Math.max(60, samples.length ? to - samples[0][0] : 0);
    for (const plot of PLOTS) {
      const lines = plot.lines.map(([name, source]) => [name, samples.map((row) => {
        const v = typeof source === "function" ? source(row, at) : row[at[source]];
        return [row[0], v === null || v === undefined ? null : v * (plot.scale || 1)];
      })]);
      draw(document.getElementById(plot.id), lines, from, to, plot.max);
    }
    const body = document.querySelector("#reasons tbody");
    body.replaceChildren(...Object.entries(status.refusals).map(([reason, count]) => {
      const row = document.createElement("tr");
      const name = document.createElement("td");
      name.textContent = reason.replace(/_/g, " ");
      const value = document.createElement("td");
      value.className = "count";
      value.textContent = String(count);
      row.append(name, value);
      return row;
    }));
    document.body.dataset.samples = String(samples.length);
  }

  async function poll() {
    let wait = 5000;
    try {
      const reply = await fetch("status.json", { cache: "no-store", credentials: "same-origin" });
      if (!reply.ok) throw new Error("status.json answered HTTP " + reply.status);
      const status = await reply.json();
      wait = Math.max(1000, status.interval * 1000);
      show(status);
      document.getElementById("error").textContent = "";
    } catch (error) {
      document.getElementById("error").textContent = error.message;
    }
    setTimeout(poll, wait);
  }

  poll();
})();
