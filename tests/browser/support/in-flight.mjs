// The page's requests to the backend's JSON-RPC and to the health check while they fly, counted
// from the browser's side: per kind (the RPC method, or "health") and all of them together, now
// and at their peak. Screenshot streams and the page's own files are left out.
export function trackPolls(page) {
    const counts = { now: new Map(), peak: new Map(), total: 0, totalPeak: 0 };
    const flying = new Map(); // request -> kind

    const kindOf = (request) => {
        const path = new URL(request.url()).pathname;
        if (path.endsWith('/health')) return 'health';
        if (!path.endsWith('/rpc')) return null;
        try {
            return JSON.parse(request.postData()).method;
        } catch {
            return 'unreadable';
        }
    };
    page.on('request', (request) => {
        const kind = kindOf(request);
        if (kind === null) return;
        flying.set(request, kind);
        const now = (counts.now.get(kind) ?? 0) + 1;
        counts.now.set(kind, now);
        counts.peak.set(kind, Math.max(counts.peak.get(kind) ?? 0, now));
        counts.total += 1;
        counts.totalPeak = Math.max(counts.totalPeak, counts.total);
    });
    const done = (request) => {
        const kind = flying.get(request);
        if (kind === undefined) return;
        flying.delete(request);
        counts.now.set(kind, counts.now.get(kind) - 1);
        counts.total -= 1;
    };
    page.on('requestfinished', done);
    page.on('requestfailed', done);
    return counts;
}
