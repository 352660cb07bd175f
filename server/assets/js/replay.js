// Replay of the open live view's recent frames (frame-recording.js), on the slider "Replay
// position": arrows one frame, Page Up / Page Down ten seconds, Home the oldest frame, End live.
// Its last step is "live", and each step is said by the slider's value text alone. While a frame
// is replayed a badge in the live view reads "replay HH:MM:SS" (vorn:replay-changed {text,
// time}; text null when live again), new frames are still recorded, the activity entries within
// two seconds of the frame are marked (class replay-near, aria-current "time") with the nearest
// scrolled into view, and the "Commands per minute" chart shows a marker at that moment. Closing
// the view or opening another page drops the recording.
// recordedFrames() hands the frames to "Save recording" (recording-saver.js).
import { activityRowTimes } from './activity-log.js';
import { FrameRecording } from './frame-recording.js';
import { announce, formatTime, makeElement } from './helpers.js';

const PAGE_STEP_MS = 10000;
const NEAR_MS = 2000;
const SVG_NS = 'http://www.w3.org/2000/svg';
const MINUTE_MS = 60000;

let recording = null;
let recordedView = null;   // {browserId, pageId} the recording is of
let shown = null;          // the frame replayed, or null while live
let shownUrl = null;
let showing = 0;           // bumped per frame asked for, so that a slow decode never wins late

function slider() {
    return document.getElementById('replay-position');
}

function frames() {
    return recording ? recording.frames : [];
}

// ---------------------------------------------------------------------------------------------
// The slider: positions 0 .. frames - 1 are frames, the last one is live

function livePosition() {
    return frames().length;
}

function position() {
    if (shown === null) return livePosition();
    const at = frames().indexOf(shown);
    return at < 0 ? 0 : at;
}

function updateSlider() {
    const input = slider();
    const count = frames().length;
    input.max = String(count);
    input.value = String(position());
    input.disabled = count === 0;
    const text = shown === null ? 'live' : formatTime(shown.time);
    input.setAttribute('aria-valuetext', text);
    document.getElementById('replay-position-text').textContent = text;
    document.getElementById('replay-back-to-live').hidden = shown === null;
}

// The frame at or before a moment (at or after, going forward), as a position.
function positionAt(time, forward) {
    const list = frames();
    if (forward) {
        const found = list.findIndex((frame) => frame.time >= time);
        return found < 0 ? livePosition() : found;
    }
    for (let i = list.length - 1; i >= 0; i -= 1) {
        if (list[i].time <= time) return i;
    }
    return 0;
}

function currentTime() {
    if (shown !== null) return shown.time;
    const list = frames();
    return list.length > 0 ? list[list.length - 1].time : Date.now();
}

function keyTarget(key, now) {
    switch (key) {
        case 'ArrowLeft':
        case 'ArrowDown':
            return Math.max(0, now - 1);
        case 'ArrowRight':
        case 'ArrowUp':
            return Math.min(livePosition(), now + 1);
        case 'PageDown':
            return positionAt(currentTime() - PAGE_STEP_MS, false);
        case 'PageUp':
            return positionAt(currentTime() + PAGE_STEP_MS, true);
        case 'Home':
            return 0;
        case 'End':
            return livePosition();
        default:
            return null;
    }
}

function onSliderKey(event) {
    if (frames().length === 0) return;
    const target = keyTarget(event.key, position());
    if (target === null) return;
    event.preventDefault();
    goTo(target);
}

function goTo(at) {
    if (at >= livePosition()) backToLive();
    else replay(frames()[at]);
}

// ---------------------------------------------------------------------------------------------
// Showing a frame

function screen() {
    return document.getElementById('live-view-screen');
}

function replayImage() {
    let image = screen().querySelector('img.replay-image');
    if (!image) {
        image = makeElement('img', 'replay-image');
        screen().append(image);
    }
    image.alt = 'Replay of ' + recordedView.pageId;
    return image;
}

// Decoded off screen first, as a live frame is.
async function replay(frame) {
    shown = frame;
    showing += 1;
    const asked = showing;
    updateSlider();
    const text = 'replay ' + formatTime(frame.time);
    announce('vorn:replay-changed', { text: text, time: frame.time });
    markMoment(true);
    const url = URL.createObjectURL(frame.blob);
    const probe = new Image();
    probe.src = url;
    try {
        await probe.decode();
    } catch {
        URL.revokeObjectURL(url);
        return;
    }
    if (asked !== showing || shown !== frame) {
        URL.revokeObjectURL(url);
        return;
    }
    replayImage().src = url;
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = url;
    screen().classList.add('replaying');
}

function forgetShown() {
    showing += 1;
    const image = screen().querySelector('img.replay-image');
    if (image) image.remove();
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = null;
    screen().classList.remove('replaying');
}

function backToLive() {
    const was = shown;
    shown = null;
    forgetShown();
    updateSlider();
    if (was !== null) announce('vorn:replay-changed', { text: null, time: null });
    markMoment(false);
}

// ---------------------------------------------------------------------------------------------
// The activity log and the chart

function markRow(row, near) {
    if (row.classList.contains('replay-near') === near) return;
    row.classList.toggle('replay-near', near);
    if (near) row.setAttribute('aria-current', 'time');
    else row.removeAttribute('aria-current');
}

// Each row the log shows is marked by its own entry's time, so rows the log leaves out or
// reorders make no difference.
function markActivity(scroll) {
    const rows = recordedView ? activityRowTimes(recordedView.browserId) : new Map();
    let nearest = null;
    let nearestGap = Infinity;
    for (const row of document.querySelectorAll('#activity-list .activity-item')) {
        const time = rows.get(row);
        const gap = shown !== null && time !== undefined ? Math.abs(time - shown.time) : Infinity;
        const near = gap <= NEAR_MS;
        markRow(row, near);
        // A row the activity filter hides cannot be scrolled to.
        if (near && !row.hidden && gap < nearestGap) {
            nearest = row;
            nearestGap = gap;
        }
    }
    if (scroll && nearest) nearest.scrollIntoView({ block: 'nearest' });
}

function placeChartMarker() {
    const chart = document.querySelector('#activity-timeline svg.activity-timeline-chart');
    if (!chart) return;
    const old = chart.querySelector('.replay-marker');
    if (old) old.remove();
    if (shown === null) return;
    const first = Number(chart.getAttribute('data-first-minute'));
    const minutes = Number(chart.getAttribute('data-minutes'));
    const [, , width, height] = chart.getAttribute('viewBox').split(' ').map(Number);
    const fraction = (shown.time - first) / (minutes * MINUTE_MS);
    if (!(fraction >= 0 && fraction <= 1)) return;
    const x = String(fraction * width);
    const marker = document.createElementNS(SVG_NS, 'line');
    for (const [name, value] of Object.entries({
        class: 'replay-marker', x1: x, x2: x, y1: 0, y2: height, 'vector-effect': 'non-scaling-stroke',
        'data-time': shown.time,
    })) {
        marker.setAttribute(name, String(value));
    }
    chart.append(marker);
}

function markMoment(scroll) {
    markActivity(scroll);
    placeChartMarker();
}

// ---------------------------------------------------------------------------------------------
// Following the live view

function dropRecording() {
    if (recording) recording.clear();
    recording = null;
    recordedView = null;
    backToLive();
}

function onLiveViewChanged(event) {
    const { browserId, pageId } = event.detail;
    dropRecording();
    if (browserId === null) return;
    recording = new FrameRecording();
    recordedView = { browserId: browserId, pageId: pageId };
    updateSlider();
}

function onLiveFrame(event) {
    const detail = event.detail;
    if (!recordedView || detail.browserId !== recordedView.browserId || detail.pageId !== recordedView.pageId) {
        return;
    }
    recording.add(detail.blob, detail.receivedAt, detail.time);
    // The frame replayed may have been the oldest: the oldest kept takes its place.
    if (shown !== null && frames().indexOf(shown) < 0) {
        if (frames().length > 0) replay(frames()[0]);
        else backToLive();
        return;
    }
    updateSlider();
}

function onActivityRendered() {
    if (shown !== null) markActivity(false);
}

function init() {
    const input = slider();
    if (!input || !document.getElementById('live-view-screen')) return;
    input.addEventListener('keydown', onSliderKey);
    // Pointer and any other change the browser makes to the value itself.
    input.addEventListener('input', () => goTo(Number(input.value)));
    document.getElementById('replay-back-to-live').addEventListener('click', () => {
        backToLive();
        slider().focus();
    });
    document.addEventListener('vorn:live-view-changed', onLiveViewChanged);
    document.addEventListener('vorn:live-frame', onLiveFrame);
    document.addEventListener('vorn:activity-rendered', onActivityRendered);
    const timeline = document.getElementById('activity-timeline');
    if (timeline) new MutationObserver(placeChartMarker).observe(timeline, { childList: true });
    updateSlider();
}

// For "Save recording": the open view's ids and a copy of the list of its frames, oldest first;
// null while no view is open.
export function recordedFrames() {
    return recording ? { ...recordedView, frames: [...frames()] } : null;
}

document.addEventListener('DOMContentLoaded', init);
