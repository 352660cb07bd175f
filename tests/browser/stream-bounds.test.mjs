// What a hostile or broken screenshot stream may cost the live view: an event that outgrows its
// bound, or a stream that draws nothing for 20 s, is closed and retried on the view's back-off,
// the reason in sight; the page's memory stays bounded and the page keeps answering meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import {
    openLiveView, liveStatus, drawnSize, COUNT_STREAM_FETCHES, streamFetches,
} from './support/live-view.mjs';
import { watchHeap, residentBytes, totalBytes } from './support/page-memory.mjs';

const stack = useStack();

const MIB = 1024 * 1024;
const EVENT_BOUND = 16 * MIB;
// What may be on its way beyond what the page has read when it cuts a stream: two loopback hops
// whose socket buffers grow to several MiB each under load, nginx's and Chromium's own buffers.
// A stream read to its end would be sent 100 MB, or 32 MB for every second of the endless line.
const IN_FLIGHT = 32 * MIB;
// What Chromium's processes may grow by over a well-behaved live view while the streams are cut
// and retried: the event's characters with the chunks they were read from, the network
// service's buffers, and what the allocators keep once it is freed (75 to 105 MiB measured). A
// reader without the bound grows by most of what it is sent: 256 MB in the run of the endless
// line, 100 MB and more for each try of the huge event.
const GROWTH_CEILING = 160 * MIB;

const retryText = (page) => page.locator('#live-view-retry');
const requestCount = async () => (await stack.control.streamRequests()).length;
const framesDrawn = (page) => page.evaluate(
    () => Number(document.getElementById('live-view-screen').dataset.frames ?? 0));

// Real time, kept short: the backend pours out bytes while the page bounds what it holds. The
// bound is the event's, not a line's: the last shape has no long line at all.
const FAST_SHAPES = [
    ['a line that never ends, at 32 MB/s', { mode: 'endless-line', bytesPerSecond: 32e6 }, 8000],
    ['one 100 MB event', { mode: 'huge-event', size: 100e6 }, 8000],
    ['one 100 MB event of 64 KiB data: lines', { mode: 'many-lines', size: 100e6 }, 8000],
];

const pollCount = async () => (await stack.control.rpcCalls('browser_list_sessions')).length;

// The page answers a click on the refresh button with a poll of its own.
async function answersAClick(page) {
    const before = await pollCount();
    await page.locator('#refreshBtn').click();
    await eventually(async () => assert.ok((await pollCount()) > before, 'a poll for the click'));
}

for (const [name, settings, runMs] of FAST_SHAPES) {
    test(`${name}: cut at the event bound and retried, memory bounded, the page answering`, async (t) => {
        await stack.control.setState(twoSessions());
        await withDashboard(stack, {}, async (page, problems) => {
            const heap = await watchHeap(page);
            const browserSession = await stack.browser.newBrowserCDPSession();
            const resident = async () => totalBytes(await residentBytes(browserSession));
            // The baseline: the same view on a stream that behaves.
            await openLiveView(page, 'pg-a1');
            await page.waitForFunction(() => Number(document.getElementById('live-view-screen').dataset.frames) >= 3);
            const baseline = await resident();
            await stack.control.setStream(settings);
            await stack.control.dropStreams();
            await stack.control.resetStreamPeak();
            const started = Date.now();
            let growth = 0;
            let heapPeak = 0;
            let clicked = false;
            while (Date.now() - started < runMs) {
                heapPeak = Math.max(heapPeak, await heap.used());
                growth = Math.max(growth, (await resident()) - baseline);
                if (!clicked && Date.now() - started >= runMs / 2) {
                    await answersAClick(page);
                    clicked = true;
                }
                await page.waitForTimeout(250);
            }
            await waitForText(retryText(page), /^an event over 16 MiB, retry [2-9]\d*$/);
            const { bytes } = await stack.control.streamPeak();
            assert.ok(bytes.length >= 2, `${bytes.length} streams closed`);
            for (const sent of bytes) assert.ok(sent <= EVENT_BOUND + IN_FLIGHT, `a stream was sent ${sent} bytes`);
            const mib = (value) => (value / MIB).toFixed(1) + ' MiB';
            t.diagnostic(`Chromium grew by ${mib(growth)} at most, JS heap peak ${mib(heapPeak)}, ` +
                `${bytes.length} streams cut, the largest sent ${mib(Math.max(...bytes))}`);
            assert.ok(growth < GROWTH_CEILING, `Chromium grew by ${mib(growth)}`);
            const polls = await pollCount();
            await eventually(async () => assert.ok((await pollCount()) > polls, 'the polls go on'));
            assert.deepEqual(problems.pageErrors, []);
            await heap.detach();
            await browserSession.detach();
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

// Past the 20 s without a frame on the fake clock, a second at a time, each second with frames
// drawn in it: a view that drew them but never told the reader would be cut at 20 s and retried.
test('thousands of frames a second are drawn newest first and never cut the stream', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setStream({ mode: 'flood', eventsPerSecond: 3000 });
    await withDashboard(stack, { clock: true, initScript: COUNT_STREAM_FETCHES }, async (page, problems) => {
        await page.locator('.session-item').first().waitFor();
        await openLiveView(page, 'pg-a1');
        await eventually(async () => assert.deepEqual(await drawnSize(page), [1, 1]));
        for (let second = 1; second <= 25; second += 1) {
            assert.equal(await liveStatus(page).textContent(), 'live', `the stream before second ${second}`);
            const drawn = await framesDrawn(page);
            await eventually(async () => assert.ok((await framesDrawn(page)) > drawn), `frames in second ${second}`);
            await page.clock.runFor(1000);
        }
        assert.equal(await streamFetches(page), 1, 'one stream, never cut');
        assert.equal(await requestCount(), 1, 'one stream reached the backend');
        assert.equal(await liveStatus(page).textContent(), 'live');
        assert.equal(await retryText(page).textContent(), '');
        await answersAClick(page);
        assert.deepEqual(problems.pageErrors, []);
    });
});
