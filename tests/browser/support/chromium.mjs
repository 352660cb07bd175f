// Debian's chromium, driven by playwright-core (no downloaded browser builds).
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

function findOnPath(names) {
    for (const dir of (process.env.PATH || '').split(delimiter)) {
        for (const name of names) {
            const candidate = join(dir, name);
            try {
                accessSync(candidate, constants.X_OK);
                return candidate;
            } catch {
                // not here
            }
        }
    }
    return null;
}

export function chromiumPath() {
    const found = process.env.CHROMIUM_PATH || findOnPath(['chromium', 'chromium-browser']);
    if (!found) throw new Error('chromium not found: install it or set CHROMIUM_PATH');
    return found;
}

// args: further command-line switches of chromium's own.
export function launchChromium(args = []) {
    return chromium.launch({ executablePath: chromiumPath(), args });
}
