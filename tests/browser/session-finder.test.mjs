// The session finder above the list: what it matches, its count, Escape, and the 3 s refresh.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';

const stack = useStack();

function threeSessions() {
    const state = twoSessions();
    state.sessions.push({ browser_id: 'Gamma-XY', pages: [{ page_id: 'PG-Shared' }, { page_id: 'tab-b7' }] });
    state.count = 3;
    return state;
}

function shownIds(page) {
    return page.locator('#sessions-list .session-item:visible').evaluateAll(
        (items) => items.map((item) => item.dataset.browserId));
}

const finder = (page) => page.getByRole('searchbox', { name: 'Filter sessions' });

// The refreshes come from the fake clock, one step of 3 s each, and each is over once the
// page says it has rendered the sessions it brought.
const countRenders = () => {
    window.__sessionsRendered = 0;
    document.addEventListener('vorn:sessions-rendered', () => { window.__sessionsRendered += 1; });
};
const FAKE_CLOCK = { clock: true, initScript: countRenders };

async function refreshOnce(page) {
    const rendered = () => page.evaluate(() => window.__sessionsRendered);
    const before = await rendered();
    await page.clock.runFor(3000);
    await eventually(async () => assert.ok((await rendered()) > before), 'a refresh');
}

test('the finder matches browser and page ids ignoring case, counts, keeps across refreshes and clears on Escape', async () => {
    const state = threeSessions();
    await stack.control.setState(state);
    await withDashboard(stack, FAKE_CLOCK, async (page) => {
        await eventually(async () => assert.equal((await shownIds(page)).length, 3));
        assert.equal(await page.locator('#session-filter-count').textContent(), '');
        const cases = [
            ['ALPHA', ['br-alpha'], '1 of 3 sessions'],
            ['pg-a2', ['br-alpha'], '1 of 3 sessions'],
            ['pg-shared', ['Gamma-XY'], '1 of 3 sessions'],
            ['B', ['br-alpha', 'br-beta', 'Gamma-XY'], '3 of 3 sessions'],
            ['-b', ['br-beta', 'Gamma-XY'], '2 of 3 sessions'],
        ];
        for (const [typed, shown, count] of cases) {
            await finder(page).fill(typed);
            await waitForText(page.locator('#session-filter-count'), count);
            assert.deepEqual(await shownIds(page), shown, typed);
        }

        // A refresh that brings a session the filter matches, then one that brings nothing new.
        state.sessions.push({ browser_id: 'br-delta-b', pages: [{ page_id: 'pg-d1' }] });
        state.count = 4;
        await stack.control.setState(state);
        await refreshOnce(page);
        assert.equal(await page.locator('#session-filter-count').textContent(), '3 of 4 sessions');
        assert.deepEqual(await shownIds(page), ['br-beta', 'Gamma-XY', 'br-delta-b'], 'the filter survives a refresh');
        await refreshOnce(page);
        assert.deepEqual(await shownIds(page), ['br-beta', 'Gamma-XY', 'br-delta-b']);
        assert.equal(await page.locator('#session-filter-count').textContent(), '3 of 4 sessions');

        await finder(page).press('Escape');
        assert.equal(await finder(page).inputValue(), '');
        assert.deepEqual(await shownIds(page), ['br-alpha', 'br-beta', 'Gamma-XY', 'br-delta-b']);
        assert.equal(await page.locator('#session-filter-count').textContent(), '');
    });
});

test('nothing matching shows "No sessions match" and the selection stays; no sessions keeps its own empty state', async () => {
    await stack.control.setState(threeSessions());
    await withDashboard(stack, FAKE_CLOCK, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await finder(page).fill('beta');
        await waitForText(page.locator('#session-filter-count'), '1 of 3 sessions');
        assert.equal(await page.locator('.session-item.active').getAttribute('data-browser-id'), 'br-alpha',
                     'the selected session stays selected while filtered out');
        await finder(page).fill('nothing-like-it');
        await waitForText(page.locator('#sessions-list .session-finder-empty p'), 'No sessions match');
        assert.deepEqual(await shownIds(page), []);
        await eventually(async () => assert.equal(
            await page.locator('#activity-list .activity-item').count(), 3));
        assert.equal(await page.locator('#selected-session-display').textContent(), '(br-alpha)');

        await stack.control.setState({ sessions: [], count: 0, activity: {}, allActivity: [] });
        await refreshOnce(page);
        assert.equal(await page.locator('#sessions-list .empty-state p').textContent(), 'No active sessions');
        assert.equal(await page.locator('#sessions-list .empty-state').count(), 1);
        assert.equal(await page.locator('#session-filter-count').textContent(), '0 of 0 sessions');
    });
});
