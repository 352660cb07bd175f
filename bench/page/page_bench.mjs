// The dashboard page at scale, in Debian's chromium driven by playwright-core, loaded through
// nginx from the real server binary with the stand-in backend behind it (the browser tests'
// arrangement). Prints the page's budgets with 500 sessions of 4 pages each and a selected
// session's activity of 1,000 entries, then how the page fares with hostile answers at scale, and
// with a backend that answers every call after 10 s.
//
//   node bench/page/page_bench.mjs                      # everything, about 7 minutes
//   POLLS=20 CASES=budgets node bench/page/page_bench.mjs
//   CASES=wall node bench/page/page_bench.mjs           # the budgets with the overview shown
//   CASES=streams STREAM_SECONDS=20 node bench/page/page_bench.mjs
//   CASES=frames node bench/page/page_bench.mjs         # the overview's frame comparison
//   CASES=slow node bench/page/page_bench.mjs           # the slow backend alone, about a minute
//   VORN_UI_BINARY=/path/to/vorn_browser_ui node bench/page/page_bench.mjs
//   SESSIONS=120 CASES=budgets node bench/page/page_bench.mjs  # the budgets with another fleet
//
// Figures: main-thread work per poll (from a trace of Chromium's main thread: the tasks, with
// their script, style, layout and paint, between one poll's start and the next), long tasks (the
// Long Tasks API), the first render after DOMContentLoaded, click-to-paint of a session click
// while polls run (Event Timing), and the JS heap and DOM node count after a garbage
// collection, before and after the polls; then all that again with the overview shown after the
// clicks, its 2,000 tiles reading frames and comparing each with the last during the polls. Then
// the same page reading hostile screenshot streams in its live view, and 50 overview tiles: how
// soon it answers the driver, its long tasks and how far apart its own list calls come; and the
// cost of one frame comparison.
import { readFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { startStack } from '../../tests/browser/support/stack.mjs';
import { paintFrame } from '../../tests/browser/support/frame-painter.mjs';
import { trackPolls } from '../../tests/browser/support/in-flight.mjs';
import { isolate } from './cross-origin-isolation.mjs';

const POLLS = Number(process.env.POLLS || 100);
const CLICKS = Number(process.env.CLICKS || 20);
const CASES = (process.env.CASES || 'budgets wall hostile streams frames slow').split(/\s+/);
const STREAM_SECONDS = Number(process.env.STREAM_SECONDS || 10);
const SESSIONS = Number(process.env.SESSIONS || 500);
const PAGES_PER_SESSION = 4;
const ENTRIES = 1000;
const BASE_TIME = Date.UTC(2024, 2, 2, 14, 0, 0);

// Runs in the page before its own scripts: long tasks, event timings and the first render.
function instrument() {
    window.__bench = { longTasks: [], events: [], firstRender: null };
    new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
            window.__bench.longTasks.push({ start: entry.startTime, duration: entry.duration });
        }
    }).observe({ type: 'longtask', buffered: true });
    new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
            if (entry.name === 'click') window.__bench.events.push(entry.duration);
        }
    }).observe({ type: 'event', durationThreshold: 16, buffered: true });
    // The first render: the first time the selected session's activity is in the list, painted.
    document.addEventListener('vorn:activity-rendered', () => {
        if (window.__bench.firstRender !== null) return;
        window.__bench.firstRender = -1;
        requestAnimationFrame(() => setTimeout(() => {
            window.__bench.firstRender = performance.now();
        }, 0));
    });
}

function fleet(sessions = SESSIONS, entries = ENTRIES) {
    const list = [];
    for (let n = 0; n < sessions; n += 1) {
        const pages = [];
        for (let p = 0; p < PAGES_PER_SESSION; p += 1) pages.push({ page_id: `pg-${n}-${p}` });
        list.push({ browser_id: `br-${String(n).padStart(6, '0')}`, pages });
    }
    const activity = [];
    for (let n = 0; n < entries; n += 1) {
        activity.push({ timestamp: BASE_TIME + n * 1000, command: `command_${n % 17}`,
                        args_summary: `{"selector":"#item-${n}","text":"value number ${n} of the run"}` });
    }
    return { sessions: list, activity: { [list[0].browser_id]: activity }, allActivity: activity.slice(0, 100) };
}

// The calls of a refresh pass; the status widget's polls are its own.
const PASS_METHODS = new Set(['browser_list_sessions', 'browser_get_session_activity', 'browser_get_activity']);

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted.length === 0 ? NaN : sorted[Math.floor((sorted.length - 1) / 2)];
};
const ms = (value) => `${value.toFixed(1)} ms`;

async function metrics(cdp) {
    const { metrics: list } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(list.map((metric) => [metric.name, metric.value]));
}

async function settledMemory(cdp) {
    await cdp.send('HeapProfiler.collectGarbage');
    const now = await metrics(cdp);
    return { heap: now.JSHeapUsedSize, nodes: now.Nodes };
}

async function openPage(stack) {
    const context = await stack.browser.newContext({ viewport: { width: 1400, height: 1000 }, timezoneId: 'UTC' });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.addInitScript(instrument);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    await page.goto(stack.dashboardUrl);
    return { context, page, cdp, errors };
}

async function firstRender(page) {
    await page.waitForFunction(() => window.__bench.firstRender > 0, null, { timeout: 120000 });
    return page.evaluate(() => {
        const [navigation] = performance.getEntriesByType('navigation');
        return window.__bench.firstRender - navigation.domContentLoadedEventStart;
    });
}

function longTasksSince(page, since) {
    return page.evaluate((from) => window.__bench.longTasks.filter((task) => task.start >= from)
        .map((task) => task.duration), since);
}

// Clicks sessions one after another while the page's own 3 s polls run, at offsets that fall all
// over the poll cycle; Event Timing reports each click that took 16 ms or more to its paint.
async function clickToPaint(page) {
    const items = page.locator('#sessions-list .session-item .session-pages');
    for (let n = 0; n < CLICKS; n += 1) {
        await items.nth(1 + n).click();
        await page.waitForTimeout(437);
    }
    await items.nth(0).click();
    await page.waitForFunction(() => document.querySelectorAll('#activity-list .activity-item').length > 0);
    return page.evaluate(() => window.__bench.events);
}

// Stops the page's timer and runs its refresh pass in a loop inside the page, as the timer would
// call it, each pass followed by two frames so that its style, layout and paint fall in its
// window. A trace of the main thread gives each pass's work: the tasks that ran from one pass's
// start to the next.
async function timedPolls(stack, page, count) {
    await stack.browser.startTracing(page, { categories: ['devtools.timeline', 'toplevel'] });
    await page.evaluate(async (passes) => {
        /* global refresh, refreshInterval */
        clearTimeout(refreshInterval);
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        for (let n = 0; n < passes; n += 1) {
            console.timeStamp('vorn-poll');
            await refresh({ quiet: true });
            await frame();
            await frame();
        }
        console.timeStamp('vorn-poll');
    }, count);
    const trace = JSON.parse((await stack.browser.stopTracing()).toString('utf8'));
    return workPerWindow(trace.traceEvents ?? trace);
}

// What Chromium names a main-thread task, in its "toplevel" trace category.
const TASK_NAMES = new Set(['ThreadControllerImpl::RunTask', 'RunTask']);

function workPerWindow(events) {
    const marks = events.filter((e) => e.name === 'TimeStamp' && e.args?.data?.message === 'vorn-poll');
    if (marks.length < 2) return [];
    const { pid, tid } = marks[0];
    const starts = marks.map((e) => e.ts).sort((a, b) => a - b);
    const tasks = events.filter((e) => e.ph === 'X' && TASK_NAMES.has(e.name) && e.pid === pid && e.tid === tid)
        .sort((x, y) => x.ts - y.ts);
    const work = new Array(starts.length - 1).fill(0);
    let coveredUntil = -Infinity; // a task inside another is already counted in it
    for (const task of tasks) {
        if (task.ts < coveredUntil) continue;
        coveredUntil = task.ts + task.dur;
        const index = starts.findLastIndex((start) => start <= task.ts);
        if (index >= 0 && index < work.length) work[index] += task.dur / 1000;
    }
    return work;
}

// The overview shown after the clicks (they are on the sessions tab), and its tiles reading and
// comparing frames: how many it drew before and during the polls.
async function showWall(page) {
    await page.locator('[data-bs-target="#tab-overview"]').click();
    await page.waitForFunction(() => document.querySelectorAll('.overview-tile img[src]').length >= 20, null,
                               { timeout: 60000 });
    return () => page.evaluate(() => document.querySelectorAll('.overview-tile img[src]').length);
}

async function budgets(stack, { wall = false } = {}) {
    await stack.control.reset();
    await stack.control.setState(fleet());
    const { context, page, cdp, errors } = await openPage(stack);
    try {
        const render = await firstRender(page);
        const clickStart = await page.evaluate(() => performance.now());
        const clicks = await clickToPaint(page);
        const clickLongTasks = await longTasksSince(page, clickStart);
        const framesDrawn = wall ? await showWall(page) : null;
        await page.waitForTimeout(500);
        const memoryBefore = await settledMemory(cdp);
        const framesBefore = framesDrawn ? await framesDrawn() : 0;
        const pollStart = await page.evaluate(() => performance.now());
        await stack.control.clearRequests();
        const work = await timedPolls(stack, page, POLLS);
        const pollLongTasks = await longTasksSince(page, pollStart);
        const framesDuring = framesDrawn ? (await framesDrawn()) - framesBefore : 0;
        const passCalls = (await stack.control.rpcCalls()).filter((call) => PASS_METHODS.has(call.body.method));
        const sessionCalls = passCalls.filter((call) => call.body.method === 'browser_get_session_activity').length;
        const memoryAfter = await settledMemory(cdp);
        const shown = await page.evaluate(() => ({
            sessions: document.querySelectorAll('.session-item').length,
            rows: document.querySelectorAll('.activity-item').length,
        }));
        const growth = (after, before) => `${(((after - before) / before) * 100).toFixed(1)} %`;
        console.log(`budgets: ${SESSIONS} sessions x ${PAGES_PER_SESSION} pages, ${ENTRIES} activity entries ` +
            `(shown: ${shown.sessions} items, ${shown.rows} rows)`);
        if (wall) {
            console.log(`  with the overview shown: ${framesBefore} tiles drawn before the polls, ${framesDuring} ` +
                'frames drawn and compared during them');
        }
        console.log(`  first render after DOMContentLoaded    ${ms(render)}   (budget 500 ms)`);
        console.log(`  poll main-thread work, median of ${POLLS}  ${ms(median(work))}   ` +
            `(min ${ms(Math.min(...work))}, max ${ms(Math.max(...work))}; budget 16 ms)`);
        console.log(`  long tasks during the polls            ${pollLongTasks.length}, longest ` +
            `${ms(Math.max(0, ...pollLongTasks))}   (budget: none over 50 ms)`);
        // The selected session's call and those of the sessions' ages in turn.
        console.log(`  calls per poll                         ${(passCalls.length / POLLS).toFixed(2)}, of them ` +
            `${(sessionCalls / POLLS).toFixed(2)} of a session's activity   (budget: 3 + 2 in turn)`);
        console.log(`  click to paint, ${CLICKS + 1} clicks while polling   ${clicks.length} of 16 ms or more, ` +
            'longest ' +
            `${ms(Math.max(0, ...clicks))}, median of those ${ms(median(clicks) || 0)}   (budget 100 ms)`);
        console.log(`  long tasks while clicking              ${clickLongTasks.length}, longest ` +
            `${ms(Math.max(0, ...clickLongTasks))}`);
        console.log(`  JS heap over ${POLLS} polls              ${(memoryBefore.heap / 1e6).toFixed(2)} MB -> ` +
            `${(memoryAfter.heap / 1e6).toFixed(2)} MB (${growth(memoryAfter.heap, memoryBefore.heap)}; budget 5 %)`);
        console.log(`  DOM nodes over ${POLLS} polls            ${memoryBefore.nodes} -> ${memoryAfter.nodes} ` +
            `(${growth(memoryAfter.nodes, memoryBefore.nodes)}; budget 5 %)`);
        if (errors.length) console.log(`  page errors: ${errors.join('; ')}`);
    } finally {
        await context.close();
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile answers at scale: the page must stay responsive (no long task over 200 ms) and show
// what it can.

// JSON text nested `depth` arrays deep: no JSON.stringify could write it.
function nestedJson(depth) {
    return '['.repeat(depth) + '"bottom"' + ']'.repeat(depth);
}

const HOSTILE = [
    { name: '100,000 sessions', state: () => fleet(100000, 10) },
    {
        name: 'an args_summary of 10 MB',
        state: () => {
            const state = fleet(5, 10);
            state.activity[state.sessions[0].browser_id].push(
                { timestamp: BASE_TIME, command: 'huge', args_summary: 'y'.repeat(10 * 1024 * 1024) });
            return state;
        },
    },
    {
        name: 'ids that are numbers, objects and 10,000 characters',
        state: () => ({
            sessions: [
                { browser_id: 12345, pages: [{ page_id: 678 }] },
                { browser_id: { nested: { id: 'x' } }, pages: [{ page_id: { an: 'object' } }] },
                { browser_id: 'L'.repeat(10000), pages: [{ page_id: 'P'.repeat(10000) }] },
            ],
            activity: {},
        }),
    },
    {
        name: 'nesting 10,000 deep',
        state: () => ({}),
        raw: {
            browser_list_sessions: '{"count":2,"max":50,"sessions":[' +
                `{"browser_id":"deep","pages":[{"page_id":"p","extra":${nestedJson(10000)}}]},` +
                `{"browser_id":${nestedJson(10000)},"pages":${nestedJson(10000)}}]}`,
            browser_get_session_activity: `[{"timestamp":${BASE_TIME},"command":"nested",` +
                `"args_summary":${nestedJson(10000)}},{"timestamp":${BASE_TIME},"command":${nestedJson(10000)}}]`,
        },
    },
];

async function hostileCase(stack, { name, state, raw }) {
    await stack.control.reset();
    await stack.control.setState(state());
    if (raw) await stack.control.setRawResults(raw);
    const { context, page, cdp, errors } = await openPage(stack);
    try {
        let render = null;
        try {
            render = await firstRender(page);
        } catch {
            render = null;
        }
        // Three polls of the page's own timer, and how long the page takes to answer meanwhile.
        const started = Date.now();
        const answers = [];
        while (Date.now() - started < 10000) {
            const asked = Date.now();
            await page.evaluate(() => 0);
            answers.push(Date.now() - asked);
            await page.waitForTimeout(200);
        }
        const longTasks = await longTasksSince(page, 0);
        const memory = await settledMemory(cdp);
        const shown = await page.evaluate(() => ({
            sessions: document.querySelectorAll('.session-item').length,
            rows: document.querySelectorAll('.activity-item').length,
            notes: [...document.querySelectorAll('.sessions-dropped, .activity-dropped')].map((n) => n.textContent),
        }));
        console.log(`hostile: ${name}`);
        console.log(`  first render ${render === null ? 'never' : ms(render)}; ` +
            `longest task ${ms(Math.max(0, ...longTasks))} (budget 200 ms), ${longTasks.length} long tasks; ` +
            `slowest answer to the driver ${Math.max(...answers)} ms`);
        console.log(`  shown: ${shown.sessions} session items, ${shown.rows} activity rows; ` +
            `${memory.nodes} DOM nodes, heap ${(memory.heap / 1e6).toFixed(1)} MB`);
        if (shown.notes.length) console.log(`  says: ${shown.notes.join(' | ')}`);
        if (errors.length) console.log(`  page errors: ${errors.join('; ').slice(0, 300)}`);
    } finally {
        await context.close();
    }
}

// ---------------------------------------------------------------------------------------------
// Screenshot streams: the live view on each hostile shape of the stand-in backend, and the
// overview reading 50 pages, while the page's own polls run.

const STREAM_SHAPES = [
    { name: 'a line that never ends, 32 MB/s', stream: { mode: 'endless-line', bytesPerSecond: 32e6 } },
    { name: 'one 100 MB event', stream: { mode: 'huge-event', size: 100e6 } },
    { name: 'one 100 MB event of 64 KiB data: lines', stream: { mode: 'many-lines', size: 100e6 } },
    { name: '3,000 frames a second', stream: { mode: 'flood', eventsPerSecond: 3000 } },
];

// Asks the page for nothing every 200 ms for `seconds`: how long each answer took, the long
// tasks meanwhile and the gaps between the list calls the backend received (the timer's period
// is 3,000 ms).
async function responsiveness(stack, page, seconds) {
    const from = await page.evaluate(() => performance.now());
    const started = Date.now();
    const answers = [];
    while (Date.now() - started < seconds * 1000) {
        const asked = Date.now();
        await page.evaluate(() => 0);
        answers.push(Date.now() - asked);
        await page.waitForTimeout(200);
    }
    const longTasks = await longTasksSince(page, from);
    const times = (await stack.control.rpcCalls('browser_list_sessions')).map((call) => call.at)
        .filter((at) => at >= started);
    const gaps = times.slice(1).map((at, i) => at - times[i]);
    return { answers, longTasks, gaps };
}

function printResponsiveness(name, { answers, longTasks, gaps }, extra = '') {
    console.log(`streams: ${name}${extra}`);
    console.log(`  slowest answer to the driver ${Math.max(...answers)} ms, median ${median(answers)} ms; ` +
        `longest task ${ms(Math.max(0, ...longTasks))}, ${longTasks.length} long tasks`);
    console.log(`  list calls ${gaps.length ? `${Math.min(...gaps)}-${Math.max(...gaps)} ms apart` : 'none'} ` +
        `(${gaps.length + 1} in ${STREAM_SECONDS} s; period 3,000 ms)`);
}

async function streamCase(stack, { name, stream }) {
    await stack.control.reset();
    await stack.control.setState({ sessions: [{ browser_id: 'br-live', pages: [{ page_id: 'pg-live' }] }] });
    await stack.control.setStream(stream);
    const { context, page, errors } = await openPage(stack);
    try {
        await page.getByRole('button', { name: 'Live view of pg-live' }).click();
        const figures = await responsiveness(stack, page, STREAM_SECONDS);
        const { peak, bytes } = await stack.control.streamPeak();
        const retry = await page.locator('#live-view-retry').textContent();
        const said = retry ? `, "${retry}"` : '';
        printResponsiveness(name, figures, `: ${bytes.length} streams closed, at most ${peak} open${said}`);
        if (errors.length) console.log(`  page errors: ${errors.join('; ').slice(0, 300)}`);
    } finally {
        await context.close();
    }
}

async function overviewCase(stack) {
    await stack.control.reset();
    const sessions = [];
    for (let s = 0; s < 10; s += 1) {
        sessions.push({ browser_id: `br-${s}`, pages: [1, 2, 3, 4, 5].map((p) => ({ page_id: `pg-${s}-${p}` })) });
    }
    await stack.control.setState({ sessions });
    const { context, page, errors } = await openPage(stack);
    try {
        await page.locator('.session-item').first().waitFor();
        await page.locator('[data-bs-target="#tab-overview"]').click();
        const figures = await responsiveness(stack, page, STREAM_SECONDS);
        const fresh = await page.locator('.overview-tile[data-state="fresh"]').count();
        printResponsiveness('the overview reading 50 pages', figures, `: ${fresh} of 50 tiles fresh`);
        if (errors.length) console.log(`  page errors: ${errors.join('; ').slice(0, 300)}`);
    } finally {
        await context.close();
    }
}

// The overview's frame comparison, in the page, as a tile makes it: each of FRAMES stand-in
// frames (all different) decoded at the tile's width off the main thread, untimed, then, in a task
// of its own, brought down to its grid and compared with the one before, timed. Beside each
// comparison, in a task of its own too, a control: a loop of plain arithmetic about as long as a
// comparison here (CONTROL_ROUNDS passes over a grid), with no canvas and no allocation, which
// shows what the machine adds to any work of that size (on a shared guest the renderer's main
// thread waits for a CPU now and then). That wait itself, over the case, is the kernel's count for
// the thread (/proc/<pid>/task/<pid>/schedstat). The page is cross-origin isolated here, for a
// clock that reads to 5 us.
const FRAMES = Number(process.env.FRAMES || 500);
const CONTROL_ROUNDS = 26;

// Runs in the page.
async function comparisonTimes({ base64Frames, count, rounds }) {
    const change = await import(new URL('js/frame-change.js', document.baseURI).href);
    const blobs = base64Frames.map((base64) => new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))],
                                                        { type: 'image/png' }));
    const channel = new MessageChannel();
    const inTask = (work) => new Promise((resolve) => {
        channel.port1.onmessage = () => resolve(work());
        channel.port2.postMessage(0);
    });
    const timed = (work) => () => {
        const start = performance.now();
        work();
        return performance.now() - start;
    };
    const rgba = new Uint8ClampedArray(change.GRID_WIDTH * change.GRID_HEIGHT * 4).map((_, i) => i % 251);
    const levels = new Uint8Array(change.GRID_WIDTH * change.GRID_HEIGHT);
    const control = timed(() => {
        for (let round = 0; round < rounds; round += 1) {
            for (let cell = 0; cell < levels.length; cell += 1) {
                const at = cell * 4;
                levels[cell] = (rgba[at] * 299 + rgba[at + 1] * 587 + rgba[at + 2] * 114 + round) / 1000;
            }
        }
    });
    const spent = { comparison: [], control: [] };
    let before = null;
    for (let n = 0; n < count; n += 1) {
        const bitmap = await createImageBitmap(blobs[n % blobs.length], { resizeWidth: 256, resizeQuality: 'medium' });
        spent.comparison.push(await inTask(timed(() => {
            const after = change.frameSignature(bitmap);
            change.signaturesDiffer(before, after);
            before = after;
        })));
        bitmap.close();
        spent.control.push(await inTask(control));
    }
    return spent;
}

// The renderers' main threads: nanoseconds on a CPU and waiting for one, so far.
async function rendererScheduling(browserSession) {
    const { processInfo } = await browserSession.send('SystemInfo.getProcessInfo');
    const threads = {};
    for (const { type, id } of processInfo) {
        if (type !== 'renderer') continue;
        const stat = await readFile(`/proc/${id}/task/${id}/schedstat`, 'utf8').catch(() => '0 0');
        const [onCpu, waiting] = stat.split(' ').map(Number);
        threads[id] = { onCpu, waiting };
    }
    return threads;
}

// The thread that ran most between the two counts: the page's.
function busiestThread(before, after) {
    let busiest = { onCpu: 0, waiting: 0 };
    for (const [id, now] of Object.entries(after)) {
        const then = before[id] ?? { onCpu: 0, waiting: 0 };
        const ran = { onCpu: now.onCpu - then.onCpu, waiting: now.waiting - then.waiting };
        if (ran.onCpu > busiest.onCpu) busiest = ran;
    }
    return busiest;
}

function spread(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
    const mean = values.reduce((sum, value) => sum + value, 0) / values.length;
    const over = (limit) => values.filter((value) => value > limit).length;
    return `p50 ${at(0.5).toFixed(3)}, p99 ${at(0.99).toFixed(3)}, max ${sorted.at(-1).toFixed(2)} ms ` +
        `(mean ${mean.toFixed(3)}, first ${values[0].toFixed(2)}; ${over(1)} over 1 ms, ${over(2)} over 2 ms)`;
}

async function frameComparisonCase(stack) {
    const context = await stack.browser.newContext({ viewport: { width: 1400, height: 1000 } });
    try {
        const page = await context.newPage();
        await isolate(page, stack.dashboardUrl);
        await page.goto(stack.dashboardUrl);
        const isolated = await page.evaluate(() => window.crossOriginIsolated);
        const frames = [];
        for (let n = 0; n < 50; n += 1) frames.push(paintFrame('pg-bench', n).toString('base64'));
        const browserSession = await stack.browser.newBrowserCDPSession();
        const before = await rendererScheduling(browserSession);
        const spent = await page.evaluate(comparisonTimes,
                                          { base64Frames: frames, count: FRAMES, rounds: CONTROL_ROUNDS });
        const thread = busiestThread(before, await rendererScheduling(browserSession));
        console.log(`frame comparison: a new 256-pixel bitmap to the 32 x 18 grid and compared, ${FRAMES} times, ` +
            `each in a task of its own (clock to ${isolated ? '5 us' : '100 us'}; load average ` +
            `${loadavg().map((load) => load.toFixed(1)).join(' ')})`);
        console.log(`  comparison     ${spread(spent.comparison)}   (budget 2 ms)`);
        console.log(`  control loop   ${spread(spent.control)}   (plain arithmetic: what the machine adds)`);
        console.log(`  the renderer's main thread meanwhile: ${(thread.onCpu / 1e6).toFixed(0)} ms on a CPU, ` +
            `${(thread.waiting / 1e6).toFixed(0)} ms waiting for one`);
    } finally {
        await context.close();
    }
}

// ---------------------------------------------------------------------------------------------
// A slow backend: every JSON-RPC call answered after SLOW_MS, the screenshot streams at once. The
// polls must keep to one call per method in flight and to three of the browser's six connections
// to the origin, so that a live view opened after 45 s draws its first frame as soon as its
// stream sends it, and the overview's two streams get theirs.

const SLOW_MS = Number(process.env.SLOW_MS || 10000);
const LIVE_VIEW_AFTER_MS = 45000;

// Runs in the page before its own scripts: when each live frame is drawn, and what the status
// bar has said.
function watchLiveFrames() {
    window.__slow = { frames: [], labels: [] };
    document.addEventListener('vorn:live-frame', () => window.__slow.frames.push(Date.now()));
    document.addEventListener('DOMContentLoaded', () => {
        const label = document.getElementById('status-label');
        new MutationObserver(() => window.__slow.labels.push(label.textContent))
            .observe(label, { childList: true, characterData: true, subtree: true });
    });
}

async function slowBackend(stack) {
    await stack.control.reset();
    await stack.control.setState(fleet(3, 10));
    await stack.control.setFaults({ '*': { delayMs: SLOW_MS } });
    const context = await stack.browser.newContext({ viewport: { width: 1400, height: 1000 }, timezoneId: 'UTC' });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    try {
        await page.addInitScript(watchLiveFrames);
        const polls = trackPolls(page);
        const loadedAt = Date.now();
        await page.goto(stack.dashboardUrl);
        await page.locator('#sessions-list .page-live-btn').first().waitFor({ timeout: 60000 });
        const listAfter = Date.now() - loadedAt;

        await page.waitForTimeout(Math.max(0, loadedAt + LIVE_VIEW_AFTER_MS - Date.now()));
        const clickedAt = Date.now();
        await page.locator('#sessions-list .page-live-btn').first().click();
        await page.waitForFunction(() => window.__slow.frames.length > 0, null, { timeout: 60000 })
            .catch(() => null);
        const frameAt = await page.evaluate(() => window.__slow.frames[0] ?? null);
        const streamAt = (await stack.control.requests()).find((r) => r.stream && r.at >= clickedAt)?.at ?? null;

        await page.locator('[data-bs-target="#tab-overview"]').click();
        const tilesFrom = Date.now();
        await page.waitForFunction(() => document.querySelectorAll('.overview-tile[data-state="fresh"]').length >= 2,
                                   null, { timeout: 20000 }).catch(() => null);
        const tilesAfter = Date.now() - tilesFrom;
        await page.waitForTimeout(10000);
        const shown = await page.evaluate(() => ({
            fresh: document.querySelectorAll('.overview-tile[data-state="fresh"]').length,
            failed: [...document.querySelectorAll('.overview-tile[data-state="failed"] .overview-state')]
                .map((state) => state.textContent),
            tiles: document.querySelectorAll('.overview-tile').length,
            label: document.getElementById('status-label').textContent,
            labels: [...new Set(window.__slow.labels)],
        }));
        const peaks = [...polls.peak].map(([kind, peak]) => `${kind} ${peak}`).join(', ');
        const secondsOf = (value) => (value === null ? 'never' : `${(value / 1000).toFixed(1)} s`);
        console.log(`slow backend: every call answered after ${SLOW_MS / 1000} s, ` +
            `${((Date.now() - loadedAt) / 1000).toFixed(0)} s watched`);
        console.log(`  session list first shown after        ${secondsOf(listAfter)}`);
        console.log(`  calls in flight per method, at most   ${peaks}   (budget 1 each)`);
        console.log(`  requests of the polls in flight       at most ${polls.totalPeak}   (budget 3 of 6)`);
        console.log(`  live view opened at ${secondsOf(clickedAt - loadedAt)}: stream asked ` +
            `${secondsOf(streamAt === null ? null : streamAt - clickedAt)} after the click, first frame ` +
            `${secondsOf(frameAt === null ? null : frameAt - clickedAt)} after it, ` +
            `${secondsOf(frameAt === null || streamAt === null ? null : frameAt - streamAt)} after the ` +
            'stream\'s first event   (budget 2 s)');
        const failed = shown.failed.length ? shown.failed.join('; ') : 'none';
        console.log(`  overview: ${shown.fresh} of ${shown.tiles} tiles fresh; the first two after ` +
            `${tilesAfter < 20000 ? secondsOf(tilesAfter) : 'more than 20 s'}; failed: ${failed}`);
        console.log(`  status label now "${shown.label}"; labels shown: ${shown.labels.join(' | ') || 'none'}`);
    } finally {
        await context.close();
    }
}

const stack = await startStack();
try {
    if (CASES.includes('frames')) await frameComparisonCase(stack);
    if (CASES.includes('budgets')) await budgets(stack);
    if (CASES.includes('wall')) await budgets(stack, { wall: true });
    if (CASES.includes('hostile')) {
        for (const hostile of HOSTILE) await hostileCase(stack, hostile);
    }
    if (CASES.includes('streams')) {
        for (const shape of STREAM_SHAPES) await streamCase(stack, shape);
        await overviewCase(stack);
    }
    if (CASES.includes('slow')) await slowBackend(stack);
} finally {
    await stack.stop();
}
