// Each session's health in the list and the alerts it raises: the age of its newest command,
// "idle" past the threshold and "stream failed" for a failing live view or overview tile, the
// header's count and "Needs attention first", the title's count and its announcement, and the
// notifications after "Notify me". The ages come from browser_get_activity when its entries name
// their sessions (the stand-in's do unless a test gives allActivity), else from each session's own
// activity, two sessions a pass in turn. Timed cases run on the fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, eventually, runClock, runClockUntil, waitForText } from './support/dashboard-page.mjs';
import { registerStates } from './support/axe-states.mjs';
import { openLiveView, liveStatus } from './support/live-view.mjs';

const stack = useStack();

const MIN = 60000;
const AT = Date.UTC(2024, 2, 2, 14, 0, 0);
const TITLE = 'Vorn Browser — MCP Server';
// A stream of events that hold no frame, fast: an overview tile fails within its turn.
const NO_FRAMES = { mode: 'flood', data: 'no frame', eventsPerSecond: 3000 };

function withPage(pageId) {
    return [{ page_id: pageId }];
}

function command(at, name = 'page_click') {
    return { timestamp: at, command: name, args_summary: '{}' };
}

// br-busy ran a command half a minute ago, br-quiet four and a half minutes ago (idle half a
// minute on), br-off has no page open and counts as idle never.
function quietFleet(now = AT) {
    return {
        sessions: [
            { browser_id: 'br-busy', pages: withPage('pg-b1') },
            { browser_id: 'br-quiet', pages: withPage('pg-q1') },
            { browser_id: 'br-off', pages: [] },
        ],
        activity: {
            'br-busy': [command(now - 30000)],
            'br-quiet': [command(now - 4 * MIN - 30000)],
            'br-off': [command(now - 60 * MIN)],
        },
    };
}

function health(page) {
    return page.locator('#sessions-list .session-item').evaluateAll((items) => items.map((item) => [
        item.dataset.browserId,
        item.querySelector('.session-age')?.textContent ?? null,
        ...[...item.querySelectorAll('.session-badge')].map((badge) => badge.textContent),
    ]));
}

function listOrder(page) {
    return page.locator('#sessions-list .session-item')
        .evaluateAll((items) => items.map((item) => item.dataset.browserId));
}

// Records every text the attention status region takes, and every notification shown, as the
// page makes them; document.hasFocus follows window.__focused.
function recordAlerts() {
    window.__said = [];
    window.__notices = [];
    window.__focused = true;
    Document.prototype.hasFocus = () => window.__focused;
    const Shown = window.Notification;
    if (typeof Shown === 'function') {
        window.Notification = class extends Shown {
            constructor(title, options) {
                super(title, options);
                window.__notices.push(title);
            }
        };
    }
    document.addEventListener('DOMContentLoaded', () => {
        const region = document.getElementById('attention-announcement');
        new MutationObserver(() => window.__said.push(region.textContent))
            .observe(region, { childList: true, characterData: true, subtree: true });
    });
}

async function listShown(page) {
    await waitForText(page.locator('#selected-session-display'), /^\(/);
    await page.locator('.session-item .session-age').first().waitFor();
}

async function addCommand(browserId, at, state = quietFleet()) {
    state.activity[browserId].push(command(at, 'browser_navigate'));
    await stack.control.setState(state);
}

// br-busy with no page open: of the sessions with pages, br-quiet alone turns idle.
function oneQuiet() {
    const state = quietFleet();
    state.sessions[0].pages = [];
    return state;
}

const alerts = (page) => page.evaluate(() => ({ said: window.__said, notices: window.__notices }));

test('a session turns idle at the threshold and back with a new command; title, header and announcement follow',
     () => idleAndBack());

async function idleAndBack() {
    await stack.control.setState(quietFleet());
    await withDashboard(stack, { clock: { at: AT }, initScript: recordAlerts }, async (page) => {
        await listShown(page);
        await runClockUntil(page, async () => assert.deepEqual(await health(page), [
            ['br-busy', 'last command under 1 min ago'],
            ['br-quiet', 'last command 4 min ago'],
            ['br-off', 'last command 1 h ago'],
        ]), 'every age from the one activity call');
        assert.equal(await page.title(), TITLE);
        assert.equal(await page.locator('#sessions-attention-count').textContent(), '');

        await runClockUntil(page, async () => assert.deepEqual(
            (await health(page))[1], ['br-quiet', 'last command 5 min ago', 'idle 5 min']), 'br-quiet idle');
        assert.equal(await page.locator('#sessions-attention-count').textContent(), '1 need attention');
        assert.equal(await page.title(), `(1) ${TITLE}`);
        await runClock(page, 2 * MIN);
        assert.deepEqual((await health(page))[1], ['br-quiet', 'last command 7 min ago', 'idle 7 min']);
        // br-off has had no command for an hour, but no page open.
        assert.deepEqual((await health(page))[2], ['br-off', 'last command 1 h ago']);

        await addCommand('br-quiet', await page.evaluate(() => Date.now()));
        await runClockUntil(page, async () => assert.deepEqual(
            (await health(page))[1], ['br-quiet', 'last command under 1 min ago']), 'br-quiet busy again');
        assert.equal(await page.title(), TITLE);
        assert.equal(await page.locator('#sessions-attention-count').textContent(), '');
        await runClock(page, 5000);
        assert.deepEqual((await alerts(page)).said, ['1 session needs attention', 'No session needs attention'],
                         'each count said once');
        const asked = await stack.control.rpcCalls('browser_get_session_activity');
        assert.deepEqual(new Set(asked.map((call) => call.body.params.browser_id)), new Set(['br-busy']),
                         'no session asked for in turn while the log names its sessions');
    });
}

// Five sessions and a log that names none: the selected one's age from its own activity each
// pass, the others' two a pass, those the finder shows first.
function unnamedFleet() {
    const ids = ['s1', 's2', 's3', 's4', 's5'];
    return {
        sessions: ids.map((id) => ({ browser_id: id, pages: withPage(`${id}-pg`) })),
        activity: Object.fromEntries(ids.map((id, n) => [id, [command(AT - (n + 1) * MIN - 1000)]])),
        allActivity: ids.map((id, n) => command(AT - (n + 1) * MIN - 1000)),
    };
}

async function askedInTurn(since) {
    const calls = await stack.control.rpcCalls('browser_get_session_activity');
    return calls.slice(since).map((call) => call.body.params.browser_id);
}

test('without sessions named in the log, the ages come two sessions a pass, shown first, and say when checked',
     () => agesInTurn());

async function agesInTurn() {
    await stack.control.setState(unnamedFleet());
    await withDashboard(stack, { clock: { at: AT } }, async (page) => {
        await listShown(page);
        await eventually(async () => assert.deepEqual(await askedInTurn(0), ['s1', 's2', 's3']), 'the first pass');
        await eventually(async () => assert.deepEqual(await health(page), [
            ['s1', 'last command 1 min ago'],
            ['s2', 'last command 2 min ago, checked under 1 min ago'],
            ['s3', 'last command 3 min ago, checked under 1 min ago'],
            ['s4', 'last command not checked yet'],
            ['s5', 'last command not checked yet'],
        ]));

        await page.getByLabel('Filter sessions').fill('s5');
        await runClockUntil(page, async () => assert.deepEqual(await askedInTurn(3), ['s1', 's5', 's4']),
                            'the second pass: the one shown, then the one checked longest ago');
        await page.getByLabel('Filter sessions').fill('');
        await runClock(page, 2 * MIN);
        const passes = (await stack.control.rpcCalls('browser_list_sessions')).length;
        const calls = (await stack.control.rpcCalls('browser_get_session_activity')).length;
        assert.ok(calls <= 3 * passes, `${calls} session calls in ${passes} passes`);
        const ages = async () => (await health(page)).slice(1).map(([browserId, age]) => [browserId, age]);
        await eventually(async () => assert.deepEqual(await ages(), [
            ['s2', 'last command 4 min ago, checked under 1 min ago'],
            ['s3', 'last command 5 min ago, checked under 1 min ago'],
            ['s4', 'last command 6 min ago, checked under 1 min ago'],
            ['s5', 'last command 7 min ago, checked under 1 min ago'],
        ]), 'every session checked again');
        // s3, s4 and s5 are idle as their own activity says.
        await runClockUntil(page, async () => assert.equal(
            await page.locator('#sessions-attention-count').textContent(), '3 need attention'), 'three idle');
    });
}

// The backend's log holds its newest 100 entries: here s1's and s2's, from 1 s to 7.9 min ago. s3,
// s4 and s5 ran their last commands before that, so the log leaves them out.
function fullLogFleet() {
    const ids = ['s1', 's2', 's3', 's4', 's5'];
    const own = { s1: AT - 1000, s2: AT - 2000, s3: AT - 20 * MIN, s4: AT - 9 * MIN, s5: AT - 12 * MIN };
    const log = Array.from({ length: 100 }, (_, n) => ({
        ...command(AT - 1000 - n * 4800), browser_id: n % 2 === 0 ? 's1' : 's2',
    }));
    return {
        sessions: ids.map((id) => ({ browser_id: id, pages: withPage(`${id}-pg`) })),
        activity: Object.fromEntries(ids.map((id) => [id, [command(own[id])]])),
        allActivity: log,
    };
}

test('a session that the full log leaves out is quiet at least since its oldest entry, and asked for in turn',
     () => leftOutOfFullLog());

async function leftOutOfFullLog() {
    await stack.control.setState(fullLogFleet());
    await withDashboard(stack, { clock: { at: AT } }, async (page) => {
        await listShown(page);
        await eventually(async () => assert.deepEqual(await askedInTurn(0), ['s1', 's3', 's4']), 'the first pass');
        await eventually(async () => assert.deepEqual(await health(page), [
            ['s1', 'last command under 1 min ago'],
            ['s2', 'last command under 1 min ago'],
            ['s3', 'last command 20 min ago, checked under 1 min ago', 'idle 20 min'],
            ['s4', 'last command 9 min ago, checked under 1 min ago', 'idle 9 min'],
            ['s5', 'last command over 7 min ago', 'idle 7 min'],
        ]));
        await runClockUntil(page, async () => assert.deepEqual(await askedInTurn(3), ['s1', 's5', 's3']),
                            'the second pass: the one never asked for, then the one asked longest ago; never s2');
        await eventually(async () => assert.deepEqual((await health(page))[4],
                                                      ['s5', 'last command 12 min ago, checked under 1 min ago',
                                                       'idle 12 min']));
    });
}

test('a failing live view, and a failed overview tile, mark their session until the stream recovers', async () => {
    await stack.control.setState(quietFleet(Date.now()));
    await withDashboard(stack, {}, async (page) => {
        await listShown(page);
        await stack.control.setFaults({ stream: { mode: 'down' } });
        await openLiveView(page, 'pg-b1');
        await waitForText(liveStatus(page), 'error');
        await eventually(async () => assert.deepEqual((await health(page))[0].slice(2), ['stream failed']));
        assert.equal(await page.locator('#sessions-attention-count').textContent(), '1 need attention');
        await stack.control.setFaults({ stream: null });
        await waitForText(liveStatus(page), 'live');
        await eventually(async () => assert.deepEqual((await health(page))[0].slice(2), []));
        await page.getByRole('button', { name: 'Close live view' }).click();

        await stack.control.setStream({ pages: { 'pg-q1': NO_FRAMES } });
        await page.locator('[data-bs-target="#tab-overview"]').click();
        await page.locator('.overview-tile[data-state="failed"]').waitFor();
        await eventually(async () => assert.deepEqual((await health(page))[1].slice(2), ['stream failed']));
        assert.equal(await page.title(), `(1) ${TITLE}`);
        await stack.control.setStream({});
        await eventually(async () => assert.deepEqual((await health(page))[1].slice(2), []), 'the tile fresh again');
        assert.equal(await page.title(), TITLE);
    });
});

// br-a and br-c busy, br-b and br-d idle from the start.
function mixedFleet(now) {
    const ids = ['br-a', 'br-b', 'br-c', 'br-d'];
    const quiet = new Set(['br-b', 'br-d']);
    return {
        sessions: ids.map((id) => ({ browser_id: id, pages: withPage(`${id}-pg`) })),
        activity: Object.fromEntries(ids.map((id) => [id, [command(quiet.has(id) ? now - 10 * MIN : now - 1000)]])),
    };
}

test('"Needs attention first" puts those first in their order; keys, finder, selection and links work on', async () => {
    await stack.control.setState(mixedFleet(AT));
    await withDashboard(stack, { clock: { at: AT } }, async (page) => {
        await listShown(page);
        await eventually(async () => assert.equal(
            await page.locator('#sessions-attention-count').textContent(), '2 need attention'));
        const toggle = page.getByRole('button', { name: 'Needs attention first' });
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        await toggle.focus();
        await page.keyboard.press('Enter');
        assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
        assert.deepEqual(await listOrder(page), ['br-b', 'br-d', 'br-a', 'br-c']);
        assert.equal(await page.locator('.session-item.active').getAttribute('data-browser-id'), 'br-a');

        // The keys walk the list as it is shown.
        await page.locator('.session-item.active button.session-id').focus();
        await page.keyboard.press('ArrowUp');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'br-d');
        await page.keyboard.press('Home');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'br-b');
        await page.keyboard.press('End');
        await page.keyboard.press('Enter');
        await waitForText(page.locator('#selected-session-display'), '(br-c)');

        // br-b busy again: it goes back among the rest, and the focus stays on br-c.
        const state = mixedFleet(AT);
        state.activity['br-b'].push(command(await page.evaluate(() => Date.now())));
        await stack.control.setState(state);
        await runClockUntil(page, async () => assert.deepEqual(await listOrder(page), ['br-d', 'br-a', 'br-b', 'br-c']),
                            'br-b back in its place');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'br-c');
        // br-a's stream failing moves it up at once, with no poll between.
        await page.evaluate(() => document.dispatchEvent(new CustomEvent('vorn:stream-health', {
            detail: { source: 'live-view', browserId: 'br-a', pageId: 'br-a-pg', failed: true },
        })));
        assert.deepEqual(await listOrder(page), ['br-a', 'br-d', 'br-b', 'br-c']);
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'br-c');

        await page.getByLabel('Filter sessions').fill('br-a');
        assert.deepEqual(await page.locator('.session-item:not([hidden])').evaluateAll(
            (items) => items.map((item) => item.dataset.browserId)), ['br-a']);
        await page.getByLabel('Filter sessions').fill('');
        await page.evaluate(() => { location.hash = '#session=br-d'; });
        await waitForText(page.locator('#selected-session-display'), '(br-d)');

        await toggle.click();
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        assert.deepEqual(await listOrder(page), ['br-a', 'br-b', 'br-c', 'br-d']);
    });
});

async function grantNotifications(page) {
    await page.context().grantPermissions(['notifications'], { origin: stack.origin });
}

test('granted, each session that newly needs attention gives one notification while the page has no focus',
     () => notifiedOnce());

async function notifiedOnce() {
    await stack.control.setState(oneQuiet());
    const options = { clock: { at: AT }, initScript: recordAlerts, beforeLoad: grantNotifications };
    await withDashboard(stack, options, async (page) => {
        await listShown(page);
        const button = page.locator('#attention-notify');
        assert.equal(await button.textContent(), 'Notify me');
        await button.click();
        await waitForText(button, 'Notifications on');

        // Idle while the page has focus: seen, not notified.
        await runClockUntil(page, async () => assert.equal((await health(page))[1][2], 'idle 5 min'), 'idle');
        await page.evaluate(() => { window.__focused = false; });
        await runClock(page, 5000);
        assert.deepEqual((await alerts(page)).notices, []);

        // Back, and idle again while the page is without focus: once.
        await addCommand('br-quiet', await page.evaluate(() => Date.now()), oneQuiet());
        await runClockUntil(page, async () => assert.equal((await health(page))[1].length, 2), 'busy again');
        await runClock(page, 5 * MIN + 10000);
        assert.deepEqual((await alerts(page)).notices, ['br-quiet: idle for 5 min']);

        // A stream failing is an event of its own; the idle one is not repeated.
        await page.evaluate(() => document.dispatchEvent(new CustomEvent('vorn:stream-health', {
            detail: { source: 'live-view', browserId: 'br-busy', pageId: 'pg-b1', failed: true },
        })));
        await runClock(page, 3000);
        assert.deepEqual((await alerts(page)).notices, ['br-quiet: idle for 5 min', 'br-busy: stream failed']);
    });
}

test('denied, the button says so and no notification is shown', async () => {
    await stack.control.setState(quietFleet());
    await withDashboard(stack, { clock: { at: AT }, initScript: recordAlerts }, async (page) => {
        await listShown(page);
        await page.evaluate(() => { window.__focused = false; });
        await page.locator('#attention-notify').click();
        await waitForText(page.locator('#attention-notify'), 'Notifications blocked by the browser');
        await runClockUntil(page, async () => assert.equal((await health(page))[1][2], 'idle 5 min'), 'idle');
        await runClock(page, 3000);
        assert.equal(await page.title(), `(1) ${TITLE}`);
        assert.deepEqual((await alerts(page)).notices, []);
    });
});

registerStates(stack, [{
    name: 'sessions that need attention, first, with the notification button refused',
    state: mixedFleet(Date.now()),
    stream: { pages: { 'br-a-pg': NO_FRAMES } },
    reach: async (page) => {
        await page.locator('.session-badge').first().waitFor();
        await page.locator('[data-bs-target="#tab-overview"]').click();
        await page.locator('.overview-tile[data-state="failed"]').waitFor();
        await page.locator('[data-bs-target="#tab-sessions"]').click();
        await page.locator('#tab-sessions.active.show').waitFor();
        await page.getByRole('button', { name: 'Needs attention first' }).click();
        await page.locator('.session-badge.text-bg-danger').waitFor();
        await page.locator('#attention-notify').click();
        await waitForText(page.locator('#attention-notify'), 'Notifications blocked by the browser');
    },
}]);
