// "Save recording" from the outside: frames handed to the live view's recording, the saved
// archive read back with Debian's unzip, and its video and captions loaded back into Chromium.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const saveButton = (page) => page.getByRole('button', { name: 'Save recording' });
export const saveProgress = (page) => page.getByRole('progressbar', { name: 'Saving recording' });
export const saveStatus = (page) => page.locator('#recording-save-status');

// Hands frames to the recording as the live view hands them: each {time, width, height} is
// painted as a PNG of its own hue (frame i at 37 i degrees) with its number in white.
export async function recordPaintedFrames(page, frames, { browserId = 'br-alpha', pageId = 'pg-a1' } = {}) {
    await page.evaluate(async ({ frames, browserId, pageId }) => {
        const canvas = document.createElement('canvas');
        const context = canvas.getContext('2d');
        for (const [i, { time, width, height }] of frames.entries()) {
            canvas.width = width;
            canvas.height = height;
            context.fillStyle = `hsl(${(i * 37) % 360}, 70%, 45%)`;
            context.fillRect(0, 0, width, height);
            context.fillStyle = '#fff';
            context.font = `${Math.max(8, Math.floor(height / 3))}px sans-serif`;
            context.fillText(String(i), 4, height - 4);
            const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
            document.dispatchEvent(new CustomEvent('vorn:live-frame', {
                detail: { browserId, pageId, blob, receivedAt: time, time: null },
            }));
        }
    }, { frames, browserId, pageId });
}

// The frames' times as the recording holds them (each one's own timestamp, else its arrival).
export function recordedTimes(page) {
    return page.evaluate(async () => {
        const { recordedFrames } = await import(new URL('js/replay.js', document.baseURI));
        return recordedFrames().frames.map((frame) => (Number.isFinite(frame.time) ? frame.time : frame.receivedAt));
    });
}

// Every file of a ZIP, by name, after unzip has checked each one's CRC.
export async function unzipAll(zipPath) {
    await run('unzip', ['-tq', zipPath]);
    const { stdout } = await run('unzip', ['-Z1', zipPath]);
    const files = new Map();
    for (const name of stdout.split('\n').filter(Boolean)) {
        const { stdout: bytes } = await run('unzip', ['-p', zipPath, name],
                                            { encoding: 'buffer', maxBuffer: 512 * 1024 * 1024 });
        files.set(name, bytes);
    }
    return files;
}

// Clicks "Save recording" (or lets `start` start the save) and reads the download.
export async function saveAndRead(page, start = () => saveButton(page).click()) {
    const downloaded = page.waitForEvent('download');
    await start();
    const download = await downloaded;
    const dir = await mkdtemp(join(tmpdir(), 'vorn-recording-'));
    try {
        const zipPath = join(dir, 'saved.zip');
        await download.saveAs(zipPath);
        return { name: download.suggestedFilename(), files: await unzipAll(zipPath) };
    } finally {
        await rm(dir, { recursive: true, force: true });
    }
}

// Loads the video and the captions back into a video element and its track, and seeks to each
// probe time (seconds): the duration, each probe's frame size and its mean distance per colour
// channel from each recorded frame named (by index into the recording), and the parsed cues.
export async function playBack(page, { webm, vtt, probes }) {
    return page.evaluate(async ({ webm, vtt, probes }) => {
        const bytes = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const video = document.createElement('video');
        video.muted = true;
        const videoUrl = URL.createObjectURL(new Blob([bytes(webm)], { type: 'video/webm' }));
        const trackUrl = URL.createObjectURL(new Blob([vtt], { type: 'text/vtt' }));
        const track = document.createElement('track');
        track.kind = 'captions';
        track.src = trackUrl;
        video.append(track);
        track.track.mode = 'hidden';
        const once = (target, name) => new Promise((resolve, reject) => {
            target.addEventListener(name, resolve, { once: true });
            target.addEventListener('error', () => reject(new Error(`${name}: ${video.error?.message ?? 'error'}`)),
                                    { once: true });
        });
        const loaded = once(video, 'loadeddata');
        const trackLoaded = once(track, 'load');
        video.src = videoUrl;
        await Promise.all([loaded, trackLoaded]);

        const { recordedFrames } = await import(new URL('js/replay.js', document.baseURI));
        const frames = recordedFrames().frames;
        const pixelsOf = async (source, width, height) => {
            const canvas = new OffscreenCanvas(width, height);
            const context = canvas.getContext('2d', { willReadFrequently: true });
            context.drawImage(source, 0, 0, width, height);
            return context.getImageData(0, 0, width, height).data;
        };
        const distance = (a, b) => {
            let sum = 0;
            for (let i = 0; i < a.length; i += 4) {
                sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
            }
            return sum / (a.length / 4) / 3;
        };
        // Seeked is said when the frame is decoded; the frame is in the element once it is
        // presented, which a detached element never does.
        video.style.cssText = 'position: fixed; left: 0; top: 0; width: 16px; opacity: 0.01';
        document.body.append(video);
        const presented = () => new Promise((resolve) => video.requestVideoFrameCallback(resolve));
        const seen = [];
        for (const { at, against } of probes) {
            const shownNext = presented();
            const seeked = once(video, 'seeked');
            video.currentTime = at;
            await seeked;
            await shownNext;
            const [width, height] = [video.videoWidth, video.videoHeight];
            const shown = await pixelsOf(video, width, height);
            const distances = {};
            for (const index of against) {
                const bitmap = await createImageBitmap(frames[index].blob);
                const sameSize = bitmap.width === width && bitmap.height === height;
                distances[index] = sameSize ? distance(shown, await pixelsOf(bitmap, width, height)) : Infinity;
                bitmap.close();
            }
            seen.push({ at, size: [width, height], distances });
        }
        const cues = [...track.track.cues].map((cue) => ({
            id: cue.id, start: cue.startTime, end: cue.endTime, text: cue.getCueAsHTML().textContent,
        }));
        const result = { duration: video.duration, seen, cues };
        video.remove();
        video.removeAttribute('src');
        video.load();
        URL.revokeObjectURL(videoUrl);
        URL.revokeObjectURL(trackUrl);
        return result;
    }, { webm: webm.toString('base64'), vtt: vtt.toString('utf8'), probes });
}

// Frame `index` is the one shown at its probe: the nearest of the frames it is measured against.
export function assertShows(seen, index, what) {
    const distances = Object.entries(seen.distances).map(([i, d]) => [Number(i), d]);
    const nearest = distances.reduce((best, next) => (next[1] < best[1] ? next : best));
    const found = JSON.stringify(seen.distances);
    assert.equal(nearest[0], index, `${what}: frame ${index} shown at ${seen.at} s (distances ${found})`);
    assert.ok(nearest[1] < 12, `${what}: frame ${index} close to the recorded one (${nearest[1].toFixed(1)})`);
}

// Serves the recording worker with `prelude` run before its own code: a fault planted in the
// worker, where an init script cannot reach. Returns the function that stops doing so.
export async function plantInWorker(page, prelude) {
    const pattern = '**/js/recording-worker.js';
    const handler = async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, body: prelude + '\n' + await response.text() });
    };
    await page.route(pattern, handler);
    return () => page.unroute(pattern, handler);
}

// A prelude that holds each frame's decoding back by `ms`, so that a save lasts.
export const slowFrames = (ms) => `{
    const decode = self.createImageBitmap.bind(self);
    self.createImageBitmap = async (blob) => {
        await new Promise((resolve) => setTimeout(resolve, ${ms}));
        return decode(blob);
    };
}`;
