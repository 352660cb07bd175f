// Dashboard client: polls the backend for sessions, pages and activity, keeps the colour mode and
// starts the connection-status widget. Every backend text enters the page through textContent or
// setAttribute, never through markup, so a hostile id or summary stays inert.
//
// The page's other scripts (live view, finder, deep links, activity chart and tools) follow it
// through events on document, dispatched synchronously so that what they change lands in the
// same paint:
//   vorn:sessions-rendered  {sessions}   the list was rebuilt; cancelable when it holds sessions:
//                                        cancelling keeps the first one from being selected
//   vorn:session-selected   {browserId}  the selection changed (null when cleared)
//   vorn:activity-rendered  {browserId, entries}  the selected session's activity was shown
//   vorn:sessions-fetched   {ok, message}  the session call answered (ok) or failed (its message)
// From connection-status.js:
/* global startConnectionStatusPoller */
// From reply-parser.js:
/* global parseReply, sessionTotalsOf */
// From session-list.js and activity-log.js:
/* global SESSION_ITEMS_MAX, markSelectedSession, renderActivityEntries, renderSessionItems */
// For the page's other scripts:
/* exported announce, clearOnEscape, clearSelection, filterText, findPageButton, formatTime,
   hasPageId, hideUnmatched, isRecord, keepInOrder, makeElement, makeIcon, pageButtonKey, replaceContent, selectSession,
   selectedBrowserId, setText, showNoMatch, showSession, textOf, timeOf, truncate */
'use strict';

const THEME_STORAGE_KEY = 'vorn_browser_theme';
const REFRESH_PERIOD_MS = 3000;
const MAX_SESSIONS_FALLBACK = 50;
const VALUE_TEXT_MAX = 2000;

let _rpcId = 100;
let selectedBrowserId = null;
let refreshInterval = null;

// ---------------------------------------------------------------------------------------------
// Backend calls

// `keepSessions` passes on to parseReply (reply-parser.js) for the session list's digest.
async function rpc(method, params = {}, keepSessions = null) {
    _rpcId += 1;
    const envelope = { jsonrpc: '2.0', id: _rpcId, method: method, params: params };
    const response = await fetch('rpc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(envelope),
    });
    // Error replies may arrive with any HTTP status, so the body decides, not the status line.
    const reply = await parseReply(await response.arrayBuffer(), keepSessions);
    if (reply && reply.error) {
        throw new Error('[' + reply.error.code + '] ' + reply.error.message);
    }
    return reply ? reply.result : undefined;
}

function errorMessage(err) {
    return err && typeof err.message === 'string' && err.message ? err.message : String(err);
}

function noSessions() {
    return { sessions: [], count: 0, max: MAX_SESSIONS_FALLBACK };
}

function isRecord(value) {
    return value !== null && typeof value === 'object';
}

// A session's page entry that names a page: an object whose page_id is there and not null.
function hasPageId(page) {
    return isRecord(page) && page.page_id !== undefined && page.page_id !== null;
}

// A backend value that should be text but may not be: a number or boolean as written, an object
// or array as its JSON, cut at VALUE_TEXT_MAX characters, and one nested past what JSON can
// write as a note saying so (its own String() would throw for the same reason).
function textOf(value) {
    if (typeof value === 'string') return value;
    if (!isRecord(value)) return String(value);
    let json;
    try {
        json = JSON.stringify(value);
    } catch {
        return '(a value nested too deeply to show)';
    }
    return json.length > VALUE_TEXT_MAX ? json.slice(0, VALUE_TEXT_MAX) + '…' : json;
}

// Sessions whose browser id or page ids are not text get them as text, so that every script
// that follows the list compares and shows the same texts. Well-formed sessions pass as they are.
function sessionWithTextIds(session) {
    const pages = Array.isArray(session.pages) ? session.pages : null;
    const oddPage = (page) => isRecord(page) && page.page_id !== undefined && page.page_id !== null &&
        typeof page.page_id !== 'string';
    if (typeof session.browser_id === 'string' && !(pages && pages.some(oddPage))) return session;
    return {
        ...session,
        browser_id: textOf(session.browser_id),
        pages: pages ? pages.map((page) => (oddPage(page) ? { ...page, page_id: textOf(page.page_id) } : page))
            : session.pages,
    };
}

async function fetchSessions() {
    try {
        const result = await rpc('browser_list_sessions', {}, SESSION_ITEMS_MAX);
        announce('vorn:sessions-fetched', { ok: true, message: '' });
        return isRecord(result) ? result : noSessions();
    } catch (err) {
        console.error('Failed to fetch sessions:', err);
        announce('vorn:sessions-fetched', { ok: false, message: errorMessage(err) });
        return noSessions();
    }
}

async function fetchActivityForSession(browserId) {
    try {
        const result = await rpc('browser_get_session_activity', { browser_id: browserId });
        return Array.isArray(result) ? result.filter(isRecord) : [];
    } catch (err) {
        console.error('Failed to fetch activity:', err);
        return [];
    }
}

async function fetchActivity() {
    try {
        const result = await rpc('browser_get_activity', {});
        return Array.isArray(result) ? result : [];
    } catch (err) {
        console.error('Failed to fetch activity:', err);
        return [];
    }
}

// ---------------------------------------------------------------------------------------------
// Formatting

// hourCycle h23 keeps midnight at "00"; plain hour12:false may render it as "24". One formatter
// for the page: making one per call costs some 80 µs, which a log of 1,000 entries felt.
const TIME_OF_DAY = new Intl.DateTimeFormat('en-US', {
    hourCycle: 'h23',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
});

// A backend timestamp in ms since the epoch, NaN for one that names no time. A nested array
// would throw turning itself into a primitive on the way.
function timeOf(timestamp) {
    return isRecord(timestamp) && !(timestamp instanceof Date) ? NaN : new Date(timestamp).getTime();
}

function formatTime(timestamp) {
    const time = timeOf(timestamp);
    // As toLocaleTimeString says it; the formatter itself throws on an invalid date.
    return Number.isNaN(time) ? 'Invalid Date' : TIME_OF_DAY.format(time);
}

function truncate(str, maxLen) {
    if (!str) return '';
    const text = String(str);
    return text.length > maxLen ? text.slice(0, maxLen) + '...' : text;
}

// ---------------------------------------------------------------------------------------------
// DOM building: small helpers so that no backend text is ever parsed as markup

function makeElement(tag, className, text) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined && text !== null) element.textContent = String(text);
    return element;
}

function makeIcon(className) {
    return makeElement('i', className);
}

function makeEmptyState(message, icon = 'bi bi-inbox d-block') {
    const block = makeElement('div', 'empty-state');
    block.append(makeIcon(icon), makeElement('p', 'mb-0', message));
    return block;
}

// A filter's text as it is matched: trimmed, in lower case.
function filterText(input) {
    return input.value.trim().toLowerCase();
}

// Hides the items that `matches` rejects for a non-empty text; returns how many stay shown.
function hideUnmatched(items, text, matches) {
    let shown = 0;
    for (const item of items) {
        const hide = text !== '' && !matches(item, text);
        if (item.hidden !== hide) item.hidden = hide;
        if (!hide) shown += 1;
    }
    return shown;
}

// The note a filter leaves at the end of a list when it hides every item.
function showNoMatch(container, className, message, show) {
    const note = container.querySelector('.' + className);
    if (show && !note) {
        const block = makeEmptyState(message, 'bi bi-search d-block');
        block.classList.add(className);
        container.append(block);
    }
    if (!show && note) note.remove();
}

// Escape empties a filter input, as it would a browser's own search field.
function clearOnEscape(input, onCleared) {
    input.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' || input.value === '') return;
        event.preventDefault();
        input.value = '';
        onCleared();
    });
}

function makeNoSessionSelected() {
    const block = makeElement('div', 'no-session-selected');
    block.append(
        makeIcon('bi bi-hand-index-thumb d-block'),
        makeElement('p', null, 'Select a session to view its activity logs'),
    );
    return block;
}

// Writes only a text that differs, so that an unchanged poll leaves the page untouched.
function setText(id, value) {
    const element = document.getElementById(id);
    const text = textOf(value);
    if (element && element.textContent !== text) element.textContent = text;
}

function replaceContent(id, ...nodes) {
    const element = document.getElementById(id);
    if (element) element.replaceChildren(...nodes);
}

// Puts the children given first in the container, in that order, moving only those out of place;
// whatever else the container holds stays after them.
function keepInOrder(container, wanted) {
    let cursor = container.firstChild;
    for (const child of wanted) {
        if (child === cursor) {
            cursor = cursor.nextSibling;
        } else {
            container.insertBefore(child, cursor);
        }
    }
}

// Returns false when a listener cancelled the event.
function announce(name, detail, cancelable = false) {
    const event = new CustomEvent(name, { detail: detail, cancelable: cancelable });
    return document.dispatchEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Sessions and activity

function clearSelection() {
    selectedBrowserId = null;
    markSelectedSession(null);
    setText('selected-session-display', '(select a session)');
    replaceContent('activity-list', makeNoSessionSelected());
    announce('vorn:session-selected', { browserId: null });
}

// The page a page button stands for, or null for any other element.
function pageButtonKey(target) {
    const button = target instanceof Element ? target.closest('[data-page-id]') : null;
    const item = button ? button.closest('.session-item') : null;
    if (!item || !item.hasAttribute('data-browser-id')) return null;
    return { browserId: item.getAttribute('data-browser-id'), pageId: button.getAttribute('data-page-id') };
}

// Compared as attribute values, not through a selector: the ids are backend texts.
function findPageButton(browserId, pageId) {
    for (const button of document.querySelectorAll('#sessions-list [data-page-id]')) {
        const key = pageButtonKey(button);
        if (key && key.browserId === browserId && key.pageId === pageId) return button;
    }
    return null;
}

function renderSessions(data) {
    // Entries that are not objects cannot be shown, and must not stop the rest of the list.
    const sessions = Array.isArray(data.sessions) ? data.sessions.filter(isRecord).map(sessionWithTextIds) : [];
    // A large reply comes as a digest (reply-parser.js) that counted what it left out.
    const totals = sessionTotalsOf(data);
    const sessionTotal = totals ? totals.sessions : sessions.length;
    const pageTotal = totals ? totals.pages : sessions.reduce(
        (sum, session) => sum + (Array.isArray(session.pages) ? session.pages.length : 0),
        0,
    );
    setText('stat-sessions', data.count !== undefined ? data.count : sessionTotal);
    setText('stat-max', data.max !== undefined ? data.max : MAX_SESSIONS_FALLBACK);
    setText('stat-pages', pageTotal);

    const list = document.getElementById('sessions-list');
    if (list) renderSessionItems(list, sessions, sessionTotal);
    if (sessions.length === 0) {
        // Cleared once: an empty list that stays empty changes nothing more.
        if (selectedBrowserId !== null) clearSelection();
        announce('vorn:sessions-rendered', { sessions: sessions });
        return;
    }
    markSelectedSession(selectedBrowserId);
    const selectFirst = announce('vorn:sessions-rendered', { sessions: sessions }, true);
    if (selectedBrowserId === null && selectFirst) {
        selectSession(sessions[0].browser_id);
    }
}

function selectSession(browserId) {
    selectedBrowserId = browserId;
    markSelectedSession(browserId);
    renderActivityForSession(browserId);
    setText('selected-session-display', '(' + browserId + ')');
    announce('vorn:session-selected', { browserId: browserId });
}

// Selects the session unless it is selected already, for the scripts that show a session from
// elsewhere (a link, an overview tile): a second selection would fetch its activity again.
function showSession(browserId) {
    if (selectedBrowserId !== browserId) selectSession(browserId);
}

function setupSessionEventListeners() {
    const list = document.getElementById('sessions-list');
    if (!list) return;
    list.addEventListener('click', (event) => {
        const item = event.target.closest('.session-item');
        if (item && item.hasAttribute('data-browser-id')) {
            selectSession(item.getAttribute('data-browser-id'));
        }
    });
}

async function renderActivityForSession(browserId) {
    const activity = await fetchActivityForSession(browserId);
    // A reply for a session that is no longer selected would show under the wrong heading.
    if (browserId !== selectedBrowserId) return;
    const container = document.getElementById('activity-list');
    if (container) renderActivityEntries(container, browserId, activity);
    announce('vorn:activity-rendered', { browserId: browserId, entries: activity });
}

// ---------------------------------------------------------------------------------------------
// Refresh cycle

// The timer's passes leave the button as it is: a pass that brings nothing new changes nothing
// on the page. The passes an operator starts (the button, the start, the return to the page)
// disable it while they run.
async function refresh({ quiet = false } = {}) {
    const button = quiet ? null : document.getElementById('refreshBtn');
    if (button) button.disabled = true;
    try {
        renderSessions(await fetchSessions());
        if (selectedBrowserId !== null) {
            await renderActivityForSession(selectedBrowserId);
        }
        setText('stat-activity', (await fetchActivity()).length);
    } finally {
        // Whatever a pass runs into, the button must come back.
        if (button) button.disabled = false;
    }
}

function startRefreshTimer() {
    if (refreshInterval !== null) clearInterval(refreshInterval);
    refreshInterval = setInterval(() => refresh({ quiet: true }), REFRESH_PERIOD_MS);
}

function onVisibilityChange() {
    if (document.visibilityState === 'hidden') {
        if (refreshInterval !== null) clearInterval(refreshInterval);
        refreshInterval = null;
        return;
    }
    refresh();
    startRefreshTimer();
}

// ---------------------------------------------------------------------------------------------
// Colour mode

function isFramed() {
    return window.parent !== window;
}

function readSavedTheme() {
    try {
        return window.localStorage.getItem(THEME_STORAGE_KEY);
    } catch {
        return null;  // storage may be disabled; the boot mode then stands
    }
}

function saveTheme(mode) {
    try {
        window.localStorage.setItem(THEME_STORAGE_KEY, mode);
    } catch (err) {
        console.warn('Could not save the colour mode:', err);
    }
}

function updateThemeIcon(theme) {
    const icon = document.querySelector('#themeToggle i');
    if (!icon) return;
    icon.className = theme === 'dark' ? 'bi bi-sun-fill' : 'bi bi-moon-fill';
}

function setupThemeToggle(root) {
    const toggle = document.getElementById('themeToggle');
    if (!toggle) return;
    toggle.classList.remove('d-none');
    toggle.addEventListener('click', () => {
        const next = root.getAttribute('data-bs-theme') === 'dark' ? 'light' : 'dark';
        root.setAttribute('data-bs-theme', next);
        saveTheme(next);
        updateThemeIcon(next);
    });
}

function applyThemeMessage(event) {
    // Only the shell that frames the page may restyle it; any other window is ignored.
    if (!isFramed() || event.source !== window.parent) return;
    const data = event.data;
    if (!data || data.type !== 'vorn:theme') return;
    const root = document.documentElement;
    if (data.vars && typeof data.vars === 'object') {
        for (const key of Object.keys(data.vars)) {
            if (key.startsWith('--')) root.style.setProperty(key, String(data.vars[key]));
        }
    }
    if (data.mode) {
        root.setAttribute('data-bs-theme', String(data.mode));
        updateThemeIcon(String(data.mode));
    }
}

function initTheme() {
    const root = document.documentElement;
    if (!isFramed()) {
        const saved = readSavedTheme();
        if (saved) root.setAttribute('data-bs-theme', saved);
        setupThemeToggle(root);
        updateThemeIcon(root.getAttribute('data-bs-theme') || 'dark');
    }
    window.addEventListener('message', applyThemeMessage);
    if (isFramed()) {
        window.parent.postMessage({ type: 'vorn:theme-ready' }, '*');
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up

async function listBrowsersForStatus() {
    try {
        const result = (await rpc('browser_list', {})) || {};
        return [
            { label: 'Sessions', value: result.count ? String(result.count) : '0' },
            { label: 'Max', value: result.max ? String(result.max) : '50' },
        ];
    } catch {
        return null;
    }
}

function startStatusWidget() {
    if (typeof startConnectionStatusPoller !== 'function') return;
    startConnectionStatusPoller({
        healthUrl: 'health',
        pingFn: () => rpc('rpc.health', {}),
        intervalMs: 5000,
        extraInfoFn: listBrowsersForStatus,
    });
}

function init() {
    initTheme();
    setupSessionEventListeners();
    refresh();
    startRefreshTimer();
    const button = document.getElementById('refreshBtn');
    if (button) button.addEventListener('click', () => refresh());
    document.addEventListener('visibilitychange', onVisibilityChange);
    startStatusWidget();
}

document.addEventListener('DOMContentLoaded', init);
