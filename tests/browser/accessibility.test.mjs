// WCAG 2.1 A and AA in every state the page can be in, in both colour schemes, checked by
// axe-core: any violation fails with its rule, element and, for contrast, the ratio found.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText } from './support/dashboard-page.mjs';
import { AFTERNOON, twoSessions } from './support/fixtures.mjs';
import { openLiveView, liveStatus, recordFrames } from './support/live-view.mjs';
import { axeViolations, describeViolations } from './support/axe.mjs';
import { plantInWorker, slowFrames, saveButton, saveProgress } from './support/recording.mjs';

const stack = useStack();

// Enough sessions and activity that both lists scroll.
function busyFleet() {
    const state = twoSessions();
    for (let n = 0; n < 12; n += 1) {
        state.sessions.push({ browser_id: `br-extra-${n}`, pages: [{ page_id: `pg-x${n}` }] });
    }
    for (let n = 0; n < 40; n += 1) {
        state.activity['br-alpha'].push(
            { timestamp: AFTERNOON + 3000 + n * 1000, command: 'page_scroll', args_summary: `{"y":${n * 100}}` });
    }
    return state;
}

async function sessionsShown(page) {
    await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
    await page.locator('#activity-list .activity-item').first().waitFor();
}

async function showTab(page, target) {
    await page.locator(`[data-bs-target="${target}"]`).click();
    await page.locator(`${target}.active.show`).waitFor();
}

async function liveViewIn(page, status) {
    await sessionsShown(page);
    await openLiveView(page, 'pg-a1');
    await waitForText(liveStatus(page), status);
}

const SHELL_PATH = '/a11y-shell.html';
const SHELL_HTML = `<!DOCTYPE html><html lang="en"><head><title>Host shell</title></head><body>
<main><iframe name="dash" title="Vorn Browser dashboard" src="/admin/" width="1100" height="800"></iframe></main>
</body></html>`;

async function openInShell(page) {
    await page.route(`${stack.origin}${SHELL_PATH}`,
                     (route) => route.fulfill({ contentType: 'text/html', body: SHELL_HTML }));
    await page.goto(`${stack.origin}${SHELL_PATH}`);
    const frame = page.frame({ name: 'dash' });
    await frame.waitForLoadState();
    return frame;
}

// Each state: context options, the backend it needs, and how to reach it; a framed one is checked
// inside the shell's frame.
const STATES = [
    { name: 'sessions tab with a selection', reach: sessionsShown },
    { name: 'integration guide', reach: async (page) => showTab(page, '#tab-guide') },
    {
        name: 'API docs with methods',
        reach: async (page) => {
            await showTab(page, '#tab-api');
            await page.locator('#apiDocsAccordion .accordion-button').first().click();
            await page.locator('#apiDocsAccordion .accordion-collapse.show').waitFor();
        },
    },
    { name: 'live view, live', reach: (page) => liveViewIn(page, 'live') },
    {
        name: 'live view, stalled',
        options: { clock: true },
        reach: async (page) => {
            await stack.control.setStream({ mode: 'silent' });
            await liveViewIn(page, 'live');
            await page.clock.runFor(6000);
            await waitForText(liveStatus(page), 'stalled');
            // axe waits on timers of its own.
            await page.clock.resume();
        },
    },
    {
        name: 'live view, error',
        reach: async (page) => {
            await stack.control.setFaults({ stream: { mode: 'down' } });
            await liveViewIn(page, 'error');
        },
    },
    {
        name: 'live view, paused',
        reach: async (page) => {
            await liveViewIn(page, 'live');
            await page.getByRole('button', { name: 'Pause live view' }).click();
            await waitForText(liveStatus(page), 'paused');
        },
    },
    {
        name: 'live view, replaying a frame with its entries marked',
        stream: { mode: 'silent' },
        reach: async (page) => {
            await sessionsShown(page);
            await openLiveView(page, 'pg-a1');
            await page.getByRole('button', { name: 'Pause live view' }).click();
            await recordFrames(page, { start: AFTERNOON, count: 5 });
            await page.getByRole('slider', { name: 'Replay position' }).focus();
            await page.keyboard.press('Home');
            await page.locator('#live-view-screen.replaying img.replay-image').waitFor();
            await page.locator('#activity-list .activity-item.replay-near').first().waitFor();
        },
    },
    {
        name: 'live view, saving a recording',
        reach: async (page) => {
            // Each frame held back a minute in the worker: the save is still under way when
            // axe looks.
            await plantInWorker(page, slowFrames(60000));
            await liveViewIn(page, 'live');
            await saveButton(page).click();
            await saveProgress(page).waitFor();
            await waitForText(page.locator('#recording-save-status'), '');
        },
    },
    {
        name: 'live view, a save failed',
        reach: async (page) => {
            await plantInWorker(page, 'self.VideoEncoder = undefined;');
            await liveViewIn(page, 'live');
            await saveButton(page).click();
            await waitForText(page.locator('#recording-save-status'), /^Could not save the recording: /);
        },
    },
    {
        name: 'overview with fresh and failed tiles',
        stream: { pages: { 'pg-x0': { mode: 'flood', data: 'no frame' } } },
        reach: async (page) => {
            await showTab(page, '#tab-overview');
            await page.locator('.overview-tile[data-state="failed"]').waitFor();
            await page.locator('.overview-tile[data-state="fresh"] img').first().waitFor();
            await page.getByRole('button', { name: 'Open live view of pg-a1 in br-alpha' }).focus();
        },
    },
    {
        name: 'status popover open',
        reach: async (page) => {
            await sessionsShown(page);
            await page.waitForFunction(() => window._connectionStatusState === 'connected');
            await page.locator('#status-dot').click();
            await page.locator('.popover .popover-body table').waitFor();
        },
    },
    {
        name: 'finder with no match',
        reach: async (page) => {
            await sessionsShown(page);
            await page.locator('#session-filter').fill('no such session');
            await waitForText(page.locator('#session-filter-count'), /^0 of \d+ sessions$/);
        },
    },
    {
        name: 'no sessions',
        state: { sessions: [] },
        reach: async (page) => {
            await page.waitForFunction(() => window._connectionStatusState === 'connected');
        },
    },
    {
        name: 'backend unreachable',
        faults: { '*': { mode: 'down' } },
        reach: async (page) => {
            await page.waitForFunction(() => window._connectionStatusState === 'backend-down');
            await page.locator('#backend-outage .backend-outage-title').waitFor();
        },
    },
    {
        name: 'framed by a host shell',
        framed: true,
        reach: async (frame) => sessionsShown(frame),
    },
];

for (const scheme of ['dark', 'light']) {
    for (const state of STATES) {
        test(`no WCAG 2.1 AA violation, ${scheme}: ${state.name}`, async () => {
            await stack.control.setState(state.state ?? busyFleet());
            if (state.faults) await stack.control.setFaults(state.faults);
            if (state.stream) await stack.control.setStream(state.stream);
            const contextOptions = {
                colorScheme: scheme, reducedMotion: 'reduce', viewport: { width: 1280, height: 900 },
                ...state.options,
            };
            await withDashboard(stack, contextOptions, async (page) => {
                const target = state.framed ? await openInShell(page) : page;
                await state.reach(target);
                const violations = await axeViolations(target);
                assert.equal(violations.length, 0, `\n${describeViolations(violations)}`);
            });
        });
    }
}
