// An unreachable backend says so in the sessions card, beside the fallbacks, until it answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { AFTERNOON, twoSessions } from './support/fixtures.mjs';

const stack = useStack();

// The page loads at 14:05:09 on the paused clock and polls every 3 s from then on.
const CLOCK = { clock: { at: AFTERNOON } };

function notice(page) {
    return page.evaluate(() => {
        const region = document.getElementById('backend-outage');
        const part = (name) => region.querySelector(`.backend-outage-${name}`)?.textContent ?? null;
        return {
            role: region.getAttribute('role'),
            title: part('title'),
            message: part('message'),
            since: part('since'),
            markup: region.querySelectorAll('b, img').length,
        };
    });
}

const outageText = (page) => page.locator('#backend-outage').textContent();

// Runs the clock to the next poll and waits until the page has dealt with its session call: the
// pass's last call goes out only after that.
async function nextPoll(page) {
    const passes = (await stack.control.rpcCalls('browser_get_activity')).length;
    await page.clock.runFor(3000);
    await eventually(async () => assert.ok(
        (await stack.control.rpcCalls('browser_get_activity')).length > passes, 'the poll ran'));
}

const MARKUP = '<b>pool</b> <img src=x> exhausted';

test('an outage after good polls: the failure, its message as text and the time of the last good one', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, CLOCK, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await nextPoll(page); // 14:05:12
        await nextPoll(page); // 14:05:15
        assert.equal(await outageText(page), '');

        await stack.control.setFaults({ browser_list_sessions: { mode: 'error', code: -32001, message: MARKUP } });
        await nextPoll(page); // 14:05:18, failed
        const title = page.locator('#backend-outage .backend-outage-title');
        await waitForText(title, 'Cannot reach the backend');
        assert.match(await outageText(page), /Failing since 14:05:18; the sessions shown are as of 14:05:15/);
        assert.deepEqual(await notice(page), {
            role: 'status',
            title: 'Cannot reach the backend',
            message: `[-32001] ${MARKUP}`,
            since: 'Failing since 14:05:18; the sessions shown are as of 14:05:15',
            markup: 0,
        });
        // A failure that says the same again leaves the notice as it is.
        await page.evaluate(() => { window.__notice = document.querySelector('#backend-outage .alert'); });
        await nextPoll(page);
        assert.equal(await page.evaluate(
            () => document.querySelector('#backend-outage .alert') === window.__notice), true);

        await stack.control.setFaults({ browser_list_sessions: null });
        await nextPoll(page);
        await eventually(async () => assert.equal(await outageText(page), ''));
    });
});

test('an outage from the start says no refresh succeeded, until one does', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setFaults({ '*': { mode: 'down' } });
    await withDashboard(stack, CLOCK, async (page) => {
        const title = page.locator('#backend-outage .backend-outage-title');
        await waitForText(title, 'Cannot reach the backend');
        const first = await notice(page);
        assert.equal(first.role, 'status');
        assert.equal(first.since, 'No successful refresh since the page was opened');
        assert.ok(first.message.length > 0, 'the network failure has a message');
        // The fallbacks stay as they were.
        assert.equal(await page.locator('#sessions-list .empty-state p').textContent(), 'No active sessions');
        assert.equal(await page.locator('#stat-sessions').textContent(), '0');

        await stack.control.setFaults({ '*': null });
        await nextPoll(page); // 14:05:12
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        assert.equal(await title.count(), 0);
        assert.equal(await outageText(page), '');

        await stack.control.setFaults({ '*': { mode: 'down' } });
        await page.clock.runFor(3000); // 14:05:15, failed
        await waitForText(title, 'Cannot reach the backend');
        assert.match(await outageText(page), /Failing since 14:05:15; the sessions shown are as of 14:05:12/);
    });
});
