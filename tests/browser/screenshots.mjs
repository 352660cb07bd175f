// Saves the populated dashboard in dark and light mode to docs/dashboard-{dark,light}.png.
// Usage: node tests/browser/screenshots.mjs   (VORN_UI_BINARY names the server, as for the tests)
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStack } from './support/stack.mjs';
import { demoState } from './support/stand-in-backend.mjs';

const docs = resolve(dirname(fileURLToPath(import.meta.url)), '../../docs');

async function capture(stack, colorScheme) {
    const context = await stack.browser.newContext({
        colorScheme, viewport: { width: 1400, height: 540 }, deviceScaleFactor: 1,
    });
    try {
        const page = await context.newPage();
        await page.goto(stack.dashboardUrl);
        await page.locator('#activity-list .activity-item').first().waitFor();
        await page.waitForFunction(() => window._connectionStatusState === 'connected');
        await page.evaluate(() => document.fonts.ready);
        const path = `${docs}/dashboard-${colorScheme}.png`;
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
} finally {
    await stack.stop();
}
