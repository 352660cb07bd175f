// Activity timeline: the selected session's commands per minute over the last 30 minutes, as an
// inline SVG bar chart, one bar per clock minute with the newest on the right, redrawn whenever
// the session's activity is shown again. Each bar carries its minute and count as a tooltip.
import { isRecord, makeElement, replaceContent } from './helpers.js';
import { selectedBrowserId } from './selection.js';

const MINUTES = 30;
const MINUTE_MS = 60000;
const SVG_NS = 'http://www.w3.org/2000/svg';
const BAR_PITCH = 10;
const BAR_WIDTH = 8;
const WIDTH = MINUTES * BAR_PITCH;
const HEIGHT = 48;
const TALLEST_BAR = HEIGHT - 4;
const SHORTEST_BAR = 2;

let drawnFor = null; // the session whose activity the chart shows
let drawnShape = null; // its first minute and counts, so that an equal chart is not redrawn

function minuteCounts(entries, now) {
    const lastStart = Math.floor(now / MINUTE_MS) * MINUTE_MS;
    const firstStart = lastStart - (MINUTES - 1) * MINUTE_MS;
    const counts = new Array(MINUTES).fill(0);
    for (const entry of entries) {
        // A nested array would throw turning itself into a primitive.
        const time = isRecord(entry.timestamp) ? NaN : new Date(entry.timestamp).getTime();
        const inWindow = time >= firstStart && time < lastStart + MINUTE_MS;
        if (!Number.isFinite(time) || !inWindow) continue;
        counts[Math.floor((time - firstStart) / MINUTE_MS)] += 1;
    }
    return { firstStart: firstStart, counts: counts };
}

function minuteLabel(start) {
    return new Date(start).toLocaleTimeString('en-US', {
        hourCycle: 'h23',
        hour: '2-digit',
        minute: '2-digit',
    });
}

function commandsText(count) {
    return count + (count === 1 ? ' command' : ' commands');
}

function svgElement(tag, attributes, text) {
    const element = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) {
        element.setAttribute(name, String(value));
    }
    if (text !== undefined) element.textContent = text;
    return element;
}

function makeBar(index, count, peak, start) {
    const height = count === 0 ? 0 : Math.max(SHORTEST_BAR, (count / peak) * TALLEST_BAR);
    const x = index * BAR_PITCH;
    const bar = svgElement('g', { class: 'activity-timeline-bar', 'data-count': count });
    bar.append(
        svgElement('title', {}, minuteLabel(start) + ' - ' + commandsText(count)),
        // The whole column answers the pointer, so that empty minutes show their tooltip too.
        svgElement('rect', { class: 'activity-timeline-hit', x: x, y: 0, width: BAR_PITCH, height: HEIGHT }),
        svgElement('rect', {
            class: 'activity-timeline-fill',
            x: x + (BAR_PITCH - BAR_WIDTH) / 2,
            y: HEIGHT - height,
            width: BAR_WIDTH,
            height: height,
        }),
    );
    return bar;
}

function makeChart(firstStart, counts) {
    const peak = Math.max(1, ...counts);
    const total = counts.reduce((sum, count) => sum + count, 0);
    const chart = svgElement('svg', {
        class: 'activity-timeline-chart',
        role: 'img',
        'aria-label': 'Commands per minute',
        viewBox: '0 0 ' + WIDTH + ' ' + HEIGHT,
        preserveAspectRatio: 'none',
        // The span it covers, for what is drawn over it (replay.js marks a moment).
        'data-first-minute': firstStart,
        'data-minutes': MINUTES,
    });
    chart.append(
        svgElement('desc', {}, commandsText(total) + ' in the last ' + MINUTES + ' minutes'),
        svgElement('line', {
            class: 'activity-timeline-base', x1: 0, y1: HEIGHT - 0.5, x2: WIDTH, y2: HEIGHT - 0.5,
            'vector-effect': 'non-scaling-stroke',
        }),
    );
    counts.forEach((count, index) => {
        chart.append(makeBar(index, count, peak, firstStart + index * MINUTE_MS));
    });
    return chart;
}

function makeCaption(className, left, right) {
    const caption = makeElement('div', className);
    caption.setAttribute('aria-hidden', 'true');
    caption.append(makeElement('span', null, left), makeElement('span', null, right));
    return caption;
}

function draw(browserId, entries) {
    drawnFor = browserId;
    const { firstStart, counts } = minuteCounts(entries, Date.now());
    const shape = firstStart + ':' + counts.join(',');
    if (shape === drawnShape && document.querySelector('#activity-timeline svg')) return;
    drawnShape = shape;
    const lastStart = firstStart + (MINUTES - 1) * MINUTE_MS;
    replaceContent(
        'activity-timeline',
        makeCaption('activity-timeline-head', 'Commands per minute',
                    'peak ' + Math.max(...counts) + ' / min'),
        makeChart(firstStart, counts),
        makeCaption('activity-timeline-axis', minuteLabel(firstStart), minuteLabel(lastStart)),
    );
}

function onActivityRendered(event) {
    const browserId = event.detail.browserId;
    if (browserId === selectedBrowserId) draw(browserId, event.detail.entries);
}

function onSessionSelected(event) {
    // Another session starts from an empty chart until its own activity arrives.
    const browserId = event.detail.browserId;
    if (browserId !== null && browserId !== drawnFor) draw(browserId, []);
}

document.addEventListener('DOMContentLoaded', () => {
    if (!document.getElementById('activity-timeline')) return;
    document.addEventListener('vorn:activity-rendered', onActivityRendered);
    document.addEventListener('vorn:session-selected', onSessionSelected);
});
