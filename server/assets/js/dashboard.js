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
//   vorn:sessions-fetched   {ok, message}  the session call answered (ok) or failed (its message);
//                                        once it has answered, a failure leaves the list as it was
//   vorn:activity-fetched   {entries}    browser_get_activity answered with these entries
//   vorn:sessions-checked   {checks: [{browserId, entries}]}  sessions' own activity, asked for
//                                        in turn (session-attention.js's sessionsToCheck) for
//                                        their ages: all of a pass's at once, so that what they
//                                        change is laid out and painted once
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
// Every backend call is given this long, its body included; one that takes longer fails as a call
// that found no backend would. Above the ten seconds a busy backend may take, so that it is said
// to be slow rather than gone.
const CALL_TIMEOUT_MS = 15000;
const MAX_SESSIONS_FALLBACK = 50;
// The most calls a pass makes, past its own three, for the ages of sessions not selected.
const CHECKS_PER_PASS = 2;
const PAGE_MODULES = {
    helpers: 'js/helpers.js',
    replies: 'js/reply-parser.js',
    sessionList: 'js/session-list.js',
    activityLog: 'js/activity-log.js',
    selection: 'js/selection.js',
    sessionAttention: 'js/session-attention.js',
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

// Reason phrases for the statuses a proxy answers with, for a browser that gives none (HTTP/2).
const HTTP_REASONS = new Map([
    [400, 'Bad Request'], [401, 'Unauthorized'], [403, 'Forbidden'], [404, 'Not Found'],
    [408, 'Request Timeout'], [429, 'Too Many Requests'], [500, 'Internal Server Error'],
    [502, 'Bad Gateway'], [503, 'Service Unavailable'], [504, 'Gateway Timeout'],
]);

// At most one call of each method is in flight: a call equal to the one flying shares its answer,
// and one with other params takes its place, aborting it. The polls therefore never pile up on a
// slow backend, and never take more of the browser's connections than they are given.
const callsInFlight = new Map(); // method -> {key, promise, controller}

function httpStatusText(response) {
    const reason = response.statusText || HTTP_REASONS.get(response.status) || '';
    return 'HTTP ' + response.status + (reason ? ' ' + reason : '');
}

// A call that a newer one of its method replaced; its caller drops it without a word.
function isSuperseded(err) {
    return err !== null && typeof err === 'object' && err.superseded === true;
}

function callFailure(err, cancelled) {
    if (cancelled.aborted) return Object.assign(new Error('replaced by a newer call'), { superseded: true });
    if (err !== null && typeof err === 'object' && err.name === 'TimeoutError') {
        return new Error('no answer in ' + CALL_TIMEOUT_MS / 1000 + ' s');
    }
    return err;
}

// `keepSessions` passes on to parseReply (reply-parser.js) for the session list's digest.
async function sendCall(method, params, keepSessions, cancelled) {
    _rpcId += 1;
    const envelope = { jsonrpc: '2.0', id: _rpcId, method: method, params: params };
    if (!(await modulesLoaded)) throw new Error('the page scripts could not be loaded');
    let response;
    let body;
    try {
        response = await fetch('rpc', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(envelope),
            signal: AbortSignal.any([cancelled, AbortSignal.timeout(CALL_TIMEOUT_MS)]),
        });
        body = await response.arrayBuffer();
    } catch (err) {
        throw callFailure(err, cancelled);
    }
    // Error replies may arrive with any HTTP status, so the body decides first; a proxy's own
    // error page is said by its status line, not by what a JSON parser makes of its markup.
    let reply;
    try {
        reply = await modules.replies.parseReply(body, keepSessions);
    } catch (err) {
        throw response.ok ? err : new Error(httpStatusText(response));
    }
    if (reply && reply.error) {
        throw new Error('[' + reply.error.code + '] ' + reply.error.message);
    }
    if (!response.ok) throw new Error(httpStatusText(response));
    return reply ? reply.result : undefined;
}

function rpc(method, params = {}, keepSessions = null) {
    const key = JSON.stringify([params, keepSessions]);
    const flying = callsInFlight.get(method);
    if (flying && flying.key === key) return flying.promise;
    if (flying) flying.controller.abort();
    const controller = new AbortController();
    const promise = sendCall(method, params, keepSessions, controller.signal).finally(() => {
        if (callsInFlight.get(method)?.promise === promise) callsInFlight.delete(method);
    });
    callsInFlight.set(method, { key: key, promise: promise, controller: controller });
    return promise;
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

// When the session list and the activity count last answered (ms), null before their first
// answer: until then a failure shows the fallbacks, and from then on what was shown stays.
const answeredAt = { sessions: null, activity: null };

// The session list, its fallback while it never answered, or null to keep what is shown.
async function fetchSessions() {
    try {
        const result = await rpc('browser_list_sessions', {}, modules.sessionList.SESSION_ITEMS_MAX);
        answeredAt.sessions = Date.now();
        modules.helpers.announce('vorn:sessions-fetched', { ok: true, message: '' });
        return modules.helpers.isRecord(result) ? result : noSessions();
    } catch (err) {
        console.error('Failed to fetch sessions:', err);
        modules.helpers.announce('vorn:sessions-fetched', { ok: false, message: errorMessage(err) });
        return answeredAt.sessions === null ? noSessions() : null;
    }
}

// {ok: true, entries} or {ok: false, message}; null for a call that a newer one replaced.
async function fetchActivityForSession(browserId) {
    try {
        const result = await rpc('browser_get_session_activity', { browser_id: browserId });
        return { ok: true, entries: Array.isArray(result) ? result.filter(modules.helpers.isRecord) : [] };
    } catch (err) {
        if (isSuperseded(err)) return null;
        console.error('Failed to fetch activity:', err);
        return { ok: false, message: errorMessage(err) };
    }
}

// The activity log, its fallback while it never answered, or null to keep the figure shown.
async function fetchActivity() {
    try {
        const result = await rpc('browser_get_activity', {});
        answeredAt.activity = Date.now();
        const entries = Array.isArray(result) ? result : [];
        modules.helpers.announce('vorn:activity-fetched', { entries: entries });
        return entries;
    } catch (err) {
        console.error('Failed to fetch activity:', err);
        return answeredAt.activity === null ? [] : null;
    }
}

// A session's own activity for its age, or null when the call failed or a selection's call took
// its place; the age then keeps what it had, and says as of when.
async function fetchSessionForAge(browserId) {
    try {
        const result = await rpc('browser_get_session_activity', { browser_id: browserId });
        return Array.isArray(result) ? result.filter(modules.helpers.isRecord) : [];
    } catch {
        return null;
    }
}

// Asks, one call after the other, for the sessions whose turn it is, while the pass that began
// at `passStart` is still within its period: on a slow backend the next pass's list comes first.
// A selection's call of the same method that is flying is never replaced by one of these; one
// that a selection replaces ends the turns of this pass.
async function checkSessionsInTurn(passStart) {
    const checks = [];
    for (const browserId of modules.sessionAttention.sessionsToCheck(CHECKS_PER_PASS)) {
        if (Date.now() - passStart >= REFRESH_PERIOD_MS) break;
        if (callsInFlight.has('browser_get_session_activity')) break;
        const entries = await fetchSessionForAge(browserId);
        if (entries === null) break;
        checks.push({ browserId: browserId, entries: entries });
    }
    if (checks.length > 0) modules.helpers.announce('vorn:sessions-checked', { checks: checks });
}

// ---------------------------------------------------------------------------------------------
// Sessions and activity

// The statistics from a call that failed after it had answered keep their figures, marked as of
// that answer: the values in a muted italic, and a note under them with the time.
const STAT_SOURCES = [
    { source: 'sessions', label: 'Sessions, Pages and Max', ids: ['stat-sessions', 'stat-pages', 'stat-max'] },
    { source: 'activity', label: 'Activity', ids: ['stat-activity'] },
];
const staleStats = new Set(); // sources whose figures are from an earlier answer

function markStatsFresh(source, fresh) {
    const stale = !fresh && answeredAt[source] !== null;
    if (staleStats.has(source) === stale) return;
    if (stale) staleStats.add(source);
    else staleStats.delete(source);
    const { ids } = STAT_SOURCES.find((entry) => entry.source === source);
    for (const id of ids) {
        const element = document.getElementById(id);
        if (element) element.classList.toggle('stat-stale', stale);
    }
    showStatsAsOf();
}

function showStatsAsOf() {
    const note = document.getElementById('stats-as-of');
    if (!note) return;
    const stale = STAT_SOURCES.filter((entry) => staleStats.has(entry.source));
    note.hidden = stale.length === 0;
    if (stale.length === 0) return;
    const oldest = Math.min(...stale.map((entry) => answeredAt[entry.source]));
    const what = stale.length === STAT_SOURCES.length ? '' : stale.map((entry) => entry.label).join(', ') + ' ';
    modules.helpers.setText('stats-as-of', what + 'as of ' + modules.helpers.formatTime(oldest));
}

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
    if (selection.selectedBrowserId !== null) {
        // A digest holds only the first sessions: one past them may still be there.
        const whole = sessionTotal <= sessions.length;
        const listed = sessions.some((session) => session.browser_id === selection.selectedBrowserId);
        if (listed || whole) selection.showSelectionGone(!listed);
    }
    modules.sessionList.markSelectedSession(selection.selectedBrowserId);
    if (sessions.length === 0) {
        helpers.announce('vorn:sessions-rendered', { sessions: sessions });
        return;
    }
    const selectFirst = helpers.announce('vorn:sessions-rendered', { sessions: sessions }, true);
    if (selection.selectedBrowserId === null && selectFirst) {
        selection.selectSession(sessions[0].browser_id);
    }
}

async function renderActivityForSession(browserId) {
    const answer = await fetchActivityForSession(browserId);
    // A reply for a session that is no longer selected would show under the wrong heading.
    if (answer === null || browserId !== modules.selection.selectedBrowserId) return;
    const container = document.getElementById('activity-list');
    if (!answer.ok) {
        if (container) modules.activityLog.showActivityFailure(container, browserId, answer.message);
        return;
    }
    if (container) modules.activityLog.renderActivityEntries(container, browserId, answer.entries);
    modules.helpers.announce('vorn:activity-rendered', { browserId: browserId, entries: answer.entries });
}

// A cleared selection shows its own note (selection.js); a new one fetches its activity, the rows
// of the session shown before going at once, however long this one's answer takes.
function onSessionSelected(event) {
    const browserId = event.detail.browserId;
    if (browserId === null) return;
    const container = document.getElementById('activity-list');
    if (container && modules) modules.activityLog.showActivityLoading(container, browserId);
    renderActivityForSession(browserId);
}

// ---------------------------------------------------------------------------------------------
// Refresh cycle: one pass at a time, each call of it waiting for the one before, so that a pass
// holds one connection at most. Each pass sets the timer for the next 3 s after its start; when
// it fires while the pass still runs, or a pass is asked for meanwhile (the button, the return to
// the page), the next one starts as soon as the current one ends.

let passRunning = null;  // the passes running now, as one promise
let passAgain = false;
let pollsStopped = false; // from the page's first hiding until it is shown again

async function onePass() {
    const passStart = Date.now();
    const data = await fetchSessions();
    if (data) renderSessions(data);
    markStatsFresh('sessions', data !== null);
    const { selection } = modules;
    if (selection.selectedBrowserId !== null && !selection.selectionGone) {
        await renderActivityForSession(selection.selectedBrowserId);
    }
    const activity = await fetchActivity();
    if (activity) modules.helpers.setText('stat-activity', activity.length);
    markStatsFresh('activity', activity !== null);
    // A backend that did not answer for the list is not asked for more.
    if (data !== null && answeredAt.sessions !== null) await checkSessionsInTurn(passStart);
}

async function runPasses() {
    if (!(await modulesLoaded)) return;
    do {
        passAgain = false;
        scheduleNextPass();
        try {
            await onePass();
        } catch (err) {
            // A fault in a pass must not end the polling.
            console.error('Refresh failed:', err);
        }
    } while (passAgain && !pollsStopped);
}

// The timer's passes leave the button as it is: a pass that brings nothing new changes nothing
// on the page. The passes an operator starts (the button, the start, the return to the page)
// disable it until the passes running then are done.
function refresh({ quiet = false } = {}) {
    const button = quiet ? null : document.getElementById('refreshBtn');
    if (button) button.disabled = true;
    if (passRunning) {
        passAgain = true;
    } else {
        passRunning = runPasses().finally(() => {
            passRunning = null;
        });
    }
    const running = passRunning;
    // Whatever a pass runs into, the button must come back.
    if (button) running.finally(() => { button.disabled = false; });
    return running;
}

function scheduleNextPass() {
    if (refreshInterval !== null) clearTimeout(refreshInterval);
    refreshInterval = null;
    if (pollsStopped) return;
    refreshInterval = setTimeout(() => {
        refreshInterval = null;
        refresh({ quiet: true });
    }, REFRESH_PERIOD_MS);
}

function onVisibilityChange() {
    if (document.visibilityState === 'hidden') {
        pollsStopped = true;
        if (refreshInterval !== null) clearTimeout(refreshInterval);
        refreshInterval = null;
        return;
    }
    pollsStopped = false;
    refresh();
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
    const button = document.getElementById('refreshBtn');
    if (button) button.addEventListener('click', () => refresh());
    document.addEventListener('visibilitychange', onVisibilityChange);
    startStatusWidget();
}

document.addEventListener('DOMContentLoaded', init);
