// Driving the live view of a page and reading what it shows.
import assert from 'node:assert/strict';
import { eventually } from './dashboard-page.mjs';

export async function openLiveView(page, pageId) {
    await page.getByRole('button', { name: `Live view of ${pageId}` }).click();
    await page.getByRole('region', { name: 'Live view' }).waitFor();
}

export function liveStatus(page) {
    return page.locator('#live-view-status');
}

// The badge beside the status that names the replayed moment; hidden while live.
export function replayBadge(page) {
    return page.locator('#live-view-replay');
}

// The natural size of the frame on screen, or null before the first one.
export function drawnSize(page) {
    return page.evaluate(() => {
        const image = document.querySelector('#live-view-screen img');
        return image && image.complete && image.naturalWidth > 0
            ? [image.naturalWidth, image.naturalHeight]
            : null;
    });
}

// The stand-in's open streams as "browser/page@fps", sorted.
export async function openStreams(control) {
    return (await control.openStreams()).map((s) => `${s.browserId}/${s.pageId}@${s.fps}`).sort();
}

export async function expectStreams(control, expected) {
    await eventually(async () => assert.deepEqual(await openStreams(control), expected),
                     `open streams ${JSON.stringify(expected)}`);
}

// An init script: counts in window.__streamFetches the screenshot streams the page asks for, at
// the moment it calls fetch for one, so that a count read right after a timer has run is exact.
export const COUNT_STREAM_FETCHES = () => {
    window.__streamFetches = 0;
    const plainFetch = window.fetch;
    window.fetch = function (resource, ...rest) {
        const url = resource instanceof Request ? resource.url : String(resource);
        if (/\/stream\?/.test(url)) window.__streamFetches += 1;
        return plainFetch.call(this, resource, ...rest);
    };
};

export function streamFetches(page) {
    return page.evaluate(() => window.__streamFetches);
}

// An init script: counts the page's object URLs made and revoked in window.__urls, and keeps
// the set of those still held.
export const COUNT_OBJECT_URLS = () => {
    window.__urls = { made: 0, revoked: 0, held: new Set() };
    const make = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (blob) => {
        const url = make(blob);
        window.__urls.made += 1;
        window.__urls.held.add(url);
        return url;
    };
    URL.revokeObjectURL = (url) => {
        window.__urls.revoked += 1;
        window.__urls.held.delete(url);
        revoke(url);
    };
};

// `count` frames one second apart from `start`, painted by the page's canvas and handed to the
// recording as the live view hands them, for the page of br-alpha given.
export async function recordFrames(page, { start, count, pageId = 'pg-a1' }) {
    await page.evaluate(async ({ start, count, pageId }) => {
        const canvas = document.createElement('canvas');
        canvas.width = 32;
        canvas.height = 18;
        const context = canvas.getContext('2d');
        for (let i = 0; i < count; i += 1) {
            context.fillStyle = `hsl(${i * 12}, 60%, 50%)`;
            context.fillRect(0, 0, 32, 18);
            const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
            document.dispatchEvent(new CustomEvent('vorn:live-frame', {
                detail: { browserId: 'br-alpha', pageId, blob, receivedAt: start + i * 1000, time: null },
            }));
        }
    }, { start, count, pageId });
}

// The live view of br-alpha's pg-a1 paused, `count` frames recorded from `start`, and the
// oldest replayed by keyboard from the slider.
export async function replayOldest(page, { start, count = 5 }) {
    await openLiveView(page, 'pg-a1');
    await page.getByRole('button', { name: 'Pause live view' }).click();
    await recordFrames(page, { start, count });
    await page.getByRole('slider', { name: 'Replay position' }).focus();
    await page.keyboard.press('Home');
}
