// The selected session's activity tools: the commands-per-minute chart, the filter over its
// entries and the download of them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { useStack } from './support/stack.mjs';
import { withDashboard, waitForText, eventually } from './support/dashboard-page.mjs';
import { twoSessions } from './support/fixtures.mjs';

const stack = useStack();

const MINUTE = 60000;
const hhmm = (time) => new Date(time).toISOString().slice(11, 16); // the contexts run in UTC

function bars(page) {
    return page.locator('#activity-timeline .activity-timeline-bar').evaluateAll((all) => all.map((bar) => ({
        count: Number(bar.dataset.count),
        title: bar.querySelector('title').textContent,
        height: Number(bar.querySelector('.activity-timeline-fill').getAttribute('height')),
    })));
}

test('the chart has one bar per minute of the last 30, with its tooltip, redrawn on each refresh', async () => {
    await withDashboard(stack, { clock: true }, async (page) => {
        const current = Math.floor((await page.evaluate(() => Date.now())) / MINUTE) * MINUTE;
        const at = (minutesAgo, second = 10) => current - minutesAgo * MINUTE + second * 1000;
        const entries = [
            { timestamp: at(30, 59), command: 'too_old' },
            { timestamp: at(29, 0), command: 'a' }, { timestamp: at(29, 59), command: 'b' },
            { timestamp: new Date(at(12)).toISOString(), command: 'iso_text' },
            { timestamp: 'not a date', command: 'skipped' },
            { timestamp: at(5), command: 'c' },
            { timestamp: at(0, 0), command: 'd' }, { timestamp: at(0, 1), command: 'e' },
            { timestamp: at(0, 2), command: 'f' },
        ];
        const state = { sessions: [{ browser_id: 'br-t', pages: [] }], activity: { 'br-t': entries } };
        await stack.control.setState(state);
        await page.locator('#refreshBtn').click();
        await eventually(async () => assert.equal((await bars(page))[29]?.count, 3));

        const drawn = await bars(page);
        const expected = new Array(30).fill(0);
        Object.assign(expected, { '0': 2, '17': 1, '24': 1, '29': 3 });
        assert.deepEqual(drawn.map((bar) => bar.count), expected);
        assert.equal(drawn[0].title, `${hhmm(at(29, 0))} - 2 commands`);
        assert.equal(drawn[1].title, `${hhmm(at(28, 0))} - 0 commands`);
        assert.equal(drawn[24].title, `${hhmm(at(5, 0))} - 1 command`);
        assert.equal(drawn[29].title, `${hhmm(current)} - 3 commands`);
        assert.equal(drawn[29].height, 44, 'the busiest minute is the tallest bar');
        assert.ok(Math.abs(drawn[0].height - 44 * 2 / 3) < 0.01, `two thirds: ${drawn[0].height}`);
        assert.equal(drawn[1].height, 0);
        assert.equal(await page.getByRole('img', { name: 'Commands per minute' }).count(), 1);

        entries.push({ timestamp: at(1), command: 'g' });
        await stack.control.setState(state);
        await page.locator('#refreshBtn').click();
        await eventually(async () => assert.equal((await bars(page))[28].count, 1));
    });
});

const activityCommands =
    (page) => page.locator('#activity-list .activity-item:visible .activity-cmd').allTextContents();
const filter = (page) => page.getByRole('searchbox', { name: 'Filter activity' });

test('the activity filter narrows entries by command or whole summary, survives a refresh and clears on Escape', async () => {
    await stack.control.setState(twoSessions());
    await withDashboard(stack, {}, async (page) => {
        await eventually(async () => assert.equal((await activityCommands(page)).length, 3));
        const cases = [
            ['SCREEN', ['page_screenshot']],
            ['jz', ['browser_navigate']], // only in the part of the summary that is cut off
            ['page_', ['page_content', 'page_screenshot']],
        ];
        for (const [typed, shown] of cases) {
            await filter(page).fill(typed);
            await eventually(async () => assert.deepEqual(await activityCommands(page), shown), typed);
        }
        await filter(page).fill('no such thing');
        await waitForText(page.locator('#activity-list .activity-filter-empty p'), 'No activity matches');
        const listed = (await stack.control.rpcCalls('browser_get_session_activity')).length;
        await eventually(async () => assert.ok(
            (await stack.control.rpcCalls('browser_get_session_activity')).length > listed + 1), 'a refresh');
        assert.deepEqual(await activityCommands(page), []);
        assert.equal(await page.locator('#activity-list .activity-filter-empty').count(), 1);

        await filter(page).press('Escape');
        assert.deepEqual(await activityCommands(page), ['page_content', 'page_screenshot', 'browser_navigate']);
        assert.equal(await page.locator('#activity-list .activity-filter-empty').count(), 0);
    });
});

const DOWNLOADS = [
    ['a plain id', 'br-alpha', 'activity-br-alpha.json'],
    ['an id unfit for a file name', '../x/<a>"b', 'activity-_._x_a_b.json'],
];

for (const [name, browserId, fileName] of DOWNLOADS) {
    test(`the download saves the entries as received (${name})`, async () => {
        const state = twoSessions();
        state.sessions[0].browser_id = browserId;
        state.activity[browserId] = state.activity['br-alpha'];
        await stack.control.setState(state);
        await withDashboard(stack, {}, async (page) => {
            await eventually(async () => assert.equal((await activityCommands(page)).length, 3));
            await filter(page).fill('screen'); // the filter narrows the list, not the download
            const [download] = await Promise.all([
                page.waitForEvent('download'),
                page.getByRole('button', { name: 'Download activity' }).click(),
            ]);
            assert.equal(download.suggestedFilename(), fileName);
            const saved = JSON.parse(await readFile(await download.path(), 'utf8'));
            assert.deepEqual(saved, twoSessions().activity['br-alpha']);
        });
    });
}
