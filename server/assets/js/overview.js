// Overview: a tile per open page of every session, in the list's order, each showing a recent
// frame of its page. Frames are fetched one page at a time: the page's screenshot stream is
// opened, its first drawable frame taken and the stream closed, and the page whose frame is
// oldest goes next. At most MAX_STREAMS such streams are open at once, so that the polls, the
// health check and an open live view always find a free connection among the browser's six per
// origin. Nothing is read while the tab is not shown or the document is hidden, and no tile is
// made before the tab is first shown.
//
// Each tile holds one frame, decoded at the tile's size and kept as a small JPEG (a few KiB)
// behind one object URL, so that the browser holds decoded pixels only for the tiles it paints;
// a gone page's tile revokes its URL. A stream's cost is bounded: stream-reader.js cuts an overlong event, a tile
// waits at most TILE_QUIET_MS for a frame and reads at most MAX_UNREADABLE frames that are none,
// and then shows "failed" with the reason and waits for its next turn.
//
// Each new frame is compared with the tile's last (frame-change.js): the tile says when its
// picture last moved ("changed 5 s ago"), and past the unchanged threshold it is in a state of
// its own, "unchanged for 3 min". "Failed and unchanged first" puts those tiles at the head of
// the wall, each group in the list's order.
//
// While the session call fails after it had answered, the tiles stay as that answer listed them,
// and the summary says as of when.
//
// A tile that turns failed, and one that shows a frame again or goes, is announced as
//   vorn:stream-health  {source: "overview", browserId, pageId, failed}
import { unchangedAfterMs } from './attention-settings.js';
import { frameSignature, signaturesDiffer } from './frame-change.js';
import { announce, formatTime, hasPageId, keepInOrder, makeElement, setText } from './helpers.js';
import * as liveView from './live-view.js';
import { showSession } from './selection.js';
import { findPageButton } from './session-list.js';
import * as streamReader from './stream-reader.js';

const MAX_STREAMS = 2;
const STREAM_FPS = 2;
const TILE_QUIET_MS = 10000;
const MAX_UNREADABLE = 20;
// A tile's frame is fetched again once it is this old, so a small fleet is not read nonstop.
const REFRESH_AFTER_MS = 5000;
// The proxy and the backend see a dropped stream go a moment after the page lets it go:
// waiting before the slot is used again keeps their count at MAX_STREAMS too.
const SLOT_REUSE_DELAY_MS = 100;
const OLD_AFTER_MS = 60000;
const TICK_MS = 1000;
const TILE_WIDTH = 256;
const TILE_HEIGHT = 144;
const TILE_QUALITY = 0.85;

const tiles = new Map();  // key -> tile, see makeTile
let listed = new Map();   // key -> [browserId, pageId] of every page listed last, in order
let slotsInUse = 0;
let tabShown = false;
let tickTimer = null;
let nextTurnTimer = null;
let tileCount = 0;        // for the ids that tie a tile's button to its state text
let scaler = null;        // the one OffscreenCanvas every frame is brought to tile size on
let listedAt = null;      // when the session call last answered
let listStale = false;    // it failed since

function keyOf(browserId, pageId) {
    return JSON.stringify([browserId, pageId]);
}

function active() {
    return tabShown && document.visibilityState !== 'hidden';
}

// ---------------------------------------------------------------------------------------------
// Tiles

// "<session> / <page>", each cut to fit on its own, the page id taking the room it needs first,
// so that a long session id never hides it.
function makeLabel(browserId, pageId) {
    const label = makeElement('span', 'overview-label');
    label.append(makeElement('span', 'overview-label-session', browserId),
                 makeElement('span', 'overview-label-separator', ' / '),
                 makeElement('span', 'overview-label-page', pageId));
    return label;
}

// The button holds the frame and stretches over the whole tile; the texts beside it stay out
// of its name, which is fixed as "Open live view of <page> in <session>", and which its title
// shows under the pointer with the whole ids.
function makeTile(browserId, pageId) {
    tileCount += 1;
    const stateId = 'overview-tile-state-' + tileCount;
    const button = makeElement('button', 'overview-open stretched-link');
    button.type = 'button';
    const name = 'Open live view of ' + pageId + ' in ' + browserId;
    button.setAttribute('aria-label', name);
    button.setAttribute('title', name);
    button.setAttribute('aria-describedby', stateId);
    // The image is there from the start, at a size of its own, so that a frame's coming changes
    // no element and no size; until it has a source the tile's ground shows.
    const image = makeElement('img', 'overview-frame');
    image.alt = '';
    image.width = TILE_WIDTH;
    image.height = TILE_HEIGHT;
    const texts = {
        age: makeElement('span', 'overview-age'),
        change: makeElement('span', 'overview-change'),
        state: makeElement('span', 'overview-state'),
    };
    texts.state.id = stateId;
    const meta = makeElement('span', 'overview-meta');
    meta.append(texts.age, texts.change, texts.state);
    button.append(image);
    const item = makeElement('li', 'overview-tile');
    item.append(button, makeLabel(browserId, pageId), meta);
    const tile = {
        browserId: browserId,
        pageId: pageId,
        item: item,
        button: button,
        image: image,
        texts: texts,     // the age, change and state beside the frame
        url: null,        // the object URL of the frame shown
        frameAt: null,    // when the frame shown was taken
        changedAt: null,  // when a frame first showed the picture the tile shows now
        signature: null,  // the frame's small grid of grey levels, to compare the next one with
        turnAt: null,     // when the tile's last turn ended, with a frame or without
        failure: null,
        stream: null,
        unreadable: 0,
        drawing: 0,       // bumped per frame, so that a late decode never overwrites a newer one
    };
    showState(tile, Date.now());
    return tile;
}

function ageText(ms) {
    const seconds = Math.max(0, Math.floor(ms / 1000));
    return seconds < 60 ? seconds + ' s ago' : Math.floor(seconds / 60) + ' min ago';
}

// An old frame says nothing of whether the page still moves, so "old" wins over "unchanged".
function stateOf(tile, now) {
    if (tile.failure !== null) return 'failed';
    if (tile.frameAt === null) return 'none';
    if (now - tile.frameAt > OLD_AFTER_MS) return 'old';
    return now - tile.changedAt >= unchangedAfterMs() ? 'unchanged' : 'fresh';
}

function minutesText(ms) {
    return Math.floor(ms / 60000) + ' min';
}

function stateText(tile, state, now) {
    if (state === 'failed') return 'failed: ' + tile.failure;
    if (state === 'unchanged') return 'unchanged for ' + minutesText(now - tile.changedAt);
    return STATE_TEXTS[state];
}

const STATE_TEXTS = { none: 'no frame yet', fresh: 'fresh', old: 'old' };

function setTextOf(element, text) {
    if (element.textContent !== text) element.textContent = text;
}

function showState(tile, now) {
    const state = stateOf(tile, now);
    const age = tile.frameAt === null ? '' : ageText(now - tile.frameAt);
    const change = tile.changedAt === null || state === 'unchanged' ? '' : 'changed ' + ageText(now - tile.changedAt);
    if (tile.item.getAttribute('data-state') !== state) tile.item.setAttribute('data-state', state);
    setTextOf(tile.texts.age, age);
    setTextOf(tile.texts.change, change);
    setTextOf(tile.texts.state, stateText(tile, state, now));
}

function announceFailure(tile, failed) {
    const { browserId, pageId } = tile;
    announce('vorn:stream-health', { source: 'overview', browserId: browserId, pageId: pageId, failed: failed });
}

function dropTile(tile) {
    if (tile.stream) endTurn(tile, null);
    if (tile.failure !== null) announceFailure(tile, false);
    tile.drawing += 1;
    showImage(tile, null);
    tile.item.remove();
}

function listedPages(sessions) {
    const pages = [];
    for (const session of sessions) {
        if (!Array.isArray(session.pages)) continue;
        for (const page of session.pages) {
            if (!hasPageId(page)) continue;
            pages.push([String(session.browser_id), String(page.page_id)]);
        }
    }
    return pages;
}

// Keyed update: tiles that stay keep their frame and their place in the document. A gone
// page's tile goes at once, with its frame; new tiles are made only while the overview is
// shown, so a page whose overview is never opened builds none.
function onSessionsRendered(event) {
    listed = new Map();
    for (const [browserId, pageId] of listedPages(event.detail.sessions)) {
        const key = keyOf(browserId, pageId);
        if (!listed.has(key)) listed.set(key, [browserId, pageId]);
    }
    for (const [key, tile] of tiles) {
        if (listed.has(key)) continue;
        dropTile(tile);
        tiles.delete(key);
    }
    if (tabShown) placeTiles();
    const empty = document.getElementById('overview-empty');
    const hideEmpty = listed.size > 0;
    if (empty.hidden !== hideEmpty) empty.hidden = hideEmpty;
    showSummary(Date.now());
    takeTurns();
}

// "24 pages · 2 failed · 3 unchanged", the counts of none left out, and "as of 14:05:09" while
// the session call fails.
function showSummary(now) {
    const counts = { failed: 0, unchanged: 0 };
    for (const tile of tiles.values()) {
        const state = stateOf(tile, now);
        if (state in counts) counts[state] += 1;
    }
    const parts = [listed.size === 1 ? '1 page' : listed.size + ' pages'];
    for (const [state, count] of Object.entries(counts)) {
        if (count > 0) parts.push(count + ' ' + state);
    }
    if (listStale) parts.push('as of ' + formatTime(listedAt));
    setText('overview-summary', parts.join(' · '));
}

function onSessionsFetched(event) {
    if (event.detail.ok) listedAt = Date.now();
    const stale = !event.detail.ok && listedAt !== null;
    if (stale === listStale) return;
    listStale = stale;
    showSummary(Date.now());
}

let troubleFirst = false; // "Failed and unchanged first" is pressed

// The rank of a tile's state when the troubled come first: failed, then unchanged, then the rest.
const TROUBLE_RANK = { failed: 0, unchanged: 1 };

function orderedTiles(now) {
    const ordered = [];
    for (const [key, [browserId, pageId]] of listed) {
        let tile = tiles.get(key);
        if (!tile) {
            tile = makeTile(browserId, pageId);
            tiles.set(key, tile);
        }
        ordered.push(tile);
    }
    if (!troubleFirst) return ordered;
    // Array sort is stable, so each group keeps the list's order.
    const rank = (tile) => TROUBLE_RANK[stateOf(tile, now)] ?? 2;
    return ordered.sort((a, b) => rank(a) - rank(b));
}

// A tile for every listed page, in the wall's order, moving only those out of place; a tile
// that had the focus gets it back after its move.
function placeTiles() {
    const list = document.getElementById('overview-tiles');
    const focused = list.contains(document.activeElement) ? document.activeElement : null;
    keepInOrder(list, orderedTiles(Date.now()).map((tile) => tile.item));
    if (focused && document.activeElement !== focused) focused.focus({ preventScroll: true });
}

// ---------------------------------------------------------------------------------------------
// Frames

// The frame letterboxed into the tile's size, as a JPEG, with the frame's signature.
async function tileImage(frame) {
    // Decoded at the tile's width (height from the frame's own proportions), off screen.
    const bitmap = await createImageBitmap(streamReader.frameBlob(frame), {
        resizeWidth: TILE_WIDTH,
        resizeQuality: 'medium',
    });
    const signature = frameSignature(bitmap);
    const scale = Math.min(TILE_WIDTH / bitmap.width, TILE_HEIGHT / bitmap.height);
    const width = bitmap.width * scale;
    const height = bitmap.height * scale;
    scaler ??= new OffscreenCanvas(TILE_WIDTH, TILE_HEIGHT);
    const context = scaler.getContext('2d');
    context.fillStyle = '#000';
    context.fillRect(0, 0, TILE_WIDTH, TILE_HEIGHT);
    context.drawImage(bitmap, (TILE_WIDTH - width) / 2, (TILE_HEIGHT - height) / 2, width, height);
    bitmap.close();
    // The canvas's picture is taken as the call is made, so the next frame may draw at once.
    const blob = await scaler.convertToBlob({ type: 'image/jpeg', quality: TILE_QUALITY });
    return { blob: blob, signature: signature };
}

function showImage(tile, blob) {
    if (tile.url) URL.revokeObjectURL(tile.url);
    tile.url = blob ? URL.createObjectURL(blob) : null;
    if (tile.url === null) tile.image.removeAttribute('src');
    else tile.image.src = tile.url;
}

async function drawFrame(tile, frame) {
    tile.drawing += 1;
    const drawing = tile.drawing;
    let image;
    try {
        image = await tileImage(frame);
    } catch {
        if (drawing === tile.drawing) fail(tile, 'unreadable frame');
        return;
    }
    if (drawing !== tile.drawing) return;
    showImage(tile, image.blob);
    tile.frameAt = Date.now();
    if (signaturesDiffer(tile.signature, image.signature)) tile.changedAt = tile.frameAt;
    tile.signature = image.signature;
    if (tile.failure !== null) announceFailure(tile, false);
    tile.failure = null;
    // Its texts follow with the next tick, with every other tile's: one text changed per frame
    // would lay the whole wall out again each time.
}

function fail(tile, reason) {
    if (tile.failure === null) announceFailure(tile, true);
    tile.failure = reason;
    showState(tile, Date.now());
    showSummary(Date.now());
}

// ---------------------------------------------------------------------------------------------
// Turns

function isDue(tile, now) {
    return tile.stream === null && (tile.turnAt === null || now - tile.turnAt >= REFRESH_AFTER_MS);
}

// The waiting tile whose frame is oldest: never-tried first, then by when its turn ended.
function nextTile(now) {
    let best = null;
    for (const tile of tiles.values()) {
        if (!isDue(tile, now)) continue;
        if (best === null || (tile.turnAt ?? -Infinity) < (best.turnAt ?? -Infinity)) best = tile;
    }
    return best;
}

function takeTurns() {
    if (nextTurnTimer !== null) clearTimeout(nextTurnTimer);
    nextTurnTimer = null;
    if (!active()) return;
    const now = Date.now();
    while (slotsInUse < MAX_STREAMS) {
        const tile = nextTile(now);
        if (tile === null) break;
        startTurn(tile);
    }
    wakeForNextDue(now);
}

function wakeForNextDue(now) {
    let soonest = Infinity;
    for (const tile of tiles.values()) {
        if (tile.stream === null && tile.turnAt !== null) {
            soonest = Math.min(soonest, tile.turnAt + REFRESH_AFTER_MS);
        }
    }
    if (soonest !== Infinity && slotsInUse < MAX_STREAMS) {
        nextTurnTimer = setTimeout(takeTurns, Math.max(0, soonest - now));
    }
}

function startTurn(tile) {
    slotsInUse += 1;
    tile.unreadable = 0;
    const options = { browserId: tile.browserId, pageId: tile.pageId, fps: STREAM_FPS, quietMs: TILE_QUIET_MS };
    tile.stream = streamReader.open(options, {
        onFrame: (frame) => {
            endTurn(tile, null);
            drawFrame(tile, frame);
        },
        onUnreadable: () => {
            tile.unreadable += 1;
            if (tile.unreadable >= MAX_UNREADABLE) endTurn(tile, 'unreadable frames');
        },
        onEnd: (reason) => endTurn(tile, reason.text),
    });
}

function endTurn(tile, failure) {
    if (tile.stream === null) return;
    tile.stream.close();
    tile.stream = null;
    tile.turnAt = Date.now();
    if (failure !== null) fail(tile, failure);
    setTimeout(() => {
        slotsInUse -= 1;
        takeTurns();
    }, SLOT_REUSE_DELAY_MS);
}

// ---------------------------------------------------------------------------------------------
// Showing and hiding

function tick() {
    const now = Date.now();
    for (const tile of tiles.values()) showState(tile, now);
    showSummary(now);
    if (troubleFirst) placeTiles();
}

function onOrderToggle(event) {
    troubleFirst = !troubleFirst;
    event.currentTarget.setAttribute('aria-pressed', String(troubleFirst));
    event.currentTarget.classList.toggle('active', troubleFirst); // pressed, to the eye too
    if (tabShown) placeTiles();
}

function resume() {
    if (!active()) return;
    placeTiles();
    tick();
    if (tickTimer === null) tickTimer = setInterval(tick, TICK_MS);
    takeTurns();
}

// A turn cut short keeps its place: the tile is first again when the overview comes back.
function pause() {
    if (tickTimer !== null) clearInterval(tickTimer);
    tickTimer = null;
    if (nextTurnTimer !== null) clearTimeout(nextTurnTimer);
    nextTurnTimer = null;
    for (const tile of tiles.values()) {
        if (tile.stream === null) continue;
        const turnAt = tile.turnAt;
        endTurn(tile, null);
        tile.turnAt = turnAt;
    }
}

function onVisibilityChange() {
    if (document.visibilityState === 'hidden') pause();
    else resume();
}

// The tile's page in the live view, with its session selected, on the sessions tab. Focus
// goes to the page's button in the list, or to the live view when the finder hides it: the
// tile itself is about to be hidden with its tab.
function openLiveView(tile) {
    const sessionsTab = document.querySelector('[data-bs-target="#tab-sessions"]');
    if (sessionsTab) bootstrap.Tab.getOrCreateInstance(sessionsTab).show();
    showSession(tile.browserId);
    liveView.open(tile.browserId, tile.pageId);
    const button = findPageButton(tile.browserId, tile.pageId);
    const target = button && !button.closest('[hidden]') ? button : document.getElementById('live-view-close');
    if (target) target.focus({ preventScroll: true });
}

function onTileClick(event) {
    const button = event.target instanceof Element ? event.target.closest('.overview-open') : null;
    if (!button) return;
    for (const tile of tiles.values()) {
        if (tile.button === button) openLiveView(tile);
    }
}

function init() {
    const list = document.getElementById('overview-tiles');
    const tab = document.querySelector('[data-bs-target="#tab-overview"]');
    if (!list || !tab) return;
    list.addEventListener('click', onTileClick);
    document.getElementById('overview-order')?.addEventListener('click', onOrderToggle);
    document.addEventListener('vorn:attention-settings', () => {
        if (tabShown) tick();
    });
    tab.addEventListener('shown.bs.tab', () => {
        tabShown = true;
        resume();
    });
    tab.addEventListener('hidden.bs.tab', () => {
        tabShown = false;
        pause();
    });
    document.addEventListener('vorn:sessions-rendered', onSessionsRendered);
    document.addEventListener('vorn:sessions-fetched', onSessionsFetched);
    document.addEventListener('visibilitychange', onVisibilityChange);
}

document.addEventListener('DOMContentLoaded', init);
