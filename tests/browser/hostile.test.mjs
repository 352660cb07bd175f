// Backend texts that look like markup stay text everywhere the page shows them, and run nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { eventually, withDashboard, waitForText } from './support/dashboard-page.mjs';
import { AFTERNOON } from './support/fixtures.mjs';

const stack = useStack();

const IMG = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';
const SCRIPT = '"><script>window.__pwned=(window.__pwned||0)+1</script>';
const QUOTES = `' onmouseover='window.__pwned=1' x="`;
const LONG_SCRIPT = SCRIPT + ' and then some more text to pass fifty';

function hostileState() {
    return {
        sessions: [
            { browser_id: IMG, pages: [{ page_id: SCRIPT }, { page_id: QUOTES }] },
            { browser_id: SCRIPT, pages: [] },
        ],
        count: IMG,
        max: SCRIPT,
        activity: {
            [IMG]: [{ timestamp: AFTERNOON, command: IMG, args_summary: LONG_SCRIPT }],
            [SCRIPT]: [{ timestamp: AFTERNOON, command: QUOTES, args_summary: QUOTES }],
        },
        openrpc: {
            methods: [{
                name: `${IMG}_call`,
                summary: SCRIPT,
                description: IMG,
                params: [{ name: QUOTES, schema: { type: IMG }, required: true, description: SCRIPT }],
            }],
        },
    };
}

async function assertNothingRan(page) {
    await page.waitForTimeout(300);
    const found = await page.evaluate(() => ({
        pwned: window.__pwned ?? null,
        images: document.querySelectorAll('img').length,
        injectedScripts: document.querySelectorAll(
            '#sessions-list script, #activity-list script, #apiDocsContainer script, .popover script').length,
        mouseover: document.querySelectorAll('[onmouseover], [onerror]').length,
    }));
    assert.deepEqual(found, { pwned: null, images: 0, injectedScripts: 0, mouseover: 0 });
}

test('session ids, page ids, commands, summaries and statistics are shown as text', async () => {
    await stack.control.setState(hostileState());
    await withDashboard(stack, {}, async (page, problems) => {
        const first = page.locator('#sessions-list .session-item').first();
        await first.waitFor();
        assert.equal(await first.getAttribute('data-browser-id'), IMG);
        assert.equal(await first.locator('.session-id').textContent(), IMG);
        assert.equal(await first.locator('.session-pages + div').textContent(), `${SCRIPT}, ${QUOTES}`);
        await waitForText(page.locator('#selected-session-display'), `(${IMG})`);
        await waitForText(page.locator('#activity-list .activity-cmd'), IMG);
        const args = page.locator('#activity-list .activity-args');
        assert.equal(await args.getAttribute('title'), LONG_SCRIPT);
        assert.equal(await args.textContent(), LONG_SCRIPT.slice(0, 50) + '...');
        await waitForText(page.locator('#stat-sessions'), IMG);
        assert.equal(await page.locator('#stat-max').textContent(), SCRIPT);

        await page.locator('#sessions-list .session-item').nth(1).click();
        await waitForText(page.locator('#selected-session-display'), `(${SCRIPT})`);
        await waitForText(page.locator('#activity-list .activity-cmd'), QUOTES);
        assert.equal(await page.locator('#activity-list .activity-args').getAttribute('title'), QUOTES);
        await page.locator('#activity-list .activity-args').hover();
        await assertNothingRan(page);
        assert.deepEqual(problems.pageErrors, []);
    });
});

test('the status popover shows backend rows and errors as text', async () => {
    await stack.control.setState(hostileState());
    await withDashboard(stack, {}, async (page) => {
        await page.waitForFunction(() => window._connectionStatusState === 'connected');
        await stack.control.setFaults({ 'rpc.health': { mode: 'error', code: IMG, message: SCRIPT } });
        await page.evaluate(() => { window._connectionStatusPollNow(); });
        await page.waitForFunction(() => window._connectionStatusState === 'backend-down');
        await page.locator('#status-dot').click();
        const body = page.locator('.popover .popover-body');
        await body.waitFor();
        const cells = await body.locator('td').allTextContents();
        assert.ok(cells.includes(`[${IMG}] ${SCRIPT}`), cells.join(' | '));
        assert.ok(cells.includes(IMG), 'the Sessions row from the earlier poll holds the raw count');
        await assertNothingRan(page);
    });
});

test('the API docs show method texts and param fields as text', async () => {
    await stack.control.setState(hostileState());
    await withDashboard(stack, {}, async (page) => {
        await page.locator('[data-bs-target="#tab-api"]').click();
        const item = page.locator('#apiDocsAccordion .accordion-item');
        await item.waitFor();
        assert.equal(await item.locator('strong').textContent(), `${IMG}_call`);
        await item.locator('button').click();
        assert.equal(await item.locator('h3 code').textContent(), `${IMG}_call`);
        assert.deepEqual(await item.locator('p.text-muted').allTextContents(), [SCRIPT, IMG]);
        assert.equal(await item.locator('li').textContent(), `${QUOTES} (${IMG}) * — ${SCRIPT}`);
        await assertNothingRan(page);
    });
});

// A browser id listed twice gets two items; an id made to look like the second one's key must
// not take its place.
test('a browser id listed twice, and one that spells its second occurrence, each get an item of their own', async () => {
    const ids = ['dup', 'dup', 'dup\u00001', 'dup\u0000'];
    await stack.control.setState({ sessions: ids.map((id) => ({ browser_id: id, pages: [] })) });
    await withDashboard(stack, {}, async (page) => {
        await waitForText(page.locator('#selected-session-display'), '(dup)');
        await stack.control.setState({ sessions: [...ids].reverse().map((id) => ({ browser_id: id, pages: [] })) });
        await page.locator('#refreshBtn').click();
        await eventually(async () => assert.deepEqual(
            await page.locator('#sessions-list .session-item .session-id').allTextContents(), [...ids].reverse()));
    });
});

// Values the backend should send as text but does not: numbers, objects, arrays nested deeper
// than JSON.stringify or String() can go, and a summary of 10 MB.
test('ids and entries that are not text are shown as text, and nothing nested too deeply throws', async () => {
    const deep = (depth) => '['.repeat(depth) + '"bottom"' + ']'.repeat(depth);
    await stack.control.setRawResults({
        browser_list_sessions: `{"count":${deep(10000)},"max":50,"sessions":[` +
            '{"browser_id":12345,"pages":[{"page_id":678}]},' +
            '{"browser_id":{"nested":{"id":"x"}},"pages":[{"page_id":{"an":"object"}}]},' +
            `{"browser_id":${deep(10000)},"pages":${deep(10000)}}]}`,
        browser_get_session_activity: `[{"timestamp":${AFTERNOON},"command":{"name":"click"},` +
            `"args_summary":"${'y'.repeat(10 * 1024 * 1024)}"},` +
            `{"timestamp":${deep(10000)},"command":${deep(10000)},"args_summary":${deep(10000)}}]`,
    });
    await withDashboard(stack, {}, async (page, problems) => {
        await waitForText(page.locator('#selected-session-display'), '(12345)');
        const items = await page.locator('#sessions-list .session-item').evaluateAll((all) => all.map((item) => [
            item.querySelector('.session-id').textContent,
            item.querySelector('.session-page-ids')?.textContent ?? null,
        ]));
        const tooDeep = '(a value nested too deeply to show)';
        assert.equal(items.length, 3);
        assert.deepEqual(items.slice(0, 2), [['12345', '678'], ['{"nested":{"id":"x"}}', '{"an":"object"}']]);
        assert.ok(items[2][0] === tooDeep || items[2][0].startsWith('[[[['), items[2][0]);

        await page.locator('#activity-list .activity-item').nth(1).waitFor();
        const rows = await page.locator('#activity-list .activity-item').evaluateAll((all) => all.map((row) => ({
            time: row.querySelector('.activity-time').textContent,
            command: row.querySelector('.activity-cmd').textContent.slice(0, 20),
            args: row.querySelector('.activity-args').textContent,
            title: row.querySelector('.activity-args').getAttribute('title').length,
        })));
        assert.deepEqual(rows[1], { time: '14:05:09', command: '{"name":"click"}', args: 'y'.repeat(50) + '...',
                                    title: rows[1].title });
        assert.ok(rows[1].title < 2100, 'the title holds a bounded part of the 10 MB summary');
        assert.equal(rows[0].time, 'Invalid Date');
        assert.deepEqual(problems.pageErrors, []);
    });
});

test('a fleet past 1,000 sessions lists the first 1,000 and says how many it leaves out', async () => {
    const sessions = Array.from({ length: 1001 }, (_, n) => ({ browser_id: `br-${n}`, pages: [] }));
    await stack.control.setState({ sessions });
    await withDashboard(stack, {}, async (page) => {
        await waitForText(page.locator('.sessions-dropped'),
                          'Showing the first 1,000 of 1,001 sessions; the filter searches these');
        assert.equal(await page.locator('#sessions-list .session-item').count(), 1000);
        assert.equal(await page.locator('#stat-sessions').textContent(), '1001');
        await stack.control.setState({ sessions: sessions.slice(0, 3) });
        await page.locator('.sessions-dropped').waitFor({ state: 'detached' });
        assert.equal(await page.locator('#sessions-list .session-item').count(), 3);
    });
});

// A reply of a megabyte or more is parsed off the page's thread, and a session list's comes back
// cut to what the list shows; the figures must still count the whole reply, and a broken body
// must fail the call as a small one does.
test('a session list of megabytes is counted whole and shown in part; one that is no JSON fails the call', async () => {
    const pageIds = (n) => Array.from({ length: 5 }, (_, k) => ({ page_id: `page-${n}-${k}-`.padEnd(90, 'x') }));
    const sessions = Array.from({ length: 2500 }, (_, n) => ({ browser_id: `br-${n}`, pages: pageIds(n) }));
    sessions.splice(3, 0, null, 7, 'text');
    await stack.control.setState({ sessions });
    await withDashboard(stack, {}, async (page, problems) => {
        await waitForText(page.locator('.sessions-dropped'),
                          'Showing the first 1,000 of 2,500 sessions; the filter searches these');
        const ids = await page.locator('#sessions-list .session-id').allTextContents();
        assert.equal(ids.length, 1000);
        assert.deepEqual([ids[0], ids[3], ids[999]], ['br-0', 'br-3', 'br-999']);
        assert.equal(await page.locator('#stat-pages').textContent(), '12500');
        assert.equal(await page.locator('#stat-sessions').textContent(), '2503');

        await stack.control.setRawResults({
            browser_list_sessions: `{"sessions":[${'{"browser_id":"cut","pages":[]},'.repeat(40000)}`,
        });
        await page.locator('#refreshBtn').click();
        await page.locator('.backend-outage-message').waitFor();
        assert.match(await page.locator('.backend-outage-message').textContent(), /JSON/);
        // The list shown stays, as the last answer gave it.
        assert.equal(await page.locator('#sessions-list .session-id').count(), 1000);
        assert.deepEqual(problems.pageErrors, []);
    });
});
