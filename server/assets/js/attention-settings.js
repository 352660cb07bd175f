// The two thresholds behind "needs attention": how long a session with open pages may go
// without a command before it counts as idle, and how long an overview tile's picture may stay
// the same before it counts as unchanged. Set in the "Attention settings" form, kept in local
// storage under a key of their own (the page works on, with the defaults, where storage is
// refused), and announced to the modules that use them:
//   vorn:attention-settings  {idleMs, unchangedMs}  the thresholds changed
import { announce } from './helpers.js';

export const ATTENTION_STORAGE_KEY = 'vorn_browser_attention';
const MINUTE_MS = 60000;
const DEFAULT_MINUTES = { idle: 5, unchanged: 2 };
const MINUTES_MIN = 1;
const MINUTES_MAX = 1440;

let minutes = { ...DEFAULT_MINUTES };

function isMinutes(value) {
    return Number.isInteger(value) && value >= MINUTES_MIN && value <= MINUTES_MAX;
}

// A stored value that is not a whole number of minutes in range leaves that default.
function readStored() {
    let stored;
    try {
        stored = JSON.parse(window.localStorage.getItem(ATTENTION_STORAGE_KEY) ?? '{}');
    } catch {
        return { ...DEFAULT_MINUTES };
    }
    const read = { ...DEFAULT_MINUTES };
    for (const name of Object.keys(DEFAULT_MINUTES)) {
        if (isMinutes(stored?.[name])) read[name] = stored[name];
    }
    return read;
}

function store() {
    try {
        window.localStorage.setItem(ATTENTION_STORAGE_KEY, JSON.stringify(minutes));
    } catch {
        // Storage refused: the setting holds until the page is left.
    }
}

export function idleAfterMs() {
    return minutes.idle * MINUTE_MS;
}

export function unchangedAfterMs() {
    return minutes.unchanged * MINUTE_MS;
}

const INPUTS = { idle: 'attention-idle-minutes', unchanged: 'attention-unchanged-minutes' };
const INVALID_TEXT = 'Enter a whole number of minutes from ' + MINUTES_MIN + ' to ' + MINUTES_MAX + '.';

// A value out of range keeps the last good one and says why beside its input.
function onInput(name, input) {
    const note = document.getElementById(input.id + '-note');
    const value = input.value.trim() === '' ? NaN : Number(input.value);
    const valid = isMinutes(value);
    input.setAttribute('aria-invalid', String(!valid));
    if (note) note.textContent = valid ? '' : INVALID_TEXT;
    if (!valid || minutes[name] === value) return;
    minutes = { ...minutes, [name]: value };
    store();
    announce('vorn:attention-settings', { idleMs: idleAfterMs(), unchangedMs: unchangedAfterMs() });
}

minutes = readStored();

document.addEventListener('DOMContentLoaded', () => {
    for (const [name, id] of Object.entries(INPUTS)) {
        const input = document.getElementById(id);
        if (!input) continue;
        input.value = String(minutes[name]);
        input.addEventListener('input', () => onInput(name, input));
    }
});
