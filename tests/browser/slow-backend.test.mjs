// A backend that answers slowly, or not at all: the polls never pile up (one call of each method in
// flight, each time-boxed), never hold more than three of the browser's six connections to the
// origin, so that a live view and two overview streams always have room, and the bar says
// "backend slow" rather than "disconnected".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { trackPolls } from './support/in-flight.mjs';

const stack = useStack();

const SLOW_MS = 4000;

// Every label the status bar shows, in order, from the page itself.
const RECORD_LABELS = () => {
    window.__labels = [];
    document.addEventListener('DOMContentLoaded', () => {
        const label = document.getElementById('status-label');
        new MutationObserver(() => window.__labels.push(label.textContent))
            .observe(label, { childList: true, characterData: true, subtree: true });
    });
};

test('with every call answering after 4 s, the polls keep to one per method and three connections', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setFaults({ '*': { delayMs: SLOW_MS } });
    await withDashboard(stack, { initScript: RECORD_LABELS }, async (page) => {
        const polls = trackPolls(page);
        const loadedAt = Date.now();
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');

        // The live view's first frame, and both overview tiles', while the polls go on.
        const asked = Date.now();
        await page.getByRole('button', { name: 'Live view of pg-a1' }).click();
        await page.waitForFunction(() => Number(document.getElementById('live-view-screen').dataset.frames) >= 1);
        const firstFrameMs = Date.now() - asked;
        assert.ok(firstFrameMs < 2000, `first frame after ${firstFrameMs} ms`);
        await page.locator('[data-bs-target="#tab-overview"]').click();
        await eventually(async () => assert.equal(
            await page.locator('.overview-tile[data-state="fresh"]').count(), 2), 'both tiles fresh');

        // Long enough for polls every 3 s and 5 s to pile up, had they not waited for answers.
        await page.waitForTimeout(Math.max(0, loadedAt + 16000 - Date.now()));
        const kinds = ['browser_list_sessions', 'browser_get_session_activity', 'browser_get_activity',
                       'rpc.health', 'browser_list', 'health'];
        assert.deepEqual(Object.fromEntries(polls.peak), Object.fromEntries(kinds.map((kind) => [kind, 1])),
                         'calls in flight per method at their peak');
        assert.ok(polls.totalPeak <= 3, `${polls.totalPeak} requests of the polls in flight at once`);

        await page.waitForFunction(() => window._connectionStatusState === 'backend-slow');
        assert.match(await page.locator('#status-label').textContent(), /^backend slow: 4\.\d s$/);
        const labels = await page.evaluate(() => window.__labels);
        assert.deepEqual(labels.filter((label) => !/^backend slow: \d+\.\d s$/.test(label)), [],
                         `labels shown: ${labels.join(', ')}`);
    });
});

test('a call with no answer is given up after 15 s, and counts as a failure that keeps the list', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, { clock: true }, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await page.locator('#activity-list .activity-item').first().waitFor();
        await stack.control.setFaults({ browser_list_sessions: { delayMs: 25000 } });
        const calls = async () => (await stack.control.rpcCalls('browser_list_sessions')).length;
        const before = await calls();
        await page.clock.runFor(3000);
        await eventually(async () => assert.equal(await calls(), before + 1), 'the next pass asks');

        await page.clock.runFor(14000);
        assert.equal(await page.locator('#backend-outage .backend-outage-title').count(), 0, 'not before 15 s');
        assert.equal(await calls(), before + 1, 'no second call while the first flies');
        await page.clock.runFor(1000);
        await waitForText(page.locator('#backend-outage .backend-outage-message'), 'no answer in 15 s');
        assert.deepEqual(await page.locator('#sessions-list .session-item').evaluateAll(
            (items) => items.map((item) => item.dataset.browserId)), ['br-alpha', 'br-beta']);
        assert.equal(await page.locator('#stat-sessions.stat-stale').textContent(), '2');
    });
});
