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
