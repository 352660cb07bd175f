// The dashboard published as docs/nginx.conf.example says, with each of its two access files:
// TLS, the plain-HTTP listener redirecting, nothing under the prefix without access, the caller
// context only as the access control gives it, compression for text but not for the event
// streams, the security headers, and every flow of the page working under its policy.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import http from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startUiServer } from './support/ui-server.mjs';
import { startStandInBackend } from './support/stand-in-backend.mjs';
import { BackendControl } from './support/backend-control.mjs';
import { launchChromium } from './support/chromium.mjs';
import { openDashboard, assertNoProblems, eventually, waitForText } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { openLiveView, liveStatus, replayBadge, drawnSize } from './support/live-view.mjs';
import { makeCertificate, startPublished, startStandInSso, startShell, USER } from './support/published.mjs';

// The bytes a first load may take on the wire. Half of what it takes is the icon font (130 KB,
// compressed already and served as released); the rest is the page's text, gzipped (271 KB in
// all once the page kept its context through failed calls and said a slow backend as such, 284 KB
// once the list showed each session's health and the alerts came).
const FIRST_LOAD_LIMIT = 290 * 1000;
const STREAM = '/admin/api/sessions/br-alpha/pages/pg-a1/stream?fps=1';

const world = {};
const stoppers = [];

before(async () => {
    world.dir = await mkdtemp(join(tmpdir(), 'vorn-published-test-'));
    const started = (thing) => {
        stoppers.push(thing.stop ?? thing.close.bind(thing));
        return thing;
    };
    const server = await started(await startUiServer(world.dir));
    const backend = await started(await startStandInBackend());
    world.control = new BackendControl(`http://127.0.0.1:${backend.port}`);
    world.certificate = await makeCertificate(world.dir);
    world.sso = await started(await startStandInSso());
    world.shell = await started(await startShell(world.certificate));
    world.foreignShell = await started(await startShell(world.certificate));
    const common = { certificate: world.certificate, socketPath: server.socketPath, backendPort: backend.port };
    world.password = await started(await startPublished({
        ...common, dir: join(world.dir, 'password'), access: 'password', frameAncestors: world.shell.origin,
    }));
    world.ssoProxy = await started(await startPublished({
        ...common, dir: join(world.dir, 'sso'), access: 'sso', ssoOrigin: world.sso.origin,
    }));
    const browser = await launchChromium([`--ignore-certificate-errors-spki-list=${world.certificate.spkiHash}`]);
    stoppers.push(() => browser.close());
    world.browser = browser;
});

after(async () => {
    for (const stop of stoppers.reverse()) await stop().catch(() => {});
    if (!process.env.VORN_KEEP_TEST_DIR) await rm(world.dir, { recursive: true, force: true });
});

beforeEach(async () => {
    await world.control.reset();
    world.sso.signIns.length = 0;
});

const basic = (user, password) => `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
const AUTHORIZED = { authorization: basic(USER.username, USER.password) };

const ANSWER_MS = 5000;

// One request from node, trusting only the run's certificate. An event stream is read up to its
// first event and then dropped; one whose event is held back (a buffering proxy) fails.
function ask(url, { method = 'GET', headers = {}, body } = {}) {
    const target = new URL(url);
    const client = target.protocol === 'https:' ? https : http;
    return new Promise((resolve, reject) => {
        const deadline = setTimeout(() => {
            reject(new Error(`${method} ${target.pathname}: nothing complete within ${ANSWER_MS} ms`));
            request.destroy();
        }, ANSWER_MS);
        const finish = (outcome) => {
            clearTimeout(deadline);
            resolve(outcome);
        };
        const request = client.request(target, { method, headers, ca: world.certificate.cert }, (response) => {
            const chunks = [];
            const answer = () => ({ status: response.statusCode, headers: response.headers,
                                    body: Buffer.concat(chunks) });
            const stream = /^text\/event-stream/.test(response.headers['content-type']);
            const drop = () => {
                finish(answer());
                request.destroy();
            };
            // An encoded stream cannot be read here; what matters is that it is encoded.
            if (stream && response.headers['content-encoding']) return drop();
            response.on('data', (chunk) => {
                chunks.push(chunk);
                if (stream && Buffer.concat(chunks).includes('\ndata: ')) drop();
            });
            response.on('end', () => finish(answer()));
        });
        request.on('error', (err) => {
            clearTimeout(deadline);
            reject(err);
        });
        request.end(body);
    });
}

test('the plain-HTTP listener only sends the browser to the same address over HTTPS', async () => {
    for (const path of ['/admin/', '/admin/rpc', '/admin/js/dashboard.js?v=1', '/elsewhere']) {
        const answer = await ask(`${world.password.plainOrigin}${path}`, { headers: AUTHORIZED });
        assert.equal(answer.status, 301, path);
        assert.equal(answer.headers.location, `https://127.0.0.1${path}`, path);
    }
    assert.deepEqual(await world.control.requests(), []);
});

// Every kind of path under the prefix: the page, its files, the server's probes, the backend's
// calls, documents and streams, and a path nothing serves.
const GUARDED = [
    ['GET', '/admin/'], ['HEAD', '/admin/'], ['GET', '/admin/?tab=api'],
    ['GET', '/admin/css/bootstrap.min.css'], ['GET', '/admin/js/dashboard.js'], ['GET', '/admin/js/reply-worker.js'],
    ['GET', '/admin/fonts/bootstrap-icons.woff2'], ['GET', '/admin/favicon.svg'],
    ['GET', '/admin/health'], ['GET', '/admin/.well-known/dovovodizez.json'],
    ['POST', '/admin/rpc'], ['OPTIONS', '/admin/rpc'], ['GET', '/admin/rpc/openrpc.json'],
    ['GET', '/admin/api/sessions'], ['GET', STREAM], ['GET', '/admin/no-such-file'],
];

test('without access every path under the prefix is refused, and nothing reaches the backend', async () => {
    await world.control.setState(twoSessions());
    const refusals = [
        ['password, none given', world.password, {}],
        ['password, a wrong one', world.password, { authorization: basic(USER.username, 'guess') }],
        ['password, an unknown user', world.password, { authorization: basic('mallory', USER.password) }],
        ['sso, not signed in', world.ssoProxy, {}],
        ['sso, an unknown session', world.ssoProxy, { cookie: world.sso.cookie('mallory') }],
    ];
    for (const [name, published, headers] of refusals) {
        for (const [method, path] of GUARDED) {
            const body = method === 'POST' ? '{}' : undefined;
            const answer = await ask(`${published.origin}${path}`, { method, headers, body });
            const what = `${name}: ${method} ${path}`;
            if (published === world.password) {
                assert.equal(answer.status, 401, what);
                assert.equal(answer.headers['www-authenticate'], 'Basic realm="Vorn Browser"', what);
            } else {
                assert.equal(answer.status, 302, what);
                assert.equal(answer.headers.location, `${world.sso.origin}/sign_in?rd=${published.origin}${path}`,
                             what);
            }
            assert.doesNotMatch(answer.body.toString(), /Vorn Browser —|browser_|data:/, what);
        }
    }
    assert.deepEqual(await world.control.requests(), []);
    // The same paths do answer once access is given.
    const signedIn = { cookie: world.sso.cookie('alice') };
    assert.equal((await ask(`${world.password.origin}/admin/`, { headers: AUTHORIZED })).status, 200);
    assert.equal((await ask(`${world.ssoProxy.origin}/admin/`, { headers: signedIn })).status, 200);
});

test('a client\'s own caller context never passes: the backend gets what the SSO proxy answered, or nothing', async () => {
    await world.control.setState(twoSessions());
    const forged = { 'x-vorn-context': '7', 'x-vorn-claims': 'admin' };
    const none = { context: null, claims: null };
    const callers = [
        ['sso, alice', world.ssoProxy, { cookie: world.sso.cookie('alice') }, { context: '42', claims: 'read, write' }],
        ['sso, bob (no context)', world.ssoProxy, { cookie: world.sso.cookie('bob') }, none],
        ['password', world.password, AUTHORIZED, none],
    ];
    const paths = [['POST', '/admin/rpc'], ['GET', '/admin/rpc/openrpc.json'], ['GET', STREAM]];
    for (const [name, published, access, expected] of callers) {
        for (const [method, path] of paths) {
            await world.control.clearRequests();
            const body = method === 'POST'
                ? JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'browser_list' }) : undefined;
            const answer = await ask(`${published.origin}${path}`, { method, headers: { ...access, ...forged }, body });
            assert.equal(answer.status, 200, `${name}: ${path}`);
            const seen = (await world.control.requests()).map((request) => request.caller);
            assert.deepEqual(seen, [expected], `${name}: ${path}`);
        }
    }
});

test('answers carry the security headers; text is compressed, the fonts and the event streams are not', async () => {
    const gzip = { ...AUTHORIZED, 'accept-encoding': 'gzip' };
    // [method, path, Content-Encoding expected]
    const answers = [
        ['GET', '/admin/', 'gzip'], ['GET', '/admin/css/bootstrap.min.css', 'gzip'],
        ['GET', '/admin/js/bootstrap.bundle.min.js', 'gzip'], ['GET', '/admin/js/dashboard.js', 'gzip'],
        ['GET', '/admin/favicon.svg', 'gzip'], ['GET', '/admin/rpc/openrpc.json', 'gzip'],
        ['POST', '/admin/rpc', 'gzip'],
        ['GET', '/admin/fonts/bootstrap-icons.woff2', undefined], ['GET', STREAM, undefined],
    ];
    const bigSessions = Array.from({ length: 50 }, (_, n) => ({ browser_id: `br-${n}`, pages: [] }));
    await world.control.setState({ sessions: [...twoSessions().sessions, ...bigSessions] });
    for (const [method, path, encoding] of answers) {
        const body = method === 'POST'
            ? JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'browser_list_sessions' }) : undefined;
        const answer = await ask(`${world.password.origin}${path}`, { method, headers: gzip, body });
        assert.equal(answer.status, 200, path);
        assert.equal(answer.headers['content-encoding'], encoding, path);
    }
    const stream = await ask(`${world.password.origin}${STREAM}`, { headers: gzip });
    assert.match(stream.body.toString(), /\ndata: data:image\/png;base64,/);

    const expected = {
        'content-security-policy': world.password.csp,
        'x-content-type-options': 'nosniff',
        'referrer-policy': 'no-referrer',
        'strict-transport-security': 'max-age=31536000',
    };
    for (const [name, headers] of [['the page', AUTHORIZED], ['a refusal', {}]]) {
        const answer = await ask(`${world.password.origin}/admin/`, { headers });
        const found = Object.fromEntries(Object.keys(expected).map((key) => [key, answer.headers[key]]));
        assert.deepEqual(found, expected, name);
    }
    assert.match(world.password.csp, new RegExp(`frame-ancestors ${world.shell.origin}$`));
    assert.match(world.ssoProxy.csp, /frame-ancestors 'none'$/);
});

// ---------------------------------------------------------------------------------------------
// In the browser

// Records every policy violation of the frame, before any of the page's scripts runs.
const WATCH_POLICY = () => {
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
        window.__policyViolations.push(
            `${event.effectiveDirective}: ${event.blockedURI || 'inline'} at ${event.sourceFile}:${event.lineNumber}`);
    });
};

// Streams the page closes itself (a new frame rate, an overview tile that has its frame) end as
// aborted requests; nothing else may fail.
const CLOSED_STREAM = /\/stream\?fps=\d+ \(net::ERR_ABORTED\)$/;

async function assertNoViolations(frame, problems) {
    assert.deepEqual(await frame.evaluate(() => window.__policyViolations), [], 'policy violations');
    const failedRequests = problems.failedRequests.filter((text) => !CLOSED_STREAM.test(text));
    assertNoProblems({ ...problems, failedRequests });
}

function openPublished(published, options = {}) {
    const { access = 'password', ...rest } = options;
    const credentials = access === 'password'
        ? { httpCredentials: { ...USER, origin: published.origin } } : {};
    return openDashboard({ browser: world.browser, dashboardUrl: `${published.origin}/admin/` },
                         { initScript: WATCH_POLICY, ...credentials, ...rest });
}

// Bytes on the wire (headers and bodies, as received) and of content (bodies as decoded) of
// every request the page makes from the moment this is called, with each answer's type and
// Content-Encoding.
async function watchTransfers(page) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    const requests = new Map();
    const update = (requestId, change) => {
        if (requests.has(requestId)) Object.assign(requests.get(requestId), change(requests.get(requestId)));
    };
    cdp.on('Network.requestWillBeSent', ({ requestId, request }) => {
        requests.set(requestId, { path: new URL(request.url).pathname, wire: 0, content: 0, done: false });
    });
    cdp.on('Network.responseReceived', ({ requestId, response }) => update(requestId, () => ({
        status: response.status, type: response.mimeType,
        encoding: Object.entries(response.headers).find(([name]) => name.toLowerCase() === 'content-encoding')?.[1],
    })));
    cdp.on('Network.dataReceived', ({ requestId, dataLength }) => update(
        requestId, (request) => ({ content: request.content + dataLength })));
    cdp.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => update(
        requestId, () => ({ wire: encodedDataLength, done: true })));
    cdp.on('Network.loadingFailed', ({ requestId }) => update(requestId, () => ({ done: true })));
    return () => {
        const all = [...requests.values()];
        const sum = (key) => all.reduce((total, request) => total + request[key], 0);
        return { settled: all.every((request) => request.done), requests: all, wire: sum('wire'),
                 content: sum('content') };
    };
}

const kb = (bytes) => `${(bytes / 1000).toFixed(1)} KB`;

test('over TLS with the password: the first load within 290 KB, sessions and the API docs, no violation', async (t) => {
    await world.control.setState(twoSessions());
    const opened = await openPublished(world.password, { url: 'about:blank', colorScheme: 'dark' });
    try {
        const { page, problems } = opened;
        const transfers = await watchTransfers(page);
        await page.goto(`${world.password.origin}/admin/`);
        await page.locator('#sessions-list .session-item').first().waitFor();
        await page.waitForLoadState('load');
        const load = await eventually(async () => {
            const now = transfers();
            assert.ok(now.settled, 'requests still under way');
            return now;
        });
        const { length } = load.requests;
        t.diagnostic(`first load: ${length} requests, ${kb(load.wire)} on the wire, ${kb(load.content)} of content`);
        for (const request of load.requests.sort((a, b) => b.wire - a.wire)) {
            t.diagnostic(`  ${kb(request.wire)} (${kb(request.content)}) ${request.path} ${request.encoding ?? ''}`);
        }
        const uncompressed = load.requests.filter((request) => request.status === 200 &&
            /^(text\/|application\/json|image\/svg)/.test(request.type) && request.encoding !== 'gzip');
        assert.deepEqual(uncompressed, [], 'text answers sent uncompressed');
        assert.ok(load.wire <= FIRST_LOAD_LIMIT, `the first load took ${kb(load.wire)}`);
        assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation')[0].nextHopProtocol), 'h2');

        await page.locator('#sessions-list .session-item[data-browser-id="br-beta"]').click();
        await waitForText(page.locator('#selected-session-display'), '(br-beta)');
        await waitForText(page.locator('#activity-list .activity-cmd').first(), 'element_click');

        await page.locator('[data-bs-target="#tab-api"]').click();
        await page.locator('#apiDocsAccordion').waitFor();
        await page.locator('#apiDocsAccordion .accordion-button').first().click();
        await page.locator('#apiGroup0.show').waitFor();
        await assertNoViolations(page, problems);
    } finally {
        await opened.close();
    }
});

test('over TLS with the password: a live view, its replay, saving it and the overview draw their frames, no violation', async () => {
    await world.control.setState(twoSessions());
    const opened = await openPublished(world.password);
    try {
        const { page, problems } = opened;
        await openLiveView(page, 'pg-a1');
        await page.getByLabel('Frames per second').selectOption('10');
        await eventually(async () => assert.ok(await drawnSize(page), 'no frame drawn'));
        const slider = page.getByRole('slider', { name: 'Replay position' });
        await eventually(async () => assert.ok(Number(await slider.getAttribute('max')) >= 3));
        await slider.focus();
        await page.keyboard.press('Home');
        await waitForText(replayBadge(page), /^replay \d\d:\d\d:\d\d$/);
        await page.locator('#live-view-screen.replaying img.replay-image').waitFor();
        assert.ok(await page.locator('#live-view-screen img.replay-image').evaluate((image) => image.naturalWidth > 0));
        await page.getByRole('button', { name: 'Back to live' }).click();
        await waitForText(liveStatus(page), 'live');
        // Saved by the recording worker and its two libraries, from the page's own origin.
        const downloaded = page.waitForEvent('download');
        await page.getByRole('button', { name: 'Save recording' }).click();
        assert.match((await downloaded).suggestedFilename(), /^br-alpha-pg-a1-\d{8}-\d{6}\.zip$/);
        await waitForText(page.locator('#recording-save-status'), /^Saved br-alpha-pg-a1-/);

        await page.locator('[data-bs-target="#tab-overview"]').click();
        await page.waitForFunction(() => {
            const tiles = [...document.querySelectorAll('.overview-tile')];
            return tiles.length === 2 && tiles.every((tile) => tile.dataset.state === 'fresh');
        });
        assert.ok(await page.locator('.overview-tile img').first().evaluate((image) => image.naturalWidth > 0));
        await assertNoViolations(page, problems);
    } finally {
        await opened.close();
    }
});

test('over TLS with the password: a reply of megabytes is parsed in the page\'s worker, no violation', async () => {
    const pageIds = (n) => Array.from({ length: 5 }, (_, k) => ({ page_id: `page-${n}-${k}-`.padEnd(90, 'x') }));
    await world.control.setState({
        sessions: Array.from({ length: 2500 }, (_, n) => ({ browser_id: `br-${n}`, pages: pageIds(n) })),
    });
    const opened = await openPublished(world.password, { url: 'about:blank' });
    try {
        const { page, problems } = opened;
        const workers = [];
        page.on('worker', (worker) => workers.push(new URL(worker.url()).pathname));
        await page.goto(`${world.password.origin}/admin/`);
        await waitForText(page.locator('.sessions-dropped'),
                          'Showing the first 1,000 of 2,500 sessions; the filter searches these');
        assert.deepEqual(workers, ['/admin/js/reply-worker.js']);
        assert.equal(await page.locator('#stat-pages').textContent(), '12500');
        await assertNoViolations(page, problems);
    } finally {
        await opened.close();
    }
});

test('framed by the shell its policy names, the theme comes through; another origin cannot frame it', async () => {
    const dashboardUrl = `${world.password.origin}/admin/`;
    const opened = await openPublished(world.password, { url: world.shell.urlFraming(dashboardUrl) });
    try {
        const { page, problems } = opened;
        await page.waitForFunction(() => window.readyFromDash >= 2);
        const frame = page.frame({ name: 'dash' });
        assert.equal(await frame.evaluate(() => document.getElementById('themeToggle').classList.contains('d-none')),
                     true);
        await page.evaluate(() => window.sendTheme(
            { type: 'vorn:theme', mode: 'light', vars: { '--shell-accent': 'teal' } }));
        await eventually(async () => assert.deepEqual(await frame.evaluate(() => [
            document.documentElement.getAttribute('data-bs-theme'),
            document.documentElement.style.getPropertyValue('--shell-accent'),
        ]), ['light', 'teal']));
        await frame.locator('#sessions-list .empty-state').waitFor();
        await assertNoViolations(frame, problems);
    } finally {
        await opened.close();
    }

    const foreign = await openPublished(world.password, { url: world.foreignShell.urlFraming(dashboardUrl) });
    try {
        const { page } = foreign;
        await page.waitForFunction(() => window.frameLoaded);
        await page.waitForTimeout(300);
        assert.equal(await page.evaluate(() => window.readyFromDash), 0);
        assert.notEqual(page.frame({ name: 'dash' }).url(), dashboardUrl);
    } finally {
        await foreign.close();
    }
});

test('through the single-sign-on proxy: signed in by its redirect, the page works, its calls carry the context', async () => {
    await world.control.setState(twoSessions());
    const opened = await openPublished(world.ssoProxy, { access: 'sso' });
    try {
        const { page, problems } = opened;
        await page.locator('#sessions-list .session-item').first().waitFor();
        assert.deepEqual(world.sso.signIns, [`${world.ssoProxy.origin}/admin/`]);
        assert.equal(new URL(page.url()).pathname, '/admin/');
        await openLiveView(page, 'pg-a1');
        await eventually(async () => assert.ok(await drawnSize(page), 'no frame drawn'));
        const callers = (await world.control.requests()).map((request) => JSON.stringify(request.caller));
        assert.deepEqual([...new Set(callers)], [JSON.stringify({ context: '42', claims: 'read, write' })]);
        await assertNoViolations(page, problems);
    } finally {
        await opened.close();
    }
});
