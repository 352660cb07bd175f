// Replay of the live view's last two minutes: what the recording keeps, moving back through it
// by keyboard alone, the status, the marked activity entries and the chart's marker, and the
// recording dropped with its view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';
import { openLiveView, liveStatus, replayBadge, recordFrames, COUNT_OBJECT_URLS } from './support/live-view.mjs';

const stack = useStack();

const KIB = 1024;

// [name, frames a second, seconds, frame bytes, frames kept, seconds of the oldest kept]
const RECORDING_BOUNDS = [
    ['10 fps for 3 minutes: the newest 600 frames', 10, 180, 1 * KIB, 600, 120],
    ['1 fps for 3 minutes: the last 120 s', 1, 180, 1 * KIB, 121, 59],
    ['2 fps of 500 KiB frames for 3 minutes: 64 MiB', 2, 180, 500 * KIB, 131, 114.5],
];

test('the recording keeps at most 600 frames, 64 MiB and 120 s, dropping the oldest', async () => {
    await withDashboard(stack, {}, async (page) => {
        for (const [name, fps, seconds, size, kept, oldest] of RECORDING_BOUNDS) {
            const found = await page.evaluate(async ({ fps, seconds, size }) => {
                const { FrameRecording } = await import(new URL('js/frame-recording.js', document.baseURI));
                const recording = new FrameRecording();
                const bytes = new Uint8Array(size);
                for (let i = 0; i < fps * seconds; i += 1) {
                    recording.add(new Blob([bytes]), i * (1000 / fps), null);
                }
                const kept = recording.frames;
                return { kept: kept.length, oldest: kept[0].time / 1000, bytes: recording.bytes };
            }, { fps, seconds, size });
            assert.deepEqual({ kept: found.kept, oldest: found.oldest }, { kept, oldest }, name);
            assert.equal(found.bytes, kept * size, name);
            assert.ok(found.bytes <= 64 * 1024 * KIB, name);
        }
    });
});

const slider = (page) => page.getByRole('slider', { name: 'Replay position' });

test('live frames are recorded, also while a replayed one is shown, and "Back to live" returns', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await openLiveView(page, 'pg-a1');
        await page.getByLabel('Frames per second').selectOption('10');
        await eventually(async () => assert.ok(Number(await slider(page).getAttribute('max')) >= 5));
        assert.equal(await slider(page).getAttribute('aria-valuetext'), 'live');

        await slider(page).focus();
        await page.keyboard.press('ArrowLeft');
        await waitForText(replayBadge(page), /^replay \d\d:\d\d:\d\d$/);
        const replayed = await slider(page).getAttribute('aria-valuetext');
        assert.equal(await replayBadge(page).textContent(), `replay ${replayed}`);
        assert.equal(await liveStatus(page).textContent(), 'live', 'the stream goes on');
        await page.locator('#live-view-screen.replaying img.replay-image').waitFor();
        assert.equal(await page.locator('#live-view-screen img.live-view-image').isVisible(), false);

        // Still recording: the position stays on its frame while the newer ones come in.
        const max = Number(await slider(page).getAttribute('max'));
        await eventually(async () => assert.ok(Number(await slider(page).getAttribute('max')) > max));
        assert.equal(await replayBadge(page).textContent(), `replay ${replayed}`);
        assert.equal(await slider(page).getAttribute('aria-valuetext'), replayed);

        await page.getByRole('button', { name: 'Back to live' }).click();
        await replayBadge(page).waitFor({ state: 'hidden' });
        assert.equal(await liveStatus(page).textContent(), 'live');
        assert.equal(await slider(page).getAttribute('aria-valuetext'), 'live');
        assert.equal(await page.locator('#live-view-screen img.replay-image').count(), 0);
        assert.equal(await page.getByRole('button', { name: 'Back to live' }).count(), 0);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'replay-position');
    });
});

// Frames are recorded one second apart from T0; the activity around them lies under forty newer
// entries that push it out of the log's sight.
const T0 = Date.now() - 5 * 60000;
const ENTRY_OFFSETS = [500, 1500, 10000, 25000];

function replayState() {
    const state = twoSessions();
    state.activity['br-alpha'] = ENTRY_OFFSETS.map((offset, index) => (
        { timestamp: T0 + offset, command: `cmd_${index}`, args_summary: `at +${offset} ms` }));
    for (let i = 0; i < 40; i += 1) {
        state.activity['br-alpha'].push({ timestamp: T0 + 60000 + i * 1000, command: `later_${i}` });
    }
    return state;
}

const MARKED = '#activity-list .activity-item.replay-near[aria-current="time"] .activity-cmd';
const markedCommands = (page) => page.locator(MARKED).allTextContents();

const clock = (ms) => new Date(ms).toISOString().slice(11, 19);

// [key, frame shown (seconds after T0), entries marked (nearest first in the log's order)]
const KEY_STEPS = [
    ['Home', 0, ['cmd_1', 'cmd_0']],
    ['PageUp', 10, ['cmd_2']],
    ['ArrowRight', 11, ['cmd_2']],
    ['ArrowUp', 12, ['cmd_2']],
    ['ArrowLeft', 11, ['cmd_2']],
    ['PageDown', 1, ['cmd_1', 'cmd_0']],
    ['ArrowDown', 0, ['cmd_1', 'cmd_0']],
    ['PageUp', 10, ['cmd_2']],
    ['PageUp', 20, []],
    ['ArrowUp', 21, []],
];

test('by keyboard alone: one frame, ten seconds, the oldest, live; entries and the chart follow', async () => {
    await stack.control.setState(replayState());
    await stack.control.setStream({ mode: 'silent' });
    await withDashboard(stack, {}, async (page) => {
        await waitForText(page.locator('#activity-list .activity-cmd').first(), 'later_39');
        await openLiveView(page, 'pg-a1');
        await page.getByRole('button', { name: 'Pause live view' }).click();
        await recordFrames(page, { start: T0, count: 30 });
        const inSight = (command) => page.locator('#activity-list .activity-item', { hasText: command }).evaluate(
            (item) => {
                const box = item.getBoundingClientRect();
                const view = item.closest('.card-body').getBoundingClientRect();
                // Within a pixel: the browser aligns the item to the box's edge in fractions.
                return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
            });
        assert.equal(await inSight('cmd_0'), false);
        await slider(page).focus();
        for (const [key, second, marked] of KEY_STEPS) {
            await page.keyboard.press(key);
            const time = clock(T0 + second * 1000);
            await waitForText(replayBadge(page), `replay ${time}`);
            assert.equal(await slider(page).getAttribute('aria-valuetext'), time, key);
            assert.deepEqual(await markedCommands(page), marked, `${key} to +${second} s`);
            if (marked.length > 0) assert.equal(await inSight(marked.at(-1)), true, `${marked.at(-1)} in sight`);
            const marker = page.locator('#activity-timeline svg .replay-marker');
            assert.equal(Number(await marker.getAttribute('data-time')), T0 + second * 1000);
        }
        // The log and the chart are redrawn by the next poll: the marks and the marker come back.
        await stack.control.clearRequests();
        await page.locator('#refreshBtn').click();
        await eventually(async () => assert.ok((await stack.control.rpcCalls('browser_get_activity')).length >= 1));
        assert.deepEqual(await markedCommands(page), []);
        assert.equal(await page.locator('#activity-timeline svg .replay-marker').count(), 1);

        await slider(page).focus();
        await page.keyboard.press('End');
        await replayBadge(page).waitFor({ state: 'hidden' });
        assert.equal(await liveStatus(page).textContent(), 'paused');
        assert.equal(await slider(page).getAttribute('aria-valuetext'), 'live');
        assert.deepEqual(await markedCommands(page), []);
        assert.equal(await page.locator('#activity-timeline svg .replay-marker').count(), 0);
    });
});

test('closing the view, or opening another page, drops the recording and its replayed frame', async () => {
    await stack.control.setState(twoSessions());
    await stack.control.setStream({ mode: 'silent' });
    await withDashboard(stack, { initScript: COUNT_OBJECT_URLS }, async (page) => {
        await openLiveView(page, 'pg-a1');
        await page.getByRole('button', { name: 'Pause live view' }).click();
        await recordFrames(page, { start: T0, count: 5 });
        await slider(page).focus();
        await page.keyboard.press('Home');
        await page.locator('img.replay-image').waitFor({ state: 'attached' });

        await openLiveView(page, 'pg-a2');
        assert.equal(await page.locator('img.replay-image').count(), 0);
        assert.equal(await replayBadge(page).isHidden(), true);
        await page.getByRole('button', { name: 'Pause live view' }).click();
        assert.ok(Number(await slider(page).getAttribute('max')) <= 2, 'the other page\'s frames are gone');

        await page.getByRole('button', { name: 'Close live view' }).click();
        await eventually(async () => {
            const urls = await page.evaluate(() => window.__urls);
            assert.equal(urls.made - urls.revoked, 0);
        });
        // The panel is hidden now, and its slider with it.
        const hidden = page.locator('#replay-position');
        assert.equal(await hidden.getAttribute('max'), '0');
        assert.equal(await hidden.isDisabled(), true);
    });
});
