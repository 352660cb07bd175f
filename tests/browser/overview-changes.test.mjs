// What moves on the overview: each tile compares a new frame with its last and says when its
// picture last changed, a picture that stays the same past the threshold is "unchanged", the
// summary counts the failed and the unchanged, and "Failed and unchanged first" puts those at
// the head of the wall. All on the fake clock: frames arrive in real time between its steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, eventually, runClock, runClockUntil } from './support/dashboard-page.mjs';
import { axeViolations, describeViolations } from './support/axe.mjs';

const stack = useStack();

// One session's pages by their behaviour: each frame of pg-moving differs from the last, pg-frozen
// sends the same picture every time, and pg-broken's events hold no frame, fast, so its tile
// fails within its first turn.
const STREAMS = {
    pages: {
        'pg-frozen': { frozen: true },
        'pg-broken': { mode: 'flood', data: 'no frame', eventsPerSecond: 3000 },
    },
};

function tiles(page) {
    return page.locator('.overview-tile').evaluateAll((all) => all.map((tile) => ({
        label: tile.querySelector('.overview-label').textContent,
        state: tile.dataset.state,
        text: tile.querySelector('.overview-state').textContent,
        change: tile.querySelector('.overview-change').textContent,
    })));
}

async function tileOf(page, label) {
    return (await tiles(page)).find((tile) => tile.label === label);
}

async function showOverview(page) {
    await page.locator('[data-bs-target="#tab-overview"]').click();
    await page.clock.runFor(1000);
    await page.locator('#tab-overview.active.show').waitFor();
}

// Keeps, in the page, each tile's frames (a new image source) and every state it takes, with the
// page's clock at the time; a tile's first state, before it is on the wall, is not seen.
function recordStates(page) {
    return page.evaluate(() => {
        window.tileEvents = [];
        const observer = new MutationObserver((records) => {
            for (const { target, attributeName } of records) {
                const tile = target.closest('.overview-tile');
                window.tileEvents.push({ label: tile.querySelector('.overview-label').textContent,
                                         event: attributeName === 'src' ? 'frame' : tile.dataset.state,
                                         at: Date.now() });
            }
        });
        observer.observe(document.getElementById('overview-tiles'),
                         { subtree: true, attributes: true, attributeFilter: ['data-state', 'src'] });
    });
}

async function eventsOf(page, label) {
    const all = await page.evaluate(() => window.tileEvents);
    return all.filter((entry) => entry.label === label);
}

const statesIn = (events) => events.filter((entry) => entry.event !== 'frame').map((entry) => entry.event);

const THRESHOLDS = [
    { name: 'the default threshold', minutes: 2, set: null },
    { name: 'a threshold set to 1 min', minutes: 1, set: '1' },
];

for (const { name, minutes, set } of THRESHOLDS) {
    const title = `at ${name} a frozen tile turns unchanged only once its picture has stayed the same that long; ` +
        'a moving one stays fresh';
    test(title, async () => {
        const thresholdMs = minutes * 60000;
        const pages = [{ page_id: 'pg-moving' }, { page_id: 'pg-frozen' }];
        await stack.control.setState({ sessions: [{ browser_id: 'br-1', pages }] });
        await stack.control.setStream(STREAMS);
        await withDashboard(stack, { clock: true, reducedMotion: 'reduce' }, async (page) => {
            await page.locator('.session-item').first().waitFor();
            if (set !== null) await page.getByLabel('Unchanged after (minutes)').fill(set);
            await recordStates(page);
            await showOverview(page);
            await runClock(page, thresholdMs - 5000);
            await runClockUntil(page, async () => {
                assert.equal((await tileOf(page, 'br-1 / pg-frozen')).state, 'unchanged');
            }, 'the frozen tile unchanged');

            // Fresh from its first frame until the threshold had passed, then unchanged, within the
            // second of the tick that saw it pass.
            const frozen = await eventsOf(page, 'br-1 / pg-frozen');
            assert.deepEqual(statesIn(frozen), ['fresh', 'unchanged']);
            const firstFrame = frozen.find((entry) => entry.event === 'frame');
            const after = frozen.find((entry) => entry.event === 'unchanged').at - firstFrame.at;
            assert.ok(after >= thresholdMs && after <= thresholdMs + 1000,
                      `unchanged ${after / 1000} s after the first frame; the threshold is ${thresholdMs / 1000} s`);
            assert.deepEqual(await tileOf(page, 'br-1 / pg-frozen'), {
                label: 'br-1 / pg-frozen', state: 'unchanged', text: `unchanged for ${minutes} min`, change: '' });
            assert.deepEqual(statesIn(await eventsOf(page, 'br-1 / pg-moving')), ['fresh']);
            assert.match((await tileOf(page, 'br-1 / pg-moving')).change, /^changed \d s ago$/);
            assert.equal(await page.locator('#overview-summary').textContent(), '2 pages · 1 unchanged');
        });
    });
}

// Two sessions of one page of each kind, the second session's id sorting first and its pages in
// the reverse order: with the toggle on, each group must keep the list's order, which neither
// the labels' order nor its reverse is.
const ORDER_SESSIONS = [
    { browser_id: 'br-9', pages: ['pg-moving', 'pg-frozen', 'pg-broken'] },
    { browser_id: 'br-1', pages: ['pg-broken', 'pg-frozen', 'pg-moving'] },
];
const LIST_ORDER = ORDER_SESSIONS.flatMap((session) => session.pages.map((id) => `${session.browser_id} / ${id}`));
const byPage = (...ids) => ids.flatMap((id) => LIST_ORDER.filter((label) => label.endsWith(` / ${id}`)));

test('the summary counts the failed and the unchanged, "Failed and unchanged first" orders the wall so, each group in the list\'s order, and a tile that moves again goes back among the rest', async () => {
    await stack.control.setState({ sessions: ORDER_SESSIONS.map((session) => ({
        browser_id: session.browser_id, pages: session.pages.map((id) => ({ page_id: id })) })) });
    await stack.control.setStream(STREAMS);
    await withDashboard(stack, { clock: true, reducedMotion: 'reduce' }, async (page) => {
        await page.locator('.session-item').first().waitFor();
        await page.getByLabel('Unchanged after (minutes)').fill('1');
        await showOverview(page);
        await runClock(page, 61000);
        await runClockUntil(page, async () => {
            assert.equal(await page.locator('#overview-summary').textContent(), '6 pages · 2 failed · 2 unchanged');
        }, 'the summary counting two failed and two unchanged');

        const toggle = page.getByRole('button', { name: 'Failed and unchanged first' });
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        const labels = () => page.locator('.overview-label').allTextContents();
        assert.deepEqual(await labels(), LIST_ORDER);
        await toggle.focus();
        await page.keyboard.press('Enter');
        assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
        assert.deepEqual(await labels(), byPage('pg-broken', 'pg-frozen', 'pg-moving'));
        // axe waits on timers of its own: from here on the clock runs.
        await page.clock.resume();
        for (const colorScheme of ['dark', 'light']) {
            await page.emulateMedia({ colorScheme });
            await page.evaluate((mode) => document.documentElement.setAttribute('data-bs-theme', mode), colorScheme);
            const violations = await axeViolations(page);
            assert.equal(violations.length, 0, `${colorScheme}:\n${describeViolations(violations)}`);
        }

        // The frozen pages move again: their tiles are fresh, and go back among the rest in the
        // list's order.
        await stack.control.setStream({ pages: { 'pg-broken': STREAMS.pages['pg-broken'] } });
        await eventually(async () => {
            const rest = LIST_ORDER.filter((label) => !label.endsWith(' / pg-broken'));
            assert.deepEqual(await labels(), [...byPage('pg-broken'), ...rest]);
        }, 'the frozen pages moving again');
        const frozen = await tileOf(page, 'br-9 / pg-frozen');
        assert.equal(frozen.state, 'fresh');
        assert.match(frozen.change, /^changed \d s ago$/);
        assert.equal(await page.locator('#overview-summary').textContent(), '6 pages · 2 failed');

        await page.keyboard.press('Space');
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        assert.deepEqual(await labels(), LIST_ORDER);
    });
});

test('the attention settings are kept across a reload, and a value out of range is refused with its reason', async () => {
    await stack.control.setState({ sessions: [] });
    await withDashboard(stack, {}, async (page) => {
        const idle = page.getByLabel('Idle after (minutes)');
        const unchanged = page.getByLabel('Unchanged after (minutes)');
        assert.deepEqual([await idle.inputValue(), await unchanged.inputValue()], ['5', '2']);
        await unchanged.fill('7');
        for (const bad of ['0', '2.5', '', '1441']) {
            await idle.fill(bad);
            assert.equal(await idle.getAttribute('aria-invalid'), 'true', bad);
            assert.equal(await page.locator('#attention-idle-minutes-note').textContent(),
                         'Enter a whole number of minutes from 1 to 1440.');
        }
        await idle.fill('12');
        assert.equal(await idle.getAttribute('aria-invalid'), 'false');
        assert.equal(await page.locator('#attention-idle-minutes-note').textContent(), '');
        await idle.fill('-3');
        await page.reload();
        assert.deepEqual([await idle.inputValue(), await unchanged.inputValue()], ['12', '7']);
        assert.equal(await page.evaluate(() => localStorage.getItem('vorn_browser_attention')),
                     '{"idle":12,"unchanged":7}');
    });
});
