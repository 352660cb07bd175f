// What the operator was looking at outlives a failed call: after a first good answer, a session
// call that fails keeps the list, the figures, the selection, the live view, the overview and the
// address, marked as of that answer, until the next one; a session that a good answer no longer
// lists is shown as ended, not as if nothing had happened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { openLiveView, liveStatus } from './support/live-view.mjs';

const stack = useStack();

const TIME = '\\d\\d:\\d\\d:\\d\\d';

async function showTab(page, target) {
    await page.locator(`[data-bs-target="${target}"]`).click();
    await page.locator(`${target}.active.show`).waitFor();
}

// The selected session with its activity, the overview's tiles made and the live view of pg-a1.
async function watchingAlpha(page) {
    await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
    await page.locator('#activity-list .activity-item').first().waitFor();
    await showTab(page, '#tab-overview');
    await eventually(async () => assert.equal(
        await page.locator('.overview-tile[data-state="fresh"]').count(), 2), 'both tiles fresh');
    await showTab(page, '#tab-sessions');
    await openLiveView(page, 'pg-a1');
    await waitForText(liveStatus(page), 'live');
}

function shown(page) {
    return page.evaluate(() => ({
        sessions: [...document.querySelectorAll('#sessions-list .session-item')].map((item) => item.dataset.browserId),
        active: document.querySelector('.session-item.active')?.dataset.browserId ?? null,
        heading: document.getElementById('selected-session-display').textContent,
        rows: document.querySelectorAll('#activity-list .activity-item').length,
        stats: ['sessions', 'pages', 'max', 'activity'].map(
            (name) => document.getElementById(`stat-${name}`).textContent),
        tiles: [...document.querySelectorAll('.overview-label')].map((label) => label.textContent),
        liveView: document.getElementById('live-view').hidden ? null
            : document.getElementById('live-view-page').textContent,
        hash: location.hash,
    }));
}

function staleMarks(page) {
    return page.evaluate(() => {
        const note = document.getElementById('stats-as-of');
        return {
            staleStats: [...document.querySelectorAll('.stat-value.stat-stale')].map((value) => value.id),
            note: !note || note.hidden ? null : note.textContent,
            summary: document.getElementById('overview-summary').textContent,
            since: document.querySelector('#backend-outage .backend-outage-since')?.textContent ?? null,
        };
    });
}

// Through nginx: the backend's socket cut gives the proxy's own 502 page; a 503 page of its own.
const FAILURES = [
    { name: 'the proxy answers 502 for a backend gone', fault: { mode: 'down' }, message: 'HTTP 502 Bad Gateway' },
    {
        name: 'an HTML error page with status 503',
        fault: { mode: 'garbage', status: 503, body: '<html><body><h1>503 Service Unavailable</h1></body></html>' },
        message: 'HTTP 503 Service Unavailable',
    },
    {
        name: 'a JSON-RPC error',
        fault: { mode: 'error', code: -32010, message: 'pool gone' },
        message: '[-32010] pool gone',
    },
];

for (const { name, fault, message } of FAILURES) {
    test(`a failed session call keeps the operator's context, marked as of the last answer: ${name}`, async () => {
        await stack.control.setState(twoSessions());
        await withDashboard(stack, {}, async (page, problems) => {
            await watchingAlpha(page);
            const before = await shown(page);
            assert.equal(before.hash, '#session=br-alpha&page=pg-a1');

            await stack.control.setFaults({ browser_list_sessions: fault });
            await waitForText(page.locator('#backend-outage .backend-outage-message'), message);
            // A second failed pass changes nothing either.
            const calls = (await stack.control.rpcCalls('browser_list_sessions')).length;
            await eventually(async () => assert.ok(
                (await stack.control.rpcCalls('browser_list_sessions')).length > calls), 'another pass');
            await waitForText(page.locator('#backend-outage .backend-outage-message'), message);
            assert.deepEqual(await shown(page), before);
            assert.equal(await liveStatus(page).textContent(), 'live');
            const marks = await staleMarks(page);
            assert.deepEqual(marks.staleStats, ['stat-sessions', 'stat-pages', 'stat-max']);
            assert.match(marks.note, new RegExp(`^Sessions, Pages and Max as of ${TIME}$`));
            assert.match(marks.summary, new RegExp(`^2 pages · as of ${TIME}$`));
            assert.match(marks.since, new RegExp(`^Failing since ${TIME}; the sessions shown are as of ${TIME}$`));

            await stack.control.setFaults({ browser_list_sessions: null });
            await page.locator('#backend-outage .backend-outage-title').waitFor({ state: 'detached' });
            await eventually(async () => assert.deepEqual(
                await staleMarks(page), { staleStats: [], note: null, summary: '2 pages', since: null }));
            assert.deepEqual(await shown(page), before);
            assert.deepEqual(problems.pageErrors, []);
        });
    });
}

test('a page that never had an answer shows the fallbacks, and its first answer shows the fleet', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setFaults({ '*': { mode: 'error', code: -32000, message: 'starting' } });
    await withDashboard(stack, {}, async (page) => {
        await waitForText(page.locator('#backend-outage .backend-outage-since'),
                          'No successful refresh since the page was opened');
        await waitForText(page.locator('#sessions-list .empty-state p'), 'No active sessions');
        assert.deepEqual((await shown(page)).stats, ['0', '0', '50', '0']);
        assert.deepEqual((await staleMarks(page)).staleStats, [], 'nothing to be stale against');
        await stack.control.setFaults({ '*': null });
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        assert.deepEqual((await shown(page)).sessions, ['br-alpha', 'br-beta']);
    });
});

// The selected session leaves a list that answers: it stays selected with its activity, and says
// so; its live view ends; it is no longer asked for; back in the list, it is itself again.
const LEAVING = [
    ['its session leaves the list', (state) => { state.sessions.shift(); }],
    ['the list empties', (state) => {
        state.sessions = [];
        state.count = 0;
    }],
];

for (const [name, change] of LEAVING) {
    test(`a selected session that a good answer no longer lists reads as ended when ${name}`, async () => {
        const state = twoSessions();
        await stack.control.setState(state);
        await withDashboard(stack, {}, async (page) => {
            await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
            await openLiveView(page, 'pg-a1');
            await waitForText(liveStatus(page), 'live');
            const rows = await page.locator('#activity-list .activity-item').allTextContents();

            change(state);
            await stack.control.setState(state);
            await waitForText(page.locator('#selected-session-display'), '(br-alpha ended)');
            await waitForText(liveStatus(page), 'the page ended');
            await stack.control.clearRequests();
            await eventually(async () => assert.ok(
                (await stack.control.rpcCalls('browser_list_sessions')).length >= 2), 'two more passes');
            // The sessions still listed are asked for in turn, for their ages; the gone one is not.
            const asked = (await stack.control.rpcCalls('browser_get_session_activity'))
                .map((call) => call.body.params.browser_id);
            assert.deepEqual(asked.filter((id) => id === 'br-alpha'), [], 'a session gone is not asked for');
            assert.deepEqual(await page.locator('#activity-list .activity-item').allTextContents(), rows);
            assert.equal(await page.locator('#selected-session-display').textContent(), '(br-alpha ended)');
            assert.equal(await page.evaluate(() => location.hash), '#session=br-alpha&page=pg-a1');

            await stack.control.setState(twoSessions());
            await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
            await eventually(async () => assert.ok((await stack.control.rpcCalls('browser_get_session_activity'))
                .some((call) => call.body.params.browser_id === 'br-alpha')), 'asked again');
        });
    });
}
