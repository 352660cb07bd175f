// Small helpers the page's scripts share: backend values turned into text and times, the DOM
// built so that no backend text is ever parsed as markup, the list filters, and the events the
// scripts talk through. Nothing here touches the document until it is called, so the reply
// worker imports it too.

const VALUE_TEXT_MAX = 2000;

// ---------------------------------------------------------------------------------------------
// Backend values

export function isRecord(value) {
    return value !== null && typeof value === 'object';
}

// A session's page entry that names a page: an object whose page_id is there and not null.
export function hasPageId(page) {
    return isRecord(page) && page.page_id !== undefined && page.page_id !== null;
}

// A backend value that should be text but may not be: a number or boolean as written, an object
// or array as its JSON, cut at VALUE_TEXT_MAX characters, and one nested past what JSON can
// write as a note saying so (its own String() would throw for the same reason).
export function textOf(value) {
    if (typeof value === 'string') return value;
    if (!isRecord(value)) return String(value);
    let json;
    try {
        json = JSON.stringify(value);
    } catch {
        return '(a value nested too deeply to show)';
    }
    return json.length > VALUE_TEXT_MAX ? json.slice(0, VALUE_TEXT_MAX) + '…' : json;
}

// ---------------------------------------------------------------------------------------------
// Formatting

// hourCycle h23 keeps midnight at "00"; plain hour12:false may render it as "24". One formatter
// for the page: making one per call costs some 80 µs, which a log of 1,000 entries felt.
const TIME_OF_DAY = new Intl.DateTimeFormat('en-US', {
    hourCycle: 'h23',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
});

// A backend timestamp in ms since the epoch, NaN for one that names no time. A nested array
// would throw turning itself into a primitive on the way.
export function timeOf(timestamp) {
    return isRecord(timestamp) && !(timestamp instanceof Date) ? NaN : new Date(timestamp).getTime();
}

export function formatTime(timestamp) {
    const time = timeOf(timestamp);
    // As toLocaleTimeString says it; the formatter itself throws on an invalid date.
    return Number.isNaN(time) ? 'Invalid Date' : TIME_OF_DAY.format(time);
}

export function truncate(str, maxLen) {
    if (!str) return '';
    const text = String(str);
    return text.length > maxLen ? text.slice(0, maxLen) + '...' : text;
}

// ---------------------------------------------------------------------------------------------
// DOM building

export function makeElement(tag, className, text) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined && text !== null) element.textContent = String(text);
    return element;
}

export function makeIcon(className) {
    return makeElement('i', className);
}

function makeEmptyState(message, icon = 'bi bi-inbox d-block') {
    const block = makeElement('div', 'empty-state');
    block.append(makeIcon(icon), makeElement('p', 'mb-0', message));
    return block;
}

// Writes only a text that differs, so that an unchanged poll leaves the page untouched.
export function setText(id, value) {
    const element = document.getElementById(id);
    const text = textOf(value);
    if (element && element.textContent !== text) element.textContent = text;
}

export function replaceContent(id, ...nodes) {
    const element = document.getElementById(id);
    if (element) element.replaceChildren(...nodes);
}

// Puts the children given first in the container, in that order, moving only those out of place;
// whatever else the container holds stays after them.
export function keepInOrder(container, wanted) {
    let cursor = container.firstChild;
    for (const child of wanted) {
        if (child === cursor) {
            cursor = cursor.nextSibling;
        } else {
            container.insertBefore(child, cursor);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// List filters

// A filter's text as it is matched: trimmed, in lower case.
export function filterText(input) {
    return input.value.trim().toLowerCase();
}

// Hides the items that `matches` rejects for a non-empty text; returns how many stay shown.
export function hideUnmatched(items, text, matches) {
    let shown = 0;
    for (const item of items) {
        const hide = text !== '' && !matches(item, text);
        if (item.hidden !== hide) item.hidden = hide;
        if (!hide) shown += 1;
    }
    return shown;
}

// The note a filter leaves at the end of a list when it hides every item.
export function showNoMatch(container, className, message, show) {
    const note = container.querySelector('.' + className);
    if (show && !note) {
        const block = makeEmptyState(message, 'bi bi-search d-block');
        block.classList.add(className);
        container.append(block);
    }
    if (!show && note) note.remove();
}

// Escape empties a filter input, as it would a browser's own search field.
export function clearOnEscape(input, onCleared) {
    input.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' || input.value === '') return;
        event.preventDefault();
        input.value = '';
        onCleared();
    });
}

// ---------------------------------------------------------------------------------------------
// Events

// Dispatched on document, synchronously; returns false when a listener cancelled the event.
export function announce(name, detail, cancelable = false) {
    const event = new CustomEvent(name, { detail: detail, cancelable: cancelable });
    return document.dispatchEvent(event);
}
