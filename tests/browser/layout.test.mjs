// The page's layout and what assistive technology is told: a narrow screen, long ids, the live
// view brought into sight, the session list in its card, landmarks and headings, the status dot
// against its bar, and a replay slider that is heard once per step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { AFTERNOON, busyFleet, twoSessions } from './support/fixtures.mjs';
import { openLiveView, liveStatus, replayOldest } from './support/live-view.mjs';

const stack = useStack();

const NARROW = { width: 390, height: 844 };
const WIDE = { width: 1440, height: 900 };

async function replaying(page) {
    await waitForText(page.locator('#selected-session-display'), '(br-alpha)');
    await replayOldest(page, { start: AFTERNOON });
    await page.getByRole('button', { name: 'Back to live' }).waitFor();
}

test('at 390 px, every control of a replaying live view is on screen and nothing scrolls sideways', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setStream({ mode: 'silent' });
    await withDashboard(stack, { viewport: NARROW }, async (page) => {
        await replaying(page);
        const layout = await page.evaluate(() => ({
            pageWidth: document.scrollingElement.scrollWidth,
            offScreen: [...document.querySelectorAll('#live-view :is(button, input, select)')]
                .filter((control) => control.getClientRects().length > 0)
                .map((control) => [control.id, control.getBoundingClientRect()])
                .filter(([, box]) => box.left < 0 || box.right > innerWidth)
                .map(([id, box]) => `${id} at x ${Math.round(box.left)}-${Math.round(box.right)}`),
        }));
        assert.deepEqual(layout, { pageWidth: NARROW.width, offScreen: [] });
    });
});

// How much of the element's width is in sight: its box, cut by every ancestor that clips what
// overflows it and by the window.
function widthInSight(page, selector) {
    return page.evaluate((wanted) => {
        const element = document.querySelector(wanted);
        let { left, right, top, bottom } = element.getBoundingClientRect();
        for (let up = element.parentElement; up; up = up.parentElement) {
            if (getComputedStyle(up).overflowX === 'visible') continue;
            const clip = up.getBoundingClientRect();
            left = Math.max(left, clip.left);
            right = Math.min(right, clip.right);
        }
        const inWindow = top >= 0 && bottom <= innerHeight;
        return inWindow ? Math.max(0, Math.min(right, innerWidth) - Math.max(left, 0)) : 0;
    }, selector);
}

for (const viewport of [WIDE, NARROW]) {
    test(`ids of 100 characters at ${viewport.width} px: the page id in sight, the whole ids on hover and by name`,
         async () => {
             const browserId = `br-${'b'.repeat(97)}`;
             const pageId = `pg-${'p'.repeat(97)}`;
             await stack.control.setState({ sessions: [{ browser_id: browserId, pages: [{ page_id: pageId }] }] });
             await withDashboard(stack, { viewport }, async (page) => {
                 await openLiveView(page, pageId);
                 const header = await page.evaluate(() => ['session', 'page'].map((part) => {
                     const code = document.getElementById(`live-view-${part}`);
                     return [code.textContent, code.getAttribute('title')];
                 }));
                 assert.deepEqual(header, [[browserId, browserId], [pageId, pageId]]);
                 await page.locator('#live-view-page').scrollIntoViewIfNeeded();
                 await eventually(async () => {
                     const inHeader = await widthInSight(page, '#live-view-page');
                     assert.ok(inHeader >= 100, `live view: ${inHeader} px of the page id in sight`);
                 });

                 await page.locator('[data-bs-target="#tab-overview"]').click();
                 const tile = page.getByRole('button', { name: `Open live view of ${pageId} in ${browserId}` });
                 await tile.waitFor();
                 assert.equal(await tile.getAttribute('title'), `Open live view of ${pageId} in ${browserId}`);
                 assert.equal(await page.locator('.overview-label').textContent(), `${browserId} / ${pageId}`);
                 const onTile = await widthInSight(page, '.overview-label-page');
                 assert.ok(onTile >= 100, `tile: ${onTile} px of the page id in sight`);
             });
         });
}

test('opening a live view brings its frame into sight, and the session list fills its card', async () => {
    await stack.control.setState(busyFleet());
    await withDashboard(stack, { viewport: WIDE }, async (page) => {
        await page.locator('#activity-list .activity-item').first().waitFor();
        const list = await page.evaluate(() => {
            const element = document.getElementById('sessions-list');
            const body = element.closest('.card-body');
            const padding = parseFloat(getComputedStyle(body).paddingBottom);
            return {
                scrolls: element.scrollHeight > element.clientHeight,
                gap: body.getBoundingClientRect().bottom - padding - element.getBoundingClientRect().bottom,
            };
        });
        assert.equal(list.scrolls, true, 'the fleet overflows the list');
        assert.ok(Math.abs(list.gap) <= 1, `the list ends ${list.gap} px above its card's end`);

        await openLiveView(page, 'pg-a1');
        await waitForText(liveStatus(page), 'live');
        // The page scrolls smoothly: the frame is in sight once it has come to rest.
        await eventually(async () => {
            const seen = await page.evaluate(() => {
                const box = document.querySelector('#live-view-screen img').getBoundingClientRect();
                return (Math.min(box.bottom, innerHeight) - Math.max(box.top, 0)) / box.height;
            });
            assert.ok(seen >= 0.99, `${Math.round(seen * 100)} % of the frame in sight`);
        }, 'the frame in sight');
    });
});

test('on a narrow screen the session list is as long as it is: no scroll inside the page\'s', async () => {
    await stack.control.setState(busyFleet());
    await withDashboard(stack, { viewport: NARROW }, async (page) => {
        await page.locator('#sessions-list .session-item').nth(13).waitFor();
        const list = await page.locator('#sessions-list').evaluate(
            (element) => ({ scrollHeight: element.scrollHeight, clientHeight: element.clientHeight }));
        assert.ok(list.scrollHeight <= list.clientHeight, JSON.stringify(list));
    });
});

test('one main landmark and one h1; the cards\' headings at one level; no heading level skipped', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await openLiveView(page, 'pg-a1');
        await page.locator('[data-bs-target="#tab-api"]').click();
        await page.locator('#apiDocsAccordion h3').first().waitFor({ state: 'attached' });
        const outline = await page.evaluate(() => ({
            mains: document.querySelectorAll('main, [role="main"]').length,
            headings: [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')].map(
                (heading) => [Number(heading.tagName[1]), heading.textContent.trim()]),
        }));
        assert.equal(outline.mains, 1);
        assert.equal(outline.headings.filter(([level]) => level === 1).length, 1);
        const levelOf = (start) => outline.headings.find(([, text]) => text.startsWith(start))?.[0];
        assert.deepEqual(['Browser Sessions', 'Activity Log', 'Live View'].map(levelOf), [2, 2, 2]);
        const skips = outline.headings.filter(([level], at) => at > 0 && level > outline.headings[at - 1][0] + 1);
        assert.deepEqual(skips, [], 'headings that skip a level');
        assert.equal(outline.headings[0][0], 1, 'the h1 comes first');
    });
});

// WCAG's relative luminance and contrast ratio of two "rgb(...)" colours.
function contrast(first, second) {
    const luminance = (colour) => {
        const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((value) => {
            const channel = Number(value) / 255;
            return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [lighter, darker] = [luminance(first), luminance(second)].sort((a, b) => b - a);
    return (lighter + 0.05) / (darker + 0.05);
}

for (const scheme of ['dark', 'light']) {
    test(`${scheme}: the status dot stands 3:1 against the bar in every state, never faded`, async () => {
        await withDashboard(stack, { colorScheme: scheme }, async (page) => {
            await page.waitForFunction(() => window._connectionStatusState === 'connected');
            const looks = await page.evaluate(() => {
                const dot = document.getElementById('status-dot');
                const bar = getComputedStyle(dot.closest('nav')).backgroundColor;
                return ['checking', 'connected', 'backend-slow', 'backend-down', 'disconnected'].map((state) => {
                    dot.className = state === 'connected' ? 'status-dot' : `status-dot ${state}`;
                    const faded = dot.getAnimations().some((animation) => animation.effect.getKeyframes().some(
                        (frame) => frame.opacity !== undefined && Number(frame.opacity) < 1));
                    return { state, dot: getComputedStyle(dot).backgroundColor, bar, faded };
                });
            });
            for (const { state, dot, bar, faded } of looks) {
                const ratio = contrast(dot, bar);
                assert.ok(ratio >= 3, `${state}: ${dot} on ${bar} is ${ratio.toFixed(2)}:1`);
                assert.equal(faded, false, `${state}: the dot fades`);
            }
        });
    });
}

test('stepping "Replay position" is said by the slider\'s value text alone', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setStream({ mode: 'silent' });
    await withDashboard(stack, {}, async (page) => {
        await replaying(page);
        await page.evaluate(() => {
            window.__spoken = [];
            for (const region of document.querySelectorAll('[role="status"], [role="alert"], [aria-live]')) {
                new MutationObserver(() => window.__spoken.push(`${region.id}: ${region.textContent}`))
                    .observe(region, { childList: true, characterData: true, subtree: true });
            }
        });
        const slider = page.getByRole('slider', { name: 'Replay position' });
        const values = [];
        for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'End']) {
            await page.keyboard.press(key);
            values.push(await slider.getAttribute('aria-valuetext'));
        }
        assert.deepEqual(values, ['14:05:10', '14:05:11', '14:05:10', 'live']);
        await eventually(async () => assert.equal(await page.locator('#live-view-screen img.replay-image').count(), 0));
        assert.deepEqual(await page.evaluate(() => window.__spoken), []);
    });
});
