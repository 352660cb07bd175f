// The deep link's fragment: what a link may hold, and what the page writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fragmentFor, readFragment } from '../../server/assets/js/link-fragment.js';

const state = (browserId, pageId = null) => ({ browserId, pageId });

test('a fragment names a session and, with it, a page', () => {
    const cases = [
        ['', state(null)],
        ['#', state(null)],
        ['#session=br-1', state('br-1')],
        ['#session=br-1&page=pg-2', state('br-1', 'pg-2')],
        ['#page=pg-2&session=br-1', state('br-1', 'pg-2')],
        ['#page=pg-2', state(null)],
        ['#session=a%20b%26c&page=%F0%9F%98%80', state('a b&c', '😀')],
        ['#session=a+b=c', state('a+b=c')],
        ['#session=first&session=second&page=one&page=two', state('first', 'one')],
        ['#other=1&session=br-1&x', state('br-1')],
    ];
    for (const [hash, expected] of cases) assert.deepEqual(readFragment(hash), expected, hash);
});

test('an id that cannot be shown is no id', () => {
    const refused = ['%E0%A4%A', '', '%00', 'a%0Ab', '%7F', 'x'.repeat(1025)];
    for (const id of refused) {
        assert.deepEqual(readFragment('#session=' + id), state(null), id);
        assert.deepEqual(readFragment('#session=br-1&page=' + id), state('br-1'), id);
    }
    assert.deepEqual(readFragment('#session'), state(null));
    // The first occurrence counts even when it is refused.
    assert.deepEqual(readFragment('#session=%00&session=br-1'), state(null));
    assert.deepEqual(readFragment('#session=' + 'x'.repeat(1024)), state('x'.repeat(1024)));
});

test('what the page writes reads back as the same ids', () => {
    assert.equal(fragmentFor(state(null, 'pg-1')), '');
    assert.equal(fragmentFor(state('br-1')), '#session=br-1');
    for (const ids of [state('br-1', 'pg-2'), state('a&page=b', '#x=y%'), state('  spaced  ', 'ü/?+')]) {
        const fragment = fragmentFor(ids);
        assert.deepEqual(readFragment(fragment), ids, fragment);
        assert.equal(new URL('http://host/admin/' + fragment).hash, fragment, 'kept as it is by a URL');
    }
});
