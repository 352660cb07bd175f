// What the page does when sessions need attention (session-attention.js's
// vorn:attention-changed): the document's title starts with the count, "(3) ", while there is
// one; a polite status region says each new count once; and after "Notify me" has been granted
// the browser's permission, each session and reason that newly needs attention gives one
// notification ("br-1: idle for 5 min", "br-1: stream failed") while the page is hidden or
// without focus, never again until that reason has gone. The permission is asked for on the
// button's click only.
import { attentionAnnouncement, titleWithCount } from './session-health.js';
import { setText } from './helpers.js';

const BUTTON_TEXTS = {
    ask: 'Notify me',
    granted: 'Notifications on',
    denied: 'Notifications blocked by the browser',
    unsupported: 'Notifications not supported here',
};

let baseTitle = null;     // the title as the page had it, before any count
let shownCount = 0;
let notifying = false;    // the permission was granted on the button's click
let activeKeys = new Set(); // the keys of the notices in force

function showCount(count) {
    baseTitle ??= document.title;
    const title = titleWithCount(baseTitle, count);
    if (document.title !== title) document.title = title;
    if (count === shownCount) return;
    shownCount = count;
    setText('attention-announcement', attentionAnnouncement(count));
}

function pageUnattended() {
    return document.visibilityState === 'hidden' || !document.hasFocus();
}

function notify(notices) {
    const keys = new Set(notices.map((notice) => notice.key));
    const fresh = notices.filter((notice) => !activeKeys.has(notice.key));
    activeKeys = keys;
    if (!notifying || !pageUnattended()) return;
    for (const notice of fresh) {
        try {
            // The tag keeps the system from stacking the same notice twice.
            new Notification(notice.text, { tag: notice.key });
        } catch (err) {
            console.warn('The notification could not be shown:', err);
        }
    }
}

function onAttentionChanged(event) {
    showCount(event.detail.count);
    notify(event.detail.notices);
}

function showButton(button, state) {
    const text = BUTTON_TEXTS[state];
    if (button.textContent !== text) button.textContent = text;
}

async function onNotifyClick(event) {
    const button = event.currentTarget;
    if (typeof Notification !== 'function') {
        showButton(button, 'unsupported');
        return;
    }
    let permission;
    try {
        permission = await Notification.requestPermission();
    } catch {
        permission = 'denied';
    }
    notifying = permission === 'granted';
    showButton(button, notifying ? 'granted' : permission === 'denied' ? 'denied' : 'ask');
}

function init() {
    document.addEventListener('vorn:attention-changed', onAttentionChanged);
    document.getElementById('attention-notify')?.addEventListener('click', onNotifyClick);
}

document.addEventListener('DOMContentLoaded', init);
