// Deep links: the fragment on load, a session that appears later, history entries per user
// selection with Back and Forward, Copy link, and fragments that try to inject something.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { openLiveView, expectStreams } from './support/live-view.mjs';

const stack = useStack();

const display = (page) => page.locator('#selected-session-display');

function activeIds(page) {
    return page.locator('.session-item.active').evaluateAll((items) => items.map((i) => i.dataset.browserId));
}

const fragment = (page) => new URL(page.url()).hash;

async function selectedState(page) {
    return page.evaluate(async () => {
        const selection = await import(new URL('js/selection.js', document.baseURI));
        return {
            selected: selection.selectedBrowserId,
            live: document.getElementById('live-view').hidden
                ? null : document.getElementById('live-view-page').textContent,
        };
    });
}

test('a fragment selects its session on load, and with a page opens its live view', async () => {
    await stack.control.setState(twoSessions());
    for (const [hash, expected, streams] of [
        ['#session=br-beta', { selected: 'br-beta', live: null }, []],
        ['#session=br-alpha&page=pg-a2', { selected: 'br-alpha', live: 'pg-a2' }, ['br-alpha/pg-a2@2']],
    ]) {
        await withDashboard(stack, { url: stack.dashboardUrl + hash }, async (page) => {
            await waitForText(display(page), `(${expected.selected})`);
            assert.deepEqual(await activeIds(page), [expected.selected], hash);
            await eventually(async () => assert.deepEqual(await selectedState(page), expected));
            await expectStreams(stack.control, streams);
            assert.equal(fragment(page), hash);
        });
    }
});

test('a session that is not listed yet is waited for, then selected with its page', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, { url: `${stack.dashboardUrl}#session=br-late&page=pg-l1` }, async (page) => {
        await waitForText(display(page), '(waiting for br-late)');
        await page.locator('.session-item').first().waitFor();
        await page.locator('#refreshBtn').click();
        await eventually(async () => assert.ok(
            (await stack.control.rpcCalls('browser_list_sessions')).length >= 2));
        assert.equal(await display(page).textContent(), '(waiting for br-late)');
        assert.deepEqual(await activeIds(page), [], 'the first session is not picked instead');
        assert.match(await page.locator('#activity-list').textContent(), /Waiting for session br-late to appear/);

        const state = twoSessions();
        state.sessions.push({ browser_id: 'br-late', pages: [{ page_id: 'pg-l1' }] });
        await stack.control.setState(state);
        await waitForText(display(page), '(br-late)');
        assert.deepEqual(await activeIds(page), ['br-late']);
        await expectStreams(stack.control, ['br-late/pg-l1@2']);
        assert.equal(fragment(page), '#session=br-late&page=pg-l1');
    });
});

test('each selection is one history entry, refreshes add none, and Back and Forward follow them', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await waitForText(display(page), '(br-alpha)');
        await eventually(() => assert.equal(fragment(page), '#session=br-alpha'));
        const start = await page.evaluate(() => history.length);

        await page.locator('.session-item[data-browser-id="br-beta"] .session-id').click();
        await waitForText(display(page), '(br-beta)');
        await openLiveView(page, 'pg-a1'); // selects br-alpha and opens the view: one entry
        await waitForText(display(page), '(br-alpha)');
        assert.equal(fragment(page), '#session=br-alpha&page=pg-a1');
        const listed = (await stack.control.rpcCalls('browser_list_sessions')).length;
        await eventually(async () => assert.ok(
            (await stack.control.rpcCalls('browser_list_sessions')).length > listed), 'a refresh');
        assert.equal(await page.evaluate(() => history.length), start + 2);

        const steps = [
            ['goBack', { selected: 'br-beta', live: null }, '#session=br-beta'],
            ['goBack', { selected: 'br-alpha', live: null }, '#session=br-alpha'],
            ['goForward', { selected: 'br-beta', live: null }, '#session=br-beta'],
            ['goForward', { selected: 'br-alpha', live: 'pg-a1' }, '#session=br-alpha&page=pg-a1'],
        ];
        for (const [move, expected, hash] of steps) {
            await page[move]();
            await eventually(async () => assert.deepEqual(await selectedState(page), expected), `${move} to ${hash}`);
            assert.equal(fragment(page), hash);
            assert.deepEqual(await activeIds(page), [expected.selected]);
        }
        await expectStreams(stack.control, ['br-alpha/pg-a1@2']);
    });
});

test('Copy link copies the whole address, prefix and fragment included', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
        await openLiveView(page, 'pg-a2');
        await eventually(() => assert.equal(fragment(page), '#session=br-alpha&page=pg-a2'));
        await page.getByRole('button', { name: 'Copy link' }).click();
        await waitForText(page.locator('#copy-link-status'), 'Link copied');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
                     `${stack.dashboardUrl}#session=br-alpha&page=pg-a2`);
    });
});

const INJECTION = '<img src=x onerror="window.__pwned=1">';
const QUOTED = `"'><script>window.__pwned=1</script>`;

// Each fragment either names a session, shown as text while it is waited for, or is ignored.
const HOSTILE_FRAGMENTS = [
    ['markup', `#session=${encodeURIComponent(INJECTION)}`, INJECTION],
    ['quotes and a script', `#session=${encodeURIComponent(QUOTED)}&page=${encodeURIComponent(INJECTION)}`, QUOTED],
    ['an encoded NUL', '#session=br-alpha%00x', null],
    ['very long', `#session=${'x'.repeat(5000)}`, null],
    ['a broken escape', '#session=%E0%A4%A', null],
    // The browser encodes what a fragment may not hold as it is; it decodes back to the markup.
    ['raw markup, not encoded', `#session=${INJECTION}`, INJECTION],
];

for (const [name, hash, waitedFor] of HOSTILE_FRAGMENTS) {
    test(`a hostile fragment (${name}) is shown as text or ignored, never run`, async () => {
        await stack.control.setState(twoSessions());
        await withDashboard(stack, { url: stack.dashboardUrl + hash }, async (page, problems) => {
            await page.locator('.session-item').first().waitFor();
            if (waitedFor === null) {
                await waitForText(display(page), '(br-alpha)');
            } else {
                const shown = waitedFor.length > 50 ? waitedFor.slice(0, 50) + '...' : waitedFor;
                await waitForText(display(page), `(waiting for ${shown})`);
            }
            await page.waitForTimeout(300);
            const found = await page.evaluate(() => ({
                pwned: window.__pwned ?? null,
                injected: document.querySelectorAll('img, .card-header script, #activity-list script').length,
            }));
            assert.deepEqual(found, { pwned: null, injected: 0 });
            assert.deepEqual(problems.pageErrors, []);
        });
    });
}
