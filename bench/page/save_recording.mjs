// "Save recording" at its bounds, in Debian's chromium through nginx from the real server binary
// (the browser tests' arrangement): how long a full recording takes to save, the page's long
// tasks while it saves with the live view drawing 10 frames a second beside it, and the memory
// it takes, for three recordings:
//
//   - 600 frames of the stand-in's 640 by 360 PNG frames (the frame bound, 0.1 s apart);
//   - 600 frames of a 1280 by 720 screen of text as JPEG, about 110 KB each (the frame bound and
//     the byte bound at once: 64 MiB);
//   - 1280 by 720 PNG noise, about 3.5 MB a frame, as many as 64 MiB holds (the byte bound with
//     the worst frames a video encoder meets).
//
// Frames are handed to the live view's recording as the view hands them (the view paused), then
// the view is resumed at 10 frames a second and the save started by a click. Time: from the click
// to the download. Long tasks: the Long Tasks API over the same span, and over as long again
// right after it with no save, for what the view has of its own. Memory: the resident memory
// of every Chromium process (the worker runs in the renderer; Blobs live in the browser
// process) before, at its highest during the save (sampled every 100 ms), and after, with the
// saved archive's size beside it.
//
// Usage: node bench/page/save_recording.mjs   (VORN_UI_BINARY names the server; RUNS, default 3;
//        CASES, default "one painted text noise"; PAUSED=1 keeps the view paused while it saves, so
//        that the memory measured is the save's alone; CODEC=vp8 has the worker find no VP9
//        encoder, so that it falls back to VP8)
import { startStack } from '../../tests/browser/support/stack.mjs';
import { residentBytes, totalBytes } from '../../tests/browser/support/page-memory.mjs';
import { paintFrame } from '../../tests/browser/support/frame-painter.mjs';
import { plantInWorker } from '../../tests/browser/support/recording.mjs';

const MIB = 1024 * 1024;
const RUNS = Number(process.env.RUNS || 3);
const WAIT_MS = 600000;
const START = Date.UTC(2024, 2, 2, 14, 0, 0);

// Served before the worker's own code with CODEC=vp8: the encoder says it has no VP9.
const NO_VP9 = `{
    const supported = VideoEncoder.isConfigSupported.bind(VideoEncoder);
    VideoEncoder.isConfigSupported = (config) => (config.codec.startsWith('vp09')
        ? Promise.resolve({ supported: false, config }) : supported(config));
}`;

function instrument() {
    window.__bench = { longTasks: [] };
    new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
            window.__bench.longTasks.push({ start: entry.startTime, duration: entry.duration });
        }
    }).observe({ type: 'longtask', buffered: true });
}

function state() {
    const activity = Array.from({ length: 200 }, (_, n) => ({
        timestamp: START + n * 300, command: `command_${n % 17}`, args_summary: `{"selector":"#item-${n}"}`,
    }));
    return { sessions: [{ browser_id: 'br-1', pages: [{ page_id: 'pg-1' }] }], activity: { 'br-1': activity } };
}

// Runs in the page: hands the frames over as vorn:live-frame events, 0.1 s apart.
function handOver({ kind, count, painted }) {
    return (async () => {
        const canvas = document.createElement('canvas');
        const context = canvas.getContext('2d');
        const blobs = [];
        if (kind === 'painted') {
            for (const base64 of painted) {
                blobs.push(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
            }
        } else if (kind === 'text') {
            [canvas.width, canvas.height] = [1280, 720];
            for (let i = 0; i < count; i += 1) {
                context.fillStyle = '#f8f9fa';
                context.fillRect(0, 0, 1280, 720);
                context.fillStyle = '#0d6efd';
                context.fillRect(0, 0, 1280, 56);
                context.font = '15px sans-serif';
                for (let y = 80; y < 720; y += 19) {
                    context.fillStyle = `hsl(${(y * 7 + i * 13) % 360}, 50%, 30%)`;
                    context.fillText(`Row ${y} of frame ${i}: the agent typed ${Math.random().toString(36)} ` +
                        `${Math.random().toString(36)} into the form`, 16 + (y % 23), y);
                }
                blobs.push(await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.4)));
            }
        } else {
            [canvas.width, canvas.height] = [1280, 720];
            const pixels = context.createImageData(1280, 720);
            for (let i = 0; i < count; i += 1) {
                for (let p = 0; p < pixels.data.length; p += 1) {
                    pixels.data[p] = p % 4 === 3 ? 255 : Math.random() * 256;
                }
                context.putImageData(pixels, 0, 0);
                blobs.push(await new Promise((resolve) => canvas.toBlob(resolve, 'image/png')));
            }
        }
        const start = Date.now() - blobs.length * 100;
        blobs.forEach((blob, i) => document.dispatchEvent(new CustomEvent('vorn:live-frame', {
            detail: { browserId: 'br-1', pageId: 'pg-1', blob, receivedAt: start + i * 100, time: null },
        })));
        const { recordedFrames } = await import(new URL('js/replay.js', document.baseURI));
        const frames = recordedFrames().frames;
        return { frames: frames.length, bytes: frames.reduce((sum, frame) => sum + frame.blob.size, 0) };
    })();
}

async function saveOnce(stack, browserSession, recording) {
    const context = await stack.browser.newContext({ viewport: { width: 1400, height: 1000 }, timezoneId: 'UTC' });
    const page = await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await page.addInitScript(instrument);
    if (process.env.CODEC === 'vp8') await plantInWorker(page, NO_VP9);
    await page.goto(stack.dashboardUrl);
    await page.getByRole('button', { name: 'Live view of pg-1' }).click();
    await page.getByRole('button', { name: 'Pause live view' }).click();
    await page.getByLabel('Frames per second').selectOption('10');
    const held = await page.evaluate(handOver, recording);
    if (!process.env.PAUSED) await page.getByRole('button', { name: 'Resume live view' }).click();
    await page.waitForTimeout(1000);

    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const beforeByType = await residentBytes(browserSession);
    const before = totalBytes(beforeByType);
    let peak = before;
    let peakByType = beforeByType;
    let sampling = true;
    const sampler = (async () => {
        while (sampling) {
            const now = await residentBytes(browserSession);
            if (totalBytes(now) > peak) [peak, peakByType] = [totalBytes(now), now];
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
    })();
    const drawnBefore = Number(await page.locator('#live-view-screen').getAttribute('data-frames'));
    const since = await page.evaluate(() => performance.now());
    const downloaded = page.waitForEvent('download', { timeout: WAIT_MS });
    const clicked = Date.now();
    await page.getByRole('button', { name: 'Save recording' }).click();
    const download = await downloaded;
    const took = Date.now() - clicked;
    sampling = false;
    await sampler;
    const until = await page.evaluate(() => performance.now());
    const drawn = Number(await page.locator('#live-view-screen').getAttribute('data-frames')) - drawnBefore;
    const tasksWithin = (from, to) => page.evaluate(({ from, to }) => window.__bench.longTasks.filter(
        (task) => task.start >= from && task.start <= to).map((task) => task.duration), { from, to });
    const longTasks = await tasksWithin(since, until);
    // The same span again with no save: the long tasks the view has of its own on this machine.
    await page.waitForTimeout(took);
    const unsaved = await tasksWithin(until + 500, until + took);
    const zipBytes = (await import('node:fs/promises')).stat(await download.path()).then((s) => s.size);
    const status = await page.locator('#recording-save-status').textContent();
    await cdp.send('HeapProfiler.collectGarbage');
    const after = totalBytes(await residentBytes(browserSession));
    await context.close();
    const grown = Object.entries(peakByType).map(([type, bytes]) => [type, bytes - (beforeByType[type] ?? 0)]);
    return { held, took, longTasks, unsaved, drawn, before, peak, grown, after, zipBytes: await zipBytes, status };
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

const mib = (bytes) => (bytes / MIB).toFixed(1) + ' MiB';

async function bench(stack, browserSession, name, recording) {
    console.log(`\n${name}`);
    const runs = [];
    for (let run = 0; run < RUNS; run += 1) {
        const result = await saveOnce(stack, browserSession, recording);
        runs.push(result);
        const longest = (tasks) => (tasks.length ? Math.max(...tasks).toFixed(0) + ' ms' : 'none');
        const worst = longest(result.longTasks);
        console.log(`  run ${run + 1}: ${result.held.frames} frames, ${mib(result.held.bytes)} recorded; ` +
            `saved in ${(result.took / 1000).toFixed(2)} s (${(result.took / result.held.frames).toFixed(1)} ms a ` +
            `frame), archive ${mib(result.zipBytes)}; long tasks ${result.longTasks.length} (longest ${worst}; ` +
            `as long again without a save: ${result.unsaved.length}, longest ${longest(result.unsaved)}); ` +
            `${result.drawn} live frames drawn meanwhile; resident ${mib(result.before)} -> peak ` +
            `${mib(result.peak)} (+${mib(result.peak - result.before)}: ` +
            result.grown.map(([type, bytes]) => `${type} ${bytes >= 0 ? '+' : ''}${mib(bytes)}`).join(', ') +
            `) -> ${mib(result.after)}; "${result.status}"`);
    }
    console.log(`  median: saved in ${(median(runs.map((r) => r.took)) / 1000).toFixed(2)} s, ` +
        `peak +${mib(median(runs.map((r) => r.peak - r.before)))}, ` +
        `long tasks ${runs.map((r) => r.longTasks.length).join('/')} ` +
        `(without a save ${runs.map((r) => r.unsaved.length).join('/')})`);
}

const stack = await startStack();
try {
    await stack.control.setState(state());
    await stack.control.setStream({ mode: 'data-url' });
    const browserSession = await stack.browser.newBrowserCDPSession();
    const painted = (count) => Array.from({ length: count }, (_, i) => paintFrame('pg-1', i).toString('base64'));
    const cases = {
        one: ['One stand-in frame (what any save costs)', { kind: 'painted', painted: painted(1) }],
        painted: ['600 stand-in frames, 640x360 PNG', { kind: 'painted', painted: painted(600) }],
        text: ['600 screens of text, 1280x720 JPEG (64 MiB)', { kind: 'text', count: 600 }],
        noise: ['1280x720 PNG noise up to 64 MiB', { kind: 'noise', count: 20 }],
    };
    for (const name of (process.env.CASES || 'one painted text noise').split(/\s+/)) {
        await bench(stack, browserSession, ...cases[name]);
    }
} finally {
    await stack.stop();
}
