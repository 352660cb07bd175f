// What a saved recording holds besides its video, from the frames' times and the activity: the
// cases the browser test leaves out (times that go back or name none, entries whose time is
// none, hostile ids in the archive's name).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    archiveName, captionsVtt, entriesWithin, frameTimeline, recordingContents,
} from '../../server/assets/js/recording-files.js';

test('frames are shown from their time after the first, never going back, the last for the gap before it', () => {
    const cases = [
        ['evenly spaced', [1000, 1100, 1200], [0, 100, 200], [100, 100, 100]],
        ['a lone frame: one second', [5000], [0], [1000]],
        ['a time that goes back moves to 1 ms after the one before', [1000, 1500, 1400, 2000],
         [0, 500, 501, 1000], [500, 1, 499, 499]],
        ['two frames of one time', [1000, 1000], [0, 1], [1, 1]],
        ['a time that is none', [1000, NaN, 1300], [0, 1, 300], [1, 299, 299]],
        ['the last frame at most one second', [0, 5000], [0, 5000], [5000, 1000]],
    ];
    for (const [name, times, starts, durations] of cases) {
        const timeline = frameTimeline(times);
        assert.deepEqual({ starts: timeline.starts, durations: timeline.durations }, { starts, durations }, name);
        assert.equal(timeline.end, starts.at(-1) + durations.at(-1), name);
    }
});

test('only entries with a time from the first frame to the last are kept, in the order received', () => {
    const entries = [
        { timestamp: 2000, command: 'b' }, { timestamp: 999, command: 'before' },
        { timestamp: '1970-01-01T00:00:01.000Z', command: 'a' }, { timestamp: 3000, command: 'last' },
        { timestamp: 3001, command: 'after' }, { timestamp: 'soon', command: 'no time' },
        { timestamp: null, command: 'null' }, { command: 'none' }, { timestamp: [2000], command: 'an array' },
        { timestamp: { at: 2000 }, command: 'an object' },
    ];
    assert.deepEqual(entriesWithin(entries, 1000, 3000).map((entry) => entry.command), ['b', 'a', 'last']);
});

test('a caption of a command without a summary, or of no command, stays one line', () => {
    const vtt = captionsVtt([{ timestamp: 1000 }, { timestamp: 1500, command: 'x', args_summary: null },
                             { timestamp: 1600, command: 7, args_summary: ['a\r\nb'] }], 1000, 5000);
    assert.equal(vtt, [
        'WEBVTT', '',
        '1', '00:00:00.000 --> 00:00:00.500', '', '',
        '2', '00:00:00.500 --> 00:00:00.600', 'x', '',
        '3', '00:00:00.600 --> 00:00:02.600', '7 ["a\\r\\nb"]', '',
    ].join('\n'));
});

test('the archive is named by the ids made safe and the last frame\'s time in UTC', () => {
    const at = Date.UTC(2024, 2, 2, 14, 5, 9, 999);
    const cases = [
        ['plain ids', 'br-alpha', 'pg-a1', 'br-alpha-pg-a1-20240302-140509.zip'],
        ['a path', '../../etc', 'a/b\\c', '_._.._etc-a_b_c-20240302-140509.zip'],
        ['a leading dot hides no file', '.hidden', '.x', '_hidden-_x-20240302-140509.zip'],
        ['nothing safe left', '', '***', 'session-_-20240302-140509.zip'],
        ['a long id is cut', 'b'.repeat(300), 'p', `${'b'.repeat(100)}-p-20240302-140509.zip`],
        ['letters beyond ASCII', 'brö', 'séite', 'br_-s_ite-20240302-140509.zip'],
    ];
    for (const [name, browserId, pageId, expected] of cases) {
        assert.equal(archiveName(browserId, pageId, at), expected, name);
    }
});

test('incident.json and activity.json follow the video: a last time moved on is the video\'s', () => {
    const contents = recordingContents({
        browserId: 'br', pageId: 'pg', version: '1.2.3', times: [1000, 3000, 2000],
        entries: [{ timestamp: 2500, command: 'kept', extra: { any: [1] } }, { timestamp: 3002, command: 'later' }],
    });
    assert.deepEqual(JSON.parse(contents.incident), {
        browser_id: 'br', page_id: 'pg', first_frame_time: '1970-01-01T00:00:01.000Z',
        last_frame_time: '1970-01-01T00:00:03.001Z', frame_count: 3, dashboard_version: '1.2.3',
    });
    assert.deepEqual(JSON.parse(contents.activity), [{ timestamp: 2500, command: 'kept', extra: { any: [1] } }]);
});
