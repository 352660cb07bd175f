// What a hostile or broken screenshot stream may cost the live view: an event that outgrows its
// bound, or a stream that draws nothing for 20 s, is closed and retried on the view's back-off,
// the reason in sight; the page's memory stays bounded and the page keeps answering meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { openLiveView, liveStatus, drawnSize } from './support/live-view.mjs';
import { watchMemory } from './support/page-memory.mjs';

const stack = useStack();

const MIB = 1024 * 1024;
const EVENT_BOUND = 16 * MIB;
// What the proxy and the sockets between may hold beyond what the page has read.
const IN_FLIGHT = 16 * MIB;
const HEAP_CEILING = 96 * MIB;

const retryText = (page) => page.locator('#live-view-retry');
const requestCount = async () => (await stack.control.streamRequests()).length;

// Real time, kept short: the backend pours out bytes while the page bounds what it holds.
const FAST_SHAPES = [
    ['a line that never ends, at 8 MB/s', { mode: 'endless-line', bytesPerSecond: 8e6 }, 9000],
    ['one 100 MB event', { mode: 'huge-event', size: 100e6 }, 6000],
];

for (const [name, settings, runMs] of FAST_SHAPES) {
    test(`${name}: cut at the event bound and retried, memory bounded, the page answering`, async () => {
        await stack.control.setState(twoSessions());
        await stack.control.setStream(settings);
        await withDashboard(stack, {}, async (page, problems) => {
            const memory = await watchMemory(page);
            await openLiveView(page, 'pg-a1');
            const started = Date.now();
            let heapPeak = 0;
            let slowestAnswer = 0;
            while (Date.now() - started < runMs) {
                const asked = Date.now();
                heapPeak = Math.max(heapPeak, await memory.heapUsed());
                slowestAnswer = Math.max(slowestAnswer, Date.now() - asked);
                await page.waitForTimeout(250);
            }
            await waitForText(retryText(page), /^an event over 16 MiB, retry [2-9]\d*$/);
            const { bytes } = await stack.control.streamPeak();
            assert.ok(bytes.length >= 2, `${bytes.length} streams closed`);
            for (const sent of bytes) assert.ok(sent <= EVENT_BOUND + IN_FLIGHT, `a stream was sent ${sent} bytes`);
            assert.ok(heapPeak < HEAP_CEILING, `heap peaked at ${(heapPeak / MIB).toFixed(1)} MiB`);
            assert.ok(slowestAnswer < 2000, `the page took ${slowestAnswer} ms to answer`);
            const polls = (await stack.control.rpcCalls('browser_list_sessions')).length;
            await eventually(async () => assert.ok(
                (await stack.control.rpcCalls('browser_list_sessions')).length > polls, 'the polls go on'));
            assert.deepEqual(problems.pageErrors, []);
            await memory.detach();
        });
    });
}

// The fake clock stands still between steps: the 20 s are exact and cost no real time.
const QUIET_SHAPES = [
    ['nothing at all', { mode: 'silent' }],
    ['a byte a second', { mode: 'trickle', intervalMs: 1000 }],
    ['frames that are none', { mode: 'garbage' }],
];

for (const [name, settings] of QUIET_SHAPES) {
    test(`a stream that sends ${name} is closed after 20 s without a frame and retried`, async () => {
        await stack.control.setState(twoSessions());
        await stack.control.setStream(settings);
        await withDashboard(stack, { clock: true }, async (page) => {
            await page.locator('.session-item').first().waitFor();
            await openLiveView(page, 'pg-a1');
            await eventually(async () => assert.equal(await requestCount(), 1));
            await page.clock.runFor(5000);
            await waitForText(liveStatus(page), 'stalled');
            await page.clock.runFor(14900);
            assert.equal(await retryText(page).textContent(), '');
            await page.clock.runFor(100);
            await waitForText(retryText(page), 'no frame for 20 s, retry 1');
            await waitForText(page.locator('#live-view-age'), /reconnecting in 1 s$/);
            assert.equal(await liveStatus(page).textContent(), 'error');
            await page.clock.runFor(1000);
            await eventually(async () => assert.equal(await requestCount(), 2));
            await page.clock.runFor(20000);
            await waitForText(retryText(page), 'no frame for 20 s, retry 2');
            await waitForText(page.locator('#live-view-age'), /reconnecting in 2 s$/);

            // A stream that draws again clears the reason and starts the back-off over.
            await stack.control.setStream({ mode: 'data-url' });
            await page.clock.runFor(2000);
            await eventually(async () => assert.deepEqual(await drawnSize(page), [640, 360]));
            await waitForText(liveStatus(page), 'live');
            assert.equal(await retryText(page).textContent(), '');
        });
    });
}

test('thousands of frames a second are drawn newest first and never cut the stream', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setStream({ mode: 'flood', eventsPerSecond: 3000 });
    await withDashboard(stack, {}, async (page, problems) => {
        await openLiveView(page, 'pg-a1');
        await eventually(async () => assert.deepEqual(await drawnSize(page), [1, 1]));
        await page.waitForFunction(() => Number(document.getElementById('live-view-screen').dataset.frames) >= 20);
        const asked = Date.now();
        await page.locator('#refreshBtn').click();
        assert.ok(Date.now() - asked < 2000, 'the page answers a click');
        assert.equal(await requestCount(), 1, 'one stream, never cut');
        assert.equal(await liveStatus(page).textContent(), 'live');
        assert.equal(await retryText(page).textContent(), '');
        assert.deepEqual(problems.pageErrors, []);
    });
});
