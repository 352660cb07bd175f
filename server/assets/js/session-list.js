// Session list: one item per session, kept in place from poll to poll by browser id, so that a
// reply equal to the last one changes nothing on the page: focus, scroll position, a text
// selection and what a screen reader has read all stay. Only what changed is rewritten.
//
// Keyboard, as a list whose current item is marked with aria-current: each item's id is the
// button that selects it, and one item is in the tab order at a time (roving tabindex) with its
// page buttons; the arrow keys, Home and End move between the items that are shown; Enter or
// Space selects. The page buttons are siblings of the session's button, never inside it.
import { isRecord, keepInOrder, makeElement, makeIcon } from './helpers.js';

// Past this many, the list shows the first ones and says how many it left out: every item costs
// some twenty nodes, and a fleet of 100,000 would take the page seconds to lay out.
export const SESSION_ITEMS_MAX = 1000;
// Past this many items, the list lays out, paints and hit-tests only those in sight (class
// "sessions-list-long"): laying out a thousand at once took some 250 ms, and with all of them
// laid out, each new age in an item out of sight cost the frame some 5 ms of pre-paint, the
// hover's hit test and paint over the whole list, more than checking which are in sight.
const SESSION_ITEMS_LONG = 100;

const sessionItemsByKey = new Map(); // occurrence key -> item element
let sessionTabStop = null;            // the item whose buttons are in the tab order
let listedItems = [];                 // the items in the order of the sessions given
let orderItems = null;                // another order for them (setSessionOrder), or null

// A browser id seen twice still gets two items: the second one's key carries its count.
function occurrenceKey(text, seen) {
    const count = seen.get(text) ?? 0;
    seen.set(text, count + 1);
    // Both parts in JSON, so that no id can spell another's second occurrence.
    return JSON.stringify([text, count]);
}

function sessionButton(item) {
    return item.querySelector('button.session-id');
}

function setTabIndex(element, value) {
    if (element.tabIndex !== value) element.tabIndex = value;
}

function setItemTabbable(item, tabbable) {
    const value = tabbable ? 0 : -1;
    setTabIndex(sessionButton(item), value);
    for (const button of item.querySelectorAll('.page-live-btn')) setTabIndex(button, value);
}

function moveTabStop(item) {
    if (sessionTabStop === item) return;
    if (sessionTabStop && sessionTabStop.isConnected) setItemTabbable(sessionTabStop, false);
    sessionTabStop = item;
    if (item) setItemTabbable(item, true);
}

// A list for assistive technology only while it shows items: an empty one, or one whose items
// the finder all hides, is the plain note it holds.
function markAsList(list, isList) {
    if ((list.getAttribute('role') === 'list') === isList) return;
    if (isList) {
        list.setAttribute('role', 'list');
        list.setAttribute('aria-label', 'Browser sessions');
    } else {
        list.removeAttribute('role');
        list.removeAttribute('aria-label');
    }
}

// Touched only when it changes: even a toggle that changes nothing rewrites the attribute.
function markAsLong(list, isLong) {
    if (list.classList.contains('sessions-list-long') !== isLong) list.classList.toggle('sessions-list-long', isLong);
}

function shownItems(list) {
    return [...list.querySelectorAll(':scope > .session-item:not([hidden])')];
}

// The tab stop stays where it is while its item is shown; otherwise the selected item takes it,
// or the first shown one. Called again when the finder hides items.
export function settleSessionTabStop() {
    const list = document.getElementById('sessions-list');
    if (!list) return;
    const shown = shownItems(list);
    markAsList(list, shown.length > 0);
    if (sessionTabStop && shown.includes(sessionTabStop)) return;
    const selected = shown.find((item) => item.classList.contains('active'));
    moveTabStop(selected ?? shown[0] ?? null);
}

// The page a page button stands for, or null for any other element.
export function pageButtonKey(target) {
    const button = target instanceof Element ? target.closest('[data-page-id]') : null;
    const item = button ? button.closest('.session-item') : null;
    if (!item || !item.hasAttribute('data-browser-id')) return null;
    return { browserId: item.getAttribute('data-browser-id'), pageId: button.getAttribute('data-page-id') };
}

// Compared as attribute values, not through a selector: the ids are backend texts.
export function findPageButton(browserId, pageId) {
    for (const button of document.querySelectorAll('#sessions-list [data-page-id]')) {
        const key = pageButtonKey(button);
        if (key && key.browserId === browserId && key.pageId === pageId) return button;
    }
    return null;
}

// A page id opens its live view (live-view.js). Its text is the id alone, so the list reads as
// the plain ids joined by ", ". An id that is missing stays empty text, as in a plain join.
function makePageButton(pageId) {
    if (pageId === null) return '';
    const button = makeElement('button', 'page-live-btn');
    button.type = 'button';
    button.tabIndex = -1;
    button.setAttribute('data-page-id', pageId);
    button.setAttribute('aria-label', 'Live view of ' + pageId);
    button.setAttribute('title', 'Live view of ' + pageId);
    button.append(makeIcon('bi bi-play-btn me-1'), pageId);
    return button;
}

function makeSessionItem(browserId) {
    const item = makeElement('div', 'session-item');
    item.setAttribute('role', 'listitem');
    item.setAttribute('data-browser-id', browserId);
    const select = makeElement('button', 'session-id', browserId);
    select.type = 'button';
    select.tabIndex = -1;
    // Filled by session-attention.js.
    item.append(select, makeElement('div', 'session-health'), makeElement('div', 'session-pages'));
    return item;
}

function pageIdTexts(pages) {
    return pages.filter(isRecord).map((page) => (
        page.page_id === undefined || page.page_id === null ? null : page.page_id));
}

function makePageIds(pageIds) {
    const holder = makeElement('div', 'session-page-ids');
    pageIds.forEach((pageId, index) => {
        if (index > 0) holder.append(', ');
        holder.append(makePageButton(pageId));
    });
    return holder;
}

// Rewrites the page count and the page buttons only when the session's pages changed.
function updateSessionItem(item, session) {
    const pages = Array.isArray(session.pages) ? session.pages : [];
    const pageIds = pageIdTexts(pages);
    const shape = JSON.stringify([pages.length, pageIds]);
    if (item.vornPagesShape === shape) return;
    item.vornPagesShape = shape;
    item.querySelector('.session-pages').replaceChildren(
        makeIcon('bi bi-window'), ' ' + pages.length + ' page(s)');
    const old = item.querySelector('.session-page-ids');
    if (old) old.remove();
    if (pages.length > 0) item.append(makePageIds(pageIds));
    setItemTabbable(item, item === sessionTabStop);
}

// What has the keyboard focus inside the list, as keys that outlive its elements.
function focusedPlace(list) {
    const focused = document.activeElement;
    if (!(focused instanceof Element) || !list.contains(focused)) return null;
    const item = focused.closest('.session-item');
    if (!item) return null;
    return { item: item, element: focused, page: pageButtonKey(focused) };
}

function restoreFocus(place) {
    if (!place || document.activeElement === place.element || !place.item.isConnected) return;
    const again = place.page
        ? [...place.item.querySelectorAll('[data-page-id]')].find(
            (button) => button.getAttribute('data-page-id') === place.page.pageId)
        : sessionButton(place.item);
    if (again) again.focus({ preventScroll: true });
}

function showNoSessionsState(list) {
    sessionItemsByKey.clear();
    listedItems = [];
    sessionTabStop = null;
    // Not the "Loading…" the list holds before the first answer, nor the finder's note.
    const shown = list.children.length === 1 && list.firstElementChild.matches('.sessions-none');
    markAsList(list, false);
    markAsLong(list, false);
    if (shown) return;
    const block = makeElement('div', 'empty-state sessions-none');
    block.append(makeIcon('bi bi-inbox d-block'), makeElement('p', 'mb-0', 'No active sessions'));
    list.replaceChildren(block);
}

// The note under the list that says how many sessions it leaves out; none when it shows all.
function showDropped(list, total) {
    let note = list.nextElementSibling;
    if (!note || !note.classList.contains('sessions-dropped')) note = null;
    const text = total > SESSION_ITEMS_MAX
        ? 'Showing the first ' + SESSION_ITEMS_MAX.toLocaleString('en-US') + ' of ' +
        total.toLocaleString('en-US') + ' sessions; the filter searches these'
        : '';
    if (text === '') {
        if (note) note.remove();
        return;
    }
    if (!note) {
        note = makeElement('p', 'sessions-dropped small text-muted mt-2 mb-0');
        list.after(note);
    }
    if (note.textContent !== text) note.textContent = text;
}

// Brings the list to the sessions given, in their order, reusing every item still listed.
// `total` counts the sessions of the reply, which may be more than those given.
export function renderSessionItems(list, allSessions, total = allSessions.length) {
    showDropped(list, total);
    if (allSessions.length === 0) {
        showNoSessionsState(list);
        return;
    }
    const sessions = allSessions.slice(0, SESSION_ITEMS_MAX);
    const place = focusedPlace(list);
    const seen = new Map();
    const wanted = sessions.map((session) => {
        const key = occurrenceKey(session.browser_id, seen);
        let item = sessionItemsByKey.get(key);
        if (!item) {
            item = makeSessionItem(session.browser_id);
            sessionItemsByKey.set(key, item);
        }
        updateSessionItem(item, session);
        return item;
    });
    const kept = new Set(wanted);
    for (const [key, item] of sessionItemsByKey) {
        if (kept.has(item)) continue;
        item.remove();
        sessionItemsByKey.delete(key);
    }
    for (const stale of list.querySelectorAll(':scope > .empty-state:not(.session-finder-empty)')) {
        stale.remove();
    }
    listedItems = wanted;
    keepInOrder(list, orderItems ? orderItems(wanted) : wanted);
    markAsLong(list, wanted.length > SESSION_ITEMS_LONG);
    settleSessionTabStop();
    restoreFocus(place);
}

// Every session's item, in no particular order.
export function sessionItems() {
    return sessionItemsByKey.values();
}

// Puts the items in the order `order` gives (a function of the items in the sessions' order),
// or back in the sessions' order for null.
export function setSessionOrder(order) {
    orderItems = order;
    placeSessionItems();
}

// Places the items again, as the order given to setSessionOrder now has them; focus stays where
// it was.
export function placeSessionItems() {
    const list = document.getElementById('sessions-list');
    if (!list || listedItems.length === 0) return;
    const place = focusedPlace(list);
    keepInOrder(list, orderItems ? orderItems(listedItems) : listedItems);
    restoreFocus(place);
}

// Marks the selected session (class "active", aria-current) and gives it the tab stop.
export function markSelectedSession(browserId) {
    let selected = null;
    for (const item of sessionItemsByKey.values()) {
        const isSelected = item.getAttribute('data-browser-id') === browserId;
        if (item.classList.contains('active') !== isSelected) item.classList.toggle('active', isSelected);
        const button = sessionButton(item);
        if (isSelected && button.getAttribute('aria-current') !== 'true') {
            button.setAttribute('aria-current', 'true');
        } else if (!isSelected && button.hasAttribute('aria-current')) {
            button.removeAttribute('aria-current');
        }
        if (isSelected && selected === null) selected = item;
    }
    if (selected && !selected.hidden) moveTabStop(selected);
    else settleSessionTabStop();
}

const SESSION_KEY_STEPS = {
    ArrowDown: (index) => index + 1,
    ArrowUp: (index) => index - 1,
    Home: () => 0,
    End: (index, count) => count - 1,
};

function onSessionListKeydown(event) {
    const step = SESSION_KEY_STEPS[event.key];
    if (!step || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const item = event.target instanceof Element ? event.target.closest('.session-item') : null;
    if (!item) return;
    const shown = shownItems(event.currentTarget);
    const index = Math.max(0, Math.min(shown.length - 1, step(shown.indexOf(item), shown.length)));
    event.preventDefault();
    const next = shown[index];
    if (!next) return;
    moveTabStop(next);
    sessionButton(next).focus();
}

document.addEventListener('DOMContentLoaded', () => {
    const list = document.getElementById('sessions-list');
    if (!list) return;
    list.addEventListener('keydown', onSessionListKeydown);
    // Focus that lands on an item by a click moves the tab stop there too.
    list.addEventListener('focusin', (event) => {
        const item = event.target instanceof Element ? event.target.closest('.session-item') : null;
        if (item && !item.hidden) moveTabStop(item);
    });
});
