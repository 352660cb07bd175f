// Reply parsing for rpc() (dashboard.js): a small reply is parsed here, as it always was; one of
// a megabyte or more goes to reply-worker.js, since parsing it here would hold the page's thread
// for hundreds of milliseconds. For a session list the worker hands back only the first
// `keepSessions` sessions that are objects, and the totals it counted over all of them, which
// sessionTotalsOf() gives for that result: kept beside it, so that no backend member can pose as
// them. A small reply carries every session, and its list counts them itself.

const REPLY_WORKER_FROM_BYTES = 1024 * 1024;

let replyWorker = null;
let replyWorkerFailed = false;
let lastParseId = 0;
const pendingParses = new Map(); // id -> {body, resolve, reject}
const digestTotals = new WeakMap(); // digest result -> {sessions, pages}

// {sessions, pages} counted over a large session list's reply, or null for a reply given whole.
export function sessionTotalsOf(result) {
    return digestTotals.get(result) ?? null;
}

function parseHere(body) {
    return JSON.parse(new TextDecoder().decode(body));
}

function settleHere(pending) {
    try {
        pending.resolve(parseHere(pending.body));
    } catch (err) {
        pending.reject(err);
    }
}

// `parsedHere`: the worker parsed a value it cannot copy back (nested too deeply), so the body
// is parsed here after all.
function settleParse({ id, reply, totals, error, parsedHere }) {
    const pending = pendingParses.get(id);
    if (!pending) return;
    pendingParses.delete(id);
    if (parsedHere) {
        settleHere(pending);
    } else if (error) {
        const failure = error.name === 'SyntaxError' ? new SyntaxError(error.message) : new Error(error.message);
        pending.reject(failure);
    } else {
        if (totals) digestTotals.set(reply.result, totals);
        pending.resolve(reply);
    }
}

// A worker that cannot start or breaks leaves its parses, and every later one, to the page.
function dropReplyWorker() {
    replyWorker = null;
    replyWorkerFailed = true;
    const held = [...pendingParses.values()];
    pendingParses.clear();
    held.forEach(settleHere);
}

function startReplyWorker() {
    if (replyWorker || replyWorkerFailed || typeof Worker !== 'function') return replyWorker;
    try {
        replyWorker = new Worker(new URL('js/reply-worker.js', document.baseURI), { type: 'module' });
    } catch {
        replyWorkerFailed = true;
        return null;
    }
    replyWorker.addEventListener('message', (event) => settleParse(event.data));
    replyWorker.addEventListener('error', dropReplyWorker);
    return replyWorker;
}

// Resolves to the reply's JSON value; rejects with a SyntaxError for a body that is no JSON.
// `keepSessions` (a count, or null) asks for the session-list digest of a large reply.
export function parseReply(body, keepSessions = null) {
    const worker = body.byteLength >= REPLY_WORKER_FROM_BYTES ? startReplyWorker() : null;
    if (!worker) {
        try {
            return Promise.resolve(parseHere(body));
        } catch (err) {
            return Promise.reject(err);
        }
    }
    lastParseId += 1;
    const id = lastParseId;
    // The body is copied, not moved, to the worker (a few milliseconds for megabytes), so that
    // the page still holds it should the worker fail.
    return new Promise((resolve, reject) => {
        pendingParses.set(id, { body: body, resolve: resolve, reject: reject });
        worker.postMessage({ id: id, body: body, keepSessions: keepSessions });
    });
}
