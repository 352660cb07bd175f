// Client of the stand-in backend's /__control API.
export class BackendControl {
    constructor(baseUrl) {
        this.baseUrl = baseUrl;
    }

    async #call(method, path, value) {
        const response = await fetch(`${this.baseUrl}/__control/${path}`, {
            method,
            headers: value === undefined ? {} : { 'Content-Type': 'application/json' },
            body: value === undefined ? undefined : JSON.stringify(value),
        });
        const body = await response.json();
        if (!response.ok) throw new Error(`control ${method} ${path}: ${body.error}`);
        return body;
    }

    reset() {
        return this.#call('POST', 'reset', {});
    }

    // sessions, activity (browser_id -> entries), allActivity, count, max, openrpc
    setState(patch) {
        return this.#call('POST', 'state', patch);
    }

    // { "<method>" | "openrpc" | "stream" | "*": { mode, delayMs, code, message, status } | null }
    setFaults(patch) {
        return this.#call('POST', 'faults', patch);
    }

    // { "<method>": JSON text answered verbatim as its result | null }
    setRawResults(patch) {
        return this.#call('POST', 'raw', patch);
    }

    requests() {
        return this.#call('GET', 'requests');
    }

    clearRequests() {
        return this.#call('DELETE', 'requests');
    }

    // { mode: "data-url" | "base64" | "json" | "garbage" | "custom" | "silent" | "endless-line" |
    //   "huge-event" | "many-lines" | "trickle" | "flood", member, data, pages: { <page_id>: settings },
    //   firstFrameDelayMs, bytesPerSecond, size, intervalMs, eventsPerSecond }
    setStream(settings) {
        return this.#call('POST', 'stream', settings);
    }

    // Cuts every open screenshot stream, as a backend restart would.
    dropStreams() {
        return this.#call('POST', 'stream/drop', {});
    }

    // The screenshot streams open now: [{ browserId, pageId, fps, sent }]
    openStreams() {
        return this.#call('GET', 'streams');
    }

    // The most streams open at once since the last reset, those open now, and the bytes each
    // closed stream was sent: { peak, open, bytes: [...] }
    streamPeak() {
        return this.#call('GET', 'streams/peak');
    }

    resetStreamPeak() {
        return this.#call('POST', 'streams/peak/reset', {});
    }

    // Every stream request so far, answered or not: [{ browserId, pageId, fps }], fps as sent.
    async streamRequests() {
        return (await this.requests()).filter((r) => r.stream).map((r) => r.stream);
    }

    async rpcCalls(method) {
        const seen = (await this.requests()).filter((r) => r.body && r.body.method);
        return method ? seen.filter((r) => r.body.method === method) : seen;
    }
}
