// An unreachable backend says so in the sessions card, beside the fallbacks, until it answers.
/* global formatTime */
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';

const stack = useStack();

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

const MARKUP = '<b>pool</b> <img src=x> exhausted';

test('the outage notice: the failure, its message as text and the last good refresh, gone at the next answer', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setFaults({ '*': { mode: 'down' } });
    await withDashboard(stack, { clock: true }, async (page) => {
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
        await page.clock.runFor(3000);
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        assert.equal(await title.count(), 0);
        assert.equal(await page.locator('#backend-outage').textContent(), '');
        const goodAt = await page.evaluate(() => formatTime(Date.now()));

        await stack.control.setFaults({ browser_list_sessions: { mode: 'error', code: -32001, message: MARKUP } });
        await page.clock.runFor(3000);
        await waitForText(title, 'Cannot reach the backend');
        assert.deepEqual(await notice(page), {
            role: 'status',
            title: 'Cannot reach the backend',
            message: `[-32001] ${MARKUP}`,
            since: `Last successful refresh at ${goodAt}`,
            markup: 0,
        });
        // A failure that says the same again leaves the notice as it is.
        await page.evaluate(() => { window.__notice = document.querySelector('#backend-outage .alert'); });
        await page.clock.runFor(3000);
        await eventually(async () => assert.ok((await stack.control.rpcCalls('browser_list_sessions')).length >= 4));
        assert.equal(await page.evaluate(
            () => document.querySelector('#backend-outage .alert') === window.__notice), true);
    });
});
