// The page by keyboard alone: the session list's one tab stop and its keys, focus kept through
// refreshes, Escape closing the live view and the status popover, and the polite live regions
// that say each change once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { liveStatus } from './support/live-view.mjs';

const stack = useStack();

function threeSessions() {
    const state = twoSessions();
    state.sessions.push({ browser_id: 'br-gamma', pages: [{ page_id: 'pg-g1' }] });
    return state;
}

// What has the focus: a session's button as "session <id>", a page button as "page <id>".
function focused(page) {
    return page.evaluate(() => {
        const element = document.activeElement;
        if (element.matches('button.session-id')) return 'session ' + element.textContent;
        if (element.matches('[data-page-id]')) return 'page ' + element.getAttribute('data-page-id');
        return element.id ? '#' + element.id : element.tagName.toLowerCase();
    });
}

// The elements of the list that Tab stops at, in order.
function tabStops(page) {
    return page.locator('#sessions-list').evaluate((list) => [...list.querySelectorAll('button')]
        .filter((button) => button.tabIndex >= 0)
        .map((button) => button.getAttribute('data-page-id') ?? button.textContent));
}

function selectedIds(page) {
    return page.locator('#sessions-list [aria-current="true"]').allTextContents();
}

test('the session list: one tab stop with its page buttons, arrows, Home and End move, Enter and Space select', async () => {
    await stack.control.setState(threeSessions());
    await withDashboard(stack, {}, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        assert.equal(await page.locator('#sessions-list').getAttribute('role'), 'list');
        assert.deepEqual(await tabStops(page), ['br-alpha', 'pg-a1', 'pg-a2']);
        assert.deepEqual(await selectedIds(page), ['br-alpha']);

        await page.locator('#session-filter').focus();
        for (const expected of ['session br-alpha', 'page pg-a1', 'page pg-a2']) {
            await page.keyboard.press('Tab');
            assert.equal(await focused(page), expected);
        }
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Shift+Tab');

        const steps = [
            ['ArrowDown', 'session br-beta'], ['ArrowDown', 'session br-gamma'],
            ['ArrowDown', 'session br-gamma'], ['Home', 'session br-alpha'], ['ArrowUp', 'session br-alpha'],
            ['End', 'session br-gamma'], ['ArrowUp', 'session br-beta'],
        ];
        for (const [key, expected] of steps) {
            await page.keyboard.press(key);
            assert.equal(await focused(page), expected, `after ${key}`);
        }
        // Moving does not select; the tab stop follows the focus.
        assert.deepEqual(await selectedIds(page), ['br-alpha']);
        assert.deepEqual(await tabStops(page), ['br-beta']);

        await page.keyboard.press('Enter');
        await waitForText(page.locator('#selected-session-display'), '(br-beta)');
        assert.deepEqual(await selectedIds(page), ['br-beta']);
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press(' ');
        await waitForText(page.locator('#selected-session-display'), '(br-gamma)');
        assert.deepEqual(await page.locator('.session-item.active').evaluateAll(
            (items) => items.map((item) => item.dataset.browserId)), ['br-gamma']);

        // Items the finder hides are passed over, and never hold the tab stop.
        await page.locator('#session-filter').fill('alp');
        assert.deepEqual(await tabStops(page), ['br-alpha', 'pg-a1', 'pg-a2']);
        await page.locator('#sessions-list button.session-id').first().focus();
        await page.keyboard.press('End');
        assert.equal(await focused(page), 'session br-alpha');
    });
});

test('focus stays on the same session or page button through refreshes that reorder the list', async () => {
    await stack.control.setState(threeSessions());
    await withDashboard(stack, { clock: true }, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        const refreshed = async (state) => {
            await stack.control.setState(state);
            await page.clock.runFor(3000);
            await eventually(async () => assert.equal(
                await page.locator('.session-item').first().getAttribute('data-browser-id'),
                state.sessions[0].browser_id));
        };
        await page.getByRole('button', { name: 'Live view of pg-a2' }).focus();
        const moved = threeSessions();
        moved.sessions.unshift({ browser_id: 'br-new', pages: [] });
        await refreshed(moved);
        assert.equal(await focused(page), 'page pg-a2');

        await page.locator('button.session-id', { hasText: 'br-gamma' }).focus();
        moved.sessions.reverse();
        await refreshed(moved);
        assert.equal(await focused(page), 'session br-gamma');
    });
});

test('Escape closes the live view and the status popover, and gives the focus back', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await page.getByRole('button', { name: 'Live view of pg-a1' }).focus();
        await page.keyboard.press('Enter');
        const panel = page.getByRole('region', { name: 'Live view' });
        await panel.waitFor();
        await page.getByRole('button', { name: 'Pause live view' }).focus();
        await page.keyboard.press('Escape');
        await panel.waitFor({ state: 'hidden' });
        assert.equal(await focused(page), 'page pg-a1');

        await page.waitForFunction(() => window._connectionStatusState === 'connected');
        await page.keyboard.press('Enter');
        await page.locator('.live-view').waitFor({ state: 'visible' });
        const dot = page.getByRole('button', { name: 'Connection status' });
        await dot.focus();
        await page.keyboard.press('Enter');
        await page.locator('.popover .popover-body').waitFor();
        // Its button comes next in the tab order, and Escape from there still closes it.
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), '↺ Recheck now');
        // The popover takes the first Escape; the live view the next.
        await page.keyboard.press('Escape');
        await page.locator('.popover').waitFor({ state: 'detached' });
        assert.equal(await focused(page), '#status-dot');
        assert.equal(await panel.isVisible(), true);
        await page.keyboard.press('Space');
        await page.locator('.popover .popover-body').waitFor();
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await panel.waitFor({ state: 'hidden' });
        assert.equal(await focused(page), 'page pg-a1');
    });
});

// The classic scripts run at once and the modules come when they come. The reply parser, which
// only dashboard.js imports, comes last, after DOMContentLoaded: the page still starts, and the
// status popover still takes Escape before the live view does.
test('with the page modules late, the page starts and Escape still closes the popover first', async () => {
    await stack.control.setState(twoSessions());
    const delays = { 'reply-parser.js': 1500, 'helpers.js': 300, 'session-list.js': 300 };
    const late = async (page) => page.route(/\/js\/[^/]+\.js$/, async (route) => {
        const name = new URL(route.request().url()).pathname.split('/').pop();
        await new Promise((resolve) => setTimeout(resolve, delays[name] ?? 0));
        await route.continue();
    });
    await withDashboard(stack, { beforeLoad: late }, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await page.getByRole('button', { name: 'Live view of pg-a1' }).click();
        const panel = page.getByRole('region', { name: 'Live view' });
        await panel.waitFor();
        await page.waitForFunction(() => window._connectionStatusState === 'connected');
        await page.getByRole('button', { name: 'Connection status' }).focus();
        await page.keyboard.press('Enter');
        await page.locator('.popover .popover-body').waitFor();
        await page.keyboard.press('Escape');
        await page.locator('.popover').waitFor({ state: 'detached' });
        assert.equal(await panel.isVisible(), true);
        await page.keyboard.press('Escape');
        await panel.waitFor({ state: 'hidden' });
    });
});

// Every text a region takes, in order, recorded from the page itself.
function recordRegionTexts(page, ids) {
    return page.evaluate((watched) => {
        window.__regionTexts = Object.fromEntries(watched.map((id) => [id, []]));
        for (const id of watched) {
            const region = document.getElementById(id);
            new MutationObserver(() => window.__regionTexts[id].push(region.textContent))
                .observe(region, { childList: true, characterData: true, subtree: true });
        }
    }, ids);
}

test('the live view status and the connection state are announced once per change', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await page.waitForFunction(() => window._connectionStatusState === 'connected');
        await recordRegionTexts(page, ['live-view-status', 'status-announcement']);
        assert.equal(await page.getByRole('status').filter({ hasText: 'Connection: Connected' }).count(), 1);

        await page.getByRole('button', { name: 'Live view of pg-a1' }).click();
        await eventually(async () => assert.ok(Number(await page.locator('#live-view-screen')
            .getAttribute('data-frames')) >= 3));
        await stack.control.setFaults({ 'rpc.health': { mode: 'error', code: -1, message: 'asleep' } });
        for (let poll = 0; poll < 3; poll += 1) {
            await page.evaluate(() => window._connectionStatusPollNow());
            await page.waitForFunction(() => window._connectionStatusState === 'backend-down');
        }
        await waitForText(liveStatus(page), 'live');
        const texts = await page.evaluate(() => window.__regionTexts);
        assert.deepEqual(texts, {
            'live-view-status': ['connecting', 'live'],
            'status-announcement': ['Connection: Backend Down: [-1] asleep'],
        });
    });
});
