// Operator page of the control-system server: the application's overview (GET /api/overview: its state
// at a glance, see showOverview), the variable tree, live values with their units and validity, plots of
// arrays, and fields to write settings. Numbers are shown to 6 significant digits (integers whole). Talks to the server's HTTP API and
// its WebSocket subscriptions (see Server.h and WebSocketSession.h for the wire formats).
// Status variables (marked "status" in the variable list) show the name of their value in its
// colour (OK, FAULT, OFF, WARNING); validity is a separate outlined mark beside the path.
// Arrays tagged "DAQ" (the sampled traces of a pulse) are plotted against time in µs when the
// station publishes its sampling frequency at /Configuration/samplingFrequency (MHz); other
// arrays against their sample number. Numeric scalars show their last values against the trigger
// number ("/Server/triggerNumber") of the pulse they came with (the trigger update of the same
// version; a value that comes before it is shown at the latest trigger and moves to its own when that
// comes), when the application has one; the trigger number itself
// against the time of its updates. Values that hold until they are changed (settings, Booleans,
// integers) are drawn as steps, measured values as lines. A flat trace is scaled around its value. A
// status's history has the names of the status values on its value axis.
// The value axis is as wide as its longest number, so that its unit label stays clear of them.
// The answer to a write is the station's decision (see ApiHandler.h): "written" only for a value
// the station took; for a value set back by the module that decides about it "set back to X"
// when the value in force is the one before the write, else "limited to X, was Y" (X between the
// value before and the written one) or "changed to X, was Y", each with the module's reason where
// it gives one; a refusal with its reason. A refused or set-back text leaves the input box. When
// the decision is still pending (202), the page follows the variable: the first value that comes
// within a few seconds is the decision, "written" when it is the written value, a set-back as
// above otherwise, with the text of the module's message where it has one (a string variable
// named "message", "errorMessage" or "validationError" in the same directory as the written
// variable).
'use strict';

const state = {
  variables: new Map(),  // path -> metadata from /api/variables
  cards: new Map(),      // path -> card of a watched variable
  socket: null,
  info: { readOnly: false, tokenRequired: false },
  application: '',
  statusNames: [],       // status value -> name, from the variable list
  samplingFrequency: null, // MHz, from /Configuration/samplingFrequency when the station has it
  // path -> { value, before, until } of an accepted write whose decision is pending
  pendingWrites: new Map(),
  // the trigger number, subscribed while a scalar's card plots against it
  trigger: { latest: null, byVersion: new Map(), subscribed: false },
  // the overview: path -> rows showing it (as value or as set point), the trigger numbers of the last
  // updates with their times for the pulse rate, and the row of the last refused write
  overview: { rows: new Map(), pulses: [], refusal: null },
};

const samplingFrequencyPath = '/Configuration/samplingFrequency';
const messageNames = ['message', 'errorMessage', 'validationError'];
const setBackWatchMs = 5000;
const triggerPath = '/Server/triggerNumber';
const historyLength = 600; // points of a scalar's plot, and trigger numbers remembered by version
const rateWindowMs = 10000; // the pulse rate is taken over the trigger updates of the last ten seconds
const significantDigits = 6;

const $ = (selector, root = document) => root.querySelector(selector);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

// ------------------------------------------------------------------------- tree
function buildTree(list) {
  const root = { dirs: new Map(), vars: [] };
  for (const variable of list) {
    const parts = variable.path.split('/').filter(Boolean);
    let node = root;
    for (const part of parts.slice(0, -1)) {
      if (!node.dirs.has(part)) node.dirs.set(part, { dirs: new Map(), vars: [] });
      node = node.dirs.get(part);
    }
    node.vars.push(variable);
  }
  return root;
}

function renderTree(node, prefix, filter) {
  const list = element('ul');
  let matches = 0;
  for (const [name, child] of [...node.dirs.entries()].sort()) {
    const path = `${prefix}/${name}`;
    const inner = renderTree(child, path, filter);
    if (!inner.matches) continue;
    matches += inner.matches;
    const details = element('details', { 'data-dir': path },
      element('summary', {}, name, element('a', { class: 'meta', title: 'watch every variable here',
        onclick: (event) => { event.preventDefault(); watchDirectory(path); } }, '(watch all)')),
      inner.list);
    if (filter) details.open = true;
    list.append(element('li', {}, details));
  }
  for (const variable of node.vars.sort((a, b) => a.path.localeCompare(b.path))) {
    if (filter && !variable.path.toLowerCase().includes(filter)) continue;
    matches += 1;
    const name = variable.path.split('/').pop();
    const size = variable.nElements === 1 ? '' : `[${variable.nElements}]`;
    const kind = isStatus(variable) ? 'status' : `${variable.type}${size}`;
    list.append(element('li', {},
      element('a', { 'data-path': variable.path, title: variable.description, onclick: () => watch(variable.path) }, name),
      element('span', { class: 'meta' },
        `${kind}${variable.unit ? ` · ${variable.unit}` : ''}${variable.writable ? ' · settable' : ''}`)));
  }
  return { list, matches };
}

function showTree() {
  const filter = $('#search').value.trim().toLowerCase();
  const tree = $('#tree');
  tree.replaceChildren(renderTree(buildTree([...state.variables.values()]), '', filter).list);
}

// ------------------------------------------------------------------------ cards
function isPlottable(variable) {
  return variable.nElements > 1 && variable.type !== 'string' && variable.type !== 'void';
}

// A number that changes from pulse to pulse, plotted against the trigger number (the trigger
// number itself against time).
function isScalarPlottable(variable) {
  return variable.nElements === 1 && variable.type !== 'string' && variable.type !== 'void' &&
    state.variables.has(triggerPath);
}

// Whether a scalar holds its value until it is changed (drawn as steps): a setting, a Boolean, an
// integer (a count, a status, a mode).
function holdsItsValue(variable) {
  return variable.writable || variable.type === 'boolean' || /int/.test(variable.type);
}

// The width of a value axis: its longest number, its ticks and gap, so that the unit label
// beside it never covers the numbers.
function valueAxisSize(u, values, axisIndex, cycle) {
  const axis = u.axes[axisIndex];
  if (cycle > 1) return axis._size;
  let size = axis.ticks.size + axis.gap;
  const longest = (values ?? []).reduce((a, b) => (String(b).length > a.length ? String(b) : a), '');
  if (longest) {
    u.ctx.font = axis.font[0];
    size += u.ctx.measureText(longest).width / devicePixelRatio;
  }
  return Math.ceil(size) + 4;
}

// The value axis of a plot with `unit` as its label.
function valueAxis(unit) {
  return { label: unit, size: valueAxisSize };
}

function isStatus(variable) {
  return variable.status === true && variable.nElements === 1;
}

// The name of a status value ("FAULT"); "status N" for a value without one.
function statusName(value) {
  return state.statusNames[value] ?? `status ${value}`;
}

function watchDirectory(directory) {
  for (const path of state.variables.keys()) {
    if (path.startsWith(directory + '/') && !path.slice(directory.length + 1).includes('/')) watch(path);
  }
}

function watch(path) {
  if (state.cards.has(path)) return;
  const variable = state.variables.get(path);
  $('#hint')?.remove();
  const card = element('article', { class: 'card' + (variable.nElements > 1 ? ' array' : ''), 'data-path': path });
  card.append(element('h2', {}, path, element('span', { class: 'validity none' }, 'no value'),
    element('button', { class: 'close', title: 'stop watching', onclick: () => unwatch(path) }, '×')));
  card.append(element('p', { class: 'description' },
    `${variable.description} — ${isStatus(variable) ? 'status' : variable.type}` +
    (variable.nElements > 1 ? `, ${variable.nElements} elements` : '')));
  if (isPlottable(variable)) {
    card.append(element('div', { class: 'plot' }));
    if (variable.tags?.includes('DAQ')) readSamplingFrequency();
  } else {
    const reading = element('div', { class: 'reading' }, element('span', { class: 'value' }, '…'));
    if (variable.unit) reading.append(element('span', { class: 'unit' }, variable.unit));
    card.append(reading);
    if (isScalarPlottable(variable)) card.append(element('div', { class: 'plot history' }));
  }
  card.append(element('div', { class: 'stamp' }));
  if (variable.writable && !state.info.readOnly && (variable.nElements <= 64 || !isPlottable(variable))) {
    const input = variable.type === 'boolean' && variable.nElements === 1
      ? element('input', { type: 'checkbox', name: 'value' })
      : element('input', { type: 'text', name: 'value', placeholder: placeholderFor(variable) });
    card.append(element('form', { onsubmit: (event) => { event.preventDefault(); write(path, input, card); } },
      input, element('button', { type: 'submit' }, 'Set')));
    card.append(element('div', { class: 'message' }));
  }
  $('#panel').append(card);
  state.cards.set(path, { card, plot: null });
  if (state.socket) {
    send({ subscribe: path });
    updateTriggerSubscription();
  } else {
    connect();
  }
}

// Whether the page needs the trigger number beside the cards' own subscriptions.
function triggerWanted() {
  if (state.cards.has(triggerPath)) return false;
  return [...state.cards.keys()].some((path) => isScalarPlottable(state.variables.get(path)));
}

function updateTriggerSubscription() {
  if (state.socket?.readyState !== WebSocket.OPEN) return; // the connection subscribes when it opens
  const wanted = triggerWanted();
  if (wanted && !state.trigger.subscribed) send({ subscribe: triggerPath });
  // a card of the trigger number, or the overview, keeps the subscription it made itself
  else if (!wanted && state.trigger.subscribed && !state.cards.has(triggerPath) &&
    !state.overview.rows.has(triggerPath)) send({ unsubscribe: triggerPath });
  state.trigger.subscribed = wanted;
}

function unwatch(path) {
  const entry = state.cards.get(path);
  if (!entry) return;
  entry.resizer?.disconnect();
  entry.plot?.destroy();
  entry.card.remove();
  state.cards.delete(path);
  if (!state.overview.rows.has(path)) send({ unsubscribe: path });
  if (path === triggerPath) state.trigger.subscribed = false;
  updateTriggerSubscription();
}

function placeholderFor(variable) {
  if (variable.nElements > 1) return `JSON array of ${variable.nElements} values`;
  return variable.type === 'string' ? 'text' : 'number';
}

// A number to 6 significant digits; whole numbers (counts, integers of any size) as they are.
function roundNumber(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || Number.isInteger(value)) return String(value);
  return String(Number(value.toPrecision(significantDigits)));
}

function formatValue(value) {
  if (Array.isArray(value)) return `[${value.map(formatValue).join(', ')}]`;
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return roundNumber(value);
  return JSON.stringify(value);
}

function showStamp(card, update) {
  const validity = $('.validity', card);
  validity.textContent = update.valid ? 'valid' : 'INVALID';
  validity.className = 'validity' + (update.valid ? '' : ' faulty');
  $('.stamp', card).textContent = `version ${update.version} · ${update.time}` +
    (update.skipped ? ` · ${update.skipped} skipped` : '');
}

// Remembers the trigger number of each version, the oldest forgotten first.
function recordTrigger(update) {
  if (typeof update.value !== 'number') return;
  state.trigger.latest = update.value;
  state.trigger.byVersion.set(update.version, update.value);
  if (state.trigger.byVersion.size > historyLength) {
    state.trigger.byVersion.delete(state.trigger.byVersion.keys().next().value);
  }
  // a value of this version that came before its trigger was plotted against the previous one: it moves here
  for (const entry of state.cards.values()) {
    if (entry.guessedVersion !== update.version || !entry.history?.xs.length) continue;
    entry.guessedVersion = null;
    const xs = entry.history.xs;
    const last = xs.length - 1;
    if (xs[last] >= update.value || (last > 0 && xs[last - 1] >= update.value)) continue;
    xs[last] = update.value;
    entry.plot?.setData([xs, entry.history.ys]);
  }
}

function showScalar(update) {
  if (update.path === samplingFrequencyPath && typeof update.value === 'number') {
    state.samplingFrequency = update.value > 0 ? update.value : null;
  }
  if (update.path === triggerPath) recordTrigger(update);
  showInOverview(update);
  const entry = state.cards.get(update.path);
  if (!entry) return;
  entry.latest = update;
  checkSetBack(update, entry.card);
  const value = $('.value', entry.card);
  if (isStatus(state.variables.get(update.path)) && typeof update.value === 'number') {
    const name = statusName(update.value);
    value.textContent = name;
    value.title = `status value ${update.value}`;
    value.className = `value status status-${name.replace(/\W+/g, '-').toLowerCase()}`;
  } else {
    value.textContent = formatValue(update.value);
  }
  const checkbox = $('input[type=checkbox]', entry.card);
  if (checkbox && document.activeElement !== checkbox) checkbox.checked = !!update.value;
  plotHistory(entry, update);
  showStamp(entry.card, update);
}

// Adds a scalar's value to its plot against the trigger number (the trigger number's own against
// the time of the update, in s). A value of a trigger already plotted replaces that point; a
// trigger number below the last one (a restarted count) starts anew.
function plotHistory(entry, update) {
  const box = $('.plot.history', entry.card);
  if (!box || (typeof update.value !== 'number' && typeof update.value !== 'boolean')) return;
  const againstTime = update.path === triggerPath;
  const known = againstTime ? undefined : state.trigger.byVersion.get(update.version);
  const trigger = againstTime ? Date.parse(update.time) / 1000 : known ?? state.trigger.latest;
  if (trigger === null || Number.isNaN(trigger)) return; // nothing to plot against yet
  const history = entry.history ?? (entry.history = { xs: [], ys: [] });
  const last = history.xs.length - 1;
  if (last >= 0 && trigger < history.xs[last]) {
    history.xs.length = 0;
    history.ys.length = 0;
  }
  // a value whose own trigger has not come yet gets a point of its own, which that trigger then moves (a later such
  // value replaces it, as a value of a trigger already plotted does)
  const guessed = !againstTime && known === undefined;
  const replaces = !guessed || (entry.guessedVersion ?? null) !== null;
  if (replaces && history.xs.length && history.xs[history.xs.length - 1] === trigger) {
    history.ys[history.ys.length - 1] = Number(update.value);
  } else {
    history.xs.push(trigger);
    history.ys.push(Number(update.value));
  }
  if (history.xs.length > historyLength) {
    history.xs.shift();
    history.ys.shift();
  }
  // plotted against the latest trigger while its own (an update of the same version) may still be on its way
  entry.guessedVersion = guessed ? update.version : null;
  box.setAttribute('data-points', String(history.xs.length));
  if (typeof uPlot === 'undefined') {
    box.textContent = 'no plot: the plotting library (/vendor/uplot/) did not load';
    box.classList.add('missing');
    return;
  }
  if (!entry.plot) {
    const variable = state.variables.get(update.path);
    const unit = variable?.unit || '';
    const xLabel = againstTime ? 'time' : 'trigger number';
    const status = variable && isStatus(variable);
    const line = { label: unit ? `${update.path} [${unit}]` : update.path, stroke: '#0b5cad', width: 1,
      value: (u, v) => (v === null || v === undefined ? '--' : status ? statusName(v) : roundNumber(v)) };
    if (variable && holdsItsValue(variable)) line.paths = uPlot.paths.stepped({ align: 1 });
    // a status's axis names its values, OK to WARNING, instead of plotting 0..3
    const yAxis = status ? { ...valueAxis(unit), splits: () => statusValues(), values: (u, splits) =>
      splits.map((v) => (Number.isInteger(v) ? statusName(v) : '')) } : valueAxis(unit);
    entry.plot = new uPlot({
      width: plotWidth(box, 400), height: 160,
      // room on the right for the last time label, which is centred on its tick
      padding: [null, againstTime ? 28 : 12, null, null],
      scales: { x: { time: againstTime }, y: { range: status ? statusRange : valueRange } },
      axes: [{ label: xLabel }, yAxis],
      series: [{ label: xLabel }, line],
    }, [history.xs, history.ys], box);
    fitToBox(entry, box);
    box.setAttribute('data-drawn', line.paths ? 'steps' : 'lines');
  } else {
    entry.plot.setData([history.xs, history.ys]);
  }
}

const arrayTypes = {
  int8: Int8Array, uint8: Uint8Array, int16: Int16Array, uint16: Uint16Array, int32: Int32Array,
  uint32: Uint32Array, int64: BigInt64Array, uint64: BigUint64Array, float: Float32Array,
  double: Float64Array, boolean: Uint8Array,
};

// The station's sampling frequency as it is now (read at the start and whenever a trace's card opens).
async function readSamplingFrequency() {
  if (!state.variables.has(samplingFrequencyPath)) return;
  try {
    const body = await (await fetch(`/api/variables${samplingFrequencyPath}`)).json();
    state.samplingFrequency = typeof body.value === 'number' && body.value > 0 ? body.value : null;
  } catch { /* arrays are then plotted against their sample number */ }
}

// Time in µs per sample for a sampled trace, null for an array plotted against its sample number.
function sampleSpacing(variable) {
  if (!variable?.tags?.includes('DAQ') || !state.samplingFrequency) return null;
  return 1 / state.samplingFrequency;
}

// The status values, 0 (OK) to the last that has a name.
function statusValues() {
  return state.statusNames.map((_, value) => value);
}

// The value range of a status's history: every status value, with room above and below.
function statusRange() {
  return [-0.3, Math.max(state.statusNames.length - 1, 1) + 0.3];
}

// The width of a plot in `box`: the box's own, so that nothing is cut at the card's edge.
function plotWidth(box, fallback) {
  return Math.max(200, box.clientWidth || fallback);
}

// Keeps a plot as wide as its box when the card's width changes.
function fitToBox(entry, box) {
  if (typeof ResizeObserver === 'undefined') return;
  entry.resizer?.disconnect();
  entry.resizer = new ResizeObserver(() => {
    const width = plotWidth(box, entry.plot.width);
    if (entry.plot && Math.abs(entry.plot.width - width) > 1) entry.plot.setSize({ width, height: entry.plot.height });
  });
  entry.resizer.observe(box);
}

// The value range of the y axis: a flat trace is shown around its value, not on 0..100.
function valueRange(u, min, max) {
  if (min === null || max === null || !Number.isFinite(min) || !Number.isFinite(max)) return [-1, 1];
  if (min === max) {
    const half = Math.abs(min) > 0 ? Math.abs(min) * 0.1 : 1;
    return [min - half, max + half];
  }
  return uPlot.rangeNum(min, max, 0.1, true);
}

function showArray(header, values) {
  const entry = state.cards.get(header.path);
  if (!entry) return;
  const ys = Array.from(values, Number);
  const spacing = sampleSpacing(state.variables.get(header.path));
  const xs = ys.map((_, i) => (spacing ? i * spacing : i));
  const xLabel = spacing ? 'time [µs]' : 'sample';
  if (entry.plot && entry.xLabel !== xLabel) {
    // the sampling frequency became known or changed its meaning: draw the axes anew
    entry.plot.destroy();
    entry.plot = null;
  }
  const box = $('.plot', entry.card);
  if (typeof uPlot === 'undefined') {
    // the server has no plotting library to serve (it says so in its log at start)
    box.textContent = `${ys.length} values; no plot: the plotting library (/vendor/uplot/) did not load`;
    box.classList.add('missing');
    showStamp(entry.card, header);
    return;
  }
  if (!entry.plot) {
    const width = plotWidth(box, 800);
    const unit = state.variables.get(header.path)?.unit || '';
    entry.plot = new uPlot({
      width, height: 260,
      scales: { x: { time: false }, y: { range: valueRange } },
      axes: [{ label: xLabel }, valueAxis(unit)],
      series: [{ label: xLabel, value: (u, v) => (v === null ? '--' : roundNumber(v)) },
        { label: unit ? `${header.path} [${unit}]` : header.path, stroke: '#0b5cad', width: 1,
          value: (u, v) => (v === null || v === undefined ? '--' : roundNumber(v)) }],
    }, [xs, ys], box);
    fitToBox(entry, box);
    entry.xLabel = xLabel;
  } else {
    entry.plot.setData([xs, ys]);
  }
  box.setAttribute('data-points', String(ys.length));
  showStamp(entry.card, header);
}

function onBinary(buffer) {
  const length = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  const Type = arrayTypes[header.dataType];
  if (!Type) return;
  showArray(header, new Type(buffer, 4 + length, header.nElements));
}

function onText(text) {
  const message = JSON.parse(text);
  if (message.type === 'update') {
    const variable = state.variables.get(message.path);
    if (variable && isPlottable(variable)) showArray(message, message.value);
    else showScalar(message);
  } else if (message.type === 'error') {
    console.warn('server:', message.message);
  }
}

// --------------------------------------------------------------------- overview
// The application's state at a glance, first on the page: per section of the application's overview its
// variables with their labels, each value rounded with its unit (a status as its chip, a text as it is, a
// number that stands for a state by its name);
// beside a value that follows a set point the set point and the difference; beside the trigger number the
// pulse rate of the last ten seconds; and at the end the last write this page saw refused or set back.
async function showOverview() {
  let sections = [];
  try {
    sections = (await (await fetch('/api/overview')).json()).sections ?? [];
  } catch { /* a server without an overview: the page starts with the tree alone */ }
  const box = $('#overview');
  if (!sections.length) return;
  for (const section of sections) {
    const list = element('dl');
    for (const item of section.items) {
      const variable = state.variables.get(item.path);
      const row = {
        value: element('span', { class: 'value' }, '…'),
        unit: element('span', { class: 'unit' }, variable?.unit ?? ''),
        extra: element('span', { class: 'extra' }),
        item,
        variable,
      };
      list.append(element('dt', {}, item.label),
        element('dd', { 'data-path': item.path }, row.value, row.unit, row.extra));
      addOverviewRow(item.path, row);
      if (item.reference) addOverviewRow(item.reference, row);
    }
    box.append(element('section', { class: 'overview-section' }, element('h2', {}, section.title), list));
  }
  const refusal = element('span', { class: 'value' }, 'none');
  state.overview.refusal = refusal;
  box.append(element('section', { class: 'overview-section' }, element('h2', {}, 'This page'),
    element('dl', {}, element('dt', {}, 'Last write refused or set back'), element('dd', { class: 'refusal' }, refusal))));
  box.hidden = false;
}

function addOverviewRow(path, row) {
  if (!state.overview.rows.has(path)) state.overview.rows.set(path, []);
  state.overview.rows.get(path).push(row);
}

function showInOverview(update) {
  const rows = state.overview.rows.get(update.path);
  if (!rows) return;
  if (update.path === triggerPath) notePulse(update);
  for (const row of rows) {
    if (row.item.path === update.path) {
      row.latest = update.value;
      showOverviewValue(row, update);
    } else {
      row.reference = update.value;
    }
    showOverviewExtra(row);
  }
}

function showOverviewValue(row, update) {
  const value = row.value;
  value.parentElement.classList.toggle('invalid', update.valid === false);
  if (row.variable && isStatus(row.variable) && typeof update.value === 'number') {
    const name = statusName(update.value);
    value.textContent = name;
    value.className = `value status status-${name.replace(/\W+/g, '-').toLowerCase()}`;
    return;
  }
  value.className = 'value';
  const name = row.item.valueNames?.[String(update.value)];
  value.textContent = name !== undefined ? `${name} (${update.value})`
    : update.value === '' ? '—' : formatValue(update.value);
}

// What follows the value: the set point and the difference, or the pulse rate beside the trigger number.
function showOverviewExtra(row) {
  if (row.item.path === triggerPath) {
    const rate = pulseRate();
    row.extra.textContent = rate === null ? '' : `${roundNumber(Number(rate.toFixed(2)))} pulses/s`;
    return;
  }
  if (!row.item.reference || typeof row.reference !== 'number') return;
  const unit = row.variable?.unit ? ` ${row.variable.unit}` : '';
  const difference = typeof row.latest === 'number' ? row.latest - row.reference : null;
  row.extra.textContent = `set point ${roundNumber(row.reference)}${unit}` +
    (difference === null ? '' : `, ${difference >= 0 ? '+' : '−'}${roundNumber(Math.abs(difference))}`);
}

function notePulse(update) {
  const time = Date.parse(update.time);
  if (typeof update.value !== 'number' || Number.isNaN(time)) return;
  const pulses = state.overview.pulses;
  if (pulses.length && update.value < pulses[pulses.length - 1].value) pulses.length = 0; // a restarted count
  pulses.push({ value: update.value, time });
  while (pulses.length > 2 && time - pulses[0].time > rateWindowMs) pulses.shift();
}

// Pulses per second over the trigger updates of the last ten seconds; null until two are known.
function pulseRate() {
  const pulses = state.overview.pulses;
  if (pulses.length < 2) return null;
  const first = pulses[0];
  const last = pulses[pulses.length - 1];
  return last.time > first.time ? (last.value - first.value) * 1000 / (last.time - first.time) : null;
}

function showRefusal(path, text) {
  if (!state.overview.refusal) return;
  state.overview.refusal.textContent = `${new Date().toLocaleTimeString()} ${path}: ${text}`;
}

// ------------------------------------------------------------------------ write
function parseInput(variable, input) {
  if (input.type === 'checkbox') return input.checked;
  const text = input.value.trim();
  if (variable.type === 'string' && variable.nElements === 1) return input.value;
  try {
    return JSON.parse(text);
  } catch {
    return text;  // the server says what is wrong with it
  }
}

async function write(path, input, card) {
  const variable = state.variables.get(path);
  const message = $('.message', card);
  // the value in force before the write, to tell a set-back that changed it from one that kept it
  const latest = state.cards.get(path)?.latest;
  const before = latest ? latest.value : undefined;
  const typed = input.value;
  const headers = { 'Content-Type': 'application/json' };
  const token = $('#token').value || sessionStorage.getItem('token');
  if (token) headers.Authorization = `Bearer ${token}`;
  const sent = parseInput(variable, input);
  try {
    const response = await fetch(`/api/variables${path}`, {
      method: 'PUT', headers, body: JSON.stringify({ value: sent }),
    });
    const body = await response.json();
    state.pendingWrites.delete(path);
    if (!response.ok) {
      message.className = 'message';
      message.textContent = `refused (${response.status}): ${body.error}`;
      showRefusal(path, message.textContent);
      clearInput(input, typed, before);
    } else if (body.decision === 'pending') {
      message.className = 'message pending';
      message.textContent = 'written; the station has not decided yet';
      state.pendingWrites.set(path,
        { value: body.written ?? sent, before, typed, until: Date.now() + setBackWatchMs });
    } else {
      showDecision(message, body, body.written ?? sent, before);
      if (body.decision !== 'taken') {
        showRefusal(path, message.textContent);
        clearInput(input, typed, body.value);
      }
    }
  } catch (error) {
    message.className = 'message';
    message.textContent = `not written: ${error}`;
  }
}

// Whether two values differ beyond the rounding to a float of the station.
function differs(a, b) {
  if (Array.isArray(a) && Array.isArray(b)) return a.length !== b.length || a.some((x, i) => differs(x, b[i]));
  if (typeof a === 'number' && typeof b === 'number') {
    return Math.abs(a - b) > 1e-6 * Math.max(Math.abs(a), Math.abs(b));
  }
  if (typeof a === 'boolean' || typeof b === 'boolean') return Boolean(a) !== Boolean(b);
  return JSON.stringify(a) !== JSON.stringify(b);
}

// Takes a text the station did not take out of the input box (unless the operator has typed
// another one meanwhile); a checkbox shows the value in force again.
function clearInput(input, typed, inForce) {
  if (input.type === 'checkbox') {
    if (inForce !== undefined) input.checked = !!inForce;
  } else if (input.value === typed) {
    input.value = '';
  }
}

// What a set-back did: kept the value before the write, or changed it to another than the written.
function setBackText(inForce, written, before) {
  if (before === undefined || !differs(inForce, before)) return `set back to ${formatValue(inForce)}`;
  const numbers = [inForce, written, before].every((v) => typeof v === 'number');
  const limited = numbers && Math.min(before, written) <= inForce && inForce <= Math.max(before, written);
  return `${limited ? 'limited' : 'changed'} to ${formatValue(inForce)}, was ${formatValue(before)}`;
}

// Shows the station's decision about a write of `written` over `before` (see the rule at the top).
function showDecision(message, answer, written, before) {
  if (answer.decision === 'taken') {
    message.className = 'message ok';
    message.textContent = 'written';
    return;
  }
  message.className = 'message setback';
  message.textContent = setBackText(answer.value, written, before) + (answer.reason ? `: ${answer.reason}` : '');
}

// The first update after a write whose decision was pending is the station's decision.
function checkSetBack(update, card) {
  const pending = state.pendingWrites.get(update.path);
  if (!pending) return;
  state.pendingWrites.delete(update.path);
  if (Date.now() > pending.until) return;
  const message = $('.message', card);
  if (!message) return;
  if (!differs(update.value, pending.value)) {
    showDecision(message, { decision: 'taken' });
    return;
  }
  showDecision(message, { decision: 'setBack', value: update.value }, pending.value, pending.before);
  const input = $('input[name=value]', card);
  if (input) clearInput(input, pending.typed, update.value);
  const shown = message.textContent;
  moduleMessage(update.path).then((text) => {
    if (text && message.textContent === shown) message.textContent = `${shown}: ${text}`;
  });
}

// The text of the message variable beside `path` (see the rule at the top), '' when none has one.
async function moduleMessage(path) {
  const directory = path.slice(0, path.lastIndexOf('/'));
  for (const name of messageNames) {
    const candidate = `${directory}/${name}`;
    const variable = state.variables.get(candidate);
    if (!variable || variable.type !== 'string' || variable.nElements !== 1) continue;
    try {
      const body = await (await fetch(`/api/variables${candidate}`)).json();
      if (typeof body.value === 'string' && body.value) return body.value;
    } catch { /* no message then */ }
  }
  return '';
}

// -------------------------------------------------------------------- connection
function send(message) {
  if (state.socket?.readyState === WebSocket.OPEN) state.socket.send(JSON.stringify(message));
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const socket = new WebSocket(`${scheme}://${location.host}/api/ws?maxRate=10`);
  socket.binaryType = 'arraybuffer';
  const status = $('#connection');
  socket.onopen = () => {
    status.textContent = 'live';
    status.className = 'state open';
    state.trigger.subscribed = triggerWanted();
    const paths = new Set([...state.cards.keys(), ...(state.trigger.subscribed ? [triggerPath] : []),
      ...state.overview.rows.keys()]);
    if (paths.size) send({ subscribe: [...paths] });
  };
  socket.onclose = (event) => {
    // the server closes (1008) a connection that has subscribed to nothing for a while: connect
    // again when a card asks for a variable
    if (event.code === 1008 && state.cards.size === 0 && state.overview.rows.size === 0) {
      state.socket = null;
      status.textContent = 'idle';
      status.className = 'state';
      return;
    }
    status.textContent = 'disconnected, retrying';
    status.className = 'state closed';
    setTimeout(connect, 2000);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') onText(event.data);
    else onBinary(event.data);
  };
  state.socket = socket;
}

async function start() {
  state.info = await (await fetch('/api/info')).json();
  $('#mode').textContent = state.info.readOnly ? 'read-only' : '';
  $('#token-box').hidden = !state.info.tokenRequired;
  $('#token').value = sessionStorage.getItem('token') || '';
  $('#token').addEventListener('change', (event) => sessionStorage.setItem('token', event.target.value));
  const listing = await (await fetch('/api/variables')).json();
  state.application = listing.application || '';
  state.statusNames = listing.statusNames || [];
  for (const variable of listing.variables) state.variables.set(variable.path, variable);
  await readSamplingFrequency();
  await showOverview();
  $('#station').textContent = state.application;
  document.title = state.application ? `${state.application} · process variables` : 'Process variables';
  $('#search').addEventListener('input', showTree);
  showTree();
  connect();
  document.body.setAttribute('data-ready', 'true');
}

start();
