// Worker for large JSON-RPC replies (reply-parser.js): decodes and parses a reply body off the
// page's thread, so that a reply of many megabytes never holds up a click or a paint. Handing the
// parsed value back copies it again on the page's thread, so a session list keeps only the
// sessions the list can show, with the totals the page reports for all of them.
//
// In:  {id, body: ArrayBuffer, keepSessions: number|null}
// Out: {id, reply, totals?: {sessions, pages}}, {id, error: {name, message}} for a body that is
//      no JSON, or {id, parsedHere: true} for a value that cannot be copied back
'use strict';

function isRecord(value) {
    return value !== null && typeof value === 'object';
}

// The first `keep` sessions that are objects, and how many there are with how many pages.
function sessionDigest(result, keep) {
    const kept = [];
    const totals = { sessions: 0, pages: 0 };
    for (const session of result.sessions) {
        if (!isRecord(session)) continue;
        totals.sessions += 1;
        if (Array.isArray(session.pages)) totals.pages += session.pages.length;
        if (kept.length < keep) kept.push(session);
    }
    return { result: { ...result, sessions: kept }, totals: totals };
}

// The message for a parsed reply: as it is, or cut to a session list's digest.
function answerFor(id, reply, keepSessions) {
    const result = isRecord(reply) ? reply.result : undefined;
    if (keepSessions === null || !isRecord(result) || !Array.isArray(result.sessions) || reply.error) {
        return { id: id, reply: reply };
    }
    const digest = sessionDigest(result, keepSessions);
    return { id: id, reply: { ...reply, result: digest.result }, totals: digest.totals };
}

self.addEventListener('message', (event) => {
    const { id, body, keepSessions } = event.data;
    let answer;
    try {
        answer = answerFor(id, JSON.parse(new TextDecoder().decode(body)), keepSessions);
    } catch (err) {
        self.postMessage({ id: id, error: { name: err.name, message: err.message } });
        return;
    }
    try {
        self.postMessage(answer);
    } catch {
        // A value nested too deeply to be copied back: the page parses the body itself.
        self.postMessage({ id: id, parsedHere: true });
    }
});
