// The URL fragment of a deep link: "#session=<id>&page=<id>", both ids URI-encoded, the page only
// with a session. Read from whatever a link holds, so an id that cannot be shown is dropped.
const MAX_ID_LENGTH = 1024;
// eslint-disable-next-line no-control-regex -- ids holding control characters are refused
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f]/;

// An id from a fragment: one that does not decode, is empty, overlong or holds control
// characters (a "%00", say) is ignored rather than shown.
function decodeId(text) {
    let value;
    try {
        value = decodeURIComponent(text);
    } catch {
        return null;
    }
    if (value === '' || value.length > MAX_ID_LENGTH || CONTROL_CHARACTERS.test(value)) return null;
    return value;
}

// {browserId, pageId}, each null when the fragment does not name one; a field's first occurrence
// counts, and other fields are ignored.
export function readFragment(hash) {
    const fields = {};
    for (const part of hash.replace(/^#/, '').split('&')) {
        const at = part.indexOf('=');
        const key = at < 0 ? part : part.slice(0, at);
        if (key in fields || (key !== 'session' && key !== 'page')) continue;
        fields[key] = at < 0 ? null : decodeId(part.slice(at + 1));
    }
    const browserId = fields.session ?? null;
    return { browserId: browserId, pageId: browserId === null ? null : fields.page ?? null };
}

// The fragment for a state, "" when no session is named.
export function fragmentFor(state) {
    if (state.browserId === null) return '';
    let fragment = '#session=' + encodeURIComponent(state.browserId);
    if (state.pageId !== null) fragment += '&page=' + encodeURIComponent(state.pageId);
    return fragment;
}
