// Deep links: the URL fragment names the selected session and the page of an open live view
// ("#session=<id>&page=<id>", both URI-encoded: link-fragment.js). A loaded or revisited fragment
// is followed as soon as the list holds what it names; until then the activity heading says what
// it waits for. A user's click that changes the selection makes one history entry; the page's own
// changes (the first session picked on its own, a list that empties) only rewrite the current one.
import { hasPageId, makeElement, makeIcon, replaceContent, setText, truncate } from './helpers.js';
import { fragmentFor, readFragment } from './link-fragment.js';
import * as liveView from './live-view.js';
import { clearSelection, selectedBrowserId, showSession } from './selection.js';

const COPIED_FOR_MS = 2000;

let wanted = null;        // {browserId, pageId} that a link asks for and the page lacks yet
let listed = null;        // the sessions of the last rendered list
let following = false;    // while the page follows the fragment, nothing is written back
let inClick = false;
let entryDue = false;     // a click changed the selection: one history entry when it is done

function shownState() {
    if (wanted) return wanted;
    const open = liveView.current();
    return { browserId: selectedBrowserId, pageId: open ? open.pageId : null };
}

function writeFragment(newEntry) {
    const url = new URL(window.location.href);
    url.hash = fragmentFor(shownState());
    if (url.href === window.location.href) return;
    if (newEntry) window.history.pushState(null, '', url.href);
    else window.history.replaceState(window.history.state, '', url.href);
}

// ---------------------------------------------------------------------------------------------
// Following a link

function makeWaiting(browserId) {
    const block = makeElement('div', 'no-session-selected');
    block.append(makeIcon('bi bi-hourglass-split d-block'),
                 makeElement('p', null, 'Waiting for session ' + truncate(browserId, 50) + ' to appear'));
    return block;
}

function showWaiting() {
    setText('selected-session-display', '(waiting for ' + truncate(wanted.browserId, 50) + ')');
    replaceContent('activity-list', makeWaiting(wanted.browserId));
}

function listsPage(session, pageId) {
    const pages = Array.isArray(session.pages) ? session.pages : [];
    return pages.some((page) => hasPageId(page) && String(page.page_id) === pageId);
}

// Shows what `wanted` names as far as the list allows; returns whether the session is listed.
function followWanted() {
    const session = (listed || []).find((s) => String(s.browser_id) === wanted.browserId);
    if (!session) {
        if (selectedBrowserId !== null) {
            liveView.close();
            clearSelection();
        }
        showWaiting();
        return false;
    }
    showSession(wanted.browserId);
    const open = liveView.current();
    if (wanted.pageId !== null && listsPage(session, wanted.pageId)) {
        liveView.open(wanted.browserId, wanted.pageId);
        wanted = null;
    } else if (wanted.pageId === null) {
        liveView.close();
        wanted = null;
    } else if (open) {
        liveView.close(); // the page named is still to come
    }
    return true;
}

function follow() {
    following = true;
    try {
        return followWanted();
    } finally {
        following = false;
    }
}

function onSessionsRendered(event) {
    listed = event.detail.sessions;
    if (!wanted) return;
    // Before the list holds the session, the first one must not be picked in its place.
    if (!follow() && event.cancelable) event.preventDefault();
}

function onFragmentChanged() {
    const target = readFragment(window.location.hash);
    if (fragmentFor(target) === fragmentFor(shownState())) return;
    if (target.browserId === null) {
        wanted = null;
        following = true;
        liveView.close();
        following = false;
        return;
    }
    wanted = target;
    if (listed) follow();
    else showWaiting();
}

// ---------------------------------------------------------------------------------------------
// Writing the fragment

function onSelectionChanged() {
    if (following) return;
    if (inClick) {
        wanted = null; // the user's choice replaces what a link asked for
        entryDue = true;
    } else {
        writeFragment(false);
    }
}

// Capturing on window sees a click first; bubbling to window sees it last, after every
// listener it set off, so a click that selects a session and opens a view makes one entry.
function onClickStarts() {
    inClick = true;
}

function onClickDone() {
    inClick = false;
    if (!entryDue) return;
    entryDue = false;
    writeFragment(true);
}

// ---------------------------------------------------------------------------------------------
// Copy link

function copyBySelection(text) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.className = 'position-fixed opacity-0';
    document.body.append(area);
    area.select();
    let copied;
    try {
        copied = document.execCommand('copy');
    } catch {
        copied = false;
    }
    area.remove();
    return copied;
}

async function copyLink(event) {
    const button = event.currentTarget;
    const link = window.location.href;
    let copied;
    try {
        await navigator.clipboard.writeText(link);
        copied = true;
    } catch {
        // No clipboard API outside secure contexts, or no permission: the older way.
        copied = copyBySelection(link);
    }
    setText('copy-link-status', copied ? 'Link copied' : 'The link could not be copied');
    button.replaceChildren(makeIcon(copied ? 'bi bi-check2' : 'bi bi-x'));
    setTimeout(() => {
        button.replaceChildren(makeIcon('bi bi-link-45deg'));
        setText('copy-link-status', '');
    }, COPIED_FOR_MS);
}

function init() {
    document.addEventListener('vorn:sessions-rendered', onSessionsRendered);
    document.addEventListener('vorn:session-selected', onSelectionChanged);
    document.addEventListener('vorn:live-view-changed', onSelectionChanged);
    window.addEventListener('click', onClickStarts, true);
    window.addEventListener('click', onClickDone);
    window.addEventListener('popstate', onFragmentChanged);
    window.addEventListener('hashchange', onFragmentChanged);
    const copy = document.getElementById('copy-link');
    if (copy) copy.addEventListener('click', copyLink);
    const target = readFragment(window.location.hash);
    if (target.browserId !== null) {
        wanted = target;
        showWaiting();
    }
}

document.addEventListener('DOMContentLoaded', init);
