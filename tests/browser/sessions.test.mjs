// The session list, the activity log and the statistics, fed by the stand-in backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard as withPage, waitForText, eventually } from './support/dashboard-page.mjs';
import { AFTERNOON, FIFTY, FIFTY_ONE, twoSessions } from './support/fixtures.mjs';

const stack = useStack();

const withDashboard = (options, body) => withPage(stack, options, body);

function sessionItems(page) {
    return page.locator('#sessions-list .session-item');
}

async function stats(page) {
    return page.evaluate(() => Object.fromEntries(
        ['sessions', 'pages', 'max', 'activity'].map(
            (name) => [name, document.getElementById(`stat-${name}`).textContent])));
}

async function activityRows(page) {
    return page.locator('#activity-list .activity-item').evaluateAll((items) => items.map((item) => ({
        time: item.querySelector('.activity-time').textContent,
        command: item.querySelector('.activity-cmd').textContent,
        args: item.querySelector('.activity-args').textContent,
        title: item.querySelector('.activity-args').getAttribute('title'),
    })));
}

test('sessions are listed with their pages, the first is selected and its activity shown newest first', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard({}, async (page) => {
        await eventually(async () => assert.equal(await sessionItems(page).count(), 2));
        const items = await sessionItems(page).evaluateAll((all) => all.map((item) => ({
            id: item.getAttribute('data-browser-id'),
            shown: item.querySelector('.session-id').textContent,
            pages: item.querySelector('.session-pages').textContent,
            pageIds: item.querySelector('.session-pages + div')?.textContent ?? null,
            active: item.classList.contains('active'),
        })));
        assert.deepEqual(items, [
            { id: 'br-alpha', shown: 'br-alpha', pages: ' 2 page(s)', pageIds: 'pg-a1, pg-a2', active: true },
            { id: 'br-beta', shown: 'br-beta', pages: ' 0 page(s)', pageIds: null, active: false },
        ]);
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await eventually(async () => assert.equal((await activityRows(page)).length, 3));
        assert.deepEqual(await activityRows(page), [
            { time: '14:05:11', command: 'page_content', args: '', title: '' },
            { time: '14:05:10', command: 'page_screenshot', args: FIFTY, title: FIFTY },
            { time: '14:05:09', command: 'browser_navigate', args: FIFTY_ONE.slice(0, 50) + '...',
              title: FIFTY_ONE },
        ]);
        await eventually(async () => assert.deepEqual(await stats(page),
                                                      { sessions: '2', pages: '2', max: '20', activity: '7' }));
    });
});

test('clicking another session moves the selection, and a refresh keeps it', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard({}, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await page.locator('.session-item[data-browser-id="br-beta"] .session-pages').click();
        await waitForText(page.locator('#selected-session-display'), '(br-beta)');
        const active = () => page.locator('.session-item.active').evaluateAll(
            (all) => all.map((item) => item.dataset.browserId));
        assert.deepEqual(await active(), ['br-beta']);
        await eventually(async () => assert.deepEqual(
            (await activityRows(page)).map((row) => row.command), ['element_click']));

        await stack.control.clearRequests();
        await page.locator('#refreshBtn').click();
        await eventually(async () => assert.ok(
            (await stack.control.rpcCalls('browser_get_activity')).length >= 1));
        assert.deepEqual(await active(), ['br-beta']);
        assert.equal(await page.locator('#selected-session-display').textContent(), '(br-beta)');
    });
});

test('a session without activity shows its own empty state', async () => {
    await stack.control.setState({ sessions: [{ browser_id: 'quiet', pages: [{ page_id: 'p' }] }] });
    await withDashboard({}, async (page) => {
        await waitForText(page.locator('#activity-list .empty-state p'), 'No activity for this session');
        assert.equal(await page.locator('#activity-list .empty-state i').getAttribute('class'),
                     'bi bi-inbox d-block');
        assert.deepEqual(await stats(page), { sessions: '1', pages: '1', max: '50', activity: '0' });
    });
});

test('when the list becomes empty the list says so, and the selected session reads as ended', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard({}, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await eventually(async () => assert.equal((await activityRows(page)).length, 3));
        await stack.control.setState({ sessions: [], count: 0, activity: {}, allActivity: [] });
        await waitForText(page.locator('#sessions-list .empty-state p'), 'No active sessions');
        await waitForText(page.locator('#selected-session-display'), '(br-alpha ended)');
        assert.equal((await activityRows(page)).length, 3, 'its last activity stays');
        assert.equal(await page.evaluate(
            async () => (await import(new URL('js/selection.js', document.baseURI))).selectedBrowserId), 'br-alpha');
        await eventually(async () => assert.deepEqual(
            await stats(page), { sessions: '0', pages: '0', max: '20', activity: '0' }));
    });
});

test('malformed entries in a reply are skipped without stopping the rest of the page', async () => {
    await stack.control.setState({
        sessions: [null, { browser_id: 'ok', pages: [null, { page_id: 'p1' }] }, 7],
        count: 1,
        activity: { ok: [null, { timestamp: AFTERNOON, command: 'navigate' }, 'junk'] },
        allActivity: 'not a list',
    });
    await withDashboard({}, async (page, problems) => {
        await waitForText(page.locator('#selected-session-display'), '(ok)');
        // The item's own texts, and the age worked out from the one entry that names a time.
        const ownTexts = (items) => items.map((item) => [...item.children]
            .filter((child) => !child.matches('.session-health')).map((child) => child.textContent).join(''));
        assert.deepEqual(await sessionItems(page).evaluateAll(ownTexts), ['ok 2 page(s)p1']);
        assert.match(await sessionItems(page).locator('.session-age').textContent(), /^last command \d+ days ago$/);
        await eventually(async () => assert.deepEqual(
            (await activityRows(page)).map((row) => row.command), ['navigate']));
        await eventually(async () => assert.equal(
            await page.locator('#refreshBtn').isEnabled(), true));
        assert.equal(await page.locator('#stat-activity').textContent(), '0');
        assert.deepEqual(problems.pageErrors, []);
        assert.deepEqual(problems.consoleErrors, []);
    });
});

// Every way the backend can fail gives the same fallbacks and a console line naming the fetch.
const BACKEND_FAILURES = [
    { name: 'backend down', fault: { mode: 'down' }, logged: /Failed to fetch sessions:/ },
    { name: 'error reply with status 200', fault: { mode: 'error', code: -32001, message: 'no pool' },
      logged: /Failed to fetch sessions:.*\[-32001\] no pool/ },
    { name: 'body that is not JSON', fault: { mode: 'garbage' },
      logged: /Failed to fetch sessions:.*JSON/ },
];

for (const { name, fault, logged } of BACKEND_FAILURES) {
    test(`fallbacks when the backend fails: ${name}`, async () => {
        await stack.control.setState(twoSessions());
        await stack.control.setFaults({ '*': fault });
        await withDashboard({}, async (page, problems) => {
            await eventually(() => assert.ok(problems.consoleErrors.some((t) => logged.test(t)),
                                             problems.consoleErrors.join('\n')));
            await eventually(() => assert.ok(
                problems.consoleErrors.some((t) => t.startsWith('Failed to fetch activity:'))));
            assert.deepEqual(await stats(page), { sessions: '0', pages: '0', max: '50', activity: '0' });
            assert.equal(await page.locator('#sessions-list .empty-state p').textContent(),
                         'No active sessions');
            assert.equal(await page.locator('#activity-list .no-session-selected').count(), 1);
            assert.equal(await page.locator('#refreshBtn').isEnabled(), true);
        });
    });
}

test('calls carry the JSON-RPC envelope with ids counting up from 101', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard({}, async () => {
        await eventually(async () => assert.ok((await stack.control.rpcCalls('rpc.health')).length > 0));
        await eventually(async () => assert.ok((await stack.control.rpcCalls('browser_get_activity')).length > 0));
        const calls = await stack.control.rpcCalls();
        const first = calls.find((call) => call.body.id === 101);
        assert.equal(first.raw, '{"jsonrpc":"2.0","id":101,"method":"browser_list_sessions","params":{}}');
        assert.equal(first.contentType, 'application/json');
        assert.equal(first.path, '/rpc');
        const ids = calls.map((call) => call.body.id).sort((a, b) => a - b);
        assert.deepEqual(ids, ids.map((_, index) => 101 + index), 'one counter, no gaps or repeats');
        const activity = calls.find((call) => call.body.method === 'browser_get_session_activity');
        assert.deepEqual(activity.body.params, { browser_id: 'br-alpha' });
        assert.deepEqual(Object.keys(activity.body), ['jsonrpc', 'id', 'method', 'params']);
    });
});

test('the refresh button is disabled while a pass runs', async () => {
    await stack.control.setState(twoSessions());
    // A paused clock keeps the periodic pass out, so the click's pass is the only one.
    await withDashboard({ clock: true }, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
        await eventually(async () => assert.ok(await page.locator('#refreshBtn').isEnabled()));
        await stack.control.setFaults({ browser_get_activity: { delayMs: 2000 } });
        await stack.control.setState({ sessions: [{ browser_id: 'br-new', pages: [] }], count: 1 });
        await page.locator('#refreshBtn').click();
        assert.equal(await page.locator('#refreshBtn').isDisabled(), true);
        // The pass has rendered its sessions but still waits for the slow activity call.
        await waitForText(page.locator('#stat-sessions'), '1');
        assert.equal(await page.locator('#refreshBtn').isDisabled(), true);
        await eventually(async () => assert.ok(await page.locator('#refreshBtn').isEnabled()));
    });
});

test('formatTime and truncate', async () => {
    await withDashboard({}, async (page) => {
        const times = await page.evaluate(async (afternoon) => {
            const { formatTime } = await import(new URL('js/helpers.js', document.baseURI));
            return [
                formatTime(afternoon),
                formatTime(new Date(afternoon).toISOString()),
                formatTime(Date.UTC(2024, 0, 1, 0, 0, 7)),
            ];
        }, AFTERNOON);
        assert.deepEqual(times, ['14:05:09', '14:05:09', '00:00:07']);
        const cut = await page.evaluate(async ([fifty, fiftyOne]) => {
            const { truncate } = await import(new URL('js/helpers.js', document.baseURI));
            return [truncate(undefined, 50), truncate('', 50), truncate(fifty, 50), truncate(fiftyOne, 50)];
        }, [FIFTY, FIFTY_ONE]);
        assert.deepEqual(cut, ['', '', FIFTY, FIFTY_ONE.slice(0, 50) + '...']);
    });
});
