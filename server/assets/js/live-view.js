// Live view of one page: the backend's Server-Sent Events stream of screenshots, drawn as they
// come. One stream at a time; it runs only while the panel is open, unpaused and the page is
// visible, ends when its session or page leaves the list, and a dropped stream is retried with a
// growing delay. Frame data is never put into markup: it is checked to be a PNG, JPEG, WebP or
// GIF image, decoded into a Blob and shown through an object URL that is revoked once replaced.
// What it shows is announced as vorn:live-view-changed {browserId, pageId} (both null once
// closed), and window.vornLiveView opens and closes it for the deep links.
// From dashboard.js:
/* global announce, findPageButton, formatTime, isRecord, makeElement, makeIcon, pageButtonKey,
   setText */
'use strict';

(function () {
    const DEFAULT_FPS = 2;
    const STALL_AFTER_MS = 5000;
    const FIRST_RETRY_MS = 1000;
    const LONGEST_RETRY_MS = 10000;
    const TICK_MS = 1000;
    const PANEL_HEADER_PX = 60;
    const FRAME_MEMBERS = ['data', 'image', 'screenshot', 'frame'];
    const FRAME_EVENTS = ['message', 'frame', 'screenshot'];
    const DATA_URL = /^data:image\/(?:png|jpeg|webp|gif);base64,/i;
    const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;
    const STATUS_CLASSES = {
        connecting: 'text-bg-secondary',
        live: 'text-bg-success',
        stalled: 'text-bg-warning',
        paused: 'text-bg-secondary',
        ended: 'text-bg-dark',
        error: 'text-bg-danger',
    };

    let view = null;          // {browserId, pageId} of the open panel
    let source = null;        // the one EventSource
    let paused = false;
    let ended = false;
    let connectedAt = null;   // when the current stream opened; null while not connected
    let lastFrameAt = null;   // when the frame on screen was drawn
    let unreadable = 0;
    let retryDelay = FIRST_RETRY_MS;
    let retryTimer = null;
    let retryAt = null;
    let tickTimer = null;
    let generation = 0;       // bumped per view, so that a late decode of an old view is dropped
    let pendingFrame = null;  // only the newest frame waits to be drawn
    let drawing = false;
    let shownUrl = null;
    let framesDrawn = 0;

    // -----------------------------------------------------------------------------------------
    // Frames

    function imageType(base64) {
        let head;
        try {
            head = atob(base64.slice(0, 16));
        } catch {
            return null;
        }
        if (head.startsWith('\x89PNG\r\n\x1a\n')) return 'image/png';
        if (head.startsWith('\xff\xd8\xff')) return 'image/jpeg';
        if (head.startsWith('GIF87a') || head.startsWith('GIF89a')) return 'image/gif';
        if (head.startsWith('RIFF') && head.slice(8, 12) === 'WEBP') return 'image/webp';
        return null;
    }

    // A data URL of one of the four image types, or their bare base64.
    function readImage(text) {
        if (typeof text !== 'string') return null;
        const prefix = DATA_URL.exec(text);
        const base64 = (prefix ? text.slice(prefix[0].length) : text).replace(/\s+/g, '');
        if (!BASE64.test(base64) || base64.length % 4 === 1) return null;
        const type = imageType(base64);
        return type ? { base64: base64, type: type, time: null } : null;
    }

    function readJsonFrame(text) {
        let value;
        try {
            value = JSON.parse(text);
        } catch {
            return null;
        }
        if (!isRecord(value)) return null;
        const member = FRAME_MEMBERS.find((name) => typeof value[name] === 'string');
        const frame = member ? readImage(value[member]) : null;
        if (frame && typeof value.timestamp === 'number' && Number.isFinite(value.timestamp)) {
            frame.time = value.timestamp;
        }
        return frame;
    }

    function readFrame(data) {
        const text = typeof data === 'string' ? data.trim() : '';
        return text.startsWith('{') ? readJsonFrame(text) : readImage(text);
    }

    function frameBlob(frame) {
        const binary = atob(frame.base64);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
        return new Blob([bytes], { type: frame.type });
    }

    function screenImage() {
        const screen = document.getElementById('live-view-screen');
        let image = screen.querySelector('img');
        if (!image) {
            image = document.createElement('img');
            image.className = 'live-view-image';
            image.alt = 'Live view of ' + view.pageId;
            screen.replaceChildren(image);
        }
        return image;
    }

    function showDecoded(frame, url) {
        screenImage().src = url;
        if (shownUrl) URL.revokeObjectURL(shownUrl);
        shownUrl = url;
        framesDrawn += 1;
        document.getElementById('live-view-screen').setAttribute('data-frames', String(framesDrawn));
        lastFrameAt = Date.now();
        retryDelay = FIRST_RETRY_MS;
        if (source !== null) setStatus('live');
        setText('live-view-frame-time', frame.time === null ? '' : 'frame time ' + formatTime(frame.time));
        updateAge();
    }

    // Decodes off screen first, so a broken image never replaces a good one.
    async function drawNext() {
        if (drawing || !pendingFrame) return;
        const frame = pendingFrame;
        const drawnFor = generation;
        pendingFrame = null;
        drawing = true;
        let url = null;
        try {
            url = URL.createObjectURL(frameBlob(frame));
            const probe = new Image();
            probe.src = url;
            await probe.decode();
        } catch {
            if (url) URL.revokeObjectURL(url);
            url = null;
            if (drawnFor === generation) countUnreadable();
        }
        if (drawnFor !== generation) {
            if (url) URL.revokeObjectURL(url);
            return;
        }
        if (url) showDecoded(frame, url);
        drawing = false;
        drawNext();
    }

    function forgetFrames() {
        generation += 1;
        pendingFrame = null;
        drawing = false;
        if (shownUrl) URL.revokeObjectURL(shownUrl);
        shownUrl = null;
        framesDrawn = 0;
        const screen = document.getElementById('live-view-screen');
        screen.removeAttribute('data-frames');
        screen.replaceChildren(makeElement('span', 'text-muted small', 'Waiting for the first frame'));
    }

    function onFrameEvent(event) {
        const frame = readFrame(event.data);
        if (!frame) {
            countUnreadable();
            return;
        }
        pendingFrame = frame;
        drawNext();
    }

    // -----------------------------------------------------------------------------------------
    // The panel's texts

    // The badge is a polite status region: it is written only when the status changes, so that a
    // screen reader hears each change once and never each frame.
    function setStatus(status) {
        const element = document.getElementById('live-view-status');
        if (element.textContent === status) return;
        element.textContent = status;
        element.className = 'badge live-view-status ' + STATUS_CLASSES[status];
    }

    function countUnreadable() {
        unreadable += 1;
        setText('live-view-unreadable',
                unreadable + (unreadable === 1 ? ' unreadable frame' : ' unreadable frames'));
    }

    function updateAge() {
        const now = Date.now();
        let text = lastFrameAt === null
            ? 'no frame yet'
            : 'last frame ' + ((now - lastFrameAt) / 1000).toFixed(1) + ' s ago';
        if (retryAt !== null) {
            text += ', reconnecting in ' + Math.max(0, Math.ceil((retryAt - now) / 1000)) + ' s';
        }
        setText('live-view-age', text);
    }

    function updatePauseButton() {
        const streaming = !paused && !ended;
        const button = document.getElementById('live-view-pause');
        const name = streaming ? 'Pause live view' : 'Resume live view';
        button.setAttribute('aria-label', name);
        button.setAttribute('title', name);
        button.replaceChildren(makeIcon(streaming ? 'bi bi-pause-fill' : 'bi bi-play-fill'));
    }

    // -----------------------------------------------------------------------------------------
    // The stream

    // Read at each connection: the browser may restore a chosen value when the page is reloaded.
    function chosenFps() {
        const chosen = Number(document.getElementById('live-view-fps').value);
        return Number.isInteger(chosen) && chosen >= 1 && chosen <= 10 ? chosen : DEFAULT_FPS;
    }

    function streamUrl() {
        const path = 'api/sessions/' + encodeURIComponent(view.browserId) + '/pages/' +
            encodeURIComponent(view.pageId) + '/stream?fps=' + chosenFps();
        return new URL(path, document.baseURI).href;
    }

    function closeStream() {
        if (source) source.close();
        source = null;
        connectedAt = null;
        if (retryTimer !== null) clearTimeout(retryTimer);
        retryTimer = null;
        retryAt = null;
    }

    function wantsStream() {
        return view !== null && !paused && !ended && document.visibilityState !== 'hidden';
    }

    function connect() {
        closeStream();
        if (!wantsStream()) return;
        setStatus('connecting');
        const opened = new EventSource(streamUrl());
        source = opened;
        opened.addEventListener('open', () => {
            if (source !== opened) return;
            connectedAt = Date.now();
            setStatus('live');
        });
        opened.addEventListener('error', () => {
            if (source === opened) onStreamDropped();
        });
        for (const name of FRAME_EVENTS) {
            opened.addEventListener(name, (event) => {
                if (source === opened) onFrameEvent(event);
            });
        }
        updateAge();
    }

    // The browser's own reconnection would retry at a fixed pace; this one backs off.
    function onStreamDropped() {
        closeStream();
        if (!wantsStream()) return;
        setStatus('error');
        const delay = retryDelay;
        retryDelay = Math.min(retryDelay * 2, LONGEST_RETRY_MS);
        retryAt = Date.now() + delay;
        retryTimer = setTimeout(connect, delay);
        updateAge();
    }

    function reconnectNow() {
        retryDelay = FIRST_RETRY_MS;
        connect();
    }

    function tick() {
        updateAge();
        if (connectedAt === null) return;
        const quietSince = Math.max(connectedAt, lastFrameAt ?? 0);
        if (Date.now() - quietSince >= STALL_AFTER_MS) setStatus('stalled');
    }

    function startTicking() {
        if (tickTimer === null) tickTimer = setInterval(tick, TICK_MS);
    }

    function stopTicking() {
        if (tickTimer !== null) clearInterval(tickTimer);
        tickTimer = null;
    }

    // -----------------------------------------------------------------------------------------
    // Opening and closing

    function announceView() {
        announce('vorn:live-view-changed', view ? { ...view } : { browserId: null, pageId: null });
    }

    function open(browserId, pageId) {
        if (view && view.browserId === browserId && view.pageId === pageId) {
            if (paused || ended) resume();
            return;
        }
        closeStream();
        view = { browserId: String(browserId), pageId: String(pageId) };
        paused = false;
        ended = false;
        lastFrameAt = null;
        unreadable = 0;
        forgetFrames();
        setText('live-view-session', view.browserId);
        setText('live-view-page', view.pageId);
        setText('live-view-unreadable', '');
        setText('live-view-frame-time', '');
        updatePauseButton();
        const panel = document.getElementById('live-view');
        panel.hidden = false;
        reconnectNow();
        startTicking();
        // The panel sits below the lists: bring it up when not even its header is in sight.
        if (panel.getBoundingClientRect().top > window.innerHeight - PANEL_HEADER_PX) {
            panel.scrollIntoView({ block: 'start' });
        }
        announceView();
    }

    function close() {
        if (!view) return;
        closeStream();
        stopTicking();
        forgetFrames();
        view = null;
        document.getElementById('live-view').hidden = true;
        announceView();
    }

    function pause() {
        paused = true;
        closeStream();
        setStatus('paused');
        updatePauseButton();
        updateAge();
    }

    function resume() {
        paused = false;
        ended = false;
        updatePauseButton();
        reconnectNow();
    }

    function end() {
        ended = true;
        closeStream();
        setStatus('ended');
        updatePauseButton();
        updateAge();
    }

    // -----------------------------------------------------------------------------------------
    // Following the rest of the page

    function pageListed(sessions) {
        const session = sessions.find((s) => String(s.browser_id) === view.browserId);
        const pages = session && Array.isArray(session.pages) ? session.pages : [];
        return pages.some((page) => isRecord(page) && page.page_id !== undefined &&
            page.page_id !== null && String(page.page_id) === view.pageId);
    }

    function onSessionsRendered(event) {
        if (view && !ended && !pageListed(event.detail.sessions)) end();
    }

    // Another session's selection closes the view; a selection cleared by an emptied list leaves
    // it open, ended, so that its last frame stays in sight.
    function onSessionSelected(event) {
        const selected = event.detail.browserId;
        if (view && selected !== null && selected !== view.browserId) close();
    }

    function onListClick(event) {
        const key = pageButtonKey(event.target);
        if (key) open(key.browserId, key.pageId);
    }

    function onVisibilityChange() {
        if (!view) return;
        if (document.visibilityState === 'hidden') {
            closeStream();
            stopTicking();
            return;
        }
        startTicking();
        if (wantsStream()) reconnectNow();
    }

    function onFpsChange() {
        if (wantsStream()) reconnectNow();
    }

    function onCloseClick() {
        const key = view;
        close();
        const button = key ? findPageButton(key.browserId, key.pageId) : null;
        if (button) button.focus();
    }

    // Escape closes the view from anywhere, unless something nearer (a filter, the status
    // popover) has taken the key first.
    function onKeydown(event) {
        if (event.key === 'Escape' && view && !event.defaultPrevented) {
            event.preventDefault();
            onCloseClick();
        }
    }

    function init() {
        const panel = document.getElementById('live-view');
        const list = document.getElementById('sessions-list');
        if (!panel || !list) return;
        list.addEventListener('click', onListClick);
        document.addEventListener('vorn:sessions-rendered', onSessionsRendered);
        document.addEventListener('vorn:session-selected', onSessionSelected);
        document.addEventListener('visibilitychange', onVisibilityChange);
        document.getElementById('live-view-fps').addEventListener('change', onFpsChange);
        document.getElementById('live-view-pause').addEventListener(
            'click', () => (paused || ended ? resume() : pause()));
        document.getElementById('live-view-close').addEventListener('click', onCloseClick);
        document.addEventListener('keydown', onKeydown);
    }

    // For the deep links: what is open, and opening or closing it from a link.
    window.vornLiveView = {
        open: open,
        close: close,
        current: () => (view ? { ...view } : null),
    };

    document.addEventListener('DOMContentLoaded', init);
})();
