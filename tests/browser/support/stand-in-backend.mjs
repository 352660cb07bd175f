// A stand-in for the browser-automation backend: answers the page's JSON-RPC calls, serves an
// OpenRPC document and the live view's screenshot streams, with state, faults, stream switches
// and a request record that tests drive over /__control.
//
// Run on its own for the demo:  node stand-in-backend.mjs --port 8884 [--demo]
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { paintFrame } from './frame-painter.mjs';

export const DEFAULT_OPENRPC = {
    openrpc: '1.2.6',
    info: { title: 'Vorn Browser MCP server', version: '0.1.0' },
    methods: [
        {
            name: 'browser_list_sessions',
            summary: 'List active browser sessions',
            description: 'One entry per browser, with its pages.',
            params: [],
        },
        {
            name: 'browser_get_session_activity',
            summary: 'Activity of one session',
            params: [
                {
                    name: 'browser_id',
                    schema: { type: 'string' },
                    required: true,
                    description: 'the session to read',
                },
                { name: 'limit', schema: { type: 'integer' } },
            ],
        },
        { name: 'browser_get_activity', summary: 'All recent activity' },
        { name: 'browser_list', summary: 'Browser ids only' },
        { name: 'rpc.health', summary: 'Liveness probe' },
    ],
};

function initialState() {
    return {
        sessions: [],
        activity: {},     // browser_id -> array of activity entries
        allActivity: null, // when null, the concatenation of every session's activity
        count: null,      // when null, the number of sessions
        max: 50,
        openrpc: structuredClone(DEFAULT_OPENRPC),
    };
}

const STREAM_PATH = /^\/api\/sessions\/([^/]+)\/pages\/([^/]+)\/stream$/;

// What every open stream sends, one event per frame at the stream's fps:
//   "data-url"  a data:image/png;base64 URL       "base64"  the PNG's bare base64
//   "json"      {"timestamp": ms, <member>: the data URL}, member "data" unless given
//   "garbage"   `data`, or a text that is no frame
//   "custom"    `data` exactly as given; an array of texts is sent one after the other, round
//   "silent"    nothing at all, with the connection kept open
// and the hostile shapes, each for as long as the client reads:
//   "endless-line"  "data: " and then `bytesPerSecond` (4 MB/s) of base64 that never ends a line
//   "huge-event"    one event of `size` bytes (100 MB) of base64, as fast as the client reads
//   "many-lines"    one event of `size` bytes (100 MB) as `data:` lines of 64 KiB, none long
//                   itself, as fast as the client reads
//   "trickle"       an event sent one byte every `intervalMs` (1000 ms)
//   "flood"         `eventsPerSecond` (2000) events of `data` (a 1-by-1 GIF unless given)
// `pages` maps a page id to settings of its own, over these; `firstFrameDelayMs` holds a
// stream's first frame back; `frozen` paints the same picture in every frame, as a page that
// stopped moving would send.
function initialStreamSettings() {
    return { mode: 'data-url', member: 'data', data: null, pages: {}, firstFrameDelayMs: 0 };
}

const FLOOD_FRAME = 'R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
const HOSTILE_CHUNK = 'A'.repeat(64 * 1024);
const HOSTILE_DATA_LINE = `data: ${'A'.repeat(HOSTILE_CHUNK.length - 'data: \n'.length)}\n`;

const GARBAGE_FRAME = 'no frame here <img src=x onerror="window.__pwned=1">';

function decodePathPart(text) {
    try {
        return decodeURIComponent(text);
    } catch {
        return null;
    }
}

// The caller context a proxy in front passed on, as sent (null: no such header).
function callerContext(req) {
    return { context: req.headers['x-vorn-context'] ?? null, claims: req.headers['x-vorn-claims'] ?? null };
}

function plainReply(res, status, text) {
    res.writeHead(status, { 'Content-Type': 'text/plain' });
    res.end(text);
}

function jsonReply(res, status, value) {
    const body = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(body);
}

function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        req.on('data', (chunk) => chunks.push(chunk));
        req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
        req.on('error', reject);
    });
}

function parseJson(text) {
    try {
        return { ok: true, value: JSON.parse(text) };
    } catch (err) {
        return { ok: false, error: err.message };
    }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class StandInBackend {
    constructor() {
        this.state = initialState();
        this.faults = {}; // method name, "openrpc", "stream" or "*" -> fault
        this.requests = [];
        this.streams = new Set();
        this.streamPeak = 0;
        this.streamBytes = [];   // bytes sent by each closed stream, in the order they closed
        this.frameCounts = new Map();
        this.streamSettings = initialStreamSettings();
        this.rawResults = {}; // method -> JSON text answered as its result, verbatim
        this.server = http.createServer((req, res) => {
            this.#route(req, res).catch((err) => {
                if (!res.headersSent) jsonReply(res, 500, { error: String(err) });
                else res.destroy();
            });
        });
        this.sockets = new Set();
        this.server.on('connection', (socket) => {
            this.sockets.add(socket);
            socket.on('close', () => this.sockets.delete(socket));
        });
    }

    listen(port = 0, host = '127.0.0.1') {
        return new Promise((resolve, reject) => {
            this.server.once('error', reject);
            this.server.listen(port, host, () => {
                this.server.off('error', reject);
                this.port = this.server.address().port;
                resolve(this);
            });
        });
    }

    async close() {
        for (const socket of this.sockets) socket.destroy();
        await new Promise((resolve) => this.server.close(() => resolve()));
    }

    reset() {
        this.state = initialState();
        this.faults = {};
        this.requests = [];
        this.streamSettings = initialStreamSettings();
        this.rawResults = {};
        this.dropStreams();
        this.streamPeak = 0;
        this.streamBytes = [];
        this.frameCounts.clear();
    }

    dropStreams() {
        for (const stream of this.streams) stream.res.socket?.destroy();
    }

    openStreams() {
        return [...this.streams].map(({ browserId, pageId, fps, sent, bytes }) => (
            { browserId, pageId, fps, sent, bytes }));
    }

    setState(patch) {
        Object.assign(this.state, patch);
    }

    // A fault: { mode: "error" | "garbage" | "down" | "status", delayMs, code, message, status }
    setFaults(patch) {
        for (const [key, fault] of Object.entries(patch)) {
            if (fault) this.faults[key] = fault;
            else delete this.faults[key];
        }
    }

    faultFor(method) {
        return this.faults[method] ?? this.faults['*'] ?? null;
    }

    async #route(req, res) {
        const path = new URL(req.url, 'http://stand-in').pathname;
        if (path.startsWith('/__control/')) return this.#control(req, res, path);
        if (req.method === 'POST' && path.endsWith('/rpc')) return this.#rpc(req, res, path);
        if (req.method === 'GET' && path.endsWith('/rpc/openrpc.json')) {
            return this.#openrpc(req, res, path);
        }
        const stream = STREAM_PATH.exec(path);
        if (req.method === 'GET' && stream) return this.#stream(req, res, path, stream);
        return plainReply(res, 404, 'no such route');
    }

    async #control(req, res, path) {
        const body = req.method === 'POST' ? parseJson(await readBody(req)) : { ok: true };
        if (!body.ok) return jsonReply(res, 400, { error: body.error });
        const action = `${req.method} ${path}`;
        switch (action) {
            case 'GET /__control/requests':
                return jsonReply(res, 200, this.requests);
            case 'DELETE /__control/requests':
                this.requests = [];
                return jsonReply(res, 200, { ok: true });
            case 'POST /__control/state':
                this.setState(body.value);
                return jsonReply(res, 200, { ok: true });
            case 'POST /__control/faults':
                this.setFaults(body.value);
                return jsonReply(res, 200, { ok: true });
            case 'POST /__control/reset':
                this.reset();
                return jsonReply(res, 200, { ok: true });
            case 'GET /__control/streams':
                return jsonReply(res, 200, this.openStreams());
            case 'POST /__control/stream':
                this.streamSettings = { ...initialStreamSettings(), ...body.value };
                return jsonReply(res, 200, { ok: true });
            case 'POST /__control/stream/drop':
                this.dropStreams();
                return jsonReply(res, 200, { ok: true });
            case 'GET /__control/streams/peak':
                return jsonReply(res, 200,
                                 { peak: this.streamPeak, open: this.streams.size, bytes: this.streamBytes });
            case 'POST /__control/streams/peak/reset':
                this.streamPeak = this.streams.size;
                this.streamBytes = [];
                return jsonReply(res, 200, { ok: true });
            case 'POST /__control/raw':
                for (const [method, text] of Object.entries(body.value)) {
                    if (typeof text === 'string') this.rawResults[method] = text;
                    else delete this.rawResults[method];
                }
                return jsonReply(res, 200, { ok: true });
            default:
                return jsonReply(res, 404, { error: `unknown control ${action}` });
        }
    }

    async #rpc(req, res, path) {
        const raw = await readBody(req);
        const parsed = parseJson(raw);
        const envelope = parsed.ok ? parsed.value : null;
        this.requests.push({
            path,
            caller: callerContext(req),
            contentType: req.headers['content-type'] ?? null,
            raw,
            body: envelope,
            at: Date.now(),
        });
        if (!envelope || typeof envelope !== 'object') {
            return jsonReply(res, 200, rpcError(null, -32700, 'Parse error'));
        }
        const fault = this.faultFor(envelope.method);
        if (await this.#applyFault(fault, req, res, envelope.id)) return;
        if (this.rawResults[envelope.method] !== undefined) {
            // Answers no JSON.stringify could write, such as nesting deeper than its stack.
            const id = JSON.stringify(envelope.id);
            res.writeHead(200, { 'Content-Type': 'application/json' });
            res.end(`{"jsonrpc":"2.0","id":${id},"result":${this.rawResults[envelope.method]}}`);
            return;
        }
        const answer = this.#answer(envelope.method, envelope.params ?? {});
        if (answer.error) return jsonReply(res, 200, rpcError(envelope.id, ...answer.error));
        return jsonReply(res, 200, { jsonrpc: '2.0', id: envelope.id, result: answer.result });
    }

    async #openrpc(req, res, path) {
        this.requests.push({ path, caller: callerContext(req), contentType: null, raw: '', body: null,
                             at: Date.now() });
        if (await this.#applyFault(this.faults.openrpc ?? null, req, res, null)) return;
        return jsonReply(res, 200, this.state.openrpc);
    }

    #hasPage(browserId, pageId) {
        const session = this.state.sessions.find((s) => s?.browser_id === browserId);
        return Array.isArray(session?.pages) && session.pages.some((p) => p?.page_id === pageId);
    }

    async #stream(req, res, path, match) {
        const [browserId, pageId] = [decodePathPart(match[1]), decodePathPart(match[2])];
        const fpsText = new URL(req.url, 'http://stand-in').searchParams.get('fps');
        this.requests.push({ path, caller: callerContext(req), body: null, stream: { browserId, pageId, fps: fpsText },
                             at: Date.now() });
        if (await this.#applyFault(this.faults.stream ?? null, req, res, null)) return;
        const fps = Number(fpsText);
        if (!Number.isInteger(fps) || fps < 1 || fps > 10) return plainReply(res, 400, 'fps is 1 to 10');
        if (!this.#hasPage(browserId, pageId)) return plainReply(res, 404, 'no such page');
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
        res.write(': frames follow\n\n');
        const stream = { browserId, pageId, fps, sent: 0, bytes: 0, res, closed: false };
        this.streams.add(stream);
        this.streamPeak = Math.max(this.streamPeak, this.streams.size);
        const settings = this.#settingsFor(pageId);
        const timers = [];
        res.on('close', () => {
            stream.closed = true;
            for (const timer of timers) clearInterval(timer);
            this.streams.delete(stream);
            this.streamBytes.push(stream.bytes);
        });
        const hostile = HOSTILE_STREAMS[settings.mode];
        if (hostile) return hostile(stream, settings, timers);
        const start = () => {
            timers.push(setInterval(() => this.#sendFrame(stream), 1000 / fps));
            this.#sendFrame(stream);
        };
        if (settings.firstFrameDelayMs) timers.push(setTimeout(start, settings.firstFrameDelayMs));
        else start();
    }

    #settingsFor(pageId) {
        const { pages, ...common } = this.streamSettings;
        return { ...common, ...(pages?.[pageId] ?? {}) };
    }

    #frameData(stream) {
        const { mode, member, data, frozen } = this.#settingsFor(stream.pageId);
        if (mode === 'custom') return String(Array.isArray(data) ? data[stream.sent % data.length] : data);
        if (mode === 'garbage') return data === null ? GARBAGE_FRAME : String(data);
        // Counted per page across its streams, so that a page read again shows a newer frame.
        const page = `${stream.browserId}/${stream.pageId}`;
        const counter = frozen ? 0 : this.frameCounts.get(page) ?? 0;
        if (!frozen) this.frameCounts.set(page, counter + 1);
        const base64 = paintFrame(stream.pageId, counter).toString('base64');
        if (mode === 'base64') return base64;
        const dataUrl = `data:image/png;base64,${base64}`;
        if (mode === 'json') return JSON.stringify({ timestamp: Date.now(), [member]: dataUrl });
        return dataUrl;
    }

    #sendFrame(stream) {
        if (this.#settingsFor(stream.pageId).mode === 'silent') return;
        const lines = this.#frameData(stream).split('\n');
        stream.sent += 1;
        writeCounted(stream, lines.map((line) => `data: ${line}\n`).join('') + '\n');
    }

    // Returns true when the fault has answered (or dropped) the request itself.
    async #applyFault(fault, req, res, id) {
        if (!fault) return false;
        if (fault.delayMs) await sleep(fault.delayMs);
        switch (fault.mode) {
            case 'error':
                jsonReply(res, fault.status ?? 200,
                          rpcError(id, fault.code ?? -32000, fault.message ?? 'stand-in failure'));
                return true;
            case 'garbage':
                res.writeHead(fault.status ?? 200, { 'Content-Type': 'text/html' });
                res.end(fault.body ?? '<html><body>not json</body></html>');
                return true;
            case 'down':
                req.socket.destroy();
                return true;
            default:
                return false; // a pure delay
        }
    }

    #answer(method, params) {
        const state = this.state;
        const count = state.count ?? state.sessions.length;
        switch (method) {
            case 'browser_list_sessions':
                return { result: { sessions: state.sessions, count, max: state.max } };
            case 'browser_get_session_activity':
                return { result: state.activity[params.browser_id] ?? [] };
            case 'browser_get_activity':
                return { result: state.allActivity ?? everySessionsActivity(state.activity) };
            case 'browser_list':
                return {
                    result: {
                        browsers: state.sessions.map((s) => s?.browser_id),
                        count,
                        max: state.max,
                    },
                };
            case 'rpc.health':
                return { result: { status: 'ok' } };
            default:
                return { error: [-32601, 'Method not found'] };
        }
    }
}

function writeCounted(stream, text) {
    stream.bytes += Buffer.byteLength(text);
    return stream.res.write(text);
}

// Writes `total` bytes of `chunk` over and over (Infinity: until the client goes), at most
// `perSecond` a second, and never more than the client has taken: a stream's cost stays on the
// client side.
function pour(stream, timers, { total = Infinity, perSecond = Infinity, then = '', chunk = HOSTILE_CHUNK }) {
    let left = total;
    let budget = 0;
    let waiting = false;
    const write = () => {
        waiting = false;
        while (!stream.closed && left > 0 && budget >= Math.min(left, chunk.length)) {
            const piece = chunk.slice(0, Math.min(left, chunk.length));
            left -= piece.length;
            budget -= piece.length;
            if (!writeCounted(stream, left > 0 ? piece : piece + then)) {
                waiting = true;
                return void stream.res.once('drain', write);
            }
        }
    };
    const refill = () => {
        budget = Math.min(budget + perSecond / 20, perSecond);
        if (!waiting) write();
    };
    timers.push(setInterval(refill, 50));
    refill();
}

const HOSTILE_STREAMS = {
    'endless-line': (stream, settings, timers) => {
        writeCounted(stream, 'data: ');
        pour(stream, timers, { perSecond: settings.bytesPerSecond ?? 4e6 });
    },
    'huge-event': (stream, settings, timers) => {
        writeCounted(stream, 'data: ');
        pour(stream, timers, { total: settings.size ?? 100e6, then: '\n\n' });
    },
    'many-lines': (stream, settings, timers) => {
        pour(stream, timers, { total: settings.size ?? 100e6, then: '\n\n', chunk: HOSTILE_DATA_LINE });
    },
    trickle: (stream, settings, timers) => {
        const text = `data: ${FLOOD_FRAME}\n\n`;
        let at = 0;
        timers.push(setInterval(() => writeCounted(stream, text[at++ % text.length]), settings.intervalMs ?? 1000));
    },
    flood: (stream, settings, timers) => {
        const event = `data: ${settings.data ?? FLOOD_FRAME}\n\n`;
        const perTick = Math.max(1, Math.round((settings.eventsPerSecond ?? 2000) / 100));
        timers.push(setInterval(() => {
            if (stream.res.writableNeedDrain) return;
            stream.sent += perTick;
            writeCounted(stream, event.repeat(perTick));
        }, 10));
    },
};

// Every session's entries, each naming its session as browser_id, as the real log's do.
function everySessionsActivity(activity) {
    return Object.entries(activity).flatMap(([browserId, entries]) => (Array.isArray(entries) ? entries : [])
        .map((entry) => (entry !== null && typeof entry === 'object' && !Array.isArray(entry)
            ? { browser_id: browserId, ...entry } : entry)));
}

function rpcError(id, code, message) {
    return { jsonrpc: '2.0', id, error: { code, message } };
}

export async function startStandInBackend(port = 0) {
    return new StandInBackend().listen(port);
}

// ---------------------------------------------------------------------------------------------
// Demo data: a few sessions whose activity keeps growing

const DEMO_COMMANDS = [
    ['navigate', (step) => `{"url":"https://example.org/reports/${step}"}`],
    ['screenshot', () => '{"full_page":true,"format":"png"}'],
    ['click', () => '{"selector":"button[type=submit]"}'],
    ['type', () => '{"selector":"#search","text":"quarterly report 2024"}'],
    ['content', () => '{"format":"markdown"}'],
    ['evaluate', () => '{"expression":"document.querySelectorAll(\'a\').length"}'],
];

function demoSessions() {
    return [
        { browser_id: 'br-7f3a91', pages: [{ page_id: 'pg-1' }, { page_id: 'pg-2' }] },
        { browser_id: 'br-c2d045', pages: [{ page_id: 'pg-1' }] },
        { browser_id: 'br-e91b7c', pages: [] },
        { browser_id: 'br-4a0d12', pages: [{ page_id: 'pg-1' }, { page_id: 'pg-2' }, { page_id: 'pg-3' }] },
        { browser_id: 'br-9be3f0', pages: [{ page_id: 'pg-1' }, { page_id: 'pg-2' }] },
    ];
}

function demoEntry(sessions, step, timestamp) {
    const session = sessions[step % sessions.length];
    // Each session walks through the commands in turn.
    const [command, args] = DEMO_COMMANDS[Math.floor(step / sessions.length) % DEMO_COMMANDS.length];
    return [session.browser_id, { timestamp, command, args_summary: args(step) }];
}

// Seconds between demo entries: bursts of commands between quieter spells.
const DEMO_GAPS = [3, 5, 4, 40, 6, 2, 70, 8, 5, 30, 4, 3, 3, 95, 10];

// A session with open pages whose newest command is 8 minutes old: idle past the default
// threshold, and kept so, as the demo's activity goes to the other sessions.
const IDLE_SESSION = { browser_id: 'br-5d21aa', pages: [{ page_id: 'pg-1' }] };
const IDLE_SESSION_QUIET_MS = 8 * 60000;

function idleSessionActivity(now) {
    const last = now - IDLE_SESSION_QUIET_MS;
    return [
        { timestamp: last - 20000, command: 'navigate', args_summary: '{"url":"https://example.org/checkout"}' },
        { timestamp: last, command: 'click', args_summary: '{"selector":"#pay"}' },
    ];
}

// A populated backend: five busy sessions with half an hour of activity, oldest first, and one
// idle session.
export function demoState(entries = 90, now = Date.now()) {
    const sessions = demoSessions();
    const activity = {};
    const times = [];
    for (let step = entries - 1, at = now - 1000; step >= 0; step -= 1) {
        times[step] = at;
        at -= DEMO_GAPS[step % DEMO_GAPS.length] * 1000;
    }
    for (let step = 0; step < entries; step += 1) {
        const [browserId, entry] = demoEntry(sessions, step, times[step]);
        (activity[browserId] ??= []).push(entry);
    }
    activity[IDLE_SESSION.browser_id] = idleSessionActivity(now);
    return { sessions: [...sessions, structuredClone(IDLE_SESSION)], activity, max: 50 };
}

// Keeps adding entries, as a busy backend would.
export function startDemoActivity(backend, periodMs = 2000) {
    const initial = demoState();
    backend.setState(initial);
    // One page whose picture never moves, for the overview's "unchanged" state.
    backend.streamSettings.pages = { 'pg-3': { frozen: true } };
    const busy = demoSessions();
    let step = Object.values(initial.activity).flat().length;
    return setInterval(() => {
        const [browserId, entry] = demoEntry(busy, step, Date.now());
        const list = (backend.state.activity[browserId] ??= []);
        list.push(entry);
        if (list.length > 100) list.shift();
        step += 1;
    }, periodMs);
}

async function main(argv) {
    const portIndex = argv.indexOf('--port');
    const port = portIndex >= 0 ? Number(argv[portIndex + 1]) : 8884;
    const backend = await startStandInBackend(port);
    if (argv.includes('--demo')) startDemoActivity(backend);
    console.log(`stand-in backend on http://127.0.0.1:${backend.port}/rpc and /api/`);
    const stop = () => backend.close().then(() => process.exit(0));
    process.on('SIGINT', stop);
    process.on('SIGTERM', stop);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    await main(process.argv.slice(2));
}
