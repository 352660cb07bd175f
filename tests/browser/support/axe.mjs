// axe-core's WCAG 2.1 A and AA rules, run inside a page or frame, and its findings as text a
// failing test can print: the rule, the element, and for colour contrast the two colours and the
// ratio found against the one required.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

export const WCAG_21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// target: a Playwright page or frame. Resolves to the violations, each with its nodes.
export async function axeViolations(target) {
    const loaded = await target.evaluate(() => typeof window.axe === 'object');
    if (!loaded) await target.addScriptTag({ content: AXE_SOURCE });
    return target.evaluate(async (tags) => {
        const result = await window.axe.run(document, {
            runOnly: { type: 'tag', values: tags },
            resultTypes: ['violations'],
        });
        return result.violations.map((violation) => ({
            id: violation.id,
            help: violation.help,
            nodes: violation.nodes.map((node) => {
                const checks = [...node.any, ...node.all, ...node.none];
                const contrast = checks.map((check) => check.data).find(
                    (data) => data && data.contrastRatio !== undefined);
                return {
                    target: node.target.join(' '),
                    html: node.html.slice(0, 160),
                    contrast: contrast
                        ? { fg: contrast.fgColor, bg: contrast.bgColor, ratio: contrast.contrastRatio,
                            expected: contrast.expectedContrastRatio }
                        : null,
                    summary: node.failureSummary,
                };
            }),
        }));
    }, WCAG_21_AA);
}

export function describeViolations(violations) {
    const lines = [];
    for (const violation of violations) {
        for (const node of violation.nodes) {
            const found = node.contrast;
            const ratio = found ? ` ${found.fg} on ${found.bg}: ${found.ratio} (needs ${found.expected})` : '';
            lines.push(`${violation.id}: ${node.target}${ratio}\n    ${node.html}`);
        }
    }
    return lines.join('\n');
}
