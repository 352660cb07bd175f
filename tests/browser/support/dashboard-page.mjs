// Opening the dashboard in a fresh browser context and watching what goes wrong on it.
import assert from 'node:assert/strict';

export const WAIT_MS = 15000;

// The bridge stylesheet is supplied by a hosting shell; standalone it is expected to be missing.
export const BRIDGE_STYLESHEET = '/vorn-bootstrap-bridge.css';

function watchPage(page) {
    const problems = { consoleErrors: [], pageErrors: [], failedRequests: [] };
    page.on('console', (message) => {
        if (message.type() !== 'error') return;
        const where = message.location()?.url ?? '';
        // Chromium reports every 4xx/5xx resource as a console error; the bridge one is expected.
        // Behind a proxy that sends nosniff, its untyped 404 is also refused as a stylesheet.
        const bridgeRefused = message.text().includes(`${BRIDGE_STYLESHEET}' because its MIME type`);
        if (where.endsWith(BRIDGE_STYLESHEET) || bridgeRefused) return;
        problems.consoleErrors.push(message.text());
    });
    page.on('pageerror', (err) => problems.pageErrors.push(err.message));
    page.on('requestfailed', (request) => {
        if (request.url().endsWith(BRIDGE_STYLESHEET)) return;
        problems.failedRequests.push(`${request.url()} (${request.failure()?.errorText})`);
    });
    page.on('response', (response) => {
        if (response.status() >= 400 && !response.url().endsWith(BRIDGE_STYLESHEET)) {
            problems.failedRequests.push(`${response.url()} (HTTP ${response.status()})`);
        }
    });
    return problems;
}

// options: context options for browser.newContext (colorScheme, timezoneId, ...), plus
//   clock: true to install Playwright's fake clock, paused, before the page loads: no timer
//     fires until the test moves the clock (page.clock.runFor); { at: ms } pauses it at that
//     time, for a test that reads the times the page shows,
//   initScript: a function or source run in every frame before the page's own scripts, or a
//     list of them,
//   beforeLoad: called with the page before it loads (to route its requests, say),
//   url: another address than the dashboard (a framing page, say).
export async function openDashboard(stack, options = {}) {
    const { clock, initScript, beforeLoad, url, ...contextOptions } = options;
    const context = await stack.browser.newContext({ timezoneId: 'UTC', ...contextOptions });
    const page = await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const problems = watchPage(page);
    if (clock) {
        const at = clock.at ?? Date.now() + 1000;
        await page.clock.install({ time: at - 1000 });
        await page.clock.pauseAt(at);
    }
    for (const script of [initScript ?? []].flat()) await page.addInitScript(script);
    if (beforeLoad) await beforeLoad(page);
    await page.goto(url ?? stack.dashboardUrl);
    return { context, page, problems, close: () => context.close() };
}

// Opens the dashboard, runs the body with its page and what went wrong on it, and always closes.
export async function withDashboard(stack, options, body) {
    const opened = await openDashboard(stack, options);
    try {
        return await body(opened.page, opened.problems);
    } finally {
        await opened.close();
    }
}

export async function waitForText(locator, expected) {
    const deadline = Date.now() + WAIT_MS;
    let last;
    while (Date.now() < deadline) {
        last = await locator.textContent();
        if (expected instanceof RegExp ? expected.test(last) : last === expected) return last;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.fail(`text ${JSON.stringify(last)} never became ${expected}`);
}

export async function eventually(check, what = 'condition') {
    const deadline = Date.now() + WAIT_MS;
    let lastError;
    while (Date.now() < deadline) {
        try {
            return await check();
        } catch (err) {
            lastError = err;
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`${what} never held: ${lastError?.message}`);
}

export function assertNoProblems(problems) {
    assert.deepEqual(problems.pageErrors, [], 'uncaught page errors');
    assert.deepEqual(problems.consoleErrors, [], 'console errors');
    assert.deepEqual(problems.failedRequests, [], 'failed requests');
}

// Moves a paused fake clock on a second at a time, with a little real time after each step for
// the calls and streams that step started to bring their answers.
export async function runClock(page, totalMs) {
    for (let ran = 0; ran < totalMs; ran += 1000) {
        await page.clock.runFor(1000);
        await new Promise((resolve) => setTimeout(resolve, 60));
    }
}

// Runs the fake clock on a second at a time until the check holds.
export async function runClockUntil(page, check, what) {
    await eventually(async () => {
        await runClock(page, 1000);
        await check();
    }, what);
}
