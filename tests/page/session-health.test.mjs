// A session's health from what the page knows of it: its newest command, its age as text, idle
// past the threshold, the order of the sessions that need attention and whose age to ask next.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    attentionAnnouncement, attentionFirst, badgesOf, durationText, entriesNameSessions, healthOf,
    lastCommandText, newestCommandAt, newestCommandBySession, nextToCheck, noticeText, oldestCommandAt,
    textsLastUntil, titleWithCount,
} from '../../server/assets/js/session-health.js';

const NOW = Date.UTC(2024, 2, 2, 14, 30, 0);
const MIN = 60000;
const IDLE_MS = 5 * MIN;

test('the newest command is the latest time among the entries, whatever their order and shape', () => {
    const entries = [
        null, 'junk', { command: 'no time' }, { timestamp: 'not a time' },
        { timestamp: NOW - 3 * MIN, browser_id: 'a' },
        { timestamp: new Date(NOW - MIN).toISOString(), browser_id: 'b' },
        { timestamp: NOW - 2 * MIN, browser_id: 'a' },
        { timestamp: NOW - 10 * MIN, browser_id: 7 },
    ];
    assert.equal(newestCommandAt(entries), NOW - MIN);
    assert.equal(newestCommandAt([null, {}]), null);
    assert.deepEqual([...newestCommandBySession(entries)], [['a', NOW - 2 * MIN], ['b', NOW - MIN]]);
    assert.equal(entriesNameSessions(entries), true);
    assert.equal(entriesNameSessions([{ timestamp: NOW, browser_id: 7 }, { timestamp: NOW }]), false);
    assert.equal(entriesNameSessions([]), false);
});

test('durations read in whole minutes, hours past one, days past two', () => {
    const cases = [
        [-5000, 'under 1 min'], [0, 'under 1 min'], [MIN - 1, 'under 1 min'], [MIN, '1 min'],
        [59 * MIN + 59999, '59 min'], [60 * MIN, '1 h'], [47 * 60 * MIN, '47 h'], [48 * 60 * MIN, '2 days'],
    ];
    for (const [ms, text] of cases) assert.equal(durationText(ms), text, String(ms));
});

function session(patch) {
    return { newestAt: null, checkedAt: NOW - 1000, listedAt: NOW - 60 * MIN, openPages: 1, streamFailed: false,
             ...patch };
}

test('the age says the newest command, none, or not known yet, and how old a check is when asked', () => {
    const cases = [
        ['a command', session({ newestAt: NOW - 2 * MIN - 5000 }), false, 'last command 2 min ago'],
        ['none', session({}), false, 'no commands yet'],
        ['not checked', session({ checkedAt: null, newestAt: NOW }), true, 'last command not checked yet'],
        ['checked in turn', session({ newestAt: NOW - 2 * MIN, checkedAt: NOW - 3 * MIN }), true,
         'last command 2 min ago, checked 3 min ago'],
        ['checked just now', session({ checkedAt: NOW - 2000 }), true, 'no commands yet, checked under 1 min ago'],
    ];
    for (const [name, known, checkedShown, text] of cases) {
        assert.equal(lastCommandText(known, NOW, checkedShown), text, name);
    }
});

test('a session with an open page is idle from the threshold on; one without pages, or unknown, never', () => {
    const cases = [
        ['quiet for the threshold', session({ newestAt: NOW - IDLE_MS }), IDLE_MS],
        ['just under it', session({ newestAt: NOW - IDLE_MS + 1 }), null],
        ['no page open', session({ newestAt: NOW - 60 * MIN, openPages: 0 }), null],
        ['not checked yet', session({ newestAt: null, checkedAt: null }), null],
        ['no commands, listed long ago', session({ listedAt: NOW - 7 * MIN }), 7 * MIN],
        ['no commands, listed just now', session({ listedAt: NOW - MIN }), null],
    ];
    for (const [name, known, idleMs] of cases) {
        assert.deepEqual(healthOf(known, NOW, IDLE_MS), { idleMs: idleMs, streamFailed: false }, name);
    }
});

test('a session a full log left out is quiet at least since its oldest entry, unless a later answer of its own says more', () => {
    assert.equal(oldestCommandAt([{ timestamp: NOW - MIN }, null, { timestamp: 'x' }, { timestamp: NOW - 3 * MIN }]),
                 NOW - 3 * MIN);
    assert.equal(oldestCommandAt([{}]), null);
    const leftOut = (patch) => session({ checkedAt: null, quietSinceLog: NOW - 6 * MIN - 5000, ...patch });
    const cases = [
        ['never asked for: the bound, idle once it passes the threshold', leftOut({}), 'last command over 6 min ago',
         6 * MIN + 5000],
        ['a bound short of the threshold tells nothing yet', leftOut({ quietSinceLog: NOW - 2 * MIN }),
         'last command over 2 min ago', null],
        ['asked for since: its own answer', leftOut({ checkedAt: NOW - MIN, newestAt: NOW - 40 * MIN }),
         'last command 40 min ago', 40 * MIN],
        ['asked for before the bound: the bound again', leftOut({ checkedAt: NOW - 9 * MIN, newestAt: NOW - 9 * MIN }),
         'last command over 6 min ago', 6 * MIN + 5000],
        ['a full log without times: not known until asked', leftOut({ quietSinceLog: null }),
         'last command not checked yet', null],
    ];
    for (const [name, known, text, idleMs] of cases) {
        assert.equal(lastCommandText(known, NOW, false), text, name);
        assert.deepEqual(healthOf(known, NOW, IDLE_MS), { idleMs: idleMs, streamFailed: false }, name);
    }
});

test('the texts stay as they are until the next minute mark of any of the session\'s times', () => {
    const known = session({ newestAt: NOW - 2 * MIN - 5000, checkedAt: NOW - 20000, listedAt: NOW - 50 * MIN - 1000 });
    assert.equal(textsLastUntil(known, NOW), NOW + 40000, "the check's minute comes first");
    assert.equal(textsLastUntil(session({ newestAt: NOW + 90000, checkedAt: null, listedAt: NOW - 15000 }), NOW),
                 NOW + 45000, 'a time ahead of now reads "under 1 min" for a minute past it');
    // Whatever the record, its texts at the time given match those just before it.
    for (let at = NOW; at < NOW + 10 * MIN; at += 7000) {
        const until = textsLastUntil(known, at);
        const texts = (when) => [lastCommandText(known, when, true), badgesOf(healthOf(known, when, IDLE_MS))];
        assert.deepEqual(texts(until - 1), texts(at), String(at - NOW));
    }
});

test('badges and notices are text: idle with its time, stream failed', () => {
    const health = healthOf(session({ newestAt: NOW - 7 * MIN - 30000, streamFailed: true }), NOW, IDLE_MS);
    assert.deepEqual(badgesOf(health),
                     [{ kind: 'idle', text: 'idle 7 min' }, { kind: 'stream', text: 'stream failed' }]);
    assert.equal(noticeText('br-1', 'idle', health), 'br-1: idle for 7 min');
    assert.equal(noticeText('br-1', 'stream', health), 'br-1: stream failed');
    assert.deepEqual(badgesOf(healthOf(session({ newestAt: NOW }), NOW, IDLE_MS)), []);
});

test('the title carries the count only while there is one; the announcement says each count', () => {
    assert.equal(titleWithCount('Vorn Browser', 0), 'Vorn Browser');
    assert.equal(titleWithCount('Vorn Browser', 3), '(3) Vorn Browser');
    assert.deepEqual([0, 1, 2].map(attentionAnnouncement),
                     ['No session needs attention', '1 session needs attention', '2 sessions need attention']);
});

test('those that need attention come first, each part in the order given', () => {
    const needs = new Set(['c', 'a']);
    assert.deepEqual(attentionFirst(['a', 'b', 'c', 'd'], (key) => needs.has(key)), ['a', 'c', 'b', 'd']);
    assert.deepEqual(attentionFirst(['b', 'd'], (key) => needs.has(key)), ['b', 'd']);
});

test('the turns go to the never checked first, then the longest unchecked, one of each pass to a shown one', () => {
    const candidates = (rows) => rows.map(([browserId, checkedAt, shown]) => ({ browserId, checkedAt, shown }));
    const cases = [
        ['never checked first, in order', [['a', NOW - 5000, true], ['b', null, true], ['c', null, true]], ['b', 'c']],
        ['the oldest check next', [['a', NOW - 1000, true], ['b', NOW - 9000, true], ['c', NOW - 5000, true]],
         ['b', 'c']],
        ['a shown one before older hidden ones', [['h1', null, false], ['h2', NOW - 9000, false],
                                                  ['s', NOW - 1000, true]], ['s', 'h1']],
        ['only hidden ones', [['h1', NOW - 1000, false], ['h2', NOW - 9000, false]], ['h2', 'h1']],
        ['fewer than the limit', [['a', null, true]], ['a']],
        ['none', [], []],
    ];
    for (const [name, rows, expected] of cases) assert.deepEqual(nextToCheck(candidates(rows), 2), expected, name);
    // Turn after turn, each of five sessions is asked once before any is asked again.
    const known = new Map(['a', 'b', 'c', 'd', 'e'].map((id) => [id, null]));
    const asked = [];
    let clock = NOW;
    for (let pass = 0; pass < 5; pass += 1) {
        const all = [...known].map(([browserId, checkedAt]) => ({ browserId, checkedAt, shown: true }));
        const next = nextToCheck(all, 2);
        for (const id of next) known.set(id, (clock += 1000));
        asked.push(...next);
    }
    assert.deepEqual(asked.slice(0, 5).sort(), ['a', 'b', 'c', 'd', 'e']);
    assert.deepEqual(asked.slice(5, 10).sort(), ['a', 'b', 'c', 'd', 'e']);
});
