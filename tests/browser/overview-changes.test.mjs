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

const PAGES = ['pg-moving', 'pg-frozen', 'pg-broken'];
const STREAMS = {
    pages: {
        'pg-frozen': { frozen: true },
        // Events that hold no frame, fast: the tile fails within its first turn.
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

async function showOverview(page) {
    await page.locator('[data-bs-target="#tab-overview"]').click();
    await page.clock.runFor(1000);
    await page.locator('#tab-overview.active.show').waitFor();
}

test('a frozen page turns unchanged past the threshold and back when it moves; the summary and the order follow', async () => {
    await stack.control.setState({ sessions: [{ browser_id: 'br-1', pages: PAGES.map((id) => ({ page_id: id })) }] });
    await stack.control.setStream(STREAMS);
    await withDashboard(stack, { clock: true, reducedMotion: 'reduce' }, async (page) => {
        await page.locator('.session-item').first().waitFor();
        await page.getByLabel('Unchanged after (minutes)').fill('1');
        await showOverview(page);
        await runClockUntil(page, async () => {
            const states = (await tiles(page)).map((tile) => tile.state);
            assert.deepEqual(states, ['fresh', 'fresh', 'failed']);
        }, 'first frames');

        await runClock(page, 61000);
        await runClockUntil(page, async () => {
            const [moving, frozen] = await tiles(page);
            assert.deepEqual(frozen, { label: 'br-1 / pg-frozen', state: 'unchanged', text: 'unchanged for 1 min',
                                       change: '' });
            assert.equal(moving.state, 'fresh');
            assert.match(moving.change, /^changed \d s ago$/);
        }, 'the frozen tile unchanged, the moving one fresh');
        assert.equal(await page.locator('#overview-summary').textContent(), '3 pages · 1 failed · 1 unchanged');

        const toggle = page.getByRole('button', { name: 'Failed and unchanged first' });
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        const labels = () => page.locator('.overview-label').allTextContents();
        assert.deepEqual(await labels(), ['br-1 / pg-moving', 'br-1 / pg-frozen', 'br-1 / pg-broken']);
        await toggle.focus();
        await page.keyboard.press('Enter');
        assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
        assert.deepEqual(await labels(), ['br-1 / pg-broken', 'br-1 / pg-frozen', 'br-1 / pg-moving']);
        // axe waits on timers of its own: from here on the clock runs.
        await page.clock.resume();
        for (const colorScheme of ['dark', 'light']) {
            await page.emulateMedia({ colorScheme });
            await page.evaluate((mode) => document.documentElement.setAttribute('data-bs-theme', mode), colorScheme);
            const violations = await axeViolations(page);
            assert.equal(violations.length, 0, `${colorScheme}:\n${describeViolations(violations)}`);
        }

        // The page moves again: its tile is fresh, and with the toggle on it goes back among the rest.
        await stack.control.setStream({ pages: { 'pg-broken': STREAMS.pages['pg-broken'] } });
        await eventually(async () => {
            assert.deepEqual(await labels(), ['br-1 / pg-broken', 'br-1 / pg-moving', 'br-1 / pg-frozen']);
        }, 'the frozen page moving again');
        const frozen = (await tiles(page)).find((tile) => tile.label === 'br-1 / pg-frozen');
        assert.equal(frozen.state, 'fresh');
        assert.match(frozen.change, /^changed \d s ago$/);
        assert.equal(await page.locator('#overview-summary').textContent(), '3 pages · 1 failed');

        await page.keyboard.press('Space');
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        assert.deepEqual(await labels(), ['br-1 / pg-moving', 'br-1 / pg-frozen', 'br-1 / pg-broken']);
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
