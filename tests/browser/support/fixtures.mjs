// Backend states the tests share.

// 14:05:09 UTC on 2 March 2024; the browser contexts run in UTC.
export const AFTERNOON = Date.UTC(2024, 2, 2, 14, 5, 9);

export const FIFTY = 'x'.repeat(50);
export const FIFTY_ONE = 'abcdefghij'.repeat(5) + 'Z';

export function twoSessions() {
    return {
        sessions: [
            { browser_id: 'br-alpha', pages: [{ page_id: 'pg-a1' }, { page_id: 'pg-a2' }] },
            { browser_id: 'br-beta', pages: [] },
        ],
        count: 2,
        max: 20,
        activity: {
            'br-alpha': [
                { timestamp: AFTERNOON, command: 'browser_navigate', args_summary: FIFTY_ONE },
                { timestamp: AFTERNOON + 1000, command: 'page_screenshot', args_summary: FIFTY },
                { timestamp: new Date(AFTERNOON + 2000).toISOString(), command: 'page_content' },
            ],
            'br-beta': [
                { timestamp: AFTERNOON + 60000, command: 'element_click', args_summary: '#go' },
            ],
        },
        allActivity: new Array(7).fill({ timestamp: AFTERNOON, command: 'x' }),
    };
}

// Two sessions and twelve more of a page each, and forty more entries of br-alpha: enough that
// both lists overflow their cards.
export function busyFleet() {
    const state = twoSessions();
    for (let n = 0; n < 12; n += 1) {
        state.sessions.push({ browser_id: `br-extra-${n}`, pages: [{ page_id: `pg-x${n}` }] });
    }
    for (let n = 0; n < 40; n += 1) {
        state.activity['br-alpha'].push(
            { timestamp: AFTERNOON + 3000 + n * 1000, command: 'page_scroll', args_summary: `{"y":${n * 100}}` });
    }
    return state;
}
