// Reply parsing: a small reply on the page, a large one in the module worker (the real worker
// script, run against a stand-in for the browser's Worker), a session list's digest and its
// totals, and every way the worker may fail.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';

const SCRIPTS = new URL('../../server/assets/js/', import.meta.url);
const BASE = 'http://127.0.0.1/admin/';
const MIB = 1024 * 1024;

// Each test gets its own parser, since the parser keeps its one worker.
let loads = 0;
function load(name) {
    loads += 1;
    return import(new URL(name + '?' + loads, SCRIPTS).href);
}

const encode = (text) => new TextEncoder().encode(text).buffer;
// JSON text padded with white space past the size that goes to the worker.
const large = (value) => encode(JSON.stringify(value) + ' '.repeat(MIB));

// The browser's Worker as far as the parser uses it. Messages are copied both ways with
// structuredClone, which throws where postMessage would; `failure` makes the worker fail instead:
// "construct" throws from the constructor, "load" fires an error as a module that does not load.
class StandInWorker extends EventTarget {
    static made = [];
    static failure = null;

    constructor(url, options) {
        if (StandInWorker.failure === 'construct') throw new Error('refused');
        super();
        StandInWorker.made.push({ url: String(url), options });
        this.scope = new EventTarget();
        this.scope.postMessage = (data) => {
            const copy = structuredClone(data);
            setImmediate(() => this.dispatchEvent(new MessageEvent('message', { data: copy })));
        };
        globalThis.self = this.scope;
        this.loaded = StandInWorker.failure === 'load' ? null : load('reply-worker.js');
    }

    postMessage(data) {
        const copy = structuredClone(data);
        if (this.loaded === null) {
            setImmediate(() => this.dispatchEvent(new Event('error')));
            return;
        }
        this.loaded.then(() => this.scope.dispatchEvent(new MessageEvent('message', { data: copy })));
    }
}

function useWorker(failure = null) {
    StandInWorker.made = [];
    StandInWorker.failure = failure;
    globalThis.Worker = StandInWorker;
    globalThis.document = { baseURI: BASE };
}

afterEach(() => {
    delete globalThis.Worker;
    delete globalThis.document;
    delete globalThis.self;
});

// A session list of `count` sessions of two pages each, with non-objects among them.
function sessionList(count) {
    const sessions = [];
    for (let i = 0; i < count; i += 1) {
        sessions.push({ browser_id: 'br-' + i, pages: [{ page_id: 'a' }, { page_id: 'b' }] });
        if (i % 100 === 0) sessions.push(null, 'not a session');
    }
    return { jsonrpc: '2.0', id: 101, result: { count, max: 50, sessions } };
}

test('without a worker every reply is parsed on the page, and one that is no JSON rejects', async () => {
    const { parseReply, sessionTotalsOf } = await load('reply-parser.js');
    const small = { jsonrpc: '2.0', id: 101, result: { sessions: [], totals: { sessions: 9, pages: 9 } } };
    const parsed = await parseReply(encode(JSON.stringify(small)), 1000);
    assert.deepEqual(parsed, small);
    // A member of the reply never poses as the counted totals.
    assert.equal(sessionTotalsOf(parsed.result), null);
    assert.equal((await parseReply(large(sessionList(1500)), 1000)).result.sessions.length, 1500 + 30);
    for (const body of [encode('{"jsonrpc": '), large({}).slice(1)]) {
        await assert.rejects(parseReply(body), SyntaxError);
    }
});

test('a large reply goes to one module worker under the base element', async () => {
    useWorker();
    const { parseReply, sessionTotalsOf } = await load('reply-parser.js');
    const reply = await parseReply(large(sessionList(1500)), 1000);
    assert.equal(reply.result.sessions.length, 1000);
    assert.ok(reply.result.sessions.every((session) => session !== null && typeof session === 'object'));
    assert.deepEqual(sessionTotalsOf(reply.result), { sessions: 1500, pages: 3000 });
    assert.equal(reply.result.count, 1500);

    // No digest unless asked for, and none of an error reply.
    const whole = await parseReply(large(sessionList(1500)));
    assert.equal(whole.result.sessions.length, 1530);
    assert.equal(sessionTotalsOf(whole.result), null);
    const error = { jsonrpc: '2.0', id: 1, error: { code: -1, message: 'no' }, result: { sessions: [] } };
    assert.deepEqual(await parseReply(large(error), 1000), error);

    await assert.rejects(parseReply(large({}).slice(1)), { name: 'SyntaxError' });
    assert.deepEqual(StandInWorker.made, [{ url: BASE + 'js/reply-worker.js', options: { type: 'module' } }]);
});

test('a value the worker cannot copy back is parsed on the page', async () => {
    useWorker();
    const { parseReply } = await load('reply-parser.js');
    const depth = 20000;
    const nested = '['.repeat(depth) + ']'.repeat(depth);
    let value = await parseReply(encode(`{"result":${nested}}` + ' '.repeat(MIB)));
    value = value.result;
    let found = 1;
    while (value.length === 1) {
        value = value[0];
        found += 1;
    }
    assert.equal(found, depth);
});

test('a worker that fails leaves its parses and every later one to the page', async () => {
    for (const failure of ['construct', 'load']) {
        useWorker(failure);
        const { parseReply, sessionTotalsOf } = await load('reply-parser.js');
        const replies = await Promise.all([parseReply(large(sessionList(1500)), 1000), parseReply(large([1]))]);
        assert.equal(replies[0].result.sessions.length, 1530, failure);
        assert.equal(sessionTotalsOf(replies[0].result), null, failure);
        assert.deepEqual(replies[1], [1], failure);
        await parseReply(large({}), 1000);
        assert.equal(StandInWorker.made.length, failure === 'load' ? 1 : 0, failure);
    }
});
