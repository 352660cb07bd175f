// axe-core's WCAG 2.1 A and AA rules over a part of the page, from the npm package as locked.
import { createRequire } from 'node:module';

const AXE_SCRIPT = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const WCAG_21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// The violations inside `selector` (less what `exclude` names), one line each: the rule, then
// the elements that break it.
export async function wcagViolations(page, selector, exclude = []) {
    await page.addScriptTag({ path: AXE_SCRIPT });
    return page.evaluate(async ({ include, exclude, tags }) => {
        const context = { include: [include], exclude: exclude };
        const result = await window.axe.run(context, { runOnly: { type: 'tag', values: tags } });
        return result.violations.map((violation) => `${violation.id} (${violation.help}): ` +
            violation.nodes.map((node) => node.target.join(' ')).join(', '));
    }, { include: selector, exclude, tags: WCAG_21_AA });
}
