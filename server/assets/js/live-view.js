// Live view of one page: the backend's Server-Sent Events stream of screenshots, drawn as they
// come. One stream at a time; it runs only while the panel is open, unpaused and the page is
// visible, ends when its session or page leaves the list, and a dropped stream is retried with a
// growing delay, as is one that crosses a bound of stream-reader.js (no frame drawn for 20 s, or
// an overlong event). Frame data is never put into markup: it is checked to be a PNG, JPEG, WebP
// or GIF image, decoded into a Blob and shown through an object URL that is revoked once replaced.
// What it shows is announced as vorn:live-view-changed {browserId, pageId} (both null once
// closed), each frame that decodes as vorn:live-frame {browserId, pageId, blob, receivedAt, time}
// (time: the frame's own timestamp or null), whether its stream is failing as
// vorn:stream-health {source: "live-view", browserId, pageId, failed} (failed while it is
// dropped and being retried, or stalled; no longer once a frame is drawn, or the view is paused,
// ended or closed), and its exports open and close it for the deep links and the overview.
// While vorn:replay-changed {text} names a replayed moment, a badge beside the status shows it;
// the status region itself keeps saying how the stream is, so that stepping through a replay is
// heard once, from the slider.
import { announce, formatTime, hasPageId, makeElement, makeIcon, setText } from './helpers.js';
import { findPageButton, pageButtonKey } from './session-list.js';
import * as streamReader from './stream-reader.js';

const DEFAULT_FPS = 2;
const STALL_AFTER_MS = 5000;
// A stream that draws nothing for this long is closed and retried, whatever it sends.
const CLOSE_QUIET_AFTER_MS = STALL_AFTER_MS + 15000;
const FIRST_RETRY_MS = 1000;
const LONGEST_RETRY_MS = 10000;
const TICK_MS = 1000;
const STATUS_CLASSES = {
    connecting: 'text-bg-secondary',
    live: 'text-bg-success',
    stalled: 'text-bg-warning',
    paused: 'text-bg-secondary',
    ended: 'text-bg-dark',
    error: 'text-bg-danger',
};
// As the badge says it, where that differs from the status's name.
const STATUS_TEXTS = { ended: 'the page ended' };

let view = null;          // {browserId, pageId} of the open panel
let source = null;        // the one stream (stream-reader.js)
let paused = false;
let ended = false;
let connectedAt = null;   // when the current stream opened; null while not connected
let lastFrameAt = null;   // when the frame on screen was drawn
let unreadable = 0;
let retryDelay = FIRST_RETRY_MS;
let retryTimer = null;
let retryAt = null;
let tickTimer = null;
let generation = 0;       // bumped per view, so that a late decode of an old view is dropped
let pendingFrame = null;  // only the newest frame waits to be drawn
let drawing = false;
let shownUrl = null;
let framesDrawn = 0;
let status = null;        // the stream's status
let failingView = null;   // the view whose stream was last announced as failing
let retries = 0;          // attempts since the last frame drawn

// ---------------------------------------------------------------------------------------------
// Frames

function screenImage() {
    const screen = document.getElementById('live-view-screen');
    let image = screen.querySelector('img.live-view-image');
    if (!image) {
        image = document.createElement('img');
        image.className = 'live-view-image';
        image.alt = 'Live view of ' + view.pageId;
        screen.replaceChildren(image);
    }
    return image;
}

function showDecoded(frame, url) {
    screenImage().src = url;
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = url;
    framesDrawn += 1;
    document.getElementById('live-view-screen').setAttribute('data-frames', String(framesDrawn));
    lastFrameAt = Date.now();
    retryDelay = FIRST_RETRY_MS;
    retries = 0;
    setText('live-view-retry', '');
    if (source !== null) {
        source.progress();
        setStatus('live');
    }
    setText('live-view-frame-time', frame.time === null ? '' : 'frame time ' + formatTime(frame.time));
    updateAge();
}

// Decodes off screen first, so a broken image never replaces a good one.
async function drawNext() {
    if (drawing || !pendingFrame) return;
    const frame = pendingFrame;
    const drawnFor = generation;
    pendingFrame = null;
    drawing = true;
    const receivedAt = Date.now();
    let url = null;
    let blob = null;
    try {
        blob = streamReader.frameBlob(frame);
        url = URL.createObjectURL(blob);
        const probe = new Image();
        probe.src = url;
        await probe.decode();
    } catch {
        if (url) URL.revokeObjectURL(url);
        url = null;
        if (drawnFor === generation) countUnreadable();
    }
    if (drawnFor !== generation) {
        if (url) URL.revokeObjectURL(url);
        return;
    }
    if (url) {
        showDecoded(frame, url);
        announce('vorn:live-frame', { ...view, blob: blob, receivedAt: receivedAt, time: frame.time });
    }
    drawing = false;
    drawNext();
}

function forgetFrames() {
    generation += 1;
    pendingFrame = null;
    drawing = false;
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = null;
    framesDrawn = 0;
    const screen = document.getElementById('live-view-screen');
    screen.removeAttribute('data-frames');
    screen.replaceChildren(makeElement('span', 'text-muted small', 'Waiting for the first frame'));
}

function onFrame(frame) {
    pendingFrame = frame;
    drawNext();
}

// ---------------------------------------------------------------------------------------------
// The panel's texts

function setStatus(next) {
    status = next;
    showStatus();
    if (next === 'error' || next === 'stalled') reportFailing(true);
    else if (next !== 'connecting') reportFailing(false);
}

// A stream that is connecting again after a failure is still failing until a frame comes.
function reportFailing(failing) {
    if (failing === (failingView !== null)) return;
    const failed = failing ? { ...view } : failingView;
    failingView = failing ? failed : null;
    announce('vorn:stream-health', { source: 'live-view', ...failed, failed: failing });
}

// The badge is a polite status region: it is written only when its text changes, so that a
// screen reader hears each change once and never each frame. Until the first frame of a stream
// is drawn it reads "connecting", even once the stream has opened.
function showStatus() {
    const element = document.getElementById('live-view-status');
    const text = STATUS_TEXTS[status] ?? status;
    if (element.textContent === text) return;
    element.textContent = text;
    element.className = 'badge live-view-status ' + STATUS_CLASSES[status];
}

function countUnreadable() {
    unreadable += 1;
    setText('live-view-unreadable',
            unreadable + (unreadable === 1 ? ' unreadable frame' : ' unreadable frames'));
}

function updateAge() {
    const now = Date.now();
    let text = lastFrameAt === null
        ? 'no frame yet'
        : 'last frame ' + ((now - lastFrameAt) / 1000).toFixed(1) + ' s ago';
    if (retryAt !== null) {
        text += ', reconnecting in ' + Math.max(0, Math.ceil((retryAt - now) / 1000)) + ' s';
    }
    setText('live-view-age', text);
}

function updatePauseButton() {
    const streaming = !paused && !ended;
    const button = document.getElementById('live-view-pause');
    const name = streaming ? 'Pause live view' : 'Resume live view';
    button.setAttribute('aria-label', name);
    button.setAttribute('title', name);
    button.replaceChildren(makeIcon(streaming ? 'bi bi-pause-fill' : 'bi bi-play-fill'));
}

// ---------------------------------------------------------------------------------------------
// The stream

// Read at each connection: the browser may restore a chosen value when the page is reloaded.
function chosenFps() {
    const chosen = Number(document.getElementById('live-view-fps').value);
    return Number.isInteger(chosen) && chosen >= 1 && chosen <= 10 ? chosen : DEFAULT_FPS;
}

function closeStream() {
    if (source) source.close();
    source = null;
    connectedAt = null;
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    retryAt = null;
}

function wantsStream() {
    return view !== null && !paused && !ended && document.visibilityState !== 'hidden';
}

function connect() {
    closeStream();
    if (!wantsStream()) return;
    setStatus('connecting');
    const options = { ...view, fps: chosenFps(), quietMs: CLOSE_QUIET_AFTER_MS };
    const opened = streamReader.open(options, {
        onOpen: () => {
            connectedAt = Date.now();
        },
        onFrame: onFrame,
        onUnreadable: countUnreadable,
        onEnd: onStreamDropped,
    });
    source = opened;
    updateAge();
}

// Retried with a growing delay; the reason and the count stay in sight until a frame is drawn.
function onStreamDropped(reason) {
    source = null;
    closeStream();
    if (!wantsStream()) return;
    retries += 1;
    setText('live-view-retry', reason.text + ', retry ' + retries);
    setStatus('error');
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, LONGEST_RETRY_MS);
    retryAt = Date.now() + delay;
    retryTimer = setTimeout(connect, delay);
    updateAge();
}

function reconnectNow() {
    retryDelay = FIRST_RETRY_MS;
    connect();
}

function tick() {
    updateAge();
    if (connectedAt === null) return;
    const quietSince = Math.max(connectedAt, lastFrameAt ?? 0);
    if (Date.now() - quietSince >= STALL_AFTER_MS) setStatus('stalled');
}

function startTicking() {
    if (tickTimer === null) tickTimer = setInterval(tick, TICK_MS);
}

function stopTicking() {
    if (tickTimer !== null) clearInterval(tickTimer);
    tickTimer = null;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

function announceView() {
    announce('vorn:live-view-changed', view ? { ...view } : { browserId: null, pageId: null });
}

function open(browserId, pageId) {
    if (view && view.browserId === browserId && view.pageId === pageId) {
        if (paused || ended) resume();
        return;
    }
    closeStream();
    reportFailing(false);
    view = { browserId: String(browserId), pageId: String(pageId) };
    paused = false;
    ended = false;
    lastFrameAt = null;
    unreadable = 0;
    retries = 0;
    forgetFrames();
    // Cut to fit, page id first: the whole ids are in their titles and their text.
    setText('live-view-session', view.browserId);
    setText('live-view-page', view.pageId);
    document.getElementById('live-view-session').setAttribute('title', view.browserId);
    document.getElementById('live-view-page').setAttribute('title', view.pageId);
    setText('live-view-unreadable', '');
    setText('live-view-retry', '');
    setText('live-view-frame-time', '');
    updatePauseButton();
    const panel = document.getElementById('live-view');
    panel.hidden = false;
    reconnectNow();
    startTicking();
    bringIntoSight(panel);
    announceView();
}

// The panel sits below the lists: scrolled, when it is not in sight whole, so that its frame is
// (the screen keeps its frame's height from the start); one taller than the window shows from
// its top.
function bringIntoSight(panel) {
    const box = panel.getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) panel.scrollIntoView({ block: 'nearest' });
}

function close() {
    if (!view) return;
    reportFailing(false);
    closeStream();
    stopTicking();
    forgetFrames();
    view = null;
    document.getElementById('live-view').hidden = true;
    announceView();
}

function pause() {
    paused = true;
    closeStream();
    setStatus('paused');
    updatePauseButton();
    updateAge();
}

function resume() {
    paused = false;
    ended = false;
    updatePauseButton();
    reconnectNow();
}

function end() {
    ended = true;
    closeStream();
    setStatus('ended');
    updatePauseButton();
    updateAge();
}

// ---------------------------------------------------------------------------------------------
// Following the rest of the page

function pageListed(sessions) {
    const session = sessions.find((s) => String(s.browser_id) === view.browserId);
    const pages = session && Array.isArray(session.pages) ? session.pages : [];
    return pages.some((page) => hasPageId(page) && String(page.page_id) === view.pageId);
}

function onSessionsRendered(event) {
    if (view && !ended && !pageListed(event.detail.sessions)) end();
}

// Another session's selection closes the view; a selection cleared by an emptied list leaves
// it open, ended, so that its last frame stays in sight.
function onSessionSelected(event) {
    const selected = event.detail.browserId;
    if (view && selected !== null && selected !== view.browserId) close();
}

function onListClick(event) {
    const key = pageButtonKey(event.target);
    if (key) open(key.browserId, key.pageId);
}

function onVisibilityChange() {
    if (!view) return;
    if (document.visibilityState === 'hidden') {
        closeStream();
        stopTicking();
        return;
    }
    startTicking();
    if (wantsStream()) reconnectNow();
}

function onReplayChanged(event) {
    const badge = document.getElementById('live-view-replay');
    const text = event.detail.text;
    badge.hidden = text === null;
    if (text !== null && badge.textContent !== text) badge.textContent = text;
}

function onFpsChange() {
    if (wantsStream()) reconnectNow();
}

function onCloseClick() {
    const key = view;
    close();
    const button = key ? findPageButton(key.browserId, key.pageId) : null;
    if (button) button.focus();
}

// Escape closes the view from anywhere, unless something nearer (a filter, the status
// popover) has taken the key first.
function onKeydown(event) {
    if (event.key === 'Escape' && view && !event.defaultPrevented) {
        event.preventDefault();
        onCloseClick();
    }
}

function init() {
    const panel = document.getElementById('live-view');
    const list = document.getElementById('sessions-list');
    if (!panel || !list) return;
    list.addEventListener('click', onListClick);
    document.addEventListener('vorn:sessions-rendered', onSessionsRendered);
    document.addEventListener('vorn:session-selected', onSessionSelected);
    document.addEventListener('visibilitychange', onVisibilityChange);
    document.addEventListener('vorn:replay-changed', onReplayChanged);
    document.getElementById('live-view-fps').addEventListener('change', onFpsChange);
    document.getElementById('live-view-pause').addEventListener(
        'click', () => (paused || ended ? resume() : pause()));
    document.getElementById('live-view-close').addEventListener('click', onCloseClick);
    document.addEventListener('keydown', onKeydown);
}

// What is open, for the deep links.
function current() {
    return view ? { ...view } : null;
}

// For the deep links and the overview: opening or closing the view from a link or a tile.
export { close, current, open };

document.addEventListener('DOMContentLoaded', init);
