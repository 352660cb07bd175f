// The live view of a page: the stand-in backend's screenshot stream through nginx, the frame
// shapes the page accepts and those it refuses, and the stream's lifecycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack, PREFIX } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { AFTERNOON, twoSessions } from './support/fixtures.mjs';
import {
    openLiveView, liveStatus, drawnSize, openStreams, expectStreams, COUNT_OBJECT_URLS, COUNT_STREAM_FETCHES,
    streamFetches,
} from './support/live-view.mjs';

const stack = useStack();

// Three pages over two sessions, so that a view can move within a session and across.
function threePages() {
    const state = twoSessions();
    state.sessions.push({ browser_id: 'br-gamma', pages: [{ page_id: 'pg-g1' }] });
    return state;
}

const GIF_1X1 = 'R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// Data URLs of the given types and sizes, encoded by the browser's own canvas.
function canvasImages(page, shapes) {
    return page.evaluate((wanted) => wanted.map(({ type, width, height }) => {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext('2d');
        context.fillStyle = '#2a7';
        context.fillRect(0, 0, width, height);
        return canvas.toDataURL(type);
    }), shapes);
}

const bare = (dataUrl) => dataUrl.slice(dataUrl.indexOf(',') + 1);

test('frames of every accepted shape are drawn, a JSON timestamp is shown as the frame time', async () => {
    await stack.control.setState(threePages());
    await withDashboard(stack, {}, async (page, problems) => {
        await openLiveView(page, 'pg-a1');
        // The stand-in's own frames: PNG data URLs of 640 by 360.
        await eventually(async () => assert.deepEqual(await drawnSize(page), [640, 360]));
        await waitForText(liveStatus(page), 'live');
        assert.equal(await page.locator('#live-view-session').textContent(), 'br-alpha');
        assert.equal(await page.locator('#live-view-page').textContent(), 'pg-a1');
        await page.getByLabel('Frames per second').selectOption('10');

        const [png, jpeg, webp, png2, jpeg2, webp2, png3] = await canvasImages(page, [
            { type: 'image/png', width: 7, height: 3 }, { type: 'image/jpeg', width: 9, height: 4 },
            { type: 'image/webp', width: 11, height: 5 }, { type: 'image/png', width: 13, height: 6 },
            { type: 'image/jpeg', width: 14, height: 6 }, { type: 'image/webp', width: 15, height: 6 },
            { type: 'image/png', width: 16, height: 6 },
        ]);
        assert.match(jpeg, /^data:image\/jpeg;base64,/);
        assert.match(webp, /^data:image\/webp;base64,/);
        const json = (member, value, extra = {}) => JSON.stringify({ ...extra, [member]: value });
        const cases = [
            ['PNG data URL', png, [7, 3]],
            ['JPEG as bare base64', bare(jpeg), [9, 4]],
            ['WebP data URL', webp, [11, 5]],
            ['GIF as bare base64', GIF_1X1, [1, 1]],
            ['JSON "data" with a data URL', json('data', png2), [13, 6]],
            ['JSON "image" with bare base64', json('image', bare(jpeg2)), [14, 6]],
            ['JSON "screenshot" with a data URL', json('screenshot', webp2), [15, 6]],
            ['JSON "frame" with bare base64 and a timestamp',
             json('frame', bare(png3), { timestamp: AFTERNOON }), [16, 6]],
        ];
        for (const [name, data, size] of cases) {
            await stack.control.setStream({ mode: 'custom', data });
            await eventually(async () => assert.deepEqual(await drawnSize(page), size), name);
        }
        await waitForText(page.locator('#live-view-frame-time'), 'frame time 14:05:09');
        assert.equal(await page.locator('#live-view-unreadable').textContent(), '');
        assert.match(await page.locator('#live-view-age').textContent(), /^last frame \d+\.\d s ago$/);
        assert.deepEqual(problems.pageErrors, []);
    });
});

test('unreadable frames are counted in the status and never reach the markup', async () => {
    await stack.control.setState(threePages());
    const truncatedPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB'; // the PNG signature, then nothing
    await stack.control.setStream({
        mode: 'custom',
        data: [
            '<img src=x onerror="window.__pwned=1">',
            `data:image/svg+xml;base64,${Buffer.from('<svg onload="window.__pwned=1"/>').toString('base64')}`,
            Buffer.from('plain text, not an image').toString('base64'),
            'iVBORw0KGgo!!!!',
            truncatedPng,
            JSON.stringify({ data: 5, image: null }),
            JSON.stringify({ screenshot: '<b>markup</b>' }),
            '{"data": "broken JSON',
        ],
    });
    await withDashboard(stack, {}, async (page, problems) => {
        await openLiveView(page, 'pg-a1');
        await page.getByLabel('Frames per second').selectOption('10');
        // Two rounds of all eight: every one of them was counted.
        await waitForText(page.locator('#live-view-unreadable'), /^(1[6-9]|[2-9]\d|\d{3,}) unreadable frames$/);
        const found = await page.evaluate(() => ({
            pwned: window.__pwned ?? null,
            images: document.querySelectorAll('#live-view img, #live-view svg, #live-view b').length,
        }));
        assert.deepEqual(found, { pwned: null, images: 0 });
        assert.equal(await page.locator('#live-view-age').textContent(), 'no frame yet');

        // A good frame after them is drawn; the count stays.
        await stack.control.setStream({ mode: 'data-url' });
        await eventually(async () => assert.deepEqual(await drawnSize(page), [640, 360]));
        assert.match(await page.locator('#live-view-unreadable').textContent(), /unreadable frames$/);
        assert.deepEqual(problems.pageErrors, []);
    });
});

test('the stream URL is resolved under the prefix with the ids encoded', async () => {
    const odd = 'br/1 ?#&%';
    await stack.control.setState({ sessions: [{ browser_id: odd, pages: [{ page_id: 'p é/2' }] }] });
    await withDashboard(stack, {}, async (page) => {
        const request = page.waitForRequest((r) => r.url().includes('/stream?'));
        await openLiveView(page, 'p é/2');
        const url = new URL((await request).url());
        assert.equal(url.pathname,
                     `${PREFIX}/api/sessions/br%2F1%20%3F%23%26%25/pages/p%20%C3%A9%2F2/stream`);
        assert.equal(url.search, '?fps=2');
        await expectStreams(stack.control, [`${odd}/p é/2@2`]);
        await eventually(async () => assert.deepEqual(await drawnSize(page), [640, 360]));
    });
});

test('frames per second reconnects with the new value; pause, resume and close', async () => {
    await stack.control.setState(threePages());
    await withDashboard(stack, {}, async (page) => {
        await openLiveView(page, 'pg-a2');
        await expectStreams(stack.control, ['br-alpha/pg-a2@2']);
        await page.getByLabel('Frames per second').selectOption('5');
        await expectStreams(stack.control, ['br-alpha/pg-a2@5']);
        assert.deepEqual((await stack.control.streamRequests()).map((r) => r.fps), ['2', '5']);

        await page.getByRole('button', { name: 'Pause live view' }).click();
        await expectStreams(stack.control, []);
        await waitForText(liveStatus(page), 'paused');
        await page.getByRole('button', { name: 'Resume live view' }).click();
        await expectStreams(stack.control, ['br-alpha/pg-a2@5']);
        await waitForText(liveStatus(page), 'live');

        await page.getByRole('button', { name: 'Close live view' }).click();
        assert.equal(await page.getByRole('region', { name: 'Live view' }).count(), 0);
        await expectStreams(stack.control, []);
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-page-id')),
                     'pg-a2', 'the focus goes back to the page button');
    });
});

test('one stream at a time, within a session and across sessions', async () => {
    await stack.control.setState(threePages());
    await withDashboard(stack, {}, async (page) => {
        await openLiveView(page, 'pg-a1');
        await expectStreams(stack.control, ['br-alpha/pg-a1@2']);
        await openLiveView(page, 'pg-a2');
        await expectStreams(stack.control, ['br-alpha/pg-a2@2']);
        await openLiveView(page, 'pg-g1');
        await expectStreams(stack.control, ['br-gamma/pg-g1@2']);
        await waitForText(page.locator('#selected-session-display'), '(br-gamma)');
        assert.equal(await page.locator('#live-view-page').textContent(), 'pg-g1');
        // Selecting another session closes the view of this one.
        await page.locator('.session-item[data-browser-id="br-beta"] .session-id').click();
        await expectStreams(stack.control, []);
        assert.equal(await page.locator('#live-view').isHidden(), true);
    });
});

// The browser's own visibility, replaced by one the test switches.
const SWITCHABLE_VISIBILITY = () => {
    let hidden = false;
    const visibility = () => (hidden ? 'hidden' : 'visible');
    Object.defineProperty(Document.prototype, 'visibilityState', { get: visibility, configurable: true });
    Object.defineProperty(Document.prototype, 'hidden', { get: () => hidden, configurable: true });
    window.__hidePage = (next) => {
        hidden = next;
        document.dispatchEvent(new Event('visibilitychange'));
    };
};

test('a hidden page closes the stream and a visible one opens it again', async () => {
    await stack.control.setState(threePages());
    await withDashboard(stack, { initScript: SWITCHABLE_VISIBILITY }, async (page) => {
        await openLiveView(page, 'pg-a1');
        await expectStreams(stack.control, ['br-alpha/pg-a1@2']);
        await page.evaluate(() => window.__hidePage(true));
        await expectStreams(stack.control, []);
        await page.evaluate(() => window.__hidePage(false));
        await expectStreams(stack.control, ['br-alpha/pg-a1@2']);
        await waitForText(liveStatus(page), 'live');
        assert.equal((await stack.control.streamRequests()).length, 2);
    });
});

const VANISHING = [
    ['its page leaves the session', (state) => { state.sessions[0].pages.pop(); }],
    ['its session leaves the list', (state) => { state.sessions.shift(); }],
    ['the list empties', (state) => {
        state.sessions = [];
        state.count = 0;
    }],
];

for (const [name, change] of VANISHING) {
    test(`the view ends when ${name}, and is not retried`, async () => {
        const state = threePages();
        await stack.control.setState(state);
        await withDashboard(stack, { clock: true, initScript: COUNT_STREAM_FETCHES }, async (page) => {
            await openLiveView(page, 'pg-a2');
            await eventually(async () => assert.deepEqual(await drawnSize(page), [640, 360]));
            change(state);
            await stack.control.setState(state);
            await page.locator('#refreshBtn').click();
            await waitForText(liveStatus(page), 'the page ended');
            await expectStreams(stack.control, []);
            const requests = (await stack.control.streamRequests()).length;
            await page.getByRole('button', { name: 'Resume live view' }).waitFor();
            assert.deepEqual(await drawnSize(page), [640, 360], 'the last frame stays');
            // Twice the longest back-off on the fake clock: any retry timer has fired by then,
            // and its fetch would have been called within that call.
            const asked = await streamFetches(page);
            assert.equal(asked, requests, 'every stream the page asked for reached the backend');
            await page.clock.runFor(20000);
            assert.equal(await streamFetches(page), asked, 'no retry');
            assert.equal((await stack.control.streamRequests()).length, requests, 'no retry reached the backend');
        });
    });
}

// The fake clock stands still between steps, so every delay is exact.
test('a dropped stream is retried after 1, 2, 4, 8 and then 10 s; a quiet one shows stalled', async () => {
    await stack.control.setState(threePages());
    await withDashboard(stack, { clock: true }, async (page) => {
        await page.locator('.session-item').first().waitFor();
        await openLiveView(page, 'pg-a1');
        await waitForText(liveStatus(page), 'live');
        const requests = async () => (await stack.control.streamRequests()).length;

        await stack.control.setFaults({ stream: { mode: 'down' } });
        await stack.control.dropStreams();
        for (const [attempt, delay] of [[2, 1], [3, 2], [4, 4], [5, 8], [6, 10], [7, 10]]) {
            await waitForText(page.locator('#live-view-age'), new RegExp(`reconnecting in ${delay} s$`));
            assert.equal(await liveStatus(page).textContent(), 'error');
            await page.clock.runFor(delay * 1000 - 100);
            assert.equal(await requests(), attempt - 1, `no attempt ${attempt} before ${delay} s`);
            await page.clock.runFor(100);
            await eventually(async () => assert.equal(await requests(), attempt));
        }

        // The backend is back: new frames are drawn, and the back-off starts over.
        const framesDrawn = () => page.evaluate(
            () => Number(document.getElementById('live-view-screen').dataset.frames));
        const before = await framesDrawn();
        await stack.control.setFaults({ stream: null });
        await page.clock.runFor(10000);
        await eventually(async () => assert.ok((await framesDrawn()) > before));
        await stack.control.setStream({ mode: 'silent' });
        await stack.control.dropStreams();
        await waitForText(page.locator('#live-view-age'), /reconnecting in 1 s$/);

        // The stream it reconnects to opens but sends nothing: no frame, so still "connecting".
        await page.clock.runFor(1000);
        await expectStreams(stack.control, ['br-alpha/pg-a1@2']);
        await waitForText(liveStatus(page), 'connecting');
        await page.clock.runFor(4000);
        assert.equal(await liveStatus(page).textContent(), 'connecting');
        await page.clock.runFor(1000);
        await waitForText(liveStatus(page), 'stalled');
        await stack.control.setStream({ mode: 'data-url' });
        await waitForText(liveStatus(page), 'live');
    });
});

test('a long view holds one frame: every object URL but the shown one is revoked', async () => {
    await stack.control.setState(threePages());
    // Read in one turn of the page's loop, so that no frame comes in between.
    const heldAndShown = (page) => page.evaluate(() => ({
        made: window.__urls.made,
        held: [...window.__urls.held],
        shown: [...document.querySelectorAll('#live-view-screen img')].map((img) => img.src),
    }));
    await withDashboard(stack, { initScript: COUNT_OBJECT_URLS }, async (page) => {
        await openLiveView(page, 'pg-a1');
        await page.getByLabel('Frames per second').selectOption('10');
        await page.waitForFunction(() => Number(document.getElementById('live-view-screen').dataset.frames) >= 30);
        // Paused, no frame is on its way: what is held must be the shown frame, and only it.
        await page.getByRole('button', { name: 'Pause live view' }).click();
        await eventually(async () => {
            const { made, held, shown } = await heldAndShown(page);
            assert.ok(made >= 30, `${made} frames made`);
            assert.equal(shown.length, 1);
            assert.deepEqual(held, shown, 'held object URLs');
        });
        await page.getByRole('button', { name: 'Close live view' }).click();
        await eventually(async () => assert.deepEqual((await heldAndShown(page)).held, []));
        assert.equal(await page.locator('#live-view-screen img').count(), 0);
        assert.deepEqual(await openStreams(stack.control), []);
    });
});
