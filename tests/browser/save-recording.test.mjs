// "Save recording": the archive of a live view's recording, read back (unzip) and played back in
// Chromium: the video's length and its frames at their times and sizes, the captions' times and
// texts, the activity and the incident; at the bounds; while a save runs (progress, the view
// drawing on, replay, a second press); and failures that lose nothing. Axe checks the saving and
// the failed states in accessibility.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { openLiveView, liveStatus, replayBadge } from './support/live-view.mjs';
import {
    saveButton, saveProgress, saveStatus, recordPaintedFrames, recordedTimes, saveAndRead, playBack,
    assertShows, plantInWorker, slowFrames,
} from './support/recording.mjs';

const stack = useStack();

const ARCHIVE_FILES = ['activity.json', 'commands.vtt', 'incident.json', 'recording.webm'];
const T0 = Date.UTC(2024, 2, 2, 14, 5, 9, 250);

const iso = (ms) => new Date(ms).toISOString();
const stamp = (ms) => iso(ms).replace(/[-:]/g, '').replace('T', '-').slice(0, 15);

function stateWith(entries) {
    const state = twoSessions();
    state.activity['br-alpha'] = entries;
    return state;
}

// Waits for the live view's session to show its activity, then opens the view of pg-a1 paused,
// so that only the frames the test hands over are recorded.
async function openPausedView(page, entries) {
    const last = entries.at(-1);
    if (last) await waitForText(page.locator('#activity-list .activity-cmd').first(), last.command);
    await openLiveView(page, 'pg-a1');
    await page.getByRole('button', { name: 'Pause live view' }).click();
}

// Checks a saved archive against the frames recorded (times in ms) and the captions expected
// ([start s, end s, text], numbered from 1; the video's end as Infinity).
async function checkArchive(page, saved, { times, entries, cues }) {
    const first = times[0];
    const last = times.at(-1);
    assert.equal(saved.name, `br-alpha-pg-a1-${stamp(last)}.zip`);
    assert.deepEqual([...saved.files.keys()].sort(), ARCHIVE_FILES);
    assert.deepEqual(JSON.parse(saved.files.get('incident.json')), {
        browser_id: 'br-alpha',
        page_id: 'pg-a1',
        first_frame_time: iso(first),
        last_frame_time: iso(last),
        frame_count: times.length,
        dashboard_version: (await page.locator('.stat-row', { hasText: 'Version' }).locator('.stat-value')
            .textContent()).trim(),
    });
    assert.deepEqual(JSON.parse(saved.files.get('activity.json')), entries);

    // The span of the frames' times, and the last frame shown for one frame's time more.
    const span = (last - first) / 1000;
    const lastFrame = times.length > 1 ? Math.min(1, (last - times.at(-2)) / 1000) : 1;

    // Each frame probed halfway through the time it is shown.
    const middle = Math.floor(times.length / 2);
    const probed = [...new Set([0, middle, times.length - 1])];
    const shownFor = (index) => (index + 1 < times.length ? (times[index + 1] - times[index]) / 1000 : lastFrame);
    const probes = probed.map((index) => ({
        at: (times[index] - first) / 1000 + shownFor(index) / 2,
        against: [index - 1, index, index + 1].filter((i) => i >= 0 && i < times.length),
    }));
    const played = await playBack(page, {
        webm: saved.files.get('recording.webm'), vtt: saved.files.get('commands.vtt'), probes,
    });
    assert.ok(Math.abs(played.duration - (span + lastFrame)) <= 0.002,
              `duration ${played.duration} s, span ${span} s and one frame of ${lastFrame} s`);
    const sizes = await page.evaluate(async (indices) => {
        const { recordedFrames } = await import(new URL('js/replay.js', document.baseURI));
        return Promise.all(indices.map(async (index) => {
            const bitmap = await createImageBitmap(recordedFrames().frames[index].blob);
            return [bitmap.width, bitmap.height];
        }));
    }, probed);
    probed.forEach((index, i) => {
        assert.deepEqual(played.seen[i].size, sizes[i], `frame ${index} at its own size`);
        const around = times.slice(Math.max(0, index - 1), index + 2).map((time) => (time - first) / 1000);
        assertShows(played.seen[i], index, `frame ${index} of those at ${around.join(', ')} s`);
    });

    const expected = cues.map(([start, end, text], i) => ({
        id: String(i + 1), start, end: Math.min(end, played.duration), text,
    }));
    const rounded = (list) => list.map((cue) => ({ ...cue, start: cue.start.toFixed(3), end: cue.end.toFixed(3) }));
    assert.deepEqual(rounded(played.cues), rounded(expected));
}

test('a live view recorded from the stream saves the video, the captions, the activity and the incident', async () => {
    await stack.control.setState(stateWith([]));
    await stack.control.setStream({ mode: 'json', firstFrameDelayMs: 1500 });
    await withDashboard(stack, {}, async (page, problems) => {
        await openLiveView(page, 'pg-a1');
        assert.equal(await saveButton(page).isDisabled(), true, 'nothing to save before the first frame');
        await page.getByLabel('Frames per second').selectOption('10');
        await eventually(async () => assert.ok((await recordedTimes(page)).length >= 50), '50 frames recorded');
        await page.getByRole('button', { name: 'Pause live view' }).click();
        await waitForText(liveStatus(page), 'paused');
        const times = await recordedTimes(page);
        const [first, last] = [times[0], times.at(-1)];

        // Two entries of the same moment, one with text that would break a caption, a long
        // summary cut in its caption, one whose caption runs into the video's end, and two
        // outside the recording.
        const hostile = 'line one\nline two --> <b>bold</b> &amp;';
        const long = 'a'.repeat(79) + 'BCD';
        const inside = [
            { timestamp: first, command: 'browser_navigate', args_summary: long },
            { timestamp: iso(first + 250), command: 'page_content' },
            { timestamp: first + 250, command: 'element_type', args_summary: hostile },
            { timestamp: first + 1000, command: 'element_click', args_summary: { selector: '#go' } },
            { timestamp: first + 3500, command: 'page_screenshot' },
            { timestamp: last, command: 'browser_close', args_summary: '' },
        ];
        const entries = [{ timestamp: first - 500, command: 'before' }, ...inside,
                         { timestamp: last + 300, command: 'after' }];
        await stack.control.setState(stateWith(entries));
        await page.locator('#refreshBtn').click();
        await waitForText(page.locator('#activity-list .activity-cmd').first(), 'after');

        const saved = await saveAndRead(page);
        const end = (last - first) / 1000;
        await checkArchive(page, saved, {
            times, entries: inside, cues: [
                [0, 0.25, `browser_navigate ${'a'.repeat(79)}B…`],
                [0.25, 1, 'page_content'],
                [0.25, 1, 'element_type line one line two --> <b>bold</b> &amp;'],
                [1, 3, 'element_click {"selector":"#go"}'],
                [3.5, end, 'page_screenshot'],
                [end, Infinity, 'browser_close'],
            ],
        });
        assert.equal(await saveStatus(page).textContent(), `Saved ${saved.name}`);
        assert.deepEqual(problems.pageErrors, []);
    });
});

const frames = (count, gapMs, size = [64, 36]) => Array.from(
    { length: count }, (_, i) => ({ time: T0 + i * gapMs, width: size[0], height: size[1] }));

const twoSizes = [...frames(6, 400, [320, 180]),
                  ...frames(6, 400, [481, 271]).map((frame) => ({ ...frame, time: frame.time + 2400 }))];

// Served before the worker's own code: the encoder says it has no VP9.
const NO_VP9 = `{
    const supported = VideoEncoder.isConfigSupported.bind(VideoEncoder);
    VideoEncoder.isConfigSupported = (config) => (config.codec.startsWith('vp09')
        ? Promise.resolve({ supported: false, config }) : supported(config));
}`;

// [name, frames handed over, activity, captions expected, the video's codec, a worker prelude]
const BOUNDS = [
    ['600 frames, as many as the recording keeps', frames(600, 150),
     [{ timestamp: T0 + 45000, command: 'midway' }],
     [[45, 47, 'midway']], 'V_VP9'],
    ['a single frame', frames(1, 0, [320, 180]),
     [{ timestamp: T0, command: 'only', args_summary: 'one' }],
     [[0, Infinity, 'only one']], 'V_VP9'],
    ['frames of two sizes, the second odd', twoSizes,
     [{ timestamp: T0 + 2000, command: 'resize' }],
     [[2, 4, 'resize']], 'V_VP9'],
    ['frames of two sizes in VP8, where the browser has no VP9 encoder', twoSizes,
     [{ timestamp: T0 + 2000, command: 'resize' }],
     [[2, 4, 'resize']], 'V_VP8', NO_VP9],
    ['a session whose activity is empty', frames(5, 500), [], [], 'V_VP9'],
];

test('at the bounds: 600 frames, one frame, frames of two sizes, no activity', async () => {
    for (const [name, handed, entries, cues, codec, prelude] of BOUNDS) {
        await stack.control.setState(stateWith(entries));
        await stack.control.setStream({ mode: 'silent' });
        await withDashboard(stack, {}, async (page) => {
            if (prelude) await plantInWorker(page, prelude);
            await openPausedView(page, entries);
            await recordPaintedFrames(page, handed);
            const times = await recordedTimes(page);
            assert.deepEqual(times, handed.map((frame) => frame.time), `${name}: all recorded`);
            const saved = await saveAndRead(page);
            await checkArchive(page, saved, { times, entries, cues }).catch((err) => {
                err.message = `${name}: ${err.message}`;
                throw err;
            });
            assert.ok(saved.files.get('recording.webm').includes(codec), `${name}: ${codec}`);
            if (entries.length === 0) assert.equal(saved.files.get('commands.vtt').toString(), 'WEBVTT\n');
        });
    }
});

const FAILURES = [
    ['no encoder', 'self.VideoEncoder = undefined;',
     /^Could not save the recording: this browser offers the page no video encoder \(WebCodecs needs HTTPS or localhost\)$/],
    ['no VP9 or VP8 encoder', 'VideoEncoder.isConfigSupported = async (config) => ({ supported: false, config });',
     /^Could not save the recording: this browser has no VP9 or VP8 encoder for 64×36 frames$/],
    ['out of memory',
     'self.createImageBitmap = () => Promise.reject(new RangeError("Array buffer allocation failed"));',
     /^Could not save the recording: out of memory \(Array buffer allocation failed\)$/],
    ['no worker', 'throw new Error("worker broken");',
     /^Could not save the recording: the encoder did not start$/],
];

test('a failed save says why in the live view and loses nothing: the next save has every frame', async () => {
    await stack.control.setState(stateWith([]));
    await stack.control.setStream({ mode: 'silent' });
    await withDashboard(stack, {}, async (page) => {
        await openPausedView(page, []);
        await recordPaintedFrames(page, frames(20, 200));
        for (const [name, prelude, said] of FAILURES) {
            const stop = await plantInWorker(page, prelude);
            await saveButton(page).click();
            await waitForText(saveStatus(page), said);
            assert.equal(await saveProgress(page).count(), 0, `${name}: the progress bar is gone`);
            assert.equal(await saveButton(page).isEnabled(), true, name);
            assert.equal(await saveButton(page).getAttribute('aria-disabled'), null, name);
            assert.equal((await recordedTimes(page)).length, 20, `${name}: the recording is whole`);
            await stop();
        }
        const saved = await saveAndRead(page);
        assert.equal(JSON.parse(saved.files.get('incident.json')).frame_count, 20);
        assert.equal(await saveStatus(page).textContent(), `Saved ${saved.name}`);
    });
});

// A save that lasts: 40 frames, each held back 150 ms in the worker, with the stream running.
async function startSlowSave(page) {
    await plantInWorker(page, slowFrames(150));
    await openLiveView(page, 'pg-a1');
    await page.getByLabel('Frames per second').selectOption('10');
    await eventually(async () => assert.ok((await recordedTimes(page)).length >= 40), '40 frames recorded');
    await saveButton(page).focus();
    await page.keyboard.press('Enter');
    await eventually(async () => assert.ok(Number(await saveProgress(page).getAttribute('aria-valuenow')) > 0));
}

test('while it saves: progress, the view draws and replays on, a second press does nothing, focus stays', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        const workers = [];
        page.on('worker', (worker) => workers.push(worker.url()));
        const downloads = [];
        page.on('download', (download) => downloads.push(download.suggestedFilename()));
        await startSlowSave(page);
        const total = Number(/^\d+ of (\d+) frames$/.exec(await saveProgress(page).getAttribute('aria-valuetext'))[1]);
        assert.ok(total >= 40);
        assert.equal(await saveButton(page).getAttribute('aria-disabled'), 'true');

        await page.keyboard.press('Enter');
        await page.keyboard.press('Space');
        const drawn = Number(await page.locator('#live-view-screen').getAttribute('data-frames'));
        const recorded = (await recordedTimes(page)).length;
        await eventually(async () => {
            assert.ok(Number(await page.locator('#live-view-screen').getAttribute('data-frames')) > drawn + 5);
        }, 'frames drawn while saving');
        assert.ok((await recordedTimes(page)).length > recorded, 'frames recorded while saving');
        await page.getByRole('slider', { name: 'Replay position' }).focus();
        await page.keyboard.press('ArrowLeft');
        await waitForText(replayBadge(page), /^replay \d\d:\d\d:\d\d$/);
        await page.keyboard.press('End');
        await replayBadge(page).waitFor({ state: 'hidden' });
        await waitForText(liveStatus(page), 'live');
        assert.ok(Number(await saveProgress(page).getAttribute('aria-valuenow')) < 100, 'still saving');

        await saveButton(page).focus();
        await waitForText(saveStatus(page), /^Saved br-alpha-pg-a1-\d{8}-\d{6}\.zip$/);
        assert.equal(await saveProgress(page).count(), 0);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'recording-save-button');
        await eventually(async () => assert.equal(downloads.length, 1, 'one download'));
        assert.equal(workers.filter((url) => url.endsWith('/js/recording-worker.js')).length, 1, 'one worker');
    });
});
