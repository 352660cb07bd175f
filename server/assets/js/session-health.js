// Each session's health, worked out from what the page knows of it: when its newest command ran,
// when that was last checked, whether it has open pages and whether one of their streams failed.
// Pure functions over plain values (no document, no clock of its own), so that the rules are
// tested without a browser; session-attention.js keeps the values and shows what these say.
import { isRecord, timeOf } from './helpers.js';

// browser_get_activity holds the backend's newest entries up to this many: a list this long may
// have left out a session's newest command, so a session missing from it is not one without.
export const ACTIVITY_LOG_CAP = 100;
const MINUTE_MS = 60000;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;

// The time among the entries that name one that `preferred(at, chosen)` picks, or null.
function commandTimeAt(entries, preferred) {
    let chosen = null;
    for (const entry of entries) {
        if (!isRecord(entry)) continue;
        const at = timeOf(entry.timestamp);
        if (!Number.isNaN(at) && (chosen === null || preferred(at, chosen))) chosen = at;
    }
    return chosen;
}

// The time of the newest entry that names one, or null.
export function newestCommandAt(entries) {
    return commandTimeAt(entries, (at, chosen) => at > chosen);
}

// The time of the oldest entry that names one, or null: a session missing from a full log has run
// no command since.
export function oldestCommandAt(entries) {
    return commandTimeAt(entries, (at, chosen) => at < chosen);
}

// Whether a list of every session's entries says whose each one is: some entry holds a text
// browser_id. A list that does not leaves each session's age to its own activity.
export function entriesNameSessions(entries) {
    return entries.some((entry) => isRecord(entry) && typeof entry.browser_id === 'string');
}

// browser id -> the time of its newest entry, for the entries that name their session.
export function newestCommandBySession(entries) {
    const newest = new Map();
    for (const entry of entries) {
        if (!isRecord(entry) || typeof entry.browser_id !== 'string') continue;
        const at = timeOf(entry.timestamp);
        if (Number.isNaN(at)) continue;
        const known = newest.get(entry.browser_id);
        if (known === undefined || at > known) newest.set(entry.browser_id, at);
    }
    return newest;
}

// "under 1 min", "7 min", "3 h", "2 days": coarse enough that a text changes at most once a
// minute. A time ahead of now (a backend clock in front of the browser's) reads as none.
export function durationText(ms) {
    const span = Math.max(0, ms);
    if (span < MINUTE_MS) return 'under 1 min';
    if (span < HOUR_MS) return Math.floor(span / MINUTE_MS) + ' min';
    if (span < 2 * DAY_MS) return Math.floor(span / HOUR_MS) + ' h';
    return Math.floor(span / DAY_MS) + ' days';
}

// A session as the page knows it (`known`): {newestAt, checkedAt, listedAt, openPages,
// streamFailed, quietSinceLog}, newestAt null for one with no commands, checkedAt null before the
// first answer that told, listedAt when the page first listed it, quietSinceLog (optional) the
// oldest entry of a full log that left the session out: it has run no command since then.

// Whether the log's bound says more than the last answer for the session itself: an answer from
// before the log's oldest entry leaves a stretch that neither of them covers.
function boundByLog(known) {
    const since = known.quietSinceLog ?? null;
    return since !== null && (known.checkedAt === null || known.checkedAt < since);
}

// What the item says of the newest command; `checkedShown` adds when the answer came.
export function lastCommandText(known, now, checkedShown) {
    if (boundByLog(known)) return 'last command over ' + durationText(now - known.quietSinceLog) + ' ago';
    if (known.checkedAt === null) return 'last command not checked yet';
    const what = known.newestAt === null
        ? 'no commands yet'
        : 'last command ' + durationText(now - known.newestAt) + ' ago';
    return checkedShown ? what + ', checked ' + durationText(now - known.checkedAt) + ' ago' : what;
}

// Since when a session has gone without a command, or null when that is not known. One with no
// commands at all counts from when the page first listed it, the earliest it can vouch for; one
// that a full log left out, at least from that log's oldest entry.
function quietSince(known) {
    if (boundByLog(known)) return known.quietSinceLog;
    if (known.checkedAt === null) return null;
    return known.newestAt ?? known.listedAt;
}

// {idleMs, streamFailed}: idleMs is how long a session with an open page has had no command,
// once that is at least the threshold, else null.
export function healthOf(known, now, idleAfterMs) {
    const since = quietSince(known);
    const quiet = since === null ? null : now - since;
    const idle = known.openPages > 0 && quiet !== null && quiet >= idleAfterMs;
    return { idleMs: idle ? quiet : null, streamFailed: known.streamFailed };
}

// The first whole minute after `now` counted from `since`: when a minute count since then moves.
function nextMinuteMark(since, now) {
    if (since > now) return since + MINUTE_MS;
    return since + (Math.floor((now - since) / MINUTE_MS) + 1) * MINUTE_MS;
}

// Until when the session's texts and badges stay as they are at `now`, its record unchanged:
// every text counts whole minutes from one of its times, and idle starts at a whole number of
// minutes, so the soonest next minute mark of those times bounds them all.
export function textsLastUntil(known, now) {
    let until = Infinity;
    for (const since of [known.newestAt, known.checkedAt, known.listedAt, known.quietSinceLog]) {
        if (since !== null && since !== undefined) until = Math.min(until, nextMinuteMark(since, now));
    }
    return until;
}

export function needsAttention(health) {
    return health.idleMs !== null || health.streamFailed;
}

// The badges a session's item shows, as {kind, text}, and the notice each gives when it starts.
export function badgesOf(health) {
    const badges = [];
    if (health.idleMs !== null) badges.push({ kind: 'idle', text: 'idle ' + durationText(health.idleMs) });
    if (health.streamFailed) badges.push({ kind: 'stream', text: 'stream failed' });
    return badges;
}

export function noticeText(browserId, kind, health) {
    return kind === 'idle'
        ? browserId + ': idle for ' + durationText(health.idleMs)
        : browserId + ': stream failed';
}

// "3 need attention", or nothing when none does.
export function attentionCountText(count) {
    return count > 0 ? count + ' need attention' : '';
}

// What the status region says once per change of the count.
export function attentionAnnouncement(count) {
    if (count === 0) return 'No session needs attention';
    return count === 1 ? '1 session needs attention' : count + ' sessions need attention';
}

// The title with the count in front while there is one; the title as it was otherwise.
export function titleWithCount(baseTitle, count) {
    return count > 0 ? '(' + count + ') ' + baseTitle : baseTitle;
}

// Up to `limit` of the candidates to ask for next, in turn: the first the shown one checked
// longest ago (never checked counts as longest), the rest the longest unchecked of all, so that
// what the finder shows comes first and what it hides is still checked. Equals go in the list's
// order. candidates: [{browserId, checkedAt, shown}] in the list's order.
export function nextToCheck(candidates, limit) {
    const byAge = [...candidates].map((candidate, index) => ({ ...candidate, index }))
        .sort((a, b) => (a.checkedAt ?? -Infinity) - (b.checkedAt ?? -Infinity) || a.index - b.index);
    const picked = [];
    const firstShown = byAge.find((candidate) => candidate.shown);
    if (firstShown && limit > 0) picked.push(firstShown);
    for (const candidate of byAge) {
        if (picked.length >= limit) break;
        if (!picked.includes(candidate)) picked.push(candidate);
    }
    return picked.map((candidate) => candidate.browserId);
}

// The keys given, those that need attention first, each part in the order given.
export function attentionFirst(keys, needs) {
    return [...keys.filter((key) => needs(key)), ...keys.filter((key) => !needs(key))];
}
