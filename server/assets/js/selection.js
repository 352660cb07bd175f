// The selected session: chosen by a click on its item in the list, or by the page's scripts (the
// first of a new list, a link, an overview tile), and cleared by a link that names another. A
// session that a list no longer holds stays selected, its heading saying it ended, until it is
// listed again or another is chosen. Each change marks the list's item, sets the activity
// heading and is announced on document as
//   vorn:session-selected  {browserId}  the selection changed (null when cleared)
// which dashboard.js answers by showing the session's activity.
import { announce, makeElement, makeIcon, replaceContent, setText } from './helpers.js';
import { markSelectedSession } from './session-list.js';

// "browser_id" of the selected session, or null.
export let selectedBrowserId = null;
// Whether the last list left the selected session out.
export let selectionGone = false;

function makeNoSessionSelected() {
    const block = makeElement('div', 'no-session-selected');
    block.append(
        makeIcon('bi bi-hand-index-thumb d-block'),
        makeElement('p', null, 'Select a session to view its activity logs'),
    );
    return block;
}

export function clearSelection() {
    selectedBrowserId = null;
    selectionGone = false;
    markSelectedSession(null);
    setText('selected-session-display', '(select a session)');
    replaceContent('activity-list', makeNoSessionSelected());
    announce('vorn:session-selected', { browserId: null });
}

export function selectSession(browserId) {
    selectedBrowserId = browserId;
    selectionGone = false;
    markSelectedSession(browserId);
    setText('selected-session-display', '(' + browserId + ')');
    announce('vorn:session-selected', { browserId: browserId });
}

export function showSelectionGone(gone) {
    if (selectionGone === gone) return;
    selectionGone = gone;
    setText('selected-session-display', '(' + selectedBrowserId + (gone ? ' ended' : '') + ')');
}

// Selects the session unless it is selected already, for the scripts that show a session from
// elsewhere (a link, an overview tile): a second selection would fetch its activity again.
export function showSession(browserId) {
    if (selectedBrowserId !== browserId) selectSession(browserId);
}

document.addEventListener('DOMContentLoaded', () => {
    const list = document.getElementById('sessions-list');
    if (!list) return;
    list.addEventListener('click', (event) => {
        const item = event.target.closest('.session-item');
        if (item && item.hasAttribute('data-browser-id')) {
            selectSession(item.getAttribute('data-browser-id'));
        }
    });
});
