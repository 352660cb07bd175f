// WCAG 2.1 A and AA in the page's states in both colour schemes, checked by axe-core: any
// violation fails with its rule, element and, for contrast, the ratio found. The states of a
// failing or slow backend are accessibility-failures.test.mjs's.
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { waitForText, eventually } from './support/dashboard-page.mjs';
import { AFTERNOON } from './support/fixtures.mjs';
import { liveStatus, replayOldest } from './support/live-view.mjs';
import { liveViewIn, registerStates, sessionsShown, showTab } from './support/axe-states.mjs';
import { plantInWorker, slowFrames, saveButton, saveProgress } from './support/recording.mjs';

const stack = useStack();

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
            // Open, and with no frame ever drawn, still "connecting".
            await liveViewIn(page, 'connecting');
            await eventually(async () => assert.equal((await stack.control.openStreams()).length, 1));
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
            await replayOldest(page, { start: AFTERNOON });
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

registerStates(stack, STATES);
