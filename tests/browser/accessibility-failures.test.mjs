// WCAG 2.1 A and AA in the states of a backend that fails, answers slowly or not yet, of a
// session that ended and of a narrow screen, in both colour schemes.
import { useStack } from './support/stack.mjs';
import { waitForText } from './support/dashboard-page.mjs';
import { AFTERNOON, busyFleet } from './support/fixtures.mjs';
import { liveStatus, replayOldest } from './support/live-view.mjs';
import { liveViewIn, registerStates, sessionsShown } from './support/axe-states.mjs';

const stack = useStack();

const STATES = [
    {
        name: 'before the first answer: loading and checking',
        faults: { '*': { delayMs: 3000 } },
        reach: async (page) => {
            await waitForText(page.locator('#sessions-list .empty-state p'), 'Loading…');
            await waitForText(page.locator('#status-label'), 'checking');
        },
    },
    {
        name: 'calls failing after an answer: the list, figures and activity kept and marked',
        reach: async (page) => {
            await sessionsShown(page);
            await stack.control.setFaults({ '*': { mode: 'error', code: -32000, message: 'pool gone' } });
            await page.locator('#backend-outage .backend-outage-title').waitFor();
            await page.locator('#stats-as-of:not([hidden])').waitFor();
            await page.locator('#activity-list .activity-failure-note').waitFor();
        },
    },
    {
        name: 'the backend slow, with the status popover open',
        faults: { 'rpc.health': { delayMs: 2200 } },
        reach: async (page) => {
            await sessionsShown(page);
            await page.waitForFunction(() => window._connectionStatusState === 'backend-slow');
            await page.locator('#status-dot').click();
            await page.locator('.popover .popover-body table').waitFor();
        },
    },
    {
        name: 'a selected session that ended, with its live view',
        reach: async (page) => {
            await liveViewIn(page, 'live');
            await stack.control.setState({ sessions: busyFleet().sessions.slice(1) });
            await waitForText(page.locator('#selected-session-display'), '(br-alpha ended)');
            await waitForText(liveStatus(page), 'the page ended');
        },
    },
    {
        name: '390 px wide, replaying',
        options: { viewport: { width: 390, height: 844 } },
        stream: { mode: 'silent' },
        reach: async (page) => {
            await sessionsShown(page);
            await replayOldest(page, { start: AFTERNOON });
            await page.getByRole('button', { name: 'Back to live' }).waitFor();
        },
    },
];

registerStates(stack, STATES);
