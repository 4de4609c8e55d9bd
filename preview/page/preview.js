// The preview page: a control for every control the server describes, a
// timeline, and the frame the server renders for the page's state.
//
// The state is kept in the form of a project file (rate, frames, shutter,
// quality, each control a constant or keyframes) and sent whole with every
// render, so the server renders exactly what "Save project" would write.
// While a control is dragged the page asks for draft frames, reduced to
// what the screen shows; on release it asks for the full frame. Answers are
// drawn only when newer than the frame on screen.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const pageId = Array.from(crypto.getRandomValues(new Uint8Array(8)),
                          (b) => b.toString(16).padStart(2, '0')).join('');

const $ = (id) => document.getElementById(id);

const state = {
  session: null,
  fps: '24',
  first: 0,
  last: 0,
  shutterAngle: 0,
  quality: 'high',
  tracks: new Map(),  // control name -> {value} or {keys: [{frame, value, hold}]}
  frame: 0,
  zoom: 'fit',
  shown: null,        // the frame on screen and where it lies
  playing: false,
};

// What the page did, for the browser test to read: frames drawn, requests
// the server dropped, answers that came too late to draw, and for every
// change the time until a frame showing it was on screen.
const record = {shown: [], dropped: [], late: [], latencies: []};

let requestNumber = 0;
let shownNumber = 0;
let inFlight = 0;
const pending = [];  // changes not yet on screen: {number, started, kind}

// ---- the state: values, keyframes, the project document ----

const isSwitch = (control) => control.kind === 'switch';

function lerp(a, b, t) {
  if (Array.isArray(a)) return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
  return a + (b - a) * t;
}

// As the host evaluates a track: end values hold outside the keys; a key
// that holds keeps its value until the next; switches always hold.
function valueAt(control, frame) {
  const track = state.tracks.get(control.name);
  if (!track) return control.default;
  if (!track.keys) return track.value;
  const keys = track.keys;
  if (frame <= keys[0].frame) return keys[0].value;
  const last = keys[keys.length - 1];
  if (frame >= last.frame) return last.value;
  for (let i = 0; i + 1 < keys.length; ++i) {
    const a = keys[i];
    const b = keys[i + 1];
    if (frame >= a.frame && frame < b.frame) {
      if (a.hold || isSwitch(control)) return a.value;
      return lerp(a.value, b.value, (frame - a.frame) / (b.frame - a.frame));
    }
  }
  return last.value;
}

function keyAt(control, frame) {
  const track = state.tracks.get(control.name);
  return track && track.keys ? track.keys.find((key) => key.frame === frame) : undefined;
}

function insertKey(track, key) {
  track.keys.push(key);
  track.keys.sort((a, b) => a.frame - b.frame);
}

// A change at the current frame: a keyframe there once the control has
// keyframes, else the control's constant value.
function setValue(control, value) {
  const track = state.tracks.get(control.name);
  if (track && track.keys) {
    const key = keyAt(control, state.frame);
    if (key) {
      key.value = value;
    } else {
      insertKey(track, {frame: state.frame, value, hold: isSwitch(control)});
    }
  } else {
    state.tracks.set(control.name, {value});
  }
}

function toggleKey(control) {
  const value = valueAt(control, state.frame);
  const track = state.tracks.get(control.name);
  if (!track || !track.keys) {
    state.tracks.set(control.name, {keys: [{frame: state.frame, value, hold: isSwitch(control)}]});
    return;
  }
  const key = keyAt(control, state.frame);
  if (!key) {
    insertKey(track, {frame: state.frame, value, hold: isSwitch(control)});
    return;
  }
  track.keys = track.keys.filter((k) => k !== key);
  if (track.keys.length === 0) state.tracks.set(control.name, {value: key.value});
}

function projectDocument() {
  const controls = {};
  for (const control of state.session.controls) {
    const track = state.tracks.get(control.name);
    if (!track) continue;
    controls[control.name] = track.keys ? track.keys.map((key) => ({
      frame: key.frame,
      value: key.value,
      interpolation: key.hold || isSwitch(control) ? 'hold' : 'linear',
    })) : track.value;
  }
  return {
    fps: state.fps,
    frames: `${state.first}-${state.last}`,
    'shutter-angle': state.shutterAngle,
    quality: state.quality,
    controls,
  };
}

function loadProject(project) {
  if (project.fps !== undefined) state.fps = String(project.fps);
  if (project.frames !== undefined) {
    const [first, last] = String(project.frames).split('-').map(Number);
    state.first = first;
    state.last = last === undefined ? first : last;
  }
  if (project['shutter-angle'] !== undefined) state.shutterAngle = project['shutter-angle'];
  if (project.quality !== undefined) state.quality = project.quality;
  for (const [name, track] of Object.entries(project.controls || {})) {
    const isKeys = Array.isArray(track) && track.length > 0 && typeof track[0] === 'object' &&
                   !Array.isArray(track[0]);
    state.tracks.set(name, isKeys ? {
      keys: track.map((key) => ({frame: key.frame, value: key.value,
                                 hold: key.interpolation === 'hold'})),
    } : {value: track});
  }
  state.frame = state.first;
}

function framesPerSecond() {
  const [num, den] = state.fps.split('/').map(Number);
  const rate = den ? num / den : num;
  return rate > 0 ? rate : 24;
}

// ---- talking to the server ----

function api(path, options = {}) {
  const headers = {'X-Quiltra-Token': token, ...(options.headers || {})};
  return fetch(path, {...options, headers});
}

function postState(path) {
  return api(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(projectDocument()),
  });
}

function setStatus(text, isError = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

function pair(response, name) {
  return (response.headers.get(name) || '0,0').split(',').map(Number);
}

// The largest reduction whose pixels are still no coarser than the
// screen's: a draft of a 1080p layer shown at half size is half its size.
function draftDivisor() {
  if (state.zoom !== 'fit' || !state.shown) return 1;
  const devicePixels = displayScale() * window.devicePixelRatio;
  let divisor = 1;
  while (divisor < 8 && devicePixels * divisor * 2 <= 1) divisor *= 2;
  return divisor;
}

// Asks for the frame of the current state; resolves true when it was drawn.
async function requestFrame(kind, started = performance.now()) {
  ++inFlight;
  try {
    return await fetchAndDraw(kind, started);
  } finally {
    --inFlight;
  }
}

async function fetchAndDraw(kind, started) {
  const number = ++requestNumber;
  pending.push({number, started, kind});
  const query = new URLSearchParams({page: pageId, number, frame: state.frame});
  if (kind === 'draft') query.set('draft', draftDivisor());
  let response;
  try {
    response = await postState('/api/render?' + query);
  } catch (error) {
    setStatus(`quiltra preview does not answer: ${error.message}`, true);
    return false;
  }
  if (response.status === 204) {
    record.dropped.push(number);
    return false;
  }
  if (!response.ok) {
    const index = pending.findIndex((change) => change.number === number);
    if (index >= 0) pending.splice(index, 1);
    setStatus((await response.text()).trim(), true);
    return false;
  }
  const bytes = await response.arrayBuffer();
  if (number <= shownNumber) {
    record.late.push(number);
    return false;
  }
  shownNumber = number;
  const [width, height] = pair(response, 'X-Quiltra-Size');
  const [originX, originY] = pair(response, 'X-Quiltra-Origin');
  const [layerWidth, layerHeight] = pair(response, 'X-Quiltra-Layer');
  state.shown = {number, kind, bytes, width, height, originX, originY, layerWidth, layerHeight};
  draw();
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const now = performance.now();
  const renderMs = Number(response.headers.get('X-Quiltra-Render-Ms') || 0);
  let latency = 0;
  while (pending.length > 0 && pending[0].number <= number) {
    const change = pending.shift();
    latency = now - change.started;
    record.latencies.push({kind, ms: latency, renderMs});
  }
  record.shown.push({number, kind, frame: state.frame, width, height});
  setStatus(`${kind === 'draft' ? 'draft' : 'frame'} ${width} × ${height}: ` +
            `${latency.toFixed(0)} ms (render ${renderMs.toFixed(0)} ms)`);
  return true;
}

// ---- the frame, its outline and the point handle ----

// Layer pixels per pixel of the frame on screen: more than 1 for a draft.
function reduction() {
  return state.shown ? state.session.layer.width / state.shown.layerWidth : 1;
}

// Screen pixels (CSS) per layer pixel.
function displayScale() {
  if (!state.shown) return 1;
  if (state.zoom !== 'fit') return 1;
  const viewer = $('viewer').getBoundingClientRect();
  const width = state.shown.width * reduction();
  const height = state.shown.height * reduction();
  return Math.max(Math.min((viewer.width - 16) / width, (viewer.height - 16) / height), 0.01);
}

function draw() {
  const shown = state.shown;
  const canvas = $('frame');
  canvas.width = Math.max(shown.width, 1);
  canvas.height = Math.max(shown.height, 1);
  if (shown.width > 0 && shown.height > 0) {
    const pixels = new ImageData(new Uint8ClampedArray(shown.bytes), shown.width, shown.height);
    canvas.getContext('2d').putImageData(pixels, 0, 0);
  }
  layout();
}

function pointControl() {
  return state.session.controls.find((control) => control.kind === 'point');
}

function layout() {
  const shown = state.shown;
  if (!shown) return;
  const scale = displayScale();
  const perPixel = scale * reduction();
  const stage = $('stage');
  const canvas = $('frame');
  stage.style.width = `${shown.width * perPixel}px`;
  stage.style.height = `${shown.height * perPixel}px`;
  canvas.style.width = stage.style.width;
  canvas.style.height = stage.style.height;
  canvas.classList.toggle('pixelated', perPixel >= 2);
  const outline = $('layer-outline');
  outline.style.left = `${shown.originX * perPixel}px`;
  outline.style.top = `${shown.originY * perPixel}px`;
  outline.style.width = `${shown.layerWidth * perPixel}px`;
  outline.style.height = `${shown.layerHeight * perPixel}px`;
  const control = pointControl();
  const handle = $('point-handle');
  handle.hidden = !control;
  if (control) {
    const [x, y] = valueAt(control, state.frame);
    handle.style.left = `${shown.originX * perPixel + x * scale}px`;
    handle.style.top = `${shown.originY * perPixel + y * scale}px`;
  }
}

// A point under the pointer, in layer pixels, to two places.
function layerPoint(event) {
  const shown = state.shown;
  const rect = $('frame').getBoundingClientRect();
  const scale = displayScale();
  const round = (v) => Math.round(v * 100) / 100;
  return [round((event.clientX - rect.left) / scale - shown.originX * reduction()),
          round((event.clientY - rect.top) / scale - shown.originY * reduction())];
}

function setUpPointDrag() {
  const stage = $('stage');
  let dragging = false;
  const move = (event, kind) => {
    const control = pointControl();
    if (!control || !state.shown) return;
    setValue(control, layerPoint(event));
    refreshControls();
    requestFrame(kind);
  };
  stage.addEventListener('pointerdown', (event) => {
    if (!pointControl() || !state.shown) return;
    dragging = true;
    stage.setPointerCapture(event.pointerId);
    move(event, 'draft');
  });
  stage.addEventListener('pointermove', (event) => {
    if (dragging) move(event, 'draft');
  });
  const release = (event) => {
    if (!dragging) return;
    dragging = false;
    move(event, 'full');
  };
  stage.addEventListener('pointerup', release);
  stage.addEventListener('pointercancel', release);
}

// ---- the controls, built from the server's description ----

const controlViews = new Map();  // name -> {refresh()}

function numberText(value) {
  return String(Math.round(value * 1000) / 1000);
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

function rangeOf(control) {
  if (control.sliderRange) return control.sliderRange;
  if (control.validRange) return control.validRange;
  return control.kind === 'degrees' ? [-360, 360] : [0, 100];
}

function buildControl(control) {
  const id = `control-${control.name}`;
  const row = element('div', {class: 'control', 'data-name': control.name});
  const label = element('label', {for: id}, control.label);
  if (control.help) label.title = control.help;
  row.append(label);

  const inputs = element('span', {class: 'inputs'});
  let refreshValue;
  if (control.kind === 'switch') {
    const box = element('input', {type: 'checkbox', id});
    box.addEventListener('change', () => {
      setValue(control, box.checked);
      changed('full');
    });
    inputs.append(box);
    refreshValue = (value) => { box.checked = value; };
  } else if (control.kind === 'point') {
    const boxes = ['x', 'y'].map((axis) => element('input', {
      type: 'number', step: 'any', id: axis === 'x' ? id : `${id}-y`,
      'aria-label': `${control.label} ${axis}`,
    }));
    for (const box of boxes) {
      box.addEventListener('change', () => {
        setValue(control, boxes.map((b) => Number(b.value)));
        changed('full');
      });
    }
    inputs.append(boxes[0], boxes[1], element('span', {class: 'unit'}, 'px'));
    refreshValue = (value) => boxes.forEach((box, i) => { box.value = numberText(value[i]); });
  } else {
    const [min, max] = rangeOf(control);
    const slider = element('input', {type: 'range', min, max, step: 'any', id: `${id}-slider`,
                                     'aria-label': control.label});
    const box = element('input', {type: 'number', step: 'any', id});
    if (control.validRange) {
      box.min = control.validRange[0];
      box.max = control.validRange[1];
    }
    // Dragging shows drafts; the release and a typed value show the full frame.
    slider.addEventListener('input', () => {
      setValue(control, Number(slider.value));
      box.value = numberText(Number(slider.value));
      changed('draft');
    });
    slider.addEventListener('change', () => changed('full'));
    box.addEventListener('change', () => {
      if (box.value === '') return;
      setValue(control, Number(box.value));
      changed('full');
    });
    inputs.append(slider, box,
                  element('span', {class: 'unit'}, control.kind === 'degrees' ? '°' : '%'));
    refreshValue = (value) => {
      slider.value = value;
      box.value = numberText(value);
    };
  }
  row.append(inputs);

  const keyButton = element('button', {type: 'button', class: 'key', 'aria-pressed': 'false',
                                       title: 'Set or remove a keyframe at this frame'}, '◆');
  keyButton.addEventListener('click', () => {
    toggleKey(control);
    changed('full');
  });
  const interpolation = element('select', {class: 'interpolation', 'aria-label':
                                           `${control.label}: from this keyframe`},
                                element('option', {value: 'linear'}, 'linear'),
                                element('option', {value: 'hold'}, 'hold'));
  if (isSwitch(control)) interpolation.querySelector('[value=linear]').disabled = true;
  interpolation.addEventListener('change', () => {
    const key = keyAt(control, state.frame);
    if (!key) return;
    key.hold = interpolation.value === 'hold';
    changed('full');
  });
  row.append(keyButton, interpolation);
  if (control.help) row.append(element('p', {class: 'help'}, control.help));

  controlViews.set(control.name, {
    refresh() {
      refreshValue(valueAt(control, state.frame));
      const track = state.tracks.get(control.name);
      const key = keyAt(control, state.frame);
      keyButton.setAttribute('aria-pressed', key ? 'true' : 'false');
      row.classList.toggle('animated', Boolean(track && track.keys));
      interpolation.disabled = !key;
      interpolation.value = key && (key.hold || isSwitch(control)) ? 'hold' : 'linear';
    },
  });
  return row;
}

function refreshControls() {
  for (const view of controlViews.values()) view.refresh();
  $('frame-number').textContent = String(state.frame);
  const scrubber = $('scrubber');
  scrubber.min = state.first;
  scrubber.max = state.last;
  scrubber.value = state.frame;
  const marks = $('key-marks');
  marks.replaceChildren();
  const span = Math.max(state.last - state.first, 1);
  for (const control of state.session.controls) {
    const track = state.tracks.get(control.name);
    if (!track || !track.keys) continue;
    for (const key of track.keys) {
      if (key.frame < state.first || key.frame > state.last) continue;
      const mark = element('span', {class: 'mark', title: `${control.label} at ${key.frame}`});
      mark.style.left = `${((key.frame - state.first) / span) * 100}%`;
      marks.append(mark);
    }
  }
  layout();
}

// Every edit goes through here: the controls show the new state, the server
// renders it.
function changed(kind, started = performance.now()) {
  refreshControls();
  return requestFrame(kind, started);
}

// ---- settings, timeline, saving ----

function setUpSettings() {
  const fps = $('fps');
  const shutter = $('shutter-angle');
  const quality = $('quality');
  const first = $('first-frame');
  const last = $('last-frame');
  fps.value = state.fps;
  shutter.value = state.shutterAngle;
  quality.value = state.quality;
  first.value = state.first;
  last.value = state.last;
  fps.addEventListener('change', () => {
    state.fps = fps.value.trim();
    changed('full');
  });
  shutter.addEventListener('change', () => {
    state.shutterAngle = Number(shutter.value);
    changed('full');
  });
  quality.addEventListener('change', () => {
    state.quality = quality.value;
    changed('full');
  });
  const frames = () => {
    state.first = Math.max(0, Math.trunc(Number(first.value)));
    state.last = Math.max(state.first, Math.trunc(Number(last.value)));
    first.value = state.first;
    last.value = state.last;
    state.frame = Math.min(Math.max(state.frame, state.first), state.last);
    changed('full');
  };
  first.addEventListener('change', frames);
  last.addEventListener('change', frames);
}

function setUpTimeline() {
  const scrubber = $('scrubber');
  scrubber.addEventListener('input', () => {
    state.frame = Number(scrubber.value);
    changed('draft');
  });
  scrubber.addEventListener('change', () => changed('full'));
  const play = $('play');
  play.addEventListener('click', async () => {
    if (state.playing) {
      state.playing = false;
      return;
    }
    state.playing = true;
    play.textContent = 'Pause';
    play.setAttribute('aria-pressed', 'true');
    while (state.playing) {
      const started = performance.now();
      state.frame = state.frame >= state.last ? state.first : state.frame + 1;
      await changed('draft', started);
      const rest = 1000 / framesPerSecond() - (performance.now() - started);
      if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
    }
    play.textContent = 'Play';
    play.setAttribute('aria-pressed', 'false');
    changed('full');
  });
}

async function saveProject() {
  if (state.session.saveFile) {
    const response = await postState('/api/save');
    if (!response.ok) return setStatus((await response.text()).trim(), true);
    return setStatus(`saved ${(await response.json()).saved}`);
  }
  const response = await postState('/api/project');
  if (!response.ok) return setStatus((await response.text()).trim(), true);
  const link = element('a', {
    href: URL.createObjectURL(new Blob([await response.text()], {type: 'application/json'})),
    download: `${state.session.input.replace(/\.[^.]*$/, '')}.quiltra.json`,
  });
  link.click();
  URL.revokeObjectURL(link.href);
  setStatus(`downloaded ${link.download}`);
}

async function copyCommand() {
  const response = await postState('/api/command');
  if (!response.ok) return setStatus((await response.text()).trim(), true);
  const command = (await response.text()).trim();
  $('command').value = command;
  $('copied').textContent = '';
  $('command-dialog').showModal();
  try {
    await navigator.clipboard.writeText(command);
    $('copied').textContent = ' (copied)';
  } catch {
    // Without the clipboard the user selects it in the box.
  }
}

function setZoom(zoom) {
  state.zoom = zoom;
  $('zoom-fit').setAttribute('aria-pressed', String(zoom === 'fit'));
  $('zoom-full').setAttribute('aria-pressed', String(zoom !== 'fit'));
  $('viewer').classList.toggle('actual-size', zoom !== 'fit');
  layout();
}

async function start() {
  const response = await api('/api/session');
  if (!response.ok) {
    setStatus(`${(await response.text()).trim()}`, true);
    return;
  }
  state.session = await response.json();
  document.title = `${state.session.input}: Quiltra preview`;
  $('input-name').textContent = state.session.input;
  loadProject(state.session.project);
  const form = $('controls');
  for (const control of state.session.controls) form.append(buildControl(control));
  form.addEventListener('submit', (event) => event.preventDefault());
  $('settings').addEventListener('submit', (event) => event.preventDefault());
  setUpSettings();
  setUpTimeline();
  setUpPointDrag();
  $('zoom-fit').addEventListener('click', () => setZoom('fit'));
  $('zoom-full').addEventListener('click', () => setZoom('full'));
  $('save-project').addEventListener('click', saveProject);
  $('copy-command').addEventListener('click', copyCommand);
  $('close-command').addEventListener('click', () => $('command-dialog').close());
  window.addEventListener('resize', layout);
  await changed('full');
  document.body.classList.add('ready');
}

// Read by the browser test.
window.quiltraPreview = {
  record,
  // No request on its way and every change on screen.
  idle: () => inFlight === 0 && pending.length === 0,
  projectDocument: () => projectDocument(),
  shownFrame() {
    const shown = state.shown;
    if (!shown) return null;
    let text = '';
    const bytes = new Uint8Array(shown.bytes);
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return {number: shown.number, kind: shown.kind, width: shown.width, height: shown.height,
            rgba: btoa(text)};
  },
};

start();
