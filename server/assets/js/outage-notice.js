// Outage notice: while the backend's session call fails, the sessions card says so — "Cannot
// reach the backend", the failure's message, since when it fails and as of when the sessions
// shown are (they stay, as the last answer gave them) — in a status region, so that an outage
// never reads like an empty fleet or like a fleet of now. It goes at the next answer. The notice
// is rewritten only when what it says changes, so a screen reader hears it once.
import { formatTime, makeElement, makeIcon } from './helpers.js';

let lastSuccessAt = null;
let failingSince = null;
let shownText = null; // what the notice says now; null while it is empty

function sinceText() {
    return lastSuccessAt === null
        ? 'No successful refresh since the page was opened'
        : 'Failing since ' + formatTime(failingSince) + '; the sessions shown are as of ' +
            formatTime(lastSuccessAt);
}

function show(region, message) {
    failingSince ??= Date.now();
    const since = sinceText();
    const text = message + '\u0000' + since;
    if (text === shownText) return;
    shownText = text;
    const title = makeElement('div', 'backend-outage-title fw-semibold');
    title.append(makeIcon('bi bi-exclamation-triangle-fill me-1'), 'Cannot reach the backend');
    const notice = makeElement('div', 'alert alert-warning small text-break py-2 px-3 mb-2');
    notice.append(title, makeElement('div', 'backend-outage-message', message),
                  makeElement('div', 'backend-outage-since', since));
    region.replaceChildren(notice);
}

function clear(region) {
    lastSuccessAt = Date.now();
    failingSince = null;
    if (shownText === null) return;
    shownText = null;
    region.replaceChildren();
}

document.addEventListener('DOMContentLoaded', () => {
    const region = document.getElementById('backend-outage');
    if (!region) return;
    document.addEventListener('vorn:sessions-fetched', (event) => {
        if (event.detail.ok) clear(region);
        else show(region, event.detail.message);
    });
});
