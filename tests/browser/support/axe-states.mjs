// The states the accessibility suites check, and how each is checked: in both colour schemes, with
// reduced motion, axe-core's WCAG 2.1 A and AA rules over the page (or, framed, over its frame);
// any violation fails with its rule, element and, for contrast, the ratio found.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withDashboard, waitForText } from './dashboard-page.mjs';
import { busyFleet } from './fixtures.mjs';
import { openLiveView, liveStatus } from './live-view.mjs';
import { axeViolations, describeViolations } from './axe.mjs';

export async function sessionsShown(page) {
    await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
    await page.locator('#activity-list .activity-item').first().waitFor();
}

export async function showTab(page, target) {
    await page.locator(`[data-bs-target="${target}"]`).click();
    await page.locator(`${target}.active.show`).waitFor();
}

export async function liveViewIn(page, status) {
    await sessionsShown(page);
    await openLiveView(page, 'pg-a1');
    await waitForText(liveStatus(page), status);
}

const SHELL_PATH = '/a11y-shell.html';
const SHELL_HTML = `<!DOCTYPE html><html lang="en"><head><title>Host shell</title></head><body>
<main><iframe name="dash" title="Vorn Browser dashboard" src="/admin/" width="1100" height="800"></iframe></main>
</body></html>`;

async function openInShell(stack, page) {
    await page.route(`${stack.origin}${SHELL_PATH}`,
                     (route) => route.fulfill({ contentType: 'text/html', body: SHELL_HTML }));
    await page.goto(`${stack.origin}${SHELL_PATH}`);
    const frame = page.frame({ name: 'dash' });
    await frame.waitForLoadState();
    return frame;
}

// states: [{name, reach(page or frame), state, faults, stream, options, framed}]: the backend's
// state (a busy fleet unless given), its faults and stream settings, context options over the
// defaults, and whether the page is checked inside a host shell's frame.
export function registerStates(stack, states) {
    for (const scheme of ['dark', 'light']) {
        for (const state of states) {
            test(`no WCAG 2.1 AA violation, ${scheme}: ${state.name}`, async () => {
                await stack.control.setState(state.state ?? busyFleet());
                if (state.faults) await stack.control.setFaults(state.faults);
                if (state.stream) await stack.control.setStream(state.stream);
                const contextOptions = {
                    colorScheme: scheme, reducedMotion: 'reduce', viewport: { width: 1280, height: 900 },
                    ...state.options,
                };
                await withDashboard(stack, contextOptions, async (page) => {
                    const target = state.framed ? await openInShell(stack, page) : page;
                    await state.reach(target);
                    const violations = await axeViolations(target);
                    assert.equal(violations.length, 0, `\n${describeViolations(violations)}`);
                });
            });
        }
    }
}
