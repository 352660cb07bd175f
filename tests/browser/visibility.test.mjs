// Polling follows page visibility: nothing while hidden, an immediate pass when shown, one timer.
// The fake clock is paused, so timers fire only when the test moves it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';

const stack = useStack();

// Replaces the browser's visibility with one the test sets, announcing changes as the browser does.
function controllableVisibility(startHidden) {
    return `(() => {
        let state = ${startHidden ? "'hidden'" : "'visible'"};
        Object.defineProperty(Document.prototype, 'visibilityState',
                              { get: () => state, configurable: true });
        Object.defineProperty(Document.prototype, 'hidden',
                              { get: () => state === 'hidden', configurable: true });
        window.__setVisibility = (next) => {
            state = next;
            document.dispatchEvent(new Event('visibilitychange'));
        };
    })();`;
}

function countRequests(page) {
    const counts = { sessions: 0, health: 0, rpc: 0 };
    page.on('request', (request) => {
        const path = new URL(request.url()).pathname;
        if (path === '/admin/health') counts.health += 1;
        if (path !== '/admin/rpc') return;
        counts.rpc += 1;
        if (JSON.parse(request.postData()).method === 'browser_list_sessions') counts.sessions += 1;
    });
    return counts;
}

const settle = (page) => page.waitForTimeout(400);

async function expectCounts(page, counts, expected) {
    await eventually(() => assert.deepEqual(
        { sessions: counts.sessions, health: counts.health }, expected));
    await settle(page);
    assert.deepEqual({ sessions: counts.sessions, health: counts.health }, expected, 'no extra calls');
}

function resetCounts(counts) {
    for (const key of Object.keys(counts)) counts[key] = 0;
}

const setVisibility = (page, state) => page.evaluate((next) => window.__setVisibility(next), state);

test('hidden stops every poll; shown refreshes at once and then runs one timer', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, { clock: true, initScript: controllableVisibility(false) }, async (page) => {
        const counts = countRequests(page);
        await page.waitForFunction(() => window._connectionStatusState === 'connected');
        await page.clock.runFor(3000);
        await eventually(() => assert.ok(counts.sessions >= 1));
        await settle(page);

        await setVisibility(page, 'hidden');
        resetCounts(counts);
        await page.clock.runFor(20000);
        await settle(page);
        assert.deepEqual(counts, { sessions: 0, health: 0, rpc: 0 }, 'no request while hidden');

        await setVisibility(page, 'visible');
        await expectCounts(page, counts, { sessions: 1, health: 1 });
        resetCounts(counts);
        await page.clock.runFor(3000);
        await expectCounts(page, counts, { sessions: 1, health: 0 });
        await page.clock.runFor(2000);
        await expectCounts(page, counts, { sessions: 1, health: 1 });
    });
});

test('a page that starts hidden refreshes every 3 s, and once shown still only every 3 s', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, { clock: true, initScript: controllableVisibility(true) }, async (page) => {
        const counts = countRequests(page);
        await page.waitForFunction(() => document.getElementById('stat-activity').textContent === '7');
        await settle(page);
        assert.equal(counts.health, 0, 'the status widget waits for the page to be shown');

        resetCounts(counts);
        await page.clock.runFor(3000);
        await expectCounts(page, counts, { sessions: 1, health: 0 });

        await setVisibility(page, 'visible');
        await expectCounts(page, counts, { sessions: 2, health: 1 });
        resetCounts(counts);
        await page.clock.runFor(3000);
        await expectCounts(page, counts, { sessions: 1, health: 0 });
        await page.clock.runFor(3000);
        await expectCounts(page, counts, { sessions: 2, health: 1 });
    });
});
