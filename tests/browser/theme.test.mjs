// Colour mode: the OS preference, the toggle and its saved choice, and a framing shell's messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, eventually } from './support/dashboard-page.mjs';

const stack = useStack();
const STORAGE_KEY = 'vorn_browser_theme';

function themeState(target) {
    return target.evaluate((key) => ({
        mode: document.documentElement.getAttribute('data-bs-theme'),
        icon: document.querySelector('#themeToggle i').className,
        toggleHidden: document.getElementById('themeToggle').classList.contains('d-none'),
        saved: localStorage.getItem(key),
    }), STORAGE_KEY);
}

for (const [colorScheme, mode, icon] of [['light', 'light', 'bi bi-moon-fill'],
                                         ['dark', 'dark', 'bi bi-sun-fill']]) {
    test(`standalone, the OS preference ${colorScheme} sets the mode and the toggle icon`, async () => {
        await withDashboard(stack, { colorScheme }, async (page) => {
            await page.waitForLoadState('load');
            assert.deepEqual(await themeState(page), { mode, icon, toggleHidden: false, saved: null });
        });
    });
}

test('the toggle switches the mode, saves it, and the saved mode wins over the OS on reload', async () => {
    await withDashboard(stack, { colorScheme: 'dark' }, async (page) => {
        await page.waitForLoadState('load');
        await page.locator('#themeToggle').click();
        assert.deepEqual(await themeState(page),
                         { mode: 'light', icon: 'bi bi-moon-fill', toggleHidden: false, saved: 'light' });
        await page.reload();
        await page.waitForLoadState('load');
        assert.deepEqual(await themeState(page),
                         { mode: 'light', icon: 'bi bi-moon-fill', toggleHidden: false, saved: 'light' });
        await page.locator('#themeToggle').click();
        assert.deepEqual(await themeState(page),
                         { mode: 'dark', icon: 'bi bi-sun-fill', toggleHidden: false, saved: 'dark' });
    });
});

test('standalone, a theme message the page posts to itself changes nothing', async () => {
    await withDashboard(stack, { colorScheme: 'dark' }, async (page) => {
        await page.waitForLoadState('load');
        // Messages a window posts to itself arrive in order: once a later marker has been
        // delivered, the page's own listener has had the theme message before it.
        await page.evaluate(() => new Promise((resolve) => {
            window.addEventListener('message', (event) => {
                if (event.data === 'fence') resolve();
            });
            window.postMessage({ type: 'vorn:theme', mode: 'light', vars: { '--text-secondary': 'red' } }, '*');
            window.postMessage('fence', '*');
        }));
        assert.equal((await themeState(page)).mode, 'dark');
        assert.equal(await page.evaluate(
            () => document.documentElement.style.getPropertyValue('--text-secondary')), '');
    });
});

// ---------------------------------------------------------------------------------------------
// Framed by a shell page of the same origin, beside a second (foreign) frame

const SHELL_PATH = '/shell.html';
const SHELL_HTML = `<!DOCTYPE html><html><body>
<iframe name="dash" src="/admin/" width="1000" height="700"></iframe>
<iframe name="other" srcdoc="<p>another window</p>"></iframe>
<script>
  window.readyFromDash = 0;
  window.addEventListener('message', (event) => {
    if (event.data && event.data.type === 'vorn:theme-ready' &&
        event.source === frames['dash']) window.readyFromDash += 1;
  });
  window.sendTheme = (message) => frames['dash'].postMessage(message, '*');
</script></body></html>`;

async function openShell(page) {
    await page.route(`${stack.origin}${SHELL_PATH}`,
                     (route) => route.fulfill({ contentType: 'text/html', body: SHELL_HTML }));
    await page.goto(`${stack.origin}${SHELL_PATH}`);
    await page.waitForFunction(() => window.readyFromDash >= 2);
    return page.frame({ name: 'dash' });
}

// Messages from one event loop arrive in order: once a later marker has landed, so has the
// message sent before it.
async function sendThenFence(page, send, fence) {
    await send();
    await page.evaluate((n) => window.sendTheme({ type: 'vorn:theme', vars: { '--fence': n } }), fence);
    await eventually(async () => assert.equal(
        await page.frame({ name: 'dash' }).evaluate(
            () => document.documentElement.style.getPropertyValue('--fence')), String(fence)));
}

const FRAMED_OPTIONS = {
    colorScheme: 'dark',
    // A saved choice in the shared storage that a framed page must neither read nor replace.
    initScript: () => {
        if (window === window.top) localStorage.setItem('vorn_browser_theme', 'light');
    },
};

test('framed: no toggle, storage untouched, two ready messages, and the parent sets mode and vars', async () => {
    await withDashboard(stack, { ...FRAMED_OPTIONS, url: 'about:blank' }, async (page) => {
        const frame = await openShell(page);
        await page.waitForTimeout(300);
        assert.equal(await page.evaluate(() => window.readyFromDash), 2);
        assert.deepEqual(await themeState(frame),
                         { mode: 'dark', icon: 'bi bi-sun-fill', toggleHidden: true, saved: 'light' });

        await page.evaluate(() => window.sendTheme({
            type: 'vorn:theme', mode: 'light',
            vars: { '--text-secondary': '#123456', color: 'red' },
        }));
        await eventually(async () => assert.equal((await themeState(frame)).mode, 'light'));
        const applied = await frame.evaluate(() => ({
            custom: document.documentElement.style.getPropertyValue('--text-secondary'),
            colour: document.documentElement.style.getPropertyValue('color'),
        }));
        assert.deepEqual(applied, { custom: '#123456', colour: '' });
        assert.deepEqual(await themeState(frame),
                         { mode: 'light', icon: 'bi bi-moon-fill', toggleHidden: true, saved: 'light' });

        // Only the script's receiver takes a mode other than dark or light.
        await page.evaluate(() => window.sendTheme({ type: 'vorn:theme', mode: 'sepia' }));
        await eventually(async () => assert.equal((await themeState(frame)).mode, 'sepia'));
    });
});

test('framed: messages of another type or from a window other than the parent are ignored', async () => {
    await withDashboard(stack, { ...FRAMED_OPTIONS, url: 'about:blank' }, async (page) => {
        const frame = await openShell(page);
        const spoof = { type: 'vorn:theme', mode: 'light', vars: { '--text-secondary': 'red' } };

        await sendThenFence(page, () => page.frame({ name: 'other' }).evaluate(
            (message) => parent.frames['dash'].postMessage(message, '*'), spoof), 1);
        await sendThenFence(page, () => frame.evaluate(
            (message) => window.postMessage(message, '*'), spoof), 2);
        await sendThenFence(page, () => page.evaluate(
            () => window.sendTheme({ type: 'other', mode: 'light' })), 3);

        assert.equal((await themeState(frame)).mode, 'dark');
        assert.equal(await frame.evaluate(
            () => document.documentElement.style.getPropertyValue('--text-secondary')), '');
        assert.equal((await themeState(frame)).icon, 'bi bi-sun-fill');
    });
});
