// The activity log's rows: what each shows and the key that keeps it in place from poll to poll.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { entryRows } from '../../server/assets/js/activity-log.js';

const AT = Date.UTC(2024, 0, 1, 14, 5, 9);
const entry = (command, summary, timestamp = AT) => ({ timestamp, command, args_summary: summary });
const keys = (entries) => entryRows(entries).map((row) => row.key);

test('rows come newest first, showing every value as text', () => {
    const rows = entryRows([entry('click', { x: 1 }), entry(7, undefined, AT + 1000), entry(null, null, 'never')]);
    assert.deepEqual(rows.map(({ command, summary, at }) => ({ command, summary, at })), [
        { command: '', summary: '', at: NaN },
        { command: '7', summary: '', at: AT + 1000 },
        { command: 'click', summary: '{"x":1}', at: AT },
    ]);
});

test('a row keeps its key while its entry stays, and only an entry that shows the same shares it', () => {
    const first = [entry('click', 'a'), entry('type', 'b')];
    const later = [...first, entry('click', 'c')];
    assert.deepEqual(keys(later).slice(1), keys(first), 'a new entry leaves the rows already shown');
    const [one, two] = keys([entry('click', 'a'), entry('click', 'a')]);
    assert.notEqual(one, two, 'equal entries are two rows');
    const cases = [
        ['another second', entry('click', 'a'), entry('click', 'a', AT + 1000)],
        ['another command', entry('click', 'a'), entry('tap', 'a')],
        ['another summary', entry('click', 'a'), entry('click', 'b')],
        // Backend texts may hold any character, a separator too.
        ['the same characters split elsewhere', entry('click\u0000a', 'b'), entry('click', 'a\u0000b')],
    ];
    for (const [name, one, other] of cases) {
        assert.notEqual(keys([one])[0], keys([other])[0], name);
    }
});

test('a huge summary is keyed by what its title shows', () => {
    const huge = 'y'.repeat(10 * 1024 * 1024);
    const [row] = entryRows([entry('huge', huge)]);
    assert.equal(row.summary, huge);
    assert.ok(row.key.length < 3000, `key of ${row.key.length} characters`);
    const [a, b] = keys([entry('huge', huge + 'a'), entry('huge', huge + 'b')]);
    assert.notEqual(a, b);
});
