// Activity tools of the selected session: a filter that narrows the listed entries to those whose
// command or summary holds the typed text, ignoring case, applied again each time the list is
// rebuilt; and a download of the session's entries as received, as activity-<browser_id>.json.
import { clearOnEscape, filterText, hideUnmatched, showNoMatch } from './helpers.js';
import { selectedBrowserId } from './selection.js';

const FILE_NAME_MAX = 120;

let received = null; // {browserId, entries} last shown for the selected session

function entryMatches(item, needle) {
    const command = item.querySelector('.activity-cmd');
    const summary = item.querySelector('.activity-args');
    const texts = [command ? command.textContent : '', summary ? summary.getAttribute('title') : ''];
    return texts.some((text) => (text || '').toLowerCase().includes(needle));
}

function applyFilter() {
    const input = document.getElementById('activity-filter');
    const list = document.getElementById('activity-list');
    if (!input || !list) return;
    const items = list.querySelectorAll('.activity-item');
    const shown = hideUnmatched(items, filterText(input), entryMatches);
    showNoMatch(list, 'activity-filter-empty', 'No activity matches', items.length > 0 && shown === 0);
}

// Letters, digits, ".", "_" and "-" are kept; every other run becomes one "_", and a leading
// dot too, so that the name never hides the file or climbs out of the download folder.
function safeFileName(browserId) {
    const safe = browserId.replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^\./, '_').slice(0, FILE_NAME_MAX);
    return 'activity-' + (safe || 'session') + '.json';
}

function download() {
    if (!received || received.browserId !== selectedBrowserId) return;
    const body = JSON.stringify(received.entries, null, 2) + '\n';
    const url = URL.createObjectURL(new Blob([body], { type: 'application/json' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = safeFileName(received.browserId);
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has taken the blob by the next task.
    setTimeout(() => URL.revokeObjectURL(url), 0);
}

function updateDownloadButton() {
    const button = document.getElementById('activity-download');
    if (button) button.disabled = !received || received.browserId !== selectedBrowserId;
}

function onActivityRendered(event) {
    received = { browserId: event.detail.browserId, entries: event.detail.entries };
    applyFilter();
    updateDownloadButton();
}

function onSessionSelected(event) {
    const browserId = event.detail.browserId;
    document.getElementById('activity-tools').hidden = browserId === null;
    if (received && received.browserId !== browserId) received = null;
    updateDownloadButton();
}

document.addEventListener('DOMContentLoaded', () => {
    const input = document.getElementById('activity-filter');
    if (!input || !document.getElementById('activity-tools')) return;
    input.addEventListener('input', applyFilter);
    clearOnEscape(input, applyFilter);
    document.getElementById('activity-download').addEventListener('click', download);
    document.addEventListener('vorn:activity-rendered', onActivityRendered);
    document.addEventListener('vorn:session-selected', onSessionSelected);
    updateDownloadButton();
});
