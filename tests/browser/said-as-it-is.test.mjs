// Every state of the page is said as it is: a failed activity call is a failure, not an empty
// log; a proxy's error page is its status line; nothing is shown before it is known ("Loading…",
// "checking"); one session's rows never stand under another's name; a live view is "connecting"
// until its first frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { liveStatus } from './support/live-view.mjs';

const stack = useStack();

const TIME = '\\d\\d:\\d\\d:\\d\\d';

function activityShown(page) {
    return page.evaluate(() => ({
        rows: [...document.querySelectorAll('#activity-list .activity-item .activity-cmd')]
            .map((cmd) => cmd.textContent),
        notes: [...document.querySelectorAll('#activity-list :is(.empty-state p, .activity-failure-note div)')]
            .map((note) => note.textContent),
    }));
}

test('failed activity calls say so: the log with its message, the figure kept as of its last answer', async () => {
    await stack.control.setState(twoSessions());
    const fault = { mode: 'error', code: -32002, message: 'log <b>unavailable</b>' };
    await stack.control.setFaults({ browser_get_session_activity: fault });
    await withDashboard(stack, {}, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await eventually(async () => assert.deepEqual(await activityShown(page), {
            rows: [],
            notes: ['Could not load activity: [-32002] log <b>unavailable</b>'],
        }));
        assert.equal(await page.locator('#activity-list b').count(), 0, 'the message is text');

        await stack.control.setFaults({ browser_get_session_activity: null });
        await eventually(async () => assert.equal((await activityShown(page)).rows.length, 3));
        await waitForText(page.locator('#stat-activity'), '7');

        // With rows shown, a failure keeps them under a note; the count keeps its figure.
        await stack.control.setFaults({ browser_get_session_activity: fault, browser_get_activity: fault });
        await eventually(async () => assert.equal((await activityShown(page)).notes.length, 2));
        const { rows, notes } = await activityShown(page);
        assert.deepEqual(rows, ['page_content', 'page_screenshot', 'browser_navigate']);
        assert.equal(notes[0], 'Could not load activity: [-32002] log <b>unavailable</b>');
        assert.match(notes[1], new RegExp(`^The entries below are as of ${TIME}$`));
        await waitForText(page.locator('#stats-as-of'), new RegExp(`^Activity as of ${TIME}$`));
        assert.equal(await page.locator('#stat-activity').textContent(), '7');
        assert.equal(await page.locator('#stat-activity.stat-stale').count(), 1);

        await stack.control.setFaults({ browser_get_session_activity: null, browser_get_activity: null });
        await eventually(async () => assert.deepEqual((await activityShown(page)).notes, []));
        await page.locator('#stats-as-of').waitFor({ state: 'hidden' });
        assert.equal(await page.locator('#stat-activity.stat-stale').count(), 0);
    });
});

test('a proxy\'s HTML error page reads as its status line in the popover and the status region', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await page.waitForFunction(() => window._connectionStatusState === 'connected');
        await stack.control.setFaults({
            'rpc.health': { mode: 'garbage', status: 502, body: '<html><center>502 Bad Gateway</center></html>' },
        });
        await page.evaluate(() => window._connectionStatusPollNow());
        await page.waitForFunction(() => window._connectionStatusState === 'backend-down');
        assert.equal(await page.locator('#status-announcement').textContent(),
                     'Connection: Backend Down: HTTP 502 Bad Gateway');
        await page.locator('#status-dot').click();
        const row = page.locator('.popover-body tr').nth(1);
        await waitForText(row, '❌ BackendHTTP 502 Bad Gateway');
    });
});

test('before the first answer the list reads "Loading…" and the status dot "checking", in grey', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setFaults({ '*': { delayMs: 2500 } });
    await withDashboard(stack, { colorScheme: 'dark' }, async (page) => {
        const first = await page.evaluate(() => ({
            list: document.getElementById('sessions-list').textContent.trim(),
            dot: document.getElementById('status-dot').className,
            label: document.getElementById('status-label').textContent,
            colour: getComputedStyle(document.getElementById('status-dot')).backgroundColor,
        }));
        assert.deepEqual(first, {
            list: 'Loading…', dot: 'status-dot checking', label: 'checking', colour: 'rgb(173, 181, 189)',
        });
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await page.waitForFunction(() => window._connectionStatusState !== undefined);
        assert.notEqual(await page.locator('#status-label').textContent(), 'checking');
    });
});

test('choosing another session clears the rows of the last one at once, however slow its answer', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await eventually(async () => assert.equal((await activityShown(page)).rows.length, 3));
        await stack.control.setFaults({ browser_get_session_activity: { delayMs: 2000 } });
        await page.locator('.session-item[data-browser-id="br-beta"] .session-id').click();
        assert.deepEqual(await activityShown(page), { rows: [], notes: ['Loading…'] });
        assert.equal(await page.locator('#selected-session-display').textContent(), '(br-beta)');
        await eventually(async () => assert.deepEqual(
            await activityShown(page), { rows: ['element_click'], notes: [] }));
    });
});

test('the live view reads "connecting" until its stream\'s first frame is drawn', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setStream({ firstFrameDelayMs: 1500 });
    await withDashboard(stack, {}, async (page) => {
        await page.evaluate(() => {
            window.__said = [];
            const status = document.getElementById('live-view-status');
            new MutationObserver(() => window.__said.push(status.textContent))
                .observe(status, { childList: true, characterData: true, subtree: true });
        });
        await page.getByRole('button', { name: 'Live view of pg-a1' }).click();
        // The stream is open, and its frame still to come.
        await eventually(async () => assert.equal((await stack.control.openStreams()).length, 1));
        assert.equal(await liveStatus(page).textContent(), 'connecting');
        await page.waitForFunction(() => Number(document.getElementById('live-view-screen').dataset.frames) >= 1);
        await waitForText(liveStatus(page), 'live');
        assert.deepEqual(await page.evaluate(() => window.__said), ['connecting', 'live']);
    });
});
