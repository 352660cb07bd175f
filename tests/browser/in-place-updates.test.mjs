// Polls update the page in place: one whose answer equals the last changes no DOM node at all; a
// new entry adds its row, a gone session removes its item, and every other node stays the same
// node, with the selection, focus, scroll position and a text selection it held.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { AFTERNOON, twoSessions } from './support/fixtures.mjs';

const stack = useStack();

// Counts the page's reads still running (a fetch and then its body), so that a test can tell when
// every pass started by the clock has finished what it does with the answer. Every way of reading
// a body is counted: one left out (the replies are read as an ArrayBuffer) leaves a gap between a
// fetch and the read of its body in which the pass looks finished, and what it does after that
// (the activity chart redrawn for a new minute, say) lands among the changes recorded next.
function trackReads() {
    window.__pendingReads = 0;
    const track = (promise) => {
        window.__pendingReads += 1;
        return promise.finally(() => { window.__pendingReads -= 1; });
    };
    const plainFetch = window.fetch;
    window.fetch = function (...args) {
        return track(plainFetch.apply(this, args));
    };
    for (const name of ['arrayBuffer', 'blob', 'bytes', 'formData', 'json', 'text']) {
        const read = Response.prototype[name];
        if (typeof read !== 'function') continue;
        Response.prototype[name] = function () {
            return track(read.call(this));
        };
    }
}

async function settled(page) {
    await eventually(async () => assert.equal(await page.evaluate(() => window.__pendingReads), 0));
}

// Runs the paused clock forward in short steps, each one's reads finished before the next: a
// single long jump would also run out the status check's 3 s time-out while its request flies.
async function advance(page, ms) {
    for (let done = 0; done < ms; done += 500) {
        await page.clock.runFor(500);
        await settled(page);
    }
}

// Moves the paused clock to just past the next full minute, so that the next few seconds stay in
// one minute and the activity chart has no reason to move, and then over a refresh period, so that
// a pass has drawn the chart for that minute. The jump alone fires the refresh timer only when it
// is longer than the time left to the timer: after a load in a minute's last 3 s, the chart would
// still show the minute before and the first pass recorded would move it.
async function startOfMinute(page) {
    // No call may fly through the jump: its time-out would run out.
    await settled(page);
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(Math.ceil(now / 60000) * 60000 + 1000);
    await settled(page);
    await advance(page, 3000);
}

function recordMutations(page) {
    return page.evaluate(() => {
        window.__mutations = [];
        new MutationObserver((records) => {
            for (const record of records) {
                const where = record.target.nodeType === 1 ? record.target : record.target.parentElement;
                window.__mutations.push(`${record.type} ${where?.id || where?.className || where?.tagName}` +
                    (record.attributeName ? ` [${record.attributeName}]` : ''));
            }
        }).observe(document.documentElement, {
            subtree: true, childList: true, attributes: true, characterData: true,
        });
    });
}

// Each session's newest command late in its minute: the ages the list shows in whole minutes
// stay as they are over the seconds after a full minute that the tests record.
function busyState() {
    const state = twoSessions();
    state.activity['br-beta'][0].timestamp = AFTERNOON + 100000;
    for (let n = 0; n < 30; n += 1) {
        state.activity['br-alpha'].push({ timestamp: AFTERNOON + 10000 + n * 1000, command: 'page_scroll',
                                          args_summary: `{"y":${n}}` });
    }
    return state;
}

// The first activity row in sight at the top of the scrolled log.
function topRow(box) {
    const top = box.getBoundingClientRect().top;
    return [...box.querySelectorAll('.activity-item')].find((row) => row.getBoundingClientRect().bottom > top + 1);
}

async function opened(page) {
    await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
    await eventually(async () => assert.equal(await page.locator('.activity-item').count(), 33));
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    await startOfMinute(page);
}

// Loaded in a minute's last 1.5 s: the refresh timer is not yet due when the clock reaches the
// next minute, the case startOfMinute must see through.
const LATE_IN_A_MINUTE = Date.UTC(2024, 2, 2, 14, 7, 58, 500);

test('a refresh and a status poll that bring nothing new change no DOM node', async () => {
    await stack.control.setState(busyState());
    await withDashboard(stack, { clock: { at: LATE_IN_A_MINUTE }, initScript: trackReads }, async (page) => {
        await opened(page);
        await recordMutations(page);
        await stack.control.clearRequests();
        // Two refresh passes and a status poll.
        await advance(page, 6000);
        await eventually(async () => assert.ok((await stack.control.rpcCalls('browser_get_activity')).length >= 2));
        await eventually(async () => assert.ok((await stack.control.rpcCalls('rpc.health')).length >= 1));
        await settled(page);
        assert.deepEqual(await page.evaluate(() => window.__mutations), []);

        // The overview shown once and left again: its tiles' ages are not kept up while hidden.
        await page.locator('[data-bs-target="#tab-overview"]').click();
        // A tile shows its frame with the overview's next tick, on the page's clock.
        await eventually(async () => {
            await advance(page, 500);
            assert.ok(await page.locator('.overview-tile[data-state="fresh"]').count() > 0);
        }, 'a fresh tile');
        await advance(page, 2000);
        await page.locator('[data-bs-target="#tab-sessions"]').click();
        // The tab's fade ends on the paused clock.
        await advance(page, 1000);
        await page.locator('#tab-sessions.active.show').waitFor();
        await page.evaluate(() => { window.__mutations = []; });
        await advance(page, 6000);
        assert.deepEqual(await page.evaluate(() => window.__mutations), [], 'after the overview');

        // The same holds for an empty fleet and for a failing backend, once each has been shown: a
        // 5 s run lets a refresh and a status poll show the change, the next 6 s change nothing.
        const changes = [
            { make: () => stack.control.setState({ sessions: [], activity: {} }), status: 'connected' },
            { make: () => stack.control.setFaults({ '*': { mode: 'error', message: 'pool gone' } }),
              status: 'backend-down' },
        ];
        for (const { make, status } of changes) {
            await make();
            await advance(page, 5000);
            await page.waitForFunction((wanted) => window._connectionStatusState === wanted, status);
            await settled(page);
            await page.evaluate(() => { window.__mutations = []; });
            await advance(page, 6000);
            assert.deepEqual(await page.evaluate(() => window.__mutations), [], status);
        }
    });
});

test('a new entry adds its row and a gone session removes its item; the rest keep their nodes and state', async () => {
    const state = busyState();
    state.sessions.push({ browser_id: 'br-gone', pages: [] });
    await stack.control.setState(state);
    await withDashboard(stack, { clock: true, initScript: trackReads }, async (page) => {
        await opened(page);
        // Tag every node now shown, scroll the log, select some text in it and focus a page button.
        await page.addScriptTag({ content: topRow.toString() });
        await page.evaluate(() => {
            for (const node of document.querySelectorAll('.session-item, .activity-item')) node.dataset.before = '1';
            const box = document.querySelector('.activity-scroll');
            box.scrollTop = 300;
            topRow(box).dataset.top = '1';
            const text = document.querySelectorAll('.activity-cmd')[10].firstChild;
            getSelection().setBaseAndExtent(text, 2, text, 6);
        });
        await page.getByRole('button', { name: 'Live view of pg-a2' }).focus();

        state.sessions.pop();
        state.activity['br-alpha'].push({ timestamp: AFTERNOON + 99000, command: 'page_new', args_summary: 'x' });
        await stack.control.setState(state);
        await page.clock.runFor(3000);
        await eventually(async () => assert.equal(await page.locator('.activity-item').count(), 34));
        await settled(page);

        const after = await page.evaluate(() => ({
            sessions: [...document.querySelectorAll('.session-item')].map(
                (item) => `${item.dataset.browserId}${item.dataset.before ? '' : ' (new)'}`),
            rows: [...document.querySelectorAll('.activity-item')].filter((row) => !row.dataset.before).map(
                (row) => row.querySelector('.activity-cmd').textContent),
            firstRow: document.querySelector('.activity-item .activity-cmd').textContent,
            topRowKept: topRow(document.querySelector('.activity-scroll')).dataset.top === '1',
            selection: getSelection().toString(),
            focus: document.activeElement.getAttribute('data-page-id'),
            active: document.querySelector('.session-item.active').dataset.browserId,
        }));
        assert.deepEqual(after, {
            sessions: ['br-alpha', 'br-beta'],
            rows: ['page_new'],
            firstRow: 'page_new',
            topRowKept: true,
            selection: 'ge_s',
            focus: 'pg-a2',
            active: 'br-alpha',
        });
    });
});

// Equal entries share what the row shows, so only their place among the equal ones tells their rows
// apart: keyed by the shown text alone, the two would take one row between them and leave the other
// behind once one of them leaves the reply.
test('equal entries keep a row each, and the row of one that leaves the reply goes', async () => {
    const state = twoSessions();
    const twin = { timestamp: AFTERNOON + 5000, command: 'page_reload', args_summary: 'same' };
    state.activity['br-alpha'] = [{ timestamp: AFTERNOON, command: 'browser_navigate' }, twin, { ...twin }];
    await stack.control.setState(state);
    await withDashboard(stack, {}, async (page) => {
        const rows = () => page.locator('.activity-item').evaluateAll((items) => items.map(
            (row) => `${row.dataset.n ?? 'new'} ${row.querySelector('.activity-cmd').textContent}`));
        const pass = async () => {
            const passes = (await stack.control.rpcCalls('browser_get_activity')).length;
            await page.locator('#refreshBtn').click();
            await eventually(async () => assert.ok(
                (await stack.control.rpcCalls('browser_get_activity')).length > passes, 'the pass ran'));
        };
        await eventually(async () => assert.equal(await page.locator('.activity-item').count(), 3));
        await page.locator('.activity-item').evaluateAll((items) => items.forEach((row, n) => { row.dataset.n = n; }));

        await pass();
        assert.deepEqual(await rows(), ['0 page_reload', '1 page_reload', '2 browser_navigate'], 'an equal reply');

        state.activity['br-alpha'].pop();
        await stack.control.setState(state);
        await pass();
        assert.deepEqual(await rows(), ['0 page_reload', '2 browser_navigate'], 'one of them gone');
    });
});
