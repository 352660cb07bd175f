// Saves the populated dashboard, with a page's live view open, in dark and light mode to
// docs/dashboard-{dark,light}.png. With --framed it also saves docs-framed-{dark,light}.png in
// the current directory: the page inside a shell frame, to look at, not for the README.
// Usage: node tests/browser/screenshots.mjs [--framed]   (VORN_UI_BINARY names the server)
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStack, PREFIX } from './support/stack.mjs';
import { demoState } from './support/stand-in-backend.mjs';

const docs = resolve(dirname(fileURLToPath(import.meta.url)), '../../docs');
const LIVE_PAGE = 'pg-2';

// Waits until the page shows what the picture is for: activity, a connected status, a frame.
async function populate(target) {
    await target.locator('#activity-list .activity-item').first().waitFor();
    await target.waitForFunction(() => window._connectionStatusState === 'connected');
    await target.getByRole('button', { name: `Live view of ${LIVE_PAGE}` }).click();
    await target.waitForFunction(
        () => Number(document.getElementById('live-view-screen').dataset.frames) >= 2);
    await target.locator('#activity-timeline svg').waitFor();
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
    await stack.control.setState(demoState());
    await capture(stack, 'dark');
    await capture(stack, 'light');
    if (process.argv.includes('--framed')) {
        await captureFramed(stack, 'dark');
        await captureFramed(stack, 'light');
    }
} finally {
    await stack.stop();
}
