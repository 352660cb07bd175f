// Dashboard client: polls the backend for sessions, pages and activity, keeps the colour mode and
// starts the connection-status widget. Every backend text enters the page through textContent or
// setAttribute, never through markup, so a hostile id or summary stays inert.
//
// The page's other scripts (live view, finder, deep links, activity chart and tools) follow it
// through events on document, dispatched synchronously so that what they change lands in the
// same paint:
//   vorn:sessions-rendered  {sessions}   the list was rebuilt; cancelable when it holds sessions:
//                                        cancelling keeps the first one from being selected
//   vorn:activity-rendered  {browserId, entries}  the selected session's activity was shown
//   vorn:sessions-fetched   {ok, message}  the session call answered (ok) or failed (its message)
// The selection is selection.js's; this script answers each vorn:session-selected {browserId}
// with that session's activity.
//
// It is a classic script, loaded by name before the page's modules. The modules it uses come in
// through import(), resolved against the base element like every URL of the page. It starts on
// DOMContentLoaded, as that event's first listener, so that its listeners come before the
// modules' own (the status popover takes Escape before the live view does); its passes and calls
// wait for the modules.
'use strict';

const THEME_STORAGE_KEY = 'vorn_browser_theme';
const REFRESH_PERIOD_MS = 3000;
const MAX_SESSIONS_FALLBACK = 50;
const PAGE_MODULES = {
    helpers: 'js/helpers.js',
    replies: 'js/reply-parser.js',
    sessionList: 'js/session-list.js',
    activityLog: 'js/activity-log.js',
    selection: 'js/selection.js',
};

let _rpcId = 100;
let refreshInterval = null;
// The modules of PAGE_MODULES by their keys, once loaded: read only past `await modulesLoaded`.
let modules = null;

// The same URL the page loads a module from is the same module, so these share its state.
async function importPageModules() {
    const names = Object.keys(PAGE_MODULES);
    try {
        const loaded = await Promise.all(
            names.map((name) => import(new URL(PAGE_MODULES[name], document.baseURI).href)));
        modules = Object.fromEntries(names.map((name, i) => [name, loaded[i]]));
    } catch (err) {
        console.error('The page scripts could not be loaded:', err);
    }
    return modules;
}

// Resolves to `modules`, null if they could not be loaded.
const modulesLoaded = importPageModules();

// ---------------------------------------------------------------------------------------------
// Backend calls

// `keepSessions` passes on to parseReply (reply-parser.js) for the session list's digest.
async function rpc(method, params = {}, keepSessions = null) {
    _rpcId += 1;
    const envelope = { jsonrpc: '2.0', id: _rpcId, method: method, params: params };
    if (!(await modulesLoaded)) throw new Error('the page scripts could not be loaded');
    const response = await fetch('rpc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(envelope),
    });
    // Error replies may arrive with any HTTP status, so the body decides, not the status line.
    const reply = await modules.replies.parseReply(await response.arrayBuffer(), keepSessions);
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

// Sessions whose browser id or page ids are not text get them as text, so that every script
// that follows the list compares and shows the same texts. Well-formed sessions pass as they are.
function sessionWithTextIds(session) {
    const pages = Array.isArray(session.pages) ? session.pages : null;
    const { isRecord, textOf } = modules.helpers;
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
        const result = await rpc('browser_list_sessions', {}, modules.sessionList.SESSION_ITEMS_MAX);
        modules.helpers.announce('vorn:sessions-fetched', { ok: true, message: '' });
        return modules.helpers.isRecord(result) ? result : noSessions();
    } catch (err) {
        console.error('Failed to fetch sessions:', err);
        modules.helpers.announce('vorn:sessions-fetched', { ok: false, message: errorMessage(err) });
        return noSessions();
    }
}

async function fetchActivityForSession(browserId) {
    try {
        const result = await rpc('browser_get_session_activity', { browser_id: browserId });
        return Array.isArray(result) ? result.filter(modules.helpers.isRecord) : [];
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
// Sessions and activity

function renderSessions(data) {
    const { helpers, selection } = modules;
    // Entries that are not objects cannot be shown, and must not stop the rest of the list.
    const sessions = Array.isArray(data.sessions)
        ? data.sessions.filter(helpers.isRecord).map(sessionWithTextIds) : [];
    // A large reply comes as a digest (reply-parser.js) that counted what it left out.
    const totals = modules.replies.sessionTotalsOf(data);
    const sessionTotal = totals ? totals.sessions : sessions.length;
    const pageTotal = totals ? totals.pages : sessions.reduce(
        (sum, session) => sum + (Array.isArray(session.pages) ? session.pages.length : 0),
        0,
    );
    helpers.setText('stat-sessions', data.count !== undefined ? data.count : sessionTotal);
    helpers.setText('stat-max', data.max !== undefined ? data.max : MAX_SESSIONS_FALLBACK);
    helpers.setText('stat-pages', pageTotal);

    const list = document.getElementById('sessions-list');
    if (list) modules.sessionList.renderSessionItems(list, sessions, sessionTotal);
    if (sessions.length === 0) {
        // Cleared once: an empty list that stays empty changes nothing more.
        if (selection.selectedBrowserId !== null) selection.clearSelection();
        helpers.announce('vorn:sessions-rendered', { sessions: sessions });
        return;
    }
    modules.sessionList.markSelectedSession(selection.selectedBrowserId);
    const selectFirst = helpers.announce('vorn:sessions-rendered', { sessions: sessions }, true);
    if (selection.selectedBrowserId === null && selectFirst) {
        selection.selectSession(sessions[0].browser_id);
    }
}

async function renderActivityForSession(browserId) {
    const activity = await fetchActivityForSession(browserId);
    // A reply for a session that is no longer selected would show under the wrong heading.
    if (browserId !== modules.selection.selectedBrowserId) return;
    const container = document.getElementById('activity-list');
    if (container) modules.activityLog.renderActivityEntries(container, browserId, activity);
    modules.helpers.announce('vorn:activity-rendered', { browserId: browserId, entries: activity });
}

// A cleared selection shows its own note (selection.js); a new one fetches its activity.
function onSessionSelected(event) {
    const browserId = event.detail.browserId;
    if (browserId !== null) renderActivityForSession(browserId);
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
        if (!(await modulesLoaded)) return;
        renderSessions(await fetchSessions());
        const selected = modules.selection.selectedBrowserId;
        if (selected !== null) {
            await renderActivityForSession(selected);
        }
        modules.helpers.setText('stat-activity', (await fetchActivity()).length);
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
    if (typeof window.startConnectionStatusPoller !== 'function') return;
    window.startConnectionStatusPoller({
        healthUrl: 'health',
        pingFn: () => rpc('rpc.health', {}),
        intervalMs: 5000,
        extraInfoFn: listBrowsersForStatus,
    });
}

function init() {
    initTheme();
    document.addEventListener('vorn:session-selected', onSessionSelected);
    refresh();
    startRefreshTimer();
    const button = document.getElementById('refreshBtn');
    if (button) button.addEventListener('click', () => refresh());
    document.addEventListener('visibilitychange', onVisibilityChange);
    startStatusWidget();
}

document.addEventListener('DOMContentLoaded', init);
