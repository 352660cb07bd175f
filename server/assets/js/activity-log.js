// Activity log of the selected session, newest first, kept in place from poll to poll: each
// entry's row is keyed by what the entry holds (time, command, summary, and how many equal
// entries came before it), so a reply equal to the last changes nothing, a new entry adds its row
// and the rows already read keep their place, scroll position and any text selection.
import { formatTime, keepInOrder, makeElement, makeIcon, textOf, timeOf, truncate } from './helpers.js';

const ACTIVITY_ARGS_SHOWN = 50;
// The whole summary goes in the row's title; past this it is cut there, and says so. The
// download still has every entry as received.
const ACTIVITY_TITLE_MAX = 2000;

// shown: what this module last put in the container for browserId (the rows' wrapper or a note);
// answeredAt: when the rows shown were answered.
const activityRows = {
    browserId: null, wrapper: null, byKey: new Map(), times: new Map(), shown: null, answeredAt: null,
};

// The rows shown for a session, each with its entry's time in ms (NaN for a time that is none):
// for the scripts that mark rows by when their entry happened.
export function activityRowTimes(browserId) {
    return activityRows.browserId === browserId ? activityRows.times : new Map();
}

function summaryText(entry) {
    const summary = entry.args_summary;
    return summary === undefined || summary === null ? '' : textOf(summary);
}

function titleText(summary) {
    if (summary.length <= ACTIVITY_TITLE_MAX) return summary;
    return summary.slice(0, ACTIVITY_TITLE_MAX) + '… (' + (summary.length - ACTIVITY_TITLE_MAX) +
        ' more characters not shown)';
}

function makeActivityRow(time, command, summary) {
    const args = makeElement('span', 'activity-args', truncate(summary, ACTIVITY_ARGS_SHOWN));
    args.setAttribute('title', titleText(summary));
    const item = makeElement('div', 'activity-item');
    item.append(makeElement('span', 'activity-time', time), makeElement('span', 'activity-cmd', command), args);
    return item;
}

function forgetRows(browserId) {
    activityRows.browserId = browserId;
    activityRows.wrapper = null;
    activityRows.byKey.clear();
    activityRows.times.clear();
    activityRows.answeredAt = null;
}

// Shows a note in place of the rows, unless the same note is shown already.
function showNote(container, browserId, className, icon, message) {
    const note = container.firstElementChild;
    const shown = activityRows.browserId === browserId && container.children.length === 1 &&
        note === activityRows.shown && note.matches('.' + className) && note.textContent === message;
    forgetRows(browserId);
    if (shown) return;
    const block = makeElement('div', 'empty-state ' + className);
    block.append(makeIcon(icon + ' d-block'), makeElement('p', 'mb-0', message));
    activityRows.shown = block;
    container.replaceChildren(block);
}

function showNoActivity(container, browserId) {
    showNote(container, browserId, 'activity-none', 'bi bi-inbox', 'No activity for this session');
}

// A session just chosen: whatever the container showed of another session goes at once.
export function showActivityLoading(container, browserId) {
    const showing = activityRows.browserId === browserId && activityRows.shown !== null &&
        activityRows.shown.parentNode === container;
    if (!showing) showNote(container, browserId, 'activity-loading', 'bi bi-hourglass-split', 'Loading…');
}

// A failed call: rows of the session shown stay, under a note that says the call failed and
// since when the rows are; with none shown, the note takes their place.
export function showActivityFailure(container, browserId, message) {
    const text = 'Could not load activity: ' + message;
    const wrapper = activityRows.wrapper;
    if (activityRows.browserId !== browserId || !wrapper || wrapper.parentNode !== container) {
        showNote(container, browserId, 'activity-failure', 'bi bi-exclamation-triangle', text);
        return;
    }
    let note = container.querySelector(':scope > .activity-failure-note');
    if (!note) {
        note = makeElement('div', 'activity-failure-note alert alert-warning small text-break py-1 px-2 my-2');
        note.append(makeElement('div', 'activity-failure-message'), makeElement('div', 'activity-failure-since'));
        container.insertBefore(note, wrapper);
    }
    const since = 'The entries below are as of ' + formatTime(activityRows.answeredAt);
    for (const [part, value] of [['message', text], ['since', since]]) {
        const element = note.querySelector('.activity-failure-' + part);
        if (element.textContent !== value) element.textContent = value;
    }
}

function rowWrapper(container, browserId) {
    const same = activityRows.browserId === browserId && activityRows.wrapper &&
        activityRows.wrapper.parentNode === container;
    if (same) return activityRows.wrapper;
    forgetRows(browserId);
    activityRows.wrapper = document.createElement('div');
    activityRows.shown = activityRows.wrapper;
    container.replaceChildren(activityRows.wrapper);
    return activityRows.wrapper;
}

// The rows that the entries make, newest first: what each shows, its entry's time in ms, and the
// key it is kept under from poll to poll. The key is what the row shows (a summary past the
// title's length by what the title holds of it) and how many rows showing the same came before.
export function entryRows(entries) {
    const seen = new Map();
    const rows = [];
    for (let index = entries.length - 1; index >= 0; index -= 1) {
        const entry = entries[index];
        const time = formatTime(entry.timestamp);
        const command = entry.command === undefined || entry.command === null ? '' : textOf(entry.command);
        const summary = summaryText(entry);
        // As JSON, so that no text a backend sends can run from one field into the next.
        const text = JSON.stringify([time, command, titleText(summary)]);
        const count = seen.get(text) ?? 0;
        seen.set(text, count + 1);
        rows.push({ key: text + count, time, command, summary, at: timeOf(entry.timestamp) });
    }
    return rows;
}

// entries: the session's activity as received, oldest first; shown newest first.
export function renderActivityEntries(container, browserId, entries) {
    if (entries.length === 0) {
        showNoActivity(container, browserId);
        return;
    }
    const wrapper = rowWrapper(container, browserId);
    activityRows.answeredAt = Date.now();
    const failure = container.querySelector(':scope > .activity-failure-note');
    if (failure) failure.remove();
    const byKey = new Map();
    const times = new Map();
    const wanted = [];
    for (const { key, time, command, summary, at } of entryRows(entries)) {
        const row = activityRows.byKey.get(key) ?? makeActivityRow(time, command, summary);
        byKey.set(key, row);
        times.set(row, at);
        wanted.push(row);
    }
    for (const [key, row] of activityRows.byKey) {
        if (!byKey.has(key)) row.remove();
    }
    activityRows.byKey = byKey;
    activityRows.times = times;
    keepInOrder(wrapper, wanted);
}
