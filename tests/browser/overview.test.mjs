// The overview: a tile per open page, fed one page at a time from the screenshot streams, never
// more than two at once, only while shown; a tile opens its page's live view; hostile streams
// cost their own tile a bounded time and leave the others alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import {
    expectStreams, COUNT_OBJECT_URLS, COUNT_STREAM_FETCHES, streamFetches,
} from './support/live-view.mjs';

const stack = useStack();

// `sessions` sessions of `pages` pages each ("br-3" / "pg-3-2"), and one without pages.
function fleet(sessions, pages) {
    const list = [];
    for (let s = 1; s <= sessions; s += 1) {
        const pageList = [];
        for (let p = 1; p <= pages; p += 1) pageList.push({ page_id: `pg-${s}-${p}` });
        list.push({ browser_id: `br-${s}`, pages: pageList });
    }
    list.push({ browser_id: 'br-idle', pages: [] });
    return { sessions: list, activity: {} };
}

const FULL_TURN_MS = 60000;

async function showOverview(page) {
    await page.locator('[data-bs-target="#tab-overview"]').click();
    await page.locator('#tab-overview.active.show').waitFor();
}

function tileStates(page) {
    return page.locator('.overview-tile').evaluateAll((tiles) => Object.fromEntries(tiles.map((tile) => [
        tile.querySelector('.overview-label').textContent, tile.querySelector('.overview-state').textContent])));
}

async function waitForStates(page, predicate) {
    await eventually(async () => {
        const states = await tileStates(page);
        assert.ok(predicate(states), JSON.stringify(states));
    }, 'tile states');
}

const allFresh = (states) => Object.values(states).length > 0 &&
    Object.values(states).every((state) => state === 'fresh');

test('fifty pages: a tile each in the list\'s order, two streams at most, the polls go on', async () => {
    await stack.control.setState(fleet(10, 5));
    await stack.control.setStream({ firstFrameDelayMs: 100 });
    await withDashboard(stack, {}, async (page, problems) => {
        await page.locator('.session-item').first().waitFor();
        // Counted, but no tile made before the overview is shown.
        await page.locator('#overview-summary', { hasText: '50 pages' }).waitFor({ state: 'attached' });
        assert.equal(await page.locator('.overview-tile').count(), 0);
        await stack.control.resetStreamPeak();
        await stack.control.clearRequests();
        await showOverview(page);
        const labels = page.locator('.overview-label');
        await eventually(async () => assert.equal(await labels.count(), 50));
        const expected = fleet(10, 5).sessions.flatMap((s) => s.pages.map((p) => `${s.browser_id} / ${p.page_id}`));
        assert.deepEqual(await labels.allTextContents(), expected);
        assert.equal(await page.locator('.overview-open').nth(7).getAttribute('aria-label'),
                     'Open live view of pg-2-3 in br-2');
        await page.waitForFunction(
            () => [...document.querySelectorAll('.overview-tile')].every((t) => t.dataset.state === 'fresh'),
            null, { timeout: FULL_TURN_MS });

        // The tiles keep being read again: long enough for several passes of the polls.
        await eventually(async () => assert.ok((await stack.control.rpcCalls('browser_list_sessions')).length >= 3));
        const { peak } = await stack.control.streamPeak();
        assert.ok(peak >= 1 && peak <= 2, `${peak} streams open at once`);
        assert.match(await page.locator('.overview-age').first().textContent(), /^\d+ s ago$/);
        assert.equal(await page.locator('#overview-summary').textContent(), '50 pages');
        assert.deepEqual(problems.pageErrors, []);
    });
});

test('a tile opens its page\'s live view on the sessions tab, by pointer or by keyboard', async () => {
    await stack.control.setState(fleet(3, 2));
    await withDashboard(stack, {}, async (page) => {
        await showOverview(page);
        await page.getByRole('button', { name: 'Open live view of pg-2-2 in br-2' }).click();
        await page.locator('#tab-sessions.active.show').waitFor();
        await waitForText(page.locator('#selected-session-display'), '(br-2)');
        await waitForText(page.locator('#live-view-page'), 'pg-2-2');
        await expectStreams(stack.control, ['br-2/pg-2-2@2']);
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-page-id')), 'pg-2-2');

        await showOverview(page);
        await page.getByRole('button', { name: 'Open live view of pg-3-1 in br-3' }).focus();
        await page.keyboard.press('Enter');
        await waitForText(page.locator('#selected-session-display'), '(br-3)');
        await waitForText(page.locator('#live-view-page'), 'pg-3-1');
        await expectStreams(stack.control, ['br-3/pg-3-1@2']);
        // The page's button has the focus and is the list's tab stop, so Tab goes on from there.
        const focused = () => page.evaluate(() => ({
            id: document.activeElement.id || document.activeElement.getAttribute('data-page-id'),
            tabIndex: document.activeElement.tabIndex,
        }));
        assert.deepEqual(await focused(), { id: 'pg-3-1', tabIndex: 0 });

        // A page the finder hides leaves the focus on the live view instead of losing it.
        await page.locator('#session-filter').fill('br-1');
        await showOverview(page);
        await page.getByRole('button', { name: 'Open live view of pg-2-1 in br-2' }).click();
        await waitForText(page.locator('#live-view-page'), 'pg-2-1');
        assert.deepEqual(await focused(), { id: 'live-view-close', tabIndex: 0 });
    });
});

// Each tile holds one object URL, its frame's; the live view is not open, so they are all tiles'.
async function expectOneUrlPerTile(page) {
    await eventually(async () => {
        const { made, revoked } = await page.evaluate(() => window.__urls);
        assert.equal(made - revoked, await page.locator('.overview-tile').count());
    }, 'one object URL per tile');
}

test('tiles follow the list: a gone page\'s tile goes with its frame, a new page gets one', async () => {
    const state = fleet(2, 2);
    await stack.control.setState(state);
    await withDashboard(stack, { initScript: COUNT_OBJECT_URLS }, async (page) => {
        await showOverview(page);
        await waitForStates(page, allFresh);
        // Read again every 5 s: the newer frames replace the older ones.
        const made = await page.evaluate(() => window.__urls.made);
        await eventually(async () => assert.ok((await page.evaluate(() => window.__urls.made)) >= made + 4));
        await expectOneUrlPerTile(page);
        const gone = page.locator('.overview-tile', { hasText: 'br-1 / pg-1-2' });
        const image = await gone.locator('img').elementHandle();
        state.sessions[0].pages.pop();
        state.sessions[1].pages.unshift({ page_id: 'pg-new' });
        await stack.control.setState(state);
        await page.locator('#refreshBtn').click();
        const labels = ['br-1 / pg-1-1', 'br-2 / pg-new', 'br-2 / pg-2-1', 'br-2 / pg-2-2'];
        await eventually(async () => assert.deepEqual(await page.locator('.overview-label').allTextContents(), labels));
        assert.deepEqual(await image.evaluate((i) => [i.isConnected, i.hasAttribute('src')]), [false, false]);
        await waitForStates(page, allFresh);
        await expectOneUrlPerTile(page);

        state.sessions = [];
        await stack.control.setState(state);
        await page.locator('#refreshBtn').click();
        await page.locator('#overview-empty').waitFor();
        assert.equal(await page.locator('.overview-tile').count(), 0);
        await expectOneUrlPerTile(page);
    });
});

const SWITCHABLE_VISIBILITY = () => {
    let hidden = false;
    Object.defineProperty(Document.prototype, 'visibilityState',
                          { get: () => (hidden ? 'hidden' : 'visible'), configurable: true });
    Object.defineProperty(Document.prototype, 'hidden', { get: () => hidden, configurable: true });
    window.__hidePage = (next) => {
        hidden = next;
        document.dispatchEvent(new Event('visibilitychange'));
    };
};

// Longer than a tile's longest turn (10 s without a frame) and its wait before it is read again
// (5 s), so that every timer the tiles may have set has fired within it.
const RE_READ_PERIOD_MS = 20000;

// Runs the paused clock on, half a second at a time with real time for the frames in between,
// until the check holds.
async function runClockUntil(page, check, what) {
    await eventually(async () => {
        await page.clock.runFor(500);
        await check();
    }, what);
}

async function moreStreamsAsked(page) {
    const asked = await streamFetches(page);
    await runClockUntil(page, async () => assert.ok((await streamFetches(page)) > asked), 'more streams asked for');
}

async function noneAskedOver(page, what) {
    const asked = await streamFetches(page);
    await page.clock.runFor(RE_READ_PERIOD_MS);
    assert.equal(await streamFetches(page), asked, `none asked for ${what}`);
}

async function switchTab(page, name) {
    await page.locator(`[data-bs-target="#tab-${name}"]`).click();
    // The tab's fade ends on the paused clock.
    await page.clock.runFor(1000);
    await page.locator(`#tab-${name}.active.show`).waitFor();
}

const HIDDEN_OPTIONS = { clock: true, initScript: [SWITCHABLE_VISIBILITY, COUNT_STREAM_FETCHES] };

// On the fake clock the tiles go through turns and are read again while they are shown, and a
// whole re-read period runs while they are not, with every timer of theirs pending when they went.
test('nothing is read while the tab is not shown or the document is hidden, and it resumes', async () => {
    await stack.control.setState(fleet(1, 3));
    await withDashboard(stack, HIDDEN_OPTIONS, async (page) => {
        await page.locator('.session-item').first().waitFor();
        await noneAskedOver(page, 'before the tab is shown');
        assert.ok((await stack.control.rpcCalls('browser_list_sessions')).length >= 2, 'the polls ran');

        // Three tiles on two slots, each read and then read again.
        await switchTab(page, 'overview');
        await runClockUntil(page, async () => assert.ok(allFresh(await tileStates(page))), 'every tile fresh');
        await moreStreamsAsked(page);
        await switchTab(page, 'guide');
        await expectStreams(stack.control, []);
        await noneAskedOver(page, 'while the tab is not shown');

        await switchTab(page, 'overview');
        await moreStreamsAsked(page);
        await page.evaluate(() => window.__hidePage(true));
        await expectStreams(stack.control, []);
        await noneAskedOver(page, 'while the document is hidden');
        await page.evaluate(() => window.__hidePage(false));
        await moreStreamsAsked(page);
        const asked = await streamFetches(page);
        await eventually(async () => assert.equal((await stack.control.streamRequests()).length, asked),
                         'every stream asked for reached the backend');
    });
});

// One hostile page each, among good ones; what its tile ends with.
const HOSTILE_PAGES = [
    ['pg-garbage', { mode: 'garbage' }, 'failed: unreadable frames'],
    ['pg-huge', { mode: 'huge-event', size: 100e6 }, 'failed: an event over 16 MiB'],
    ['pg-endless', { mode: 'endless-line', bytesPerSecond: 8e6 }, 'failed: an event over 16 MiB'],
    ['pg-trickle', { mode: 'trickle', intervalMs: 1000 }, 'failed: no frame for 10 s'],
    ['pg-flood', { mode: 'flood', eventsPerSecond: 3000 }, 'fresh'],
    ['pg-flood-garbage', { mode: 'flood', data: 'no frame', eventsPerSecond: 3000 }, 'failed: unreadable frames'],
];

test('hostile streams cost their own tile a bounded time and memory and never stall the others', async () => {
    const hostile = HOSTILE_PAGES.map(([pageId]) => ({ page_id: pageId }));
    const good = [{ page_id: 'pg-good-1' }, { page_id: 'pg-good-2' }, { page_id: 'pg-good-3' }];
    await stack.control.setState({ sessions: [{ browser_id: 'br-h', pages: [...hostile, ...good] }] });
    const pages = Object.fromEntries(HOSTILE_PAGES.map(([pageId, settings]) => [pageId, settings]));
    await stack.control.setStream({ pages });
    await withDashboard(stack, {}, async (page, problems) => {
        await showOverview(page);
        const expected = Object.fromEntries([
            ...HOSTILE_PAGES.map(([pageId, , state]) => [`br-h / ${pageId}`, state]),
            ...good.map((p) => [`br-h / ${p.page_id}`, 'fresh']),
        ]);
        await page.waitForFunction((want) => {
            const tiles = [...document.querySelectorAll('.overview-tile')];
            const text = (tile, name) => tile.querySelector(name).textContent;
            return tiles.length === Object.keys(want).length &&
                tiles.every((tile) => want[text(tile, '.overview-label')] === text(tile, '.overview-state'));
        }, expected, { timeout: FULL_TURN_MS });
        const { peak, bytes } = await stack.control.streamPeak();
        assert.ok(peak <= 2, `${peak} streams open at once`);
        // The event bound is pinned exactly by the stream reader's unit tests; here it is enough
        // that no stream was read whole (the huge event is 95 MiB). What the proxy, the sockets and
        // the browser's network stack take in before a cut stream closes grows with the machine's
        // load, so the slack over the 16 MiB bound is wide.
        for (const sent of bytes) assert.ok(sent <= 64 * 1024 * 1024, `a stream was sent ${sent} bytes`);
        assert.deepEqual(problems.pageErrors, []);
    });
});
