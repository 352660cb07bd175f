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
import { hasPageId, makeElement, setText } from './helpers.js';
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

function keyOf(browserId, pageId) {
    return JSON.stringify([browserId, pageId]);
}

function active() {
    return tabShown && document.visibilityState !== 'hidden';
}

// ---------------------------------------------------------------------------------------------
// Tiles

// The button holds the frame and stretches over the whole tile; the texts beside it stay out
// of its name, which is fixed as "Open live view of <page> in <session>".
function makeTile(browserId, pageId) {
    tileCount += 1;
    const stateId = 'overview-tile-state-' + tileCount;
    const button = makeElement('button', 'overview-open stretched-link');
    button.type = 'button';
    button.setAttribute('aria-label', 'Open live view of ' + pageId + ' in ' + browserId);
    button.setAttribute('aria-describedby', stateId);
    // The image element comes with the first frame; until then the tile's ground shows.
    const ground = makeElement('span', 'overview-frame');
    const age = makeElement('span', 'overview-age');
    const state = makeElement('span', 'overview-state');
    state.id = stateId;
    const meta = makeElement('span', 'overview-meta');
    meta.append(age, state);
    button.append(ground);
    const item = makeElement('li', 'overview-tile');
    item.append(button, makeElement('span', 'overview-label', browserId + ' / ' + pageId), meta);
    const tile = {
        browserId: browserId,
        pageId: pageId,
        item: item,
        button: button,
        image: ground,    // the frame's img once there is one
        url: null,        // the object URL of the frame shown
        frameAt: null,    // when the frame shown was taken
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

function stateOf(tile, now) {
    if (tile.failure !== null) return 'failed';
    if (tile.frameAt === null) return 'none';
    return now - tile.frameAt > OLD_AFTER_MS ? 'old' : 'fresh';
}

const STATE_TEXTS = { none: 'no frame yet', fresh: 'fresh', old: 'old' };

function showState(tile, now) {
    const state = stateOf(tile, now);
    const text = state === 'failed' ? 'failed: ' + tile.failure : STATE_TEXTS[state];
    const age = tile.frameAt === null ? '' : ageText(now - tile.frameAt);
    if (tile.item.getAttribute('data-state') !== state) tile.item.setAttribute('data-state', state);
    const ageElement = tile.item.querySelector('.overview-age');
    const stateElement = tile.item.querySelector('.overview-state');
    if (ageElement.textContent !== age) ageElement.textContent = age;
    if (stateElement.textContent !== text) stateElement.textContent = text;
}

function dropTile(tile) {
    if (tile.stream) endTurn(tile, null);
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
    setText('overview-summary', listed.size === 1 ? '1 page' : listed.size + ' pages');
    takeTurns();
}

// A tile for every listed page, in the list's order, moving only those out of place.
function placeTiles() {
    const list = document.getElementById('overview-tiles');
    let at = list.firstElementChild;
    for (const [key, [browserId, pageId]] of listed) {
        let tile = tiles.get(key);
        if (!tile) {
            tile = makeTile(browserId, pageId);
            tiles.set(key, tile);
        }
        if (tile.item !== at) list.insertBefore(tile.item, at);
        else at = at.nextElementSibling;
    }
}

// ---------------------------------------------------------------------------------------------
// Frames

// The frame letterboxed into the tile's size, as a JPEG.
async function tileImage(frame) {
    // Decoded at the tile's width (height from the frame's own proportions), off screen.
    const bitmap = await createImageBitmap(streamReader.frameBlob(frame), {
        resizeWidth: TILE_WIDTH,
        resizeQuality: 'medium',
    });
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
    return scaler.convertToBlob({ type: 'image/jpeg', quality: TILE_QUALITY });
}

function showImage(tile, blob) {
    if (tile.url) URL.revokeObjectURL(tile.url);
    tile.url = blob ? URL.createObjectURL(blob) : null;
    if (tile.url === null) {
        tile.image.removeAttribute('src');
        return;
    }
    if (tile.image.tagName !== 'IMG') {
        const image = makeElement('img', 'overview-frame');
        image.alt = '';
        image.width = TILE_WIDTH;
        image.height = TILE_HEIGHT;
        tile.image.replaceWith(image);
        tile.image = image;
    }
    tile.image.src = tile.url;
}

async function drawFrame(tile, frame) {
    tile.drawing += 1;
    const drawing = tile.drawing;
    let blob;
    try {
        blob = await tileImage(frame);
    } catch {
        if (drawing === tile.drawing) fail(tile, 'unreadable frame');
        return;
    }
    if (drawing !== tile.drawing) return;
    showImage(tile, blob);
    tile.frameAt = Date.now();
    tile.failure = null;
    showState(tile, tile.frameAt);
}

function fail(tile, reason) {
    tile.failure = reason;
    showState(tile, Date.now());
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
    tab.addEventListener('shown.bs.tab', () => {
        tabShown = true;
        resume();
    });
    tab.addEventListener('hidden.bs.tab', () => {
        tabShown = false;
        pause();
    });
    document.addEventListener('vorn:sessions-rendered', onSessionsRendered);
    document.addEventListener('visibilitychange', onVisibilityChange);
}

document.addEventListener('DOMContentLoaded', init);
