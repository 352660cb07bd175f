// Saves the populated dashboard, with a page's live view open and "Needs attention first" showing
// the demo's idle session's badge at the head of the list, in dark and light mode to
// docs/dashboard-{dark,light}.png, the overview (a failed tile, a frozen one "unchanged for
// 3 min", failed and unchanged first, the attention settings beside it) to docs/overview.png and
// a replay (the live view forty seconds back, its activity marked) to docs/replay.png; --out names
// another folder for them. With --framed it also saves docs-framed-{dark,light}.png in the current
// directory: the page inside a shell frame, to look at, not for the README.
// Usage: node tests/browser/screenshots.mjs [--out DIR] [--framed]   (VORN_UI_BINARY names the server)
import { mkdirSync } from 'node:fs';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runClock } from './support/dashboard-page.mjs';
import { startStack, PREFIX } from './support/stack.mjs';
import { demoState } from './support/stand-in-backend.mjs';

const outIndex = process.argv.indexOf('--out');
const docs = outIndex >= 0 ? resolve(process.argv[outIndex + 1])
    : resolve(dirname(fileURLToPath(import.meta.url)), '../../docs');
const LIVE_PAGE = 'pg-2';

// Waits until the page shows what the picture is for: activity, a connected status, a frame.
async function populate(target) {
    await target.locator('#activity-list .activity-item').first().waitFor();
    await target.locator('#sessions-list .session-badge').first().waitFor();
    await target.waitForFunction(() => window._connectionStatusState === 'connected');
    await target.getByRole('button', { name: `Live view of ${LIVE_PAGE}` }).first().click();
    await target.waitForFunction(
        () => Number(document.getElementById('live-view-screen').dataset.frames) >= 2);
    await target.locator('#activity-timeline svg').waitFor();
    // The idle session at the head of the list, where the picture shows its badge.
    await target.locator('#sessions-order').click();
    await target.evaluate(() => document.fonts.ready);
}

async function capture(stack, colorScheme) {
    const context = await stack.browser.newContext({
        colorScheme, viewport: { width: 1400, height: 1340 }, deviceScaleFactor: 1,
    });
    try {
        const page = await context.newPage();
        await page.goto(stack.dashboardUrl);
        await populate(page);
        await page.mouse.move(0, 0);
        await page.evaluate(() => window.scrollTo(0, 0));
        const path = `${docs}/dashboard-${colorScheme}.png`;
        await page.screenshot({ path });
        console.log(`wrote ${path}`);
    } finally {
        await context.close();
    }
}

// clock: the page's clock installed and paused, for it to be moved on by the script; motion:
// 'reduce' for a picture taken right after a click, before a button's colour would have faded in.
async function newPage(stack, colorScheme, height, { clock = false, motion = 'no-preference' } = {}) {
    const context = await stack.browser.newContext({
        colorScheme, viewport: { width: 1400, height }, deviceScaleFactor: 1, reducedMotion: motion,
    });
    const page = await context.newPage();
    if (clock) {
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 1000);
    }
    await page.goto(stack.dashboardUrl);
    return { context, page };
}

async function save(page, name) {
    await page.mouse.move(0, 0);
    const path = `${docs}/${name}.png`;
    await page.screenshot({ path });
    console.log(`wrote ${path}`);
}

const UNCHANGED_FOR_MS = 3 * 60000 + 5000;

// Every tile with a frame: a page added for the picture whose frames are unreadable, so that its
// tile has failed, and the demo's frozen page, unchanged for 3 min at the default threshold
// (the page's clock moved on for it, a second at a time, the frames coming in between); "Failed
// and unchanged first" pressed.
async function captureOverview(stack) {
    const state = demoState();
    state.sessions.find((session) => session.browser_id === 'br-c2d045').pages.push({ page_id: 'pg-4' });
    await stack.control.setState(state);
    await stack.control.setStream({ pages: { 'pg-3': { frozen: true }, 'pg-4': { mode: 'garbage' } } });
    const { context, page } = await newPage(stack, 'dark', 900, { clock: true, motion: 'reduce' });
    try {
        await page.locator('#sessions-list .session-item').first().waitFor();
        await page.locator('[data-bs-target="#tab-overview"]').click();
        await runClock(page, UNCHANGED_FOR_MS);
        const shown = () => page.evaluate(() => {
            const states = [...document.querySelectorAll('.overview-tile')].map((tile) => tile.dataset.state);
            return states.includes('unchanged') && states.every((state) => state !== 'none' && state !== 'old');
        });
        for (let step = 0; !(await shown()); step += 1) {
            if (step === 30) throw new Error('the overview never showed a frame in every tile and an unchanged one');
            await runClock(page, 1000);
        }
        await page.getByRole('button', { name: 'Failed and unchanged first' }).click();
        await page.evaluate(() => document.fonts.ready);
        await save(page, 'overview');
    } finally {
        await context.close();
        await stack.control.setStream({});
        await stack.control.setState(demoState());
    }
}

// The live view recorded for a while at 5 frames a second, then moved back by keyboard.
async function captureReplay(stack) {
    const { context, page } = await newPage(stack, 'light', 1340);
    try {
        await page.locator('#activity-list .activity-item').first().waitFor();
        await page.getByRole('button', { name: `Live view of ${LIVE_PAGE}` }).first().click();
        await page.getByLabel('Frames per second').selectOption('5');
        await page.waitForFunction(() => Number(document.getElementById('replay-position').max) >= 200,
                                   null, { timeout: 90000 });
        // Two commands of that moment, thirty seconds back, for the log to mark.
        const moment = Date.now() - 30000;
        const state = demoState();
        state.activity['br-7f3a91'].push(
            { timestamp: moment - 1200, command: 'click', args_summary: '{"selector":"#export"}' },
            { timestamp: moment + 400, command: 'screenshot', args_summary: '{"full_page":false}' });
        await stack.control.setState(state);
        await page.locator('#activity-list .activity-item').filter({ hasText: '#export' }).waitFor();
        const slider = page.getByRole('slider', { name: 'Replay position' });
        await slider.focus();
        for (const key of ['PageDown', 'PageDown', 'PageDown']) await page.keyboard.press(key);
        await page.locator('#activity-list .replay-near').first().waitFor();
        await page.locator('#live-view-screen.replaying').waitFor();
        await page.evaluate(() => document.fonts.ready);
        await page.evaluate(() => window.scrollTo(0, 0));
        await save(page, 'replay');
    } finally {
        await context.close();
    }
}

// A hosting shell: a narrow frame, and the theme message such a shell sends.
function shellHtml(mode) {
    return `<!DOCTYPE html><html><body style="margin:0;background:#444">
<iframe name="dash" src="${PREFIX}/" style="border:0;margin:20px;width:1000px;height:900px"></iframe>
<script>
  window.addEventListener('message', (event) => {
    if (event.data && event.data.type === 'vorn:theme-ready') {
      frames['dash'].postMessage({ type: 'vorn:theme', mode: '${mode}',
                                   vars: { '--text-secondary': '#8b949e' } }, '*');
    }
  });
</script></body></html>`;
}

async function captureFramed(stack, mode) {
    const context = await stack.browser.newContext({ viewport: { width: 1040, height: 940 } });
    try {
        const page = await context.newPage();
        await page.route(`${stack.origin}/shell.html`,
                         (route) => route.fulfill({ contentType: 'text/html', body: shellHtml(mode) }));
        await page.goto(`${stack.origin}/shell.html`);
        await page.waitForFunction(() => frames['dash'] && frames['dash'].document.readyState === 'complete');
        await populate(page.frame({ name: 'dash' }));
        const path = resolve(`docs-framed-${mode}.png`);
        await page.screenshot({ path });
        console.log(`wrote ${path}`);
    } finally {
        await context.close();
    }
}

const stack = await startStack();
try {
    mkdirSync(docs, { recursive: true });
    await stack.control.setState(demoState());
    await capture(stack, 'dark');
    await capture(stack, 'light');
    await captureOverview(stack);
    await captureReplay(stack);
    if (process.argv.includes('--framed')) {
        await captureFramed(stack, 'dark');
        await captureFramed(stack, 'light');
    }
} finally {
    await stack.stop();
}
