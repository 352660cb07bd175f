// Worker for large JSON-RPC replies (reply-parser.js): decodes and parses a reply body off the
// page's thread, so that a reply of many megabytes never holds up a click or a paint. Handing the
// parsed value back copies it again on the page's thread, so a session list keeps only the
// sessions the list can show, with the totals the page reports for all of them (reply-digest.js).
// A module worker: reply-parser.js starts it with type "module".
//
// In:  {id, body: ArrayBuffer, keepSessions: number|null}
// Out: {id, reply, totals?: {sessions, pages}}, {id, error: {name, message}} for a body that is
//      no JSON, or {id, parsedHere: true} for a value that cannot be copied back
import { answerFor } from './reply-digest.js';

self.addEventListener('message', (event) => {
    const { id, body, keepSessions } = event.data;
    let answer;
    try {
        answer = answerFor(id, JSON.parse(new TextDecoder().decode(body)), keepSessions);
    } catch (err) {
        self.postMessage({ id: id, error: { name: err.name, message: err.message } });
        return;
    }
    try {
        self.postMessage(answer);
    } catch {
        // A value nested too deeply to be copied back: the page parses the body itself.
        self.postMessage({ id: id, parsedHere: true });
    }
});
