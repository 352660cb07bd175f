// The connection-status dot, its label and its popover, in each of the three states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { openDashboard, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';

const stack = useStack();

const GREEN = 'rgb(63, 185, 80)';
const AMBER = 'rgb(240, 165, 0)';
const RED = 'rgb(248, 81, 73)';
// The popover's colours as given, on the dark ground; the light mode darkens them to pass 4.5:1.
const DARK = { colorScheme: 'dark' };

async function waitForState(page, state) {
    await page.waitForFunction((wanted) => window._connectionStatusState === wanted, state);
}

async function dotAndLabel(page) {
    return page.evaluate(() => {
        const dot = document.getElementById('status-dot');
        return { dotClass: dot.className, title: dot.title,
                 label: document.getElementById('status-label').textContent };
    });
}

// The library shows popovers from a zero-delay timer, which a paused clock must be moved past.
async function openPopover(page, { pausedClock = false } = {}) {
    await page.locator('#status-dot').click();
    if (pausedClock) await page.clock.runFor(20);
    await page.locator('.popover .popover-body').waitFor();
}

async function popover(page) {
    return page.evaluate(() => {
        const pop = document.querySelector('.popover');
        const body = pop.querySelector('.popover-body');
        const block = body.firstElementChild;
        const [heading, table, checked, buttonHolder] = block.children;
        return {
            title: pop.querySelector('.popover-header').textContent,
            heading: heading.textContent,
            headingColour: getComputedStyle(heading).color,
            rows: [...table.querySelectorAll('tr')].map((row) => [...row.cells].map((c) => c.textContent)),
            failureColour: table.querySelector('span') ? getComputedStyle(table.querySelector('span')).color : null,
            checked: checked.textContent,
            button: buttonHolder.querySelector('button').textContent,
        };
    });
}

function healthRequests(page) {
    const seen = [];
    page.on('request', (request) => {
        if (new URL(request.url()).pathname === '/admin/health') seen.push(request);
    });
    return seen;
}

test('connected: the label "connected", green dot, and a popover with both checks and the extra rows', async () => {
    await stack.control.setState(twoSessions());
    const { page, problems, close } = await openDashboard(stack, DARK);
    try {
        await waitForState(page, 'connected');
        assert.deepEqual(await dotAndLabel(page),
                         { dotClass: 'status-dot', title: 'Connected — click for details', label: 'connected' });
        await openPopover(page);
        const shown = await popover(page);
        assert.equal(shown.title, 'Connection Status');
        assert.equal(shown.heading, 'Connected');
        assert.equal(shown.headingColour, GREEN);
        assert.deepEqual(shown.rows, [
            ['✅ UI Server', 'vorn_browser_ui v0.1.0'],
            ['✅ Backend', 'responding'],
            ['Sessions', '2'],
            ['Max', '20'],
        ]);
        assert.match(shown.checked, /^Last checked: \d/);
        assert.equal(shown.button, '↺ Recheck now');

        // A click anywhere outside the dot closes it.
        await page.locator('.navbar-brand span').click({ noWaitAfter: true });
        await page.locator('.popover').waitFor({ state: 'detached' });
        assert.deepEqual(problems.pageErrors, []);
    } finally {
        await close();
    }
});

test('backend down: a failing rpc.health turns the dot amber and keeps the earlier extra rows', async () => {
    await stack.control.setState(twoSessions());
    const { page, close } = await openDashboard(stack, DARK);
    try {
        await waitForState(page, 'connected');
        await stack.control.setFaults({ 'rpc.health': { mode: 'error', code: -32099, message: 'asleep' } });
        await page.evaluate(() => { window._connectionStatusPollNow(); });
        await waitForState(page, 'backend-down');
        assert.deepEqual(await dotAndLabel(page), {
            dotClass: 'status-dot backend-down',
            title: 'Backend unreachable — click for details',
            label: 'backend down',
        });
        await openPopover(page);
        const shown = await popover(page);
        assert.equal(shown.heading, 'Backend Down');
        assert.equal(shown.headingColour, AMBER);
        assert.deepEqual(shown.rows, [
            ['✅ UI Server', 'vorn_browser_ui v0.1.0'],
            ['❌ Backend', '[-32099] asleep'],
            ['Sessions', '2'],
            ['Max', '20'],
        ]);
        assert.equal(shown.failureColour, RED);
    } finally {
        await close();
    }
});

test('disconnected: a 503 from the health probe, no backend row, and recovery by "Recheck now"', async () => {
    await stack.proxy.setHealthDown(true);
    // The paused clock keeps the 5 s poll from running: only the button can bring recovery.
    const { page, close } = await openDashboard(stack, { ...DARK, clock: true });
    const health = healthRequests(page);
    try {
        await waitForState(page, 'disconnected');
        assert.deepEqual(await dotAndLabel(page), {
            dotClass: 'status-dot disconnected',
            title: 'Disconnected — click for details',
            label: 'disconnected',
        });
        await openPopover(page, { pausedClock: true });
        const shown = await popover(page);
        assert.equal(shown.heading, 'Disconnected');
        assert.equal(shown.headingColour, RED);
        assert.deepEqual(shown.rows, [['❌ UI Server', 'HTTP 503']]);

        await stack.proxy.setHealthDown(false);
        const before = health.length;
        await page.locator('.popover button').click();
        await waitForState(page, 'connected');
        assert.equal(health.length, before + 1, 'the button ran exactly one poll');
        assert.equal((await dotAndLabel(page)).label, 'connected');
    } finally {
        await close();
    }
});

test('a poll still waiting for the backend shows "Checking…" in the backend row', async () => {
    const { page, close } = await openDashboard(stack, { clock: true });
    try {
        await waitForState(page, 'connected');
        await stack.control.setFaults({ 'rpc.health': { delayMs: 3000 } });
        const pings = (await stack.control.rpcCalls('rpc.health')).length;
        await page.evaluate(() => { window._connectionStatusPollNow(); });
        // Once the ping has reached the backend, the server step of this poll is over.
        await eventually(async () => assert.equal(
            (await stack.control.rpcCalls('rpc.health')).length, pings + 1));
        await openPopover(page, { pausedClock: true });
        const rows = (await popover(page)).rows;
        assert.deepEqual(rows.slice(0, 2), [['✅ UI Server', 'vorn_browser_ui v0.1.0'], ['Checking…']]);
        await eventually(async () => assert.deepEqual(
            (await popover(page)).rows[1], ['✅ Backend', 'responding']), 'the slow ping ends');
    } finally {
        await close();
    }
});
