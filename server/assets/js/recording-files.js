// What a saved recording holds besides its video, worked out from the recorded frames' times and
// the session's activity entries: when each frame starts and how long it is shown, the commands
// as WebVTT captions, the entries themselves, the incident's facts and the archive's name. No
// DOM: the recording worker imports it.
import { isRecord, textOf, timeOf } from './helpers.js';

// The last frame is shown as long as the gap before it, up to this; a lone frame this long.
const LAST_FRAME_MAX_MS = 1000;
// A caption lasts until the next later entry, at most this long.
const CAPTION_MAX_MS = 2000;
// A command's summary is cut here in its caption; activity.json keeps it whole.
const CAPTION_SUMMARY_MAX = 80;
const NAME_PART_MAX = 100;

// Each frame's start in ms after the first and how long it is shown. Times that go back or name
// no time are moved to 1 ms after the frame before, since a video's frames never go back.
export function frameTimeline(times) {
    const starts = [];
    const first = times.length > 0 ? times[0] : 0;
    for (const time of times) {
        const previous = starts.length > 0 ? starts[starts.length - 1] : -1;
        const start = Number.isFinite(time) ? Math.round(time - first) : previous + 1;
        starts.push(Math.max(start, previous + 1));
    }
    const durations = starts.map((start, i) => (i + 1 < starts.length ? starts[i + 1] - start : 0));
    if (starts.length > 0) {
        const gapBefore = starts.length > 1 ? durations[starts.length - 2] : LAST_FRAME_MAX_MS;
        durations[starts.length - 1] = Math.min(gapBefore, LAST_FRAME_MAX_MS);
    }
    const end = starts.length > 0 ? starts[starts.length - 1] + durations[starts.length - 1] : 0;
    return { starts, durations, end };
}

// An entry's time in ms since the epoch, read as the activity log reads it; NaN for none.
function entryTime(entry) {
    return isRecord(entry) ? timeOf(entry.timestamp) : NaN;
}

// The entries from the first frame's time to the last's, inclusive, in the order received.
export function entriesWithin(entries, firstTime, lastTime) {
    return entries.filter((entry) => {
        const time = entryTime(entry);
        return time >= firstTime && time <= lastTime;
    });
}

// As the activity log shows a command or a summary: nothing for a value that is not there.
function shownText(value) {
    return value === undefined || value === null ? '' : textOf(value);
}

// Cue text is markup in WebVTT: "&", "<" and ">" are escaped (which also keeps "-->" out of a
// cue), and a line break would end the cue, so every run of them becomes one space.
function cueText(text) {
    return text.replace(/[\r\n]+/g, ' ').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function captionText(entry) {
    const summary = shownText(entry.args_summary);
    const cut = summary.length > CAPTION_SUMMARY_MAX ? summary.slice(0, CAPTION_SUMMARY_MAX) + '…' : summary;
    return [shownText(entry.command), cut].filter((part) => part !== '').join(' ');
}

function vttTime(ms) {
    const whole = Math.max(0, Math.round(ms));
    const pad = (value, width) => String(value).padStart(width, '0');
    const hours = Math.floor(whole / 3600000);
    const minutes = Math.floor(whole / 60000) % 60;
    const seconds = Math.floor(whole / 1000) % 60;
    return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)}.${pad(whole % 1000, 3)}`;
}

// The first of the ascending times that is later than `time`, or Infinity.
function nextLater(sortedTimes, time) {
    let low = 0;
    let high = sortedTimes.length;
    while (low < high) {
        const middle = (low + high) >> 1;
        if (sortedTimes[middle] > time) high = middle;
        else low = middle + 1;
    }
    return low < sortedTimes.length ? sortedTimes[low] : Infinity;
}

// One cue per entry, numbered as the entries stand in activity.json, from the entry's time after
// the first frame until the next later entry, at most CAPTION_MAX_MS, and never past the video's
// end. Entries of the same moment share their cue times.
export function captionsVtt(entries, firstTime, videoEnd) {
    const starts = entries.map((entry) => entryTime(entry) - firstTime);
    const sorted = [...starts].sort((a, b) => a - b);
    const lines = ['WEBVTT', ''];
    entries.forEach((entry, index) => {
        const start = starts[index];
        const end = Math.min(start + CAPTION_MAX_MS, nextLater(sorted, start), videoEnd);
        lines.push(String(index + 1), `${vttTime(start)} --> ${vttTime(end)}`, cueText(captionText(entry)), '');
    });
    return lines.join('\n');
}

// Letters, digits, ".", "_" and "-" are kept, every other run becomes one "_", and a leading dot
// too, so that the name never hides the file or climbs out of the download folder.
function namePart(text, fallback) {
    const safe = text.replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^\./, '_').slice(0, NAME_PART_MAX);
    return safe || fallback;
}

// <browser_id>-<page_id>-<YYYYMMDD-HHMMSS>.zip, the time in UTC.
export function archiveName(browserId, pageId, time) {
    const stamp = new Date(time).toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
    return `${namePart(browserId, 'session')}-${namePart(pageId, 'page')}-${stamp}.zip`;
}

// times: the frames' recorded times in ms, oldest first (at least one, all finite); entries: the
// session's activity as received.
export function recordingContents({ browserId, pageId, version, times, entries }) {
    const timeline = frameTimeline(times);
    const firstTime = times[0];
    // As the video shows it: after any time that went back was moved on.
    const lastTime = firstTime + timeline.starts[timeline.starts.length - 1];
    const within = entriesWithin(entries, firstTime, lastTime);
    const incident = {
        browser_id: browserId,
        page_id: pageId,
        first_frame_time: new Date(firstTime).toISOString(),
        last_frame_time: new Date(lastTime).toISOString(),
        frame_count: times.length,
        dashboard_version: version,
    };
    return {
        timeline,
        name: archiveName(browserId, pageId, lastTime),
        captions: captionsVtt(within, firstTime, timeline.end),
        activity: JSON.stringify(within, null, 2) + '\n',
        incident: JSON.stringify(incident, null, 2) + '\n',
    };
}
