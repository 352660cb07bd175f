// Each session's health in the list: the age of its newest command under its id ("last command
// 2 min ago"), and the badges "idle 7 min" (open pages, no command for the idle threshold) and
// "stream failed" (a live view or overview stream of one of its pages failed or stalled). The
// card's header counts those that need attention, and "Needs attention first" puts them at the
// head of the list, each part in the list's order.
//
// Where the ages come from: the selected session's activity, polled each pass; and either
// browser_get_activity's entries, when they name their sessions, or else the other sessions'
// own activity, asked for a few at a time in turn by dashboard.js (sessionsToCheck). That log
// holds the newest 100 entries: a session a full one leaves out is asked for in turn as well, and
// until then reads "last command over N min ago", N counted from the log's oldest entry. An age from
// that turn says how long ago it was checked. Texts are in whole minutes and written only when
// they change, so a pass or a tick that moves nothing changes no node.
//
// It follows the page through vorn:sessions-rendered, vorn:session-selected,
// vorn:activity-rendered, vorn:activity-fetched, vorn:sessions-checked, vorn:stream-health and
// vorn:attention-settings, and announces
//   vorn:attention-changed  {count, notices: [{key, text}]}  the sessions that need attention
//                           changed: how many, and a notice per session and reason, keyed by
//                           the JSON of [browser id, "idle" or "stream"]
import { idleAfterMs } from './attention-settings.js';
import { announce, hasPageId, makeElement, setText } from './helpers.js';
import {
    ACTIVITY_LOG_CAP, attentionCountText, attentionFirst, badgesOf, entriesNameSessions, healthOf,
    lastCommandText, needsAttention, newestCommandAt, newestCommandBySession, nextToCheck, noticeText,
    oldestCommandAt, textsLastUntil,
} from './session-health.js';
import { placeSessionItems, sessionItems, setSessionOrder } from './session-list.js';

const TICK_MS = 1000;
const BADGE_CLASSES = { idle: 'text-bg-warning', stream: 'text-bg-danger' };

// browser id -> {newestAt, checkedAt, listedAt, openPages, streamFailed (session-health.js),
// checkedInTurn (the last check was one of the turns), version (moved by each change shown)}
const known = new Map();
// JSON [source, browser id, page id] -> browser id, for each stream that failed and has not
// recovered.
const failedStreams = new Map();
let listOrder = [];         // the browser ids listed, in the list's order
let selectedId = null;
// How the other sessions' ages are found: "named" (from the entries of browser_get_activity),
// "turns" (their own activity, in turn), null before the first answer says which.
let ageSource = null;
let attentionIds = new Set();
let noticeKeys = '';        // the notices last announced, as one text
let attentionFirstOn = false;

function recordOf(browserId, now) {
    let record = known.get(browserId);
    if (!record) {
        record = { newestAt: null, checkedAt: null, listedAt: now, openPages: 0, streamFailed: false,
                   quietSinceLog: null, leftOutOfLog: false, checkedInTurn: false, version: 0 };
        known.set(browserId, record);
    }
    return record;
}

// A newer answer never takes an age back: the entries of a capped log may have left it out. The
// version moves only with what the item shows, so that the answers of a pass that tell nothing
// new rewrite nothing.
function noteNewest(record, newestAt, now, inTurn) {
    const newer = newestAt !== null && (record.newestAt === null || newestAt > record.newestAt);
    if (newer || record.checkedAt === null || inTurn || record.checkedInTurn !== inTurn) record.version += 1;
    if (newer) record.newestAt = newestAt;
    record.checkedAt = now;
    record.checkedInTurn = inTurn;
}

// ---------------------------------------------------------------------------------------------
// Showing

function makeBadge(badge) {
    return makeElement('span', 'badge session-badge ' + BADGE_CLASSES[badge.kind], badge.text);
}

// The age's line is laid out on its own (its box's size is fixed by the style sheet), so that a
// new age costs no layout of the list around it; the badges, which come and go rarely, flow.
function showItemHealth(item, text, badges) {
    let shown = item.vornHealth;
    if (!shown) {
        shown = { age: makeElement('span', 'session-age'), badges: null, shape: '' };
        item.querySelector('.session-health').append(shown.age);
        item.vornHealth = shown;
    }
    if (shown.age.textContent !== text) shown.age.textContent = text;
    const shape = badges.map((badge) => badge.text).join('\u0000');
    if (shown.shape === shape) return;
    shown.shape = shape;
    // Made with the first badge: most items never show one.
    if (!shown.badges) {
        shown.badges = makeElement('span', 'session-badges');
        shown.age.after(shown.badges);
    }
    shown.badges.replaceChildren(...badges.map(makeBadge));
}

// Each item's texts are worked out again only once its record changed or a minute they count
// has passed (textsLastUntil): most passes and ticks look at a number or two per item.
function showHealth(now) {
    const threshold = idleAfterMs();
    for (const item of sessionItems()) {
        const browserId = item.getAttribute('data-browser-id');
        const record = known.get(browserId);
        if (!record) continue;
        const checkedShown = record.checkedInTurn && browserId !== selectedId;
        const key = record.version + ' ' + checkedShown + ' ' + threshold;
        if (item.vornHealthKey === key && now < item.vornHealthUntil) continue;
        item.vornHealthKey = key;
        item.vornHealthUntil = textsLastUntil(record, now);
        const health = healthOf(record, now, threshold);
        showItemHealth(item, lastCommandText(record, now, checkedShown), badgesOf(health));
    }
    showAttention(now, threshold);
}

function showAttention(now, threshold) {
    const needing = [];
    for (const browserId of listOrder) {
        const health = healthOf(known.get(browserId), now, threshold);
        if (needsAttention(health)) needing.push([browserId, health]);
    }
    const ids = new Set(needing.map(([browserId]) => browserId));
    setText('sessions-attention-count', attentionCountText(ids.size));
    const setChanged = ids.size !== attentionIds.size || [...ids].some((id) => !attentionIds.has(id));
    attentionIds = ids;
    if (setChanged && attentionFirstOn) placeSessionItems();
    const notices = needing.flatMap(([browserId, health]) => badgesOf(health).map((badge) => ({
        key: JSON.stringify([browserId, badge.kind]),
        text: noticeText(browserId, badge.kind, health),
    })));
    const keys = notices.map((notice) => notice.key).join('\n');
    if (keys === noticeKeys) return;
    noticeKeys = keys;
    announce('vorn:attention-changed', { count: ids.size, notices: notices });
}

// ---------------------------------------------------------------------------------------------
// Following the page

function openPagesOf(session) {
    return Array.isArray(session.pages) ? session.pages.filter(hasPageId).length : 0;
}

function onSessionsRendered(event) {
    const now = Date.now();
    const listed = new Set();
    for (const session of event.detail.sessions) {
        const browserId = session.browser_id;
        if (listed.has(browserId)) continue;
        listed.add(browserId);
        const record = recordOf(browserId, now);
        const openPages = openPagesOf(session);
        if (record.openPages !== openPages) record.version += 1;
        record.openPages = openPages;
    }
    for (const browserId of known.keys()) {
        if (!listed.has(browserId)) known.delete(browserId);
    }
    for (const [key, browserId] of failedStreams) {
        if (!listed.has(browserId)) failedStreams.delete(key);
    }
    listOrder = [...listed];
    showHealth(now);
}

// Sessions' own activity: the selected one's each pass, or others' in their turn.
function noteSessionsActivity(checks, inTurn) {
    const now = Date.now();
    for (const { browserId, entries } of checks) {
        const record = known.get(browserId);
        if (record) noteNewest(record, newestCommandAt(entries), now, inTurn);
    }
    showHealth(now);
}

// A session that a full log left out has run no command since the log's oldest entry (or, with no
// time in it, since nothing known): it is asked for in turn like those of a log that names none.
function noteLeftOut(record, quietSince) {
    if (record.quietSinceLog !== quietSince || !record.leftOutOfLog) record.version += 1;
    record.quietSinceLog = quietSince;
    record.leftOutOfLog = true;
}

function noteInLog(record) {
    if (record.quietSinceLog !== null) record.version += 1;
    record.quietSinceLog = null;
    record.leftOutOfLog = false;
}

function onActivityFetched(event) {
    const entries = event.detail.entries;
    ageSource = entriesNameSessions(entries) ? 'named' : 'turns';
    if (ageSource !== 'named') return;
    const now = Date.now();
    const newest = newestCommandBySession(entries);
    const full = entries.length >= ACTIVITY_LOG_CAP;
    const oldest = full ? oldestCommandAt(entries) : null;
    for (const [browserId, record] of known) {
        const newestAt = newest.get(browserId) ?? null;
        if (newestAt === null && full) {
            noteLeftOut(record, oldest);
            continue;
        }
        noteInLog(record);
        noteNewest(record, newestAt, now, false);
    }
    showHealth(now);
}

function onStreamHealth(event) {
    const { source, browserId, pageId, failed } = event.detail;
    const key = JSON.stringify([source, browserId, pageId]);
    if (failed) failedStreams.set(key, browserId);
    else failedStreams.delete(key);
    const failing = new Set(failedStreams.values());
    for (const [id, record] of known) {
        if (record.streamFailed !== failing.has(id)) record.version += 1;
        record.streamFailed = failing.has(id);
    }
    showHealth(Date.now());
}

function onSessionSelected(event) {
    selectedId = event.detail.browserId;
    showHealth(Date.now());
}

// The items that need attention first, each part in the list's order.
function attentionOrder(items) {
    return attentionFirst(items, (item) => attentionIds.has(item.getAttribute('data-browser-id')));
}

function onOrderToggle(event) {
    attentionFirstOn = !attentionFirstOn;
    event.currentTarget.setAttribute('aria-pressed', String(attentionFirstOn));
    setSessionOrder(attentionFirstOn ? attentionOrder : null);
}

// For dashboard.js: the sessions whose own activity to ask for next, at most `limit`: any while
// the entries of browser_get_activity do not name their sessions, those a full log left out while
// they do. The selected one is polled anyway.
export function sessionsToCheck(limit) {
    if (ageSource === null) return [];
    const inTurns = ageSource === 'turns'
        ? (browserId) => browserId !== selectedId
        : (browserId) => browserId !== selectedId && known.get(browserId).leftOutOfLog;
    const shown = new Map();
    for (const item of sessionItems()) shown.set(item.getAttribute('data-browser-id'), !item.hidden);
    const candidates = listOrder.filter(inTurns).map((browserId) => ({
        browserId: browserId,
        checkedAt: known.get(browserId).checkedAt,
        shown: shown.get(browserId) ?? false,
    }));
    return nextToCheck(candidates, limit);
}

function init() {
    document.addEventListener('vorn:sessions-rendered', onSessionsRendered);
    document.addEventListener('vorn:session-selected', onSessionSelected);
    document.addEventListener('vorn:activity-rendered', (event) => noteSessionsActivity([event.detail], false));
    document.addEventListener('vorn:activity-fetched', onActivityFetched);
    document.addEventListener('vorn:sessions-checked', (event) => noteSessionsActivity(event.detail.checks, true));
    document.addEventListener('vorn:stream-health', onStreamHealth);
    document.addEventListener('vorn:attention-settings', () => showHealth(Date.now()));
    document.getElementById('sessions-order')?.addEventListener('click', onOrderToggle);
    setInterval(() => showHealth(Date.now()), TICK_MS);
}

document.addEventListener('DOMContentLoaded', init);
