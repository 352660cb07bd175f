// "Save recording": the live view's recorded frames (replay.js) with the session's activity, saved
// as <browser_id>-<page_id>-<YYYYMMDD-HHMMSS>.zip by recording-worker.js, so that nothing of the
// work lands on the page's thread. The button is enabled once the view has drawn a frame; while a
// save runs the progress bar "Saving recording" shows how many frames are encoded, the button
// stays in the tab order but does nothing, and the view goes on drawing and recording. The save
// works on a copy of the list of frames, so a failure (said in the live view) loses nothing.
import { recordedFrames } from './replay.js';

const WORKER_URL = 'js/recording-worker.js';

let view = null;          // {browserId, pageId} of the open live view
let viewHasFrame = false;
let activity = { browserId: null, entries: [] };  // the selected session's, as last shown
let saving = false;

function element(id) {
    return document.getElementById(id);
}

function updateButton() {
    const button = element('recording-save-button');
    button.disabled = !viewHasFrame && !saving;
    if (saving) button.setAttribute('aria-disabled', 'true');
    else button.removeAttribute('aria-disabled');
}

function showProgress(done, total) {
    const bar = element('recording-save-progress');
    const percent = total > 0 ? Math.floor((done / total) * 100) : 0;
    if (bar.getAttribute('aria-valuenow') === String(percent) && !bar.hidden) return;
    bar.hidden = false;
    bar.setAttribute('aria-valuenow', String(percent));
    bar.setAttribute('aria-valuetext', `${done} of ${total} frames`);
    bar.firstElementChild.style.width = percent + '%';
}

function showOutcome(text, failed) {
    const status = element('recording-save-status');
    status.textContent = text;
    status.classList.toggle('text-danger-emphasis', failed);
}

// As the Server card shows it.
function version() {
    const row = [...document.querySelectorAll('.stat-row')].find(
        (candidate) => candidate.querySelector('.stat-label')?.textContent.trim() === 'Version');
    const value = row ? row.querySelector('.stat-value') : null;
    return value ? value.textContent.trim() : '';
}

// The copy the save works on: the frames as recorded, each with the time it is shown at.
function saveRequest() {
    const recorded = recordedFrames();
    if (!recorded || recorded.frames.length === 0) return null;
    const frames = recorded.frames.map((frame) => ({
        blob: frame.blob,
        time: Number.isFinite(frame.time) ? frame.time : frame.receivedAt,
    }));
    const entries = activity.browserId === recorded.browserId ? activity.entries : [];
    return { frames, entries, browserId: recorded.browserId, pageId: recorded.pageId, version: version() };
}

function download(zip, name) {
    const url = URL.createObjectURL(zip);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has taken the blob by the next task.
    setTimeout(() => URL.revokeObjectURL(url), 0);
}

function finish(worker, outcome, failed) {
    worker.terminate();
    saving = false;
    element('recording-save-progress').hidden = true;
    showOutcome(outcome, failed);
    updateButton();
}

function onWorkerMessage(worker, message) {
    if (message.type === 'progress') {
        showProgress(message.done, message.total);
    } else if (message.type === 'done') {
        download(message.zip, message.name);
        finish(worker, 'Saved ' + message.name, false);
    } else if (message.type === 'failed') {
        finish(worker, 'Could not save the recording: ' + message.message, true);
    }
}

function save() {
    if (saving) return;
    const request = saveRequest();
    if (!request) return;
    let worker;
    try {
        worker = new Worker(WORKER_URL, { type: 'module' });
    } catch (error) {
        showOutcome('Could not save the recording: ' + error.message, true);
        return;
    }
    saving = true;
    showOutcome('', false);
    showProgress(0, request.frames.length);
    updateButton();
    worker.addEventListener('message', (event) => onWorkerMessage(worker, event.data));
    worker.addEventListener('error', (event) => {
        event.preventDefault();
        finish(worker, 'Could not save the recording: the encoder did not start', true);
    });
    worker.postMessage(request);
}

function onLiveViewChanged(event) {
    const { browserId, pageId } = event.detail;
    view = browserId === null ? null : { browserId, pageId };
    viewHasFrame = false;
    if (!saving) showOutcome('', false);
    updateButton();
}

function onLiveFrame(event) {
    const { browserId, pageId } = event.detail;
    if (viewHasFrame || !view || browserId !== view.browserId || pageId !== view.pageId) return;
    viewHasFrame = true;
    updateButton();
}

function onActivityRendered(event) {
    activity = { browserId: event.detail.browserId, entries: event.detail.entries };
}

function init() {
    const button = element('recording-save-button');
    if (!button) return;
    button.addEventListener('click', save);
    document.addEventListener('vorn:live-view-changed', onLiveViewChanged);
    document.addEventListener('vorn:live-frame', onLiveFrame);
    document.addEventListener('vorn:activity-rendered', onActivityRendered);
    updateButton();
}

// A module runs once the document is parsed, after the classic scripts.
init();
