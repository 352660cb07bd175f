// The page's memory in Chromium with the overview and the replay recording full: 200 tiles with
// a frame each, then a live view's recording at its frame bound (600 frames of the stand-in's
// 640 by 360 frames) and at its byte bound (64 MiB of 1280 by 720 noise frames), measured with
// the view paused.
//
// Three measures each, before and after: the page's own memory as the browser accounts it
// (performance.measureUserAgentSpecificMemory, so the page is served cross-origin isolated
// here), the JavaScript heap (the DevTools protocol's JSHeapUsedSize), and the resident memory
// of every Chromium process (renderer, GPU and browser: canvases and Blobs live outside the
// renderer's heap). Chromium keeps decoded images in a discardable cache for as long as memory
// is plentiful (the live view's frames, drawn at 10 a second, stay there after they are gone
// from the page), so each state is measured as it stands and again after a critical
// memory-pressure notification, which empties that cache as the system would.
//
// Usage: node bench/page/page_memory.mjs      (VORN_UI_BINARY names the server; default build/)
// Takes about two minutes, most of it the 600 frames at 10 a second.
import { startStack } from '../../tests/browser/support/stack.mjs';
import { residentBytes } from '../../tests/browser/support/page-memory.mjs';
import { isolate } from './cross-origin-isolation.mjs';

const MIB = 1024 * 1024;
const WAIT_MS = 180000;

function fleet(sessions, pages) {
    return {
        sessions: Array.from({ length: sessions }, (_, s) => ({
            browser_id: `br-${s + 1}`,
            pages: Array.from({ length: pages }, (_, p) => ({ page_id: `pg-${s + 1}-${p + 1}` })),
        })),
        activity: {},
    };
}

async function measure(page, pageSession, browserSession, pressure = false) {
    if (pressure) {
        await pageSession.send('Memory.simulatePressureNotification', { level: 'critical' });
        await page.waitForTimeout(3000);
    }
    // Twice, so that what the first collection frees is not counted.
    await pageSession.send('HeapProfiler.collectGarbage');
    await pageSession.send('HeapProfiler.collectGarbage');
    const { metrics } = await pageSession.send('Performance.getMetrics');
    const heap = metrics.find((metric) => metric.name === 'JSHeapUsedSize').value;
    const agent = await page.evaluate(async () => {
        if (!window.crossOriginIsolated || !performance.measureUserAgentSpecificMemory) return null;
        return (await performance.measureUserAgentSpecificMemory()).bytes;
    });
    return { heap, agent, resident: await residentBytes(browserSession) };
}

function report(name, before, after, pressed) {
    const mib = (bytes) => (bytes / MIB).toFixed(1) + ' MiB';
    const delta = (a, b) => (b - a >= 0 ? '+' : '') + mib(b - a);
    console.log(`\n${name}`);
    if (before.agent !== null && after.agent !== null) {
        console.log(`  page memory (measureUserAgentSpecificMemory): ${mib(before.agent)} -> ${mib(after.agent)}` +
            ` (${delta(before.agent, after.agent)})`);
    } else {
        console.log('  page memory (measureUserAgentSpecificMemory): not available');
    }
    console.log(`  JS heap used: ${mib(before.heap)} -> ${mib(after.heap)} (${delta(before.heap, after.heap)})`);
    const types = new Set([...Object.keys(before.resident), ...Object.keys(after.resident)]);
    let totalBefore = 0;
    let totalAfter = 0;
    for (const type of types) {
        const [b, a] = [before.resident[type] ?? 0, after.resident[type] ?? 0];
        totalBefore += b;
        totalAfter += a;
        console.log(`  resident, ${type}: ${mib(b)} -> ${mib(a)} (${delta(b, a)})`);
    }
    console.log(`  resident, all Chromium processes: ${mib(totalBefore)} -> ${mib(totalAfter)}` +
        ` (${delta(totalBefore, totalAfter)})`);
    const totalPressed = Object.values(pressed.resident).reduce((sum, bytes) => sum + bytes, 0);
    console.log(`  after a critical memory-pressure notification: renderer ${mib(pressed.resident.renderer ?? 0)}` +
        ` (${delta(before.resident.renderer ?? 0, pressed.resident.renderer ?? 0)}), all Chromium processes` +
        ` ${mib(totalPressed)} (${delta(totalBefore, totalPressed)})`);
}

async function openPage(stack) {
    const context = await stack.browser.newContext({ viewport: { width: 1400, height: 1000 } });
    const page = await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await isolate(page, stack.dashboardUrl);
    await page.goto(stack.dashboardUrl);
    const pageSession = await context.newCDPSession(page);
    await pageSession.send('Performance.enable');
    return { context, page, pageSession };
}

async function tiles(stack, browserSession) {
    await stack.control.setState(fleet(40, 5));
    const { context, page, pageSession } = await openPage(stack);
    await page.waitForFunction(() => document.getElementById('overview-summary').textContent === '200 pages');
    const before = await measure(page, pageSession, browserSession);
    const started = Date.now();
    await page.locator('[data-bs-target="#tab-overview"]').click();
    await page.waitForFunction(
        () => [...document.querySelectorAll('.overview-tile')].filter((tile) => tile.dataset.state === 'fresh')
            .length === 200);
    const turn = Date.now() - started;
    const after = await measure(page, pageSession, browserSession);
    const pressed = await measure(page, pageSession, browserSession, true);
    report(`200 overview tiles, each with a frame (first full turn ${(turn / 1000).toFixed(1)} s)`,
           before, after, pressed);
    await context.close();
}

async function recordingSize(page) {
    return page.evaluate(() => Number(document.getElementById('replay-position').max));
}

async function recording(stack, browserSession, name, stream, until) {
    await stack.control.setState(fleet(1, 1));
    await stack.control.setStream(stream);
    const { context, page, pageSession } = await openPage(stack);
    await page.locator('.session-item').first().waitFor();
    const before = await measure(page, pageSession, browserSession);
    await page.getByRole('button', { name: 'Live view of pg-1-1' }).click();
    await page.getByLabel('Frames per second').selectOption('10');
    await page.waitForFunction(until, null, { polling: 500 });
    // Paused, so that what is measured is what the page holds, not the frames on their way.
    await page.getByRole('button', { name: 'Pause live view' }).click();
    await page.waitForTimeout(1000);
    const frames = await recordingSize(page);
    const after = await measure(page, pageSession, browserSession);
    const pressed = await measure(page, pageSession, browserSession, true);
    report(`${name}: ${frames} frames recorded`, before, after, pressed);
    // What stays once the recording is dropped is not the recording's.
    await page.getByRole('button', { name: 'Close live view' }).click();
    const closed = await measure(page, pageSession, browserSession, true);
    const mib = (bytes) => (bytes / MIB).toFixed(1) + ' MiB';
    const total = (state) => Object.values(state.resident).reduce((sum, bytes) => sum + bytes, 0);
    console.log(`  view closed, recording dropped, after pressure: renderer ${mib(closed.resident.renderer ?? 0)},` +
        ` browser ${mib(closed.resident.browser ?? 0)}, all Chromium processes ${mib(total(closed))}`);
    await context.close();
}

// 1280 by 720 of noise, PNG: about 3.5 MB, so that 64 MiB is reached in some twenty frames.
async function noiseFrame(stack) {
    const context = await stack.browser.newContext();
    const page = await context.newPage();
    const dataUrl = await page.evaluate(() => {
        const canvas = document.createElement('canvas');
        canvas.width = 1280;
        canvas.height = 720;
        const context2d = canvas.getContext('2d');
        const pixels = context2d.createImageData(1280, 720);
        for (let i = 0; i < pixels.data.length; i += 1) pixels.data[i] = (i % 4 === 3) ? 255 : Math.random() * 256;
        context2d.putImageData(pixels, 0, 0);
        return canvas.toDataURL('image/png');
    });
    await context.close();
    return dataUrl;
}

const stack = await startStack();
try {
    const browserSession = await stack.browser.newBrowserCDPSession();
    await tiles(stack, browserSession);
    await recording(stack, browserSession, 'A full recording of the stand-in\'s frames (frame bound)',
                    { mode: 'data-url' },
                    () => Number(document.getElementById('replay-position').max) >= 600);
    const noise = await noiseFrame(stack);
    console.log(`\n(noise frame: ${(noise.length * 3 / 4 / MIB).toFixed(2)} MiB as PNG)`);
    await recording(stack, browserSession, 'A full recording of 1280x720 noise frames (byte bound)',
                    { mode: 'custom', data: noise },
                    () => Number(document.getElementById('live-view-screen').dataset.frames) >= 60);
} finally {
    await stack.stop();
}
