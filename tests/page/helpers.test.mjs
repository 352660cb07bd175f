// The shared helpers that turn backend values into text and times.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { textOf, timeOf } from '../../server/assets/js/helpers.js';

function nested(depth) {
    let value = [];
    for (let i = 0; i < depth; i += 1) value = [value];
    return value;
}

test('textOf writes any backend value as text, bounded', () => {
    const cases = [
        ['text', 'a <b>', 'a <b>'],
        ['a number', 12.5, '12.5'],
        ['a boolean', false, 'false'],
        ['null', null, 'null'],
        ['an object', { id: 'x', n: [1] }, '{"id":"x","n":[1]}'],
        ['an array of 2,000 characters', ['x'.repeat(1996)], JSON.stringify(['x'.repeat(1996)])],
        ['one over', ['x'.repeat(1997)], JSON.stringify(['x'.repeat(1997)]).slice(0, 2000) + '…'],
        ['nested past what JSON writes', nested(1e6), '(a value nested too deeply to show)'],
    ];
    for (const [name, value, text] of cases) assert.equal(textOf(value), text, name);
});

test('timeOf reads a time from a number, a date or its text, and NaN from anything else', () => {
    const at = Date.UTC(2024, 0, 1, 14, 5, 9);
    const cases = [
        ['ms', at, at],
        ['ISO text', new Date(at).toISOString(), at],
        ['a Date', new Date(at), at],
        ['text that is no time', 'soon', NaN],
        ['an array, which would pose as its element', [at], NaN],
        ['nesting that throws on the way to a primitive', nested(1e6), NaN],
        ['an object', { at }, NaN],
    ];
    for (const [name, value, time] of cases) assert.equal(timeOf(value), time, name);
});
