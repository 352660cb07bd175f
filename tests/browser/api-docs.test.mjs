// The API Docs tab, built from the backend's OpenRPC document when it is first shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText } from './support/dashboard-page.mjs';

const stack = useStack();

async function showTab(page, target) {
    await page.locator(`[data-bs-target="${target}"]`).click();
    await page.locator(`${target}.active.show`).waitFor();
}

async function groups(page) {
    await page.locator('#apiDocsAccordion').waitFor();
    return page.locator('#apiDocsAccordion > .accordion-item').evaluateAll((items) => items.map((item) => {
        const button = item.querySelector('.accordion-header > button');
        const panel = item.querySelector('.accordion-collapse');
        return {
            name: button.querySelector('strong').textContent,
            count: button.querySelector('span.text-muted').textContent,
            target: button.getAttribute('data-bs-target'),
            panel: panel.id,
            methods: [...panel.querySelectorAll('h3 code')].map((code) => code.textContent),
        };
    }));
}

const names = (list) => list.map((name) => ({ name }));

test('methods are grouped by prefix in order of first appearance, with counts', async () => {
    await stack.control.setState({
        openrpc: { methods: names(['browser_list', 'rpc.health', 'browser_get_activity']) },
    });
    await withDashboard(stack, {}, async (page) => {
        await showTab(page, '#tab-api');
        assert.deepEqual(await groups(page), [
            { name: 'browser', count: '(2 methods)', target: '#apiGroup0', panel: 'apiGroup0',
              methods: ['browser_list', 'browser_get_activity'] },
            { name: 'rpc', count: '(1 methods)', target: '#apiGroup1', panel: 'apiGroup1',
              methods: ['rpc.health'] },
        ]);
    });
});

test('numeric prefixes lead, smallest first; names without a lowercase prefix stand alone', async () => {
    await stack.control.setState({
        openrpc: { methods: names(['plain', 'Browser_open', '10.beta', 'tab_close', '2_alpha', '2.gamma']) },
    });
    await withDashboard(stack, {}, async (page) => {
        await showTab(page, '#tab-api');
        const shown = (await groups(page)).map((g) => [g.name, g.methods]);
        assert.deepEqual(shown, [
            ['2', ['2_alpha', '2.gamma']],
            ['10', ['10.beta']],
            ['plain', ['plain']],
            ['Browser_open', ['Browser_open']],
            ['tab', ['tab_close']],
        ]);
    });
});

test('a method shows its summary, description and params with types, "any" and required stars', async () => {
    await stack.control.setState({
        openrpc: {
            methods: [{
                name: 'page_click',
                summary: 'Click an element',
                description: 'Waits for it first.',
                params: [
                    { name: 'selector', schema: { type: 'string' }, required: true, description: 'CSS' },
                    { name: 'options' },
                    { name: 'timeout', schema: {}, required: false },
                ],
            }, { name: 'page_close' }],
        },
    });
    await withDashboard(stack, {}, async (page) => {
        await showTab(page, '#tab-api');
        await page.locator('#apiDocsAccordion button').first().click();
        const blocks = await page.locator('#apiGroup0 .accordion-body > div').evaluateAll((all) => all.map((b) => ({
            cls: b.className,
            texts: [...b.querySelectorAll('p')].map((p) => `${p.className}|${p.textContent}`),
            params: [...b.querySelectorAll('li')].map((li) => li.textContent),
            stars: [...b.querySelectorAll('li span.text-danger')].map((s) => s.textContent),
        })));
        assert.deepEqual(blocks, [
            {
                cls: 'mb-3 pb-2 border-bottom',
                texts: ['text-muted small mb-1|Click an element', 'text-muted small mb-1|Waits for it first.',
                        'small fw-semibold mb-1|Parameters:'],
                params: ['selector (string) * — CSS', 'options (any)', 'timeout (any)'],
                stars: ['*'],
            },
            { cls: 'mb-3 pb-2 border-bottom', texts: [], params: [], stars: [] },
        ]);
        await page.locator('#apiGroup0.show').waitFor();
    });
});

test('a failed load says why and is retried on the next showing', async () => {
    await stack.control.setFaults({ openrpc: { mode: 'garbage' } });
    await withDashboard(stack, {}, async (page) => {
        await showTab(page, '#tab-api');
        await waitForText(page.locator('#apiDocsContainer p.text-danger'),
                          /^Failed to load API docs: .*JSON/);
        await stack.control.setFaults({ openrpc: null });
        await showTab(page, '#tab-sessions');
        await showTab(page, '#tab-api');
        assert.deepEqual((await groups(page)).map((g) => g.count), ['(4 methods)', '(1 methods)']);

        // Once built, the pane is not fetched again.
        const fetches = async () => (await stack.control.requests())
            .filter((r) => r.path.endsWith('openrpc.json')).length;
        const before = await fetches();
        await showTab(page, '#tab-sessions');
        await showTab(page, '#tab-api');
        assert.equal(await fetches(), before);
    });
});
