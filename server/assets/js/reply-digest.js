// What the reply worker (reply-worker.js) hands back for a parsed reply: the reply as it is, or,
// when the page asked for a session list's digest, the list cut to the first sessions the list
// can show, with the totals the page reports for all of them. Copying a parsed value back to the
// page costs the page's thread again, so the digest is what keeps a huge list cheap.
import { isRecord } from './helpers.js';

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
export function answerFor(id, reply, keepSessions) {
    const result = isRecord(reply) ? reply.result : undefined;
    if (keepSessions === null || !isRecord(result) || !Array.isArray(result.sessions) || reply.error) {
        return { id: id, reply: reply };
    }
    const digest = sessionDigest(result, keepSessions);
    return { id: id, reply: { ...reply, result: digest.result }, totals: digest.totals };
}
