// The backend's screenshot streams, read for the live view, the overview tiles and the replay
// recording alike, so that what one stream may cost is decided here once.
//
// A stream is read with fetch and its own Server-Sent Events parser rather than EventSource,
// which buffers a line until it ends: a backend that never ends one would grow the page without
// bound. Here every stream has two bounds, and crossing either aborts it:
//   - one event (the lines up to its blank line, comments and unknown fields included) holds at
//     most MAX_EVENT_CHARS characters;
//   - a stream that has made no progress for its quiet limit (no frame drawn, as its reader says
//     through progress(); counted from the request) is closed.
// Frames follow the live view's rules: a data URL of a PNG, JPEG, WebP or GIF image, or its bare
// base64, alone or in a JSON object's "data", "image", "screenshot" or "frame" member (with an
// optional numeric "timestamp"), sent as a "message", "frame" or "screenshot" event; the image's
// own signature decides its type, so an SVG or markup never passes.

const MAX_EVENT_CHARS = 16 * 1024 * 1024;
const FRAME_MEMBERS = ['data', 'image', 'screenshot', 'frame'];
const FRAME_EVENTS = new Set(['message', 'frame', 'screenshot']);
const DATA_URL = /^data:image\/(?:png|jpeg|webp|gif);base64,/i;
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

// ---------------------------------------------------------------------------------------------
// Frames

function imageType(base64) {
    let head;
    try {
        head = atob(base64.slice(0, 16));
    } catch {
        return null;
    }
    if (head.startsWith('\x89PNG\r\n\x1a\n')) return 'image/png';
    if (head.startsWith('\xff\xd8\xff')) return 'image/jpeg';
    if (head.startsWith('GIF87a') || head.startsWith('GIF89a')) return 'image/gif';
    if (head.startsWith('RIFF') && head.slice(8, 12) === 'WEBP') return 'image/webp';
    return null;
}

// A data URL of one of the four image types, or their bare base64.
function readImage(text) {
    if (typeof text !== 'string') return null;
    const prefix = DATA_URL.exec(text);
    const base64 = (prefix ? text.slice(prefix[0].length) : text).replace(/\s+/g, '');
    if (!BASE64.test(base64) || base64.length % 4 === 1) return null;
    const type = imageType(base64);
    return type ? { base64: base64, type: type, time: null } : null;
}

function readJsonFrame(text) {
    let value;
    try {
        value = JSON.parse(text);
    } catch {
        return null;
    }
    if (value === null || typeof value !== 'object') return null;
    const member = FRAME_MEMBERS.find((name) => typeof value[name] === 'string');
    const frame = member ? readImage(value[member]) : null;
    if (frame && typeof value.timestamp === 'number' && Number.isFinite(value.timestamp)) {
        frame.time = value.timestamp;
    }
    return frame;
}

function readFrame(data) {
    const text = typeof data === 'string' ? data.trim() : '';
    return text.startsWith('{') ? readJsonFrame(text) : readImage(text);
}

// The image as received, still compressed.
function frameBlob(frame) {
    const binary = atob(frame.base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return new Blob([bytes], { type: frame.type });
}

// ---------------------------------------------------------------------------------------------
// Server-Sent Events, line by line

// Splits the decoded text into lines and fields and hands each complete event on. A "\r" at
// the end of one chunk may be the first half of a "\r\n" split across two.
class EventParser {
    constructor(onEvent, onOverlong) {
        this.onEvent = onEvent;
        this.onOverlong = onOverlong;
        this.pending = '';     // the start of a line whose end has not come yet
        this.skipNewline = false;
        this.size = 0;         // characters of the event so far
        this.type = '';
        this.data = [];
    }

    // Returns false once the event has grown past its bound.
    push(text) {
        let start = 0;
        if (this.skipNewline && text.startsWith('\n')) start = 1;
        this.skipNewline = false;
        for (let end = nextLineEnd(text, start); end >= 0; end = nextLineEnd(text, start)) {
            if (!this.grow(end + 1 - start)) return false;
            const line = this.pending + text.slice(start, end);
            this.pending = '';
            start = end + 1;
            if (text[end] === '\r') {
                if (start === text.length) this.skipNewline = true;
                else if (text[start] === '\n') start += 1;
            }
            if (!this.line(line)) return false;
        }
        if (start === text.length) return true;
        if (!this.grow(text.length - start)) return false;
        this.pending += text.slice(start);
        return true;
    }

    grow(characters) {
        this.size += characters;
        if (this.size <= MAX_EVENT_CHARS) return true;
        this.onOverlong();
        return false;
    }

    line(text) {
        if (text === '') return this.dispatch();
        if (text.startsWith(':')) return true;
        const colon = text.indexOf(':');
        const field = colon < 0 ? text : text.slice(0, colon);
        let value = colon < 0 ? '' : text.slice(colon + 1);
        if (value.startsWith(' ')) value = value.slice(1);
        if (field === 'data') this.data.push(value);
        else if (field === 'event') this.type = value;
        return true;
    }

    dispatch() {
        const type = this.type || 'message';
        const data = this.data.join('\n');
        const had = this.data.length > 0;
        this.type = '';
        this.data = [];
        this.size = 0;
        return had ? this.onEvent(type, data) !== false : true;
    }
}

function nextLineEnd(text, from) {
    const newline = text.indexOf('\n', from);
    const carriage = text.indexOf('\r', from);
    if (newline < 0) return carriage;
    if (carriage < 0) return newline;
    return Math.min(newline, carriage);
}

// ---------------------------------------------------------------------------------------------
// One stream

function streamUrl(browserId, pageId, fps) {
    const path = 'api/sessions/' + encodeURIComponent(browserId) + '/pages/' +
        encodeURIComponent(pageId) + '/stream?fps=' + fps;
    return new URL(path, document.baseURI).href;
}

function eventLimitText() {
    return 'an event over ' + MAX_EVENT_CHARS / (1024 * 1024) + ' MiB';
}

// Opens the stream of one page. handlers: onOpen(), onFrame(frame), onUnreadable(), and
// onEnd(reason) once, when the stream ends by itself or crosses a bound (never after
// close()). reason: {kind: "dropped" | "quiet" | "overlong", text}.
// options: {browserId, pageId, fps, quietMs}. Returns {progress(), close()}.
function open(options, handlers) {
    const controller = new AbortController();
    let finished = false;
    let lastProgress = Date.now();
    let quietTimer = null;

    function finish(reason) {
        if (finished) return;
        finished = true;
        if (quietTimer !== null) clearTimeout(quietTimer);
        controller.abort();
        if (reason && handlers.onEnd) handlers.onEnd(reason);
    }

    // One timer, moved on only when it fires: progress() is called per frame.
    function watchQuiet() {
        const left = lastProgress + options.quietMs - Date.now();
        if (left <= 0) {
            finish({ kind: 'quiet', text: 'no frame for ' + options.quietMs / 1000 + ' s' });
            return;
        }
        quietTimer = setTimeout(watchQuiet, left);
    }

    function onEvent(type, data) {
        if (finished || !FRAME_EVENTS.has(type)) return !finished;
        const frame = readFrame(data);
        if (frame) handlers.onFrame(frame);
        else if (handlers.onUnreadable) handlers.onUnreadable();
        return !finished;
    }

    async function read() {
        const response = await fetch(streamUrl(options.browserId, options.pageId, options.fps), {
            headers: { Accept: 'text/event-stream' },
            cache: 'no-store',
            signal: controller.signal,
        });
        const type = response.headers.get('Content-Type') || '';
        if (!response.ok || !/^text\/event-stream\b/i.test(type)) {
            throw new Error(response.ok ? 'not an event stream' : 'HTTP ' + response.status);
        }
        if (finished) return;
        if (handlers.onOpen) handlers.onOpen();
        const parser = new EventParser(onEvent, () => finish({ kind: 'overlong', text: eventLimitText() }));
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        while (!finished) {
            const { done, value } = await reader.read();
            if (done || finished) break;
            if (!parser.push(decoder.decode(value, { stream: true }))) break;
        }
        finish({ kind: 'dropped', text: 'the stream ended' });
    }

    if (options.quietMs) quietTimer = setTimeout(watchQuiet, options.quietMs);
    read().catch((err) => finish({ kind: 'dropped', text: err && err.message ? err.message : 'failed' }));
    return {
        progress: () => {
            lastProgress = Date.now();
        },
        close: () => finish(null),
    };
}

export { EventParser, MAX_EVENT_CHARS, frameBlob, open, readFrame };
