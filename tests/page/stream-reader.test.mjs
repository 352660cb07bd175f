// The screenshot streams' Server-Sent Events parser, its bound on one event, and what it takes
// for a frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventParser, MAX_EVENT_CHARS, readFrame } from '../../server/assets/js/stream-reader.js';

function parse(chunks, { stopAfter = Infinity } = {}) {
    const events = [];
    let overlong = 0;
    const parser = new EventParser((type, data) => {
        events.push([type, data]);
        return events.length < stopAfter;
    }, () => {
        overlong += 1;
    });
    const accepted = chunks.map((chunk) => parser.push(chunk));
    return { events, overlong, accepted };
}

// The text whole, a character at a time, and cut in two at every place: a line end split
// across chunks must read as the one it is.
function everyCut(text) {
    const cuts = [[text], [...text]];
    for (let at = 1; at < text.length; at += 1) cuts.push([text.slice(0, at), text.slice(at)]);
    return cuts;
}

const STREAMS = [
    ['LF line ends', 'data: a\n\n', [['message', 'a']]],
    ['CRLF line ends', 'data: a\r\ndata: b\r\n\r\n', [['message', 'a\nb']]],
    ['CR line ends', 'data: a\r\rdata: b\r\r', [['message', 'a'], ['message', 'b']]],
    ['data lines joined, one leading space dropped', 'data: a\ndata:b\ndata:  c\n\n', [['message', 'a\nb\n c']]],
    ['the event field names one event', 'event: frame\ndata: x\n\ndata: y\n\n', [['frame', 'x'], ['message', 'y']]],
    ['comments and other fields are skipped', ': hi\nid: 7\nretry: 1\nfoo: bar\ndata: z\n\n', [['message', 'z']]],
    ['a field without a colon has an empty value', 'data\n\n', [['message', '']]],
    ['an event without data is dropped with its type', 'event: frame\n\ndata: x\n\n', [['message', 'x']]],
    ['an event whose blank line has not come is held', 'data: a\n', []],
];

test('events are the same however the stream is cut into chunks', () => {
    for (const [name, text, expected] of STREAMS) {
        for (const chunks of everyCut(text)) {
            const { events, overlong, accepted } = parse(chunks);
            assert.deepEqual(events, expected, `${name}: ${JSON.stringify(chunks)}`);
            assert.equal(overlong, 0, name);
            assert.ok(accepted.every(Boolean), name);
        }
    }
});

test('a listener that declines stops the parse where it is', () => {
    const { events, accepted } = parse(['data: a\n\ndata: b\n\n'], { stopAfter: 1 });
    assert.deepEqual(events, [['message', 'a']]);
    assert.deepEqual(accepted, [false]);
});

// One event of `size` characters, its line ends counted: "data:", the text, "\n" and the blank line.
const eventOf = (size) => 'data:' + 'x'.repeat(size - 7) + '\n\n';

test('one event holds at most MAX_EVENT_CHARS characters, line ends included', () => {
    const cases = [
        ['an event of exactly the bound', [eventOf(MAX_EVENT_CHARS)], 1, 0],
        ['one character over', [eventOf(MAX_EVENT_CHARS + 1)], 0, 1],
        ['two events of the bound each: the count starts again', [eventOf(MAX_EVENT_CHARS).repeat(2)], 2, 0],
        ['a comment over the bound', [':' + 'x'.repeat(MAX_EVENT_CHARS) + '\n'], 0, 1],
        ['a line that never ends, in 1 MiB chunks', Array(17).fill('x'.repeat(1024 * 1024)), 0, 1],
    ];
    for (const [name, chunks, dispatched, overlong] of cases) {
        const found = parse(chunks);
        assert.equal(found.events.length, dispatched, name);
        assert.equal(found.overlong, overlong, name);
        // Once over, the reader is told to stop and the parser takes nothing more.
        assert.equal(found.accepted.includes(false), overlong > 0, name);
        assert.equal(found.accepted.indexOf(false), overlong > 0 ? found.accepted.length - 1 : -1, name);
    }
});

const base64 = (bytes) => Buffer.from(bytes).toString('base64');
const PNG = base64([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const JPEG = base64([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46]);
const GIF = base64(Buffer.from('GIF89a\x01\x00\x01\x00', 'latin1'));
const WEBP = base64(Buffer.from('RIFF\x24\x00\x00\x00WEBPVP8 ', 'latin1'));
const SVG = base64(Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'));

test('a frame is an image of the four types, whatever its data URL or member says', () => {
    const frames = [
        ['a PNG data URL', 'data:image/png;base64,' + PNG, 'image/png', null],
        ['bare base64 of a JPEG', JPEG, 'image/jpeg', null],
        ['a GIF with line breaks in its base64', GIF.slice(0, 4) + '\r\n' + GIF.slice(4), 'image/gif', null],
        ['a WebP declared as a GIF', 'data:image/gif;base64,' + WEBP, 'image/webp', null],
        ['a JSON "image" with a timestamp', JSON.stringify({ image: PNG, timestamp: 17e11 }), 'image/png', 17e11],
        ['the first member that is text', JSON.stringify({ data: 7, frame: JPEG }), 'image/jpeg', null],
        ['a timestamp that is not a number', JSON.stringify({ data: PNG, timestamp: '5' }), 'image/png', null],
    ];
    for (const [name, data, type, time] of frames) {
        const frame = readFrame(data);
        assert.ok(frame, name);
        assert.deepEqual({ type: frame.type, time: frame.time }, { type, time }, name);
        assert.doesNotThrow(() => atob(frame.base64), name);
    }
});

test('anything else is no frame', () => {
    const refused = [
        ['an SVG data URL', 'data:image/svg+xml;base64,' + SVG],
        ['an SVG posing as a PNG', 'data:image/png;base64,' + SVG],
        ['markup', '<img src=x onerror=alert(1)>'],
        ['empty', ''],
        ['base64 one character too long', PNG + 'A'],
        ['JSON without a frame member', JSON.stringify({ picture: PNG })],
        ['JSON that does not parse', '{"data": '],
        ['a JSON array', JSON.stringify([PNG])],
        ['not text', { data: PNG }],
    ];
    for (const [name, data] of refused) assert.equal(readFrame(data), null, name);
});
