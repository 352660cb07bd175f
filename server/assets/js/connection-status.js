// Connection-status widget: a dot and a label in the navigation bar saying whether the dashboard
// server and the backend answer, and whether the backend answers slowly, with a popover of
// details. Self-contained; the page starts it through window.startConnectionStatusPoller. Every
// inserted text goes in through textContent.
//
// One poll runs at a time: the next starts an interval after the last one started, or as soon as
// that one ends should it take longer, so that a slow backend never has the polls pile up on it.
(function () {
    'use strict';

    const DEFAULT_INTERVAL_MS = 5000;
    const HEALTH_TIMEOUT_MS = 3000;
    // A backend that takes longer than this to answer the ping is said to be slow.
    const SLOW_AFTER_MS = 2000;
    const POPOVER_RETRY_MS = 250;
    const POPOVER_MAX_TRIES = 20;
    const MUTED = 'var(--text-secondary)';
    const FAILURE_RED = '#f85149';

    const STATES = {
        connected: {
            label: 'connected',
            title: 'Connected — click for details',
            heading: 'Connected',
            colour: '#3fb950',
        },
        'backend-slow': {
            label: 'backend slow',
            title: 'Backend slow — click for details',
            heading: 'Backend Slow',
            colour: '#f0a500',
        },
        'backend-down': {
            label: 'backend down',
            title: 'Backend unreachable — click for details',
            heading: 'Backend Down',
            colour: '#f0a500',
        },
        disconnected: {
            label: 'disconnected',
            title: 'Disconnected — click for details',
            heading: 'Disconnected',
            colour: FAILURE_RED,
        },
    };
    // Before the first result: no verdict yet, in a neutral colour.
    const CHECKING = {
        label: 'checking',
        title: 'Checking the connection — click for details',
        heading: 'Checking…',
        colour: 'inherit',
    };

    let timer = null;
    let running = null;       // the poll running now, as a promise
    let pollAgain = false;    // a poll asked for while one ran
    let pollsWanted = false;  // while the document is visible
    let currentState = null;
    let options = null;
    let popover = null;
    let popoverRetry = null;
    let visibilityListener = null;
    let outsideClickListener = null;
    let keyListener = null;
    let popoverOpen = false;

    function markPopoverOpen() {
        popoverOpen = true;
    }

    function markPopoverClosed() {
        popoverOpen = false;
    }
    let lastCheck = freshCheck();

    function freshCheck() {
        return {
            time: null,
            uiOk: null,
            uiDetail: '',
            error: '',
            backendOk: null,
            backendDetail: '',
            backendError: '',
            backendMs: null,
            extraInfo: null,
        };
    }

    function messageOf(err) {
        if (err && typeof err.message === 'string' && err.message) return err.message;
        return String(err);
    }

    // -----------------------------------------------------------------------------------------
    // Popover content, rebuilt from lastCheck each time it is shown or updated

    function styled(tag, style, text) {
        const element = document.createElement(tag);
        if (style) element.style.cssText = style;
        if (text !== undefined && text !== null) element.textContent = String(text);
        return element;
    }

    function checkingRow() {
        const row = document.createElement('tr');
        const cell = styled('td', 'color:' + MUTED, 'Checking…');
        cell.colSpan = 2;
        row.append(cell);
        return row;
    }

    function resultRow(ok, name, detail, failure) {
        const row = document.createElement('tr');
        const value = styled('td', 'color:' + MUTED + ';font-size:0.75rem');
        if (ok) {
            value.textContent = detail || 'ok';
        } else {
            const text = styled('span', 'color:' + FAILURE_RED, failure || 'unreachable');
            text.className = 'status-popover-failure';
            value.append(text);
        }
        row.append(styled('td', null, (ok ? '✅' : '❌') + ' ' + name), value);
        return row;
    }

    function extraRow(item) {
        const row = document.createElement('tr');
        const entry = item || {};
        row.append(
            styled('td', 'color:' + MUTED + ';font-size:0.75rem', entry.label ?? ''),
            styled('td', 'font-size:0.75rem;font-weight:600', entry.value ?? ''),
        );
        return row;
    }

    function buildStatusTable() {
        const table = styled('table', 'width:100%;border-collapse:collapse;font-size:0.82rem');
        const body = document.createElement('tbody');
        const check = lastCheck;
        if (check.uiOk === null) {
            body.append(checkingRow());
        } else {
            body.append(resultRow(check.uiOk, 'UI Server', check.uiDetail, check.error));
        }
        if (check.uiOk !== false) {
            if (check.backendOk === null) {
                body.append(checkingRow());
            } else {
                body.append(resultRow(check.backendOk, 'Backend', check.backendDetail,
                                      check.backendError));
            }
        }
        if (Array.isArray(check.extraInfo)) {
            body.append(...check.extraInfo.map(extraRow));
        }
        table.append(body);
        return table;
    }

    function buildRecheckButton() {
        const holder = styled('div', 'margin-top:6px');
        const button = styled(
            'button',
            'font-size:0.72rem;padding:2px 8px;background:transparent;' +
            'border:1px solid var(--border-color,#444);border-radius:4px;color:inherit;' +
            'cursor:pointer',
            '↺ Recheck now',
        );
        button.type = 'button';
        button.addEventListener('click', () => window._connectionStatusPollNow());
        holder.append(button);
        return holder;
    }

    function lookOf(state) {
        if (state === null) return CHECKING;
        return STATES[state] || STATES.disconnected;
    }

    function buildPopoverContent() {
        const look = lookOf(currentState);
        const block = styled('div', 'min-width:220px');
        // The class lets the light colour mode darken the heading to a readable shade.
        const heading = styled('div', 'font-weight:600;margin-bottom:8px;color:' + look.colour, look.heading);
        const kind = currentState === null ? 'checking' : STATES[currentState] ? currentState : 'disconnected';
        heading.className = 'status-popover-heading ' + kind;
        const checked = lastCheck.time ? lastCheck.time.toLocaleTimeString() : '—';
        block.append(
            heading,
            buildStatusTable(),
            styled('div', 'margin-top:8px;font-size:0.7rem;color:' + MUTED,
                   'Last checked: ' + checked),
            buildRecheckButton(),
        );
        return block;
    }

    function updatePopover() {
        if (!popover) return;
        const openBody = document.querySelector('.popover-body');
        if (openBody) openBody.replaceChildren(buildPopoverContent());
    }

    // -----------------------------------------------------------------------------------------
    // Popover set-up; the UI library may still be loading when the widget starts

    function popoverAvailable() {
        return typeof window.bootstrap === 'object' && window.bootstrap !== null &&
            typeof window.bootstrap.Popover === 'function';
    }

    function createPopover(dot) {
        dot.style.cursor = 'pointer';
        popover = new window.bootstrap.Popover(dot, {
            trigger: 'click',
            placement: 'bottom',
            html: true,
            sanitize: false,
            title: 'Connection Status',
            content: buildPopoverContent,
            // Right after the dot in the document, so that Tab goes from the dot to its button.
            container: dot.parentElement || 'body',
        });
        outsideClickListener = (event) => {
            if (popover && !dot.contains(event.target)) popover.hide();
        };
        document.addEventListener('click', outsideClickListener);
        keyListener = (event) => onPopoverKey(dot, event);
        document.addEventListener('keydown', keyListener);
        // The same two functions each time: a restart adds no second pair.
        dot.addEventListener('show.bs.popover', markPopoverOpen);
        dot.addEventListener('hide.bs.popover', markPopoverClosed);
    }

    // The dot is a button for the keyboard too: Enter or Space opens and closes the popover, and
    // Escape closes it and brings the focus back to the dot.
    function onPopoverKey(dot, event) {
        if (!popover) return;
        const onDot = event.target === dot;
        if (onDot && (event.key === 'Enter' || event.key === ' ')) {
            event.preventDefault();
            popover.toggle();
            return;
        }
        if (event.key !== 'Escape' || event.defaultPrevented || !popoverOpen) return;
        event.preventDefault();
        popover.hide();
        dot.focus();
    }

    function setupPopover(dot, triesLeft) {
        popoverRetry = null;
        if (popoverAvailable()) {
            createPopover(dot);
        } else if (triesLeft > 1) {
            popoverRetry = setTimeout(() => setupPopover(dot, triesLeft - 1), POPOVER_RETRY_MS);
        }
    }

    function teardownPopover() {
        if (popoverRetry !== null) clearTimeout(popoverRetry);
        popoverRetry = null;
        if (outsideClickListener) document.removeEventListener('click', outsideClickListener);
        outsideClickListener = null;
        if (keyListener) document.removeEventListener('keydown', keyListener);
        keyListener = null;
        popoverOpen = false;
        if (popover) popover.dispose();
        popover = null;
    }

    // -----------------------------------------------------------------------------------------
    // State display

    function setProperty(element, name, value) {
        if (element[name] !== value) element[name] = value;
    }

    // A polite status region hears each change of state once, with its reason, never each poll.
    function announceState(heading, detail) {
        const region = document.getElementById(options.announcementId || 'status-announcement');
        if (region) region.textContent = 'Connection: ' + heading + (detail ? ': ' + detail : '');
    }

    // Written only when they differ: a poll that finds nothing new changes nothing.
    function showOnDot(dotClass, title, label) {
        const dot = document.getElementById(options.dotId || 'status-dot');
        const labelElement = document.getElementById(options.labelId || 'status-label');
        if (dot) {
            setProperty(dot, 'className', dotClass);
            setProperty(dot, 'title', title);
        }
        if (labelElement) setProperty(labelElement, 'textContent', label);
    }

    function secondsText(ms) {
        return (ms / 1000).toFixed(1) + ' s';
    }

    function setState(state, detail) {
        const changed = state !== currentState;
        currentState = state;
        window._connectionStatusState = state;

        const look = STATES[state];
        let label = look ? look.label : '';
        // A slow backend's label says how long it took.
        if (state === 'backend-slow') label += ': ' + secondsText(lastCheck.backendMs);
        showOnDot(state === 'connected' ? 'status-dot' : 'status-dot ' + state,
                  look ? look.title : String(state), label);
        if (changed) {
            announceState(look ? look.heading : String(state), detail);
            updatePopover();
        }

        if (typeof options.onStateChange === 'function') {
            try {
                options.onStateChange(state, detail);
            } catch {
                // A faulty observer must not break the widget.
            }
        }
    }

    // -----------------------------------------------------------------------------------------
    // One poll: the server's health first, then the backend, then the extra rows

    function healthRequestOptions() {
        if (typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function') {
            return { signal: AbortSignal.timeout(HEALTH_TIMEOUT_MS) };
        }
        return {};
    }

    async function parseHealthBody(response) {
        try {
            const body = JSON.parse(await response.text());
            return body !== null && typeof body === 'object' ? body : {};
        } catch {
            return {};
        }
    }

    function healthDetail(body) {
        const service = body.service ?? 'vorn_proc_ui';
        return body.version !== undefined && body.version !== null
            ? service + ' v' + body.version
            : String(service);
    }

    async function checkServer(check) {
        let response;
        try {
            response = await fetch(options.healthUrl, healthRequestOptions());
        } catch (err) {
            return failServer(check, messageOf(err));
        }
        if (response.status < 200 || response.status > 299) {
            return failServer(check, 'HTTP ' + response.status);
        }
        check.uiDetail = healthDetail(await parseHealthBody(response));
        check.uiOk = true;
        check.error = '';
        return true;
    }

    function failServer(check, message) {
        check.uiOk = false;
        check.error = message;
        updatePopover();
        setState('disconnected', message);
        return false;
    }

    async function checkBackend(check) {
        if (typeof options.pingFn !== 'function') return true;
        const started = performance.now();
        try {
            await options.pingFn();
            check.backendMs = performance.now() - started;
        } catch (err) {
            check.backendMs = null;
            check.backendOk = false;
            check.backendError = messageOf(err);
            updatePopover();
            setState('backend-down', check.backendError);
            return false;
        }
        check.backendOk = true;
        check.backendError = '';
        check.backendDetail = check.backendMs >= SLOW_AFTER_MS
            ? 'slow: answered in ' + secondsText(check.backendMs)
            : 'responding';
        return true;
    }

    async function collectExtraInfo(check) {
        if (typeof options.extraInfoFn !== 'function') return;
        try {
            check.extraInfo = await options.extraInfoFn();
        } catch {
            check.extraInfo = null;
        }
    }

    async function poll() {
        if (!options) return;
        const check = lastCheck;
        check.time = new Date();
        check.uiOk = null;
        check.backendOk = null;
        if (!(await checkServer(check))) return;
        if (!(await checkBackend(check))) return;
        await collectExtraInfo(check);
        updatePopover();
        if (check.backendMs !== null && check.backendMs >= SLOW_AFTER_MS) {
            setState('backend-slow', check.backendDetail);
        } else {
            setState('connected', '');
        }
    }

    // -----------------------------------------------------------------------------------------
    // Polling lifecycle

    // Each poll sets the timer for the next one an interval after its start.
    async function runPolls() {
        do {
            pollAgain = false;
            scheduleNextPoll();
            await poll();
        } while (pollAgain && pollsWanted);
    }

    // A poll asked for while one runs (by the timer, or "Recheck now") follows it, so that two
    // never overlap.
    function pollNow() {
        if (running) {
            pollAgain = true;
        } else {
            running = runPolls().finally(() => {
                running = null;
            });
        }
        return running;
    }

    function scheduleNextPoll() {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        if (!pollsWanted || !options) return;
        timer = setTimeout(() => {
            timer = null;
            pollNow();
        }, options.intervalMs || DEFAULT_INTERVAL_MS);
    }

    function stopPolling() {
        pollsWanted = false;
        if (timer !== null) clearTimeout(timer);
        timer = null;
    }

    function startPolling() {
        stopPolling();
        pollsWanted = true;
        pollNow();
    }

    function showChecking() {
        showOnDot('status-dot checking', CHECKING.title, CHECKING.label);
    }

    function startConnectionStatusPoller(startOptions) {
        stopPolling();
        if (visibilityListener) document.removeEventListener('visibilitychange', visibilityListener);
        teardownPopover();

        options = startOptions || {};
        currentState = null;
        window._connectionStatusState = undefined;
        showChecking();

        const dot = document.getElementById(options.dotId || 'status-dot');
        if (dot) setupPopover(dot, POPOVER_MAX_TRIES);

        visibilityListener = () => {
            if (document.visibilityState === 'hidden') {
                stopPolling();
            } else {
                startPolling();
            }
        };
        document.addEventListener('visibilitychange', visibilityListener);
        if (document.visibilityState !== 'hidden') startPolling();
    }

    window.startConnectionStatusPoller = startConnectionStatusPoller;
    window._connectionStatusPollNow = () => pollNow();
    window._connectionStatusState = undefined;
})();
