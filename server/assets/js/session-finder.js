// Session finder: narrows the session list to the items whose browser id or one of whose page ids
// holds the typed text, ignoring case. The list is rebuilt on every refresh, so the filter is
// applied again each time it is; hidden items stay in the list, and so does the selection.
import { clearOnEscape, filterText, hideUnmatched, setText, showNoMatch } from './helpers.js';
import { settleSessionTabStop } from './session-list.js';

function matches(item, needle) {
    const ids = [item.getAttribute('data-browser-id') || ''];
    for (const button of item.querySelectorAll('[data-page-id]')) {
        ids.push(button.getAttribute('data-page-id'));
    }
    return ids.some((id) => id.toLowerCase().includes(needle));
}

function applyFilter() {
    const input = document.getElementById('session-filter');
    const list = document.getElementById('sessions-list');
    if (!input || !list) return;
    const needle = filterText(input);
    const items = list.querySelectorAll('.session-item');
    const shown = hideUnmatched(items, needle, matches);
    showNoMatch(list, 'session-finder-empty', 'No sessions match', items.length > 0 && shown === 0);
    setText('session-filter-count', needle === '' ? '' : shown + ' of ' + items.length + ' sessions');
    // A hidden item cannot hold the list's one tab stop.
    settleSessionTabStop();
}

function init() {
    const input = document.getElementById('session-filter');
    if (!input) return;
    input.addEventListener('input', applyFilter);
    clearOnEscape(input, applyFilter);
    document.addEventListener('vorn:sessions-rendered', applyFilter);
    applyFilter();
}

document.addEventListener('DOMContentLoaded', init);
