// Everything the page links loads through the proxy under the prefix, and nothing breaks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack, PREFIX } from './support/stack.mjs';
import { openDashboard, assertNoProblems, BRIDGE_STYLESHEET, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';

const stack = useStack();

const PAGE_ASSETS = [
    ['/css/bootstrap.min.css', 'text/css'],
    ['/css/bootstrap-icons.min.css', 'text/css'],
    ['/css/dashboard.css', 'text/css'],
    ['/js/bootstrap.bundle.min.js', 'text/javascript'],
    ['/js/connection-status.js', 'text/javascript'],
    ['/js/dashboard.js', 'text/javascript'],
    ['/fonts/bootstrap-icons.woff2', 'font/woff2'],
];

test('every asset loads under the prefix with no errors but the missing bridge stylesheet', async () => {
    await stack.control.setState(twoSessions());
    const seen = new Map();
    const { page, problems, close } = await openDashboard(stack);
    try {
        page.on('response', (r) => seen.set(new URL(r.url()).pathname, r));
        await page.reload();
        await page.locator('.session-item').first().waitFor();
        await page.evaluate(() => document.fonts.ready);

        for (const [path, type] of PAGE_ASSETS) {
            const response = seen.get(PREFIX + path);
            assert.ok(response, `${PREFIX + path} was requested`);
            assert.equal(response.status(), 200, path);
            assert.equal(response.headers()['content-type'], type, path);
        }
        assert.equal(seen.get(PREFIX + BRIDGE_STYLESHEET)?.status(), 404);
        assertNoProblems(problems);
    } finally {
        await close();
    }
});

test('the page icon and the base element point under the prefix', async () => {
    const { page, close } = await openDashboard(stack);
    try {
        const icon = await page.evaluate(async () => {
            const link = document.querySelector('link[rel="icon"]');
            const response = await fetch(link.href);
            return { href: link.getAttribute('href'), status: response.status,
                     type: response.headers.get('content-type') };
        });
        assert.deepEqual(icon, { href: `${PREFIX}/favicon.svg`, status: 200, type: 'image/svg+xml' });
        assert.equal(await page.locator('base').getAttribute('href'), `${PREFIX}/`);
    } finally {
        await close();
    }
});

test('icons are drawn with the icon font', async () => {
    const { page, close } = await openDashboard(stack);
    try {
        const font = await eventually(async () => {
            const state = await page.evaluate(async () => {
                await document.fonts.ready;
                const icon = document.querySelector('.navbar-brand .bi');
                const family = getComputedStyle(icon, '::before').fontFamily;
                const faces = [...document.fonts].filter((f) => f.family.includes('bootstrap-icons'));
                return { family, loaded: faces.some((f) => f.status === 'loaded'),
                         usable: document.fonts.check('16px "bootstrap-icons"') };
            });
            assert.ok(state.loaded, 'the icon font face loaded');
            return state;
        }, 'icon font loaded');
        assert.match(font.family, /bootstrap-icons/);
        assert.ok(font.usable);
    } finally {
        await close();
    }
});
