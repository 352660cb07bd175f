// The dashboard published as docs/nginx.conf.example publishes it: that file and one of its two
// access files, with this run's paths, ports and a certificate made for the run put in, the
// policy header from scripts/page-csp.py, and the stand-ins for what lies around it (a
// single-sign-on proxy, a hosting shell on another origin).
import { execFile } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import http from 'node:http';
import https from 'node:https';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { hostConfig, launchNginx } from './nginx.mjs';

const run = promisify(execFile);
const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export const EXAMPLE = 'docs/nginx.conf.example';
export const ACCESS_FILES = {
    password: 'docs/nginx-access-password.conf.example',
    sso: 'docs/nginx-access-sso.conf.example',
};
export const USER = { username: 'operator', password: 'correct horse battery staple' };

// A self-signed certificate for 127.0.0.1, and the hash of its public key, by which chromium is
// told to trust it (--ignore-certificate-errors-spki-list) without trusting any other.
export async function makeCertificate(dir) {
    const certPath = join(dir, 'tls-cert.pem');
    const keyPath = join(dir, 'tls-key.pem');
    await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                          '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
                          '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', keyPath, '-out', certPath]);
    const cert = await readFile(certPath, 'utf8');
    const spki = new X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' });
    return { certPath, keyPath, cert, key: await readFile(keyPath, 'utf8'),
             spkiHash: createHash('sha256').update(spki).digest('base64') };
}

// The text with each [from, to] put in; a `from` the text no longer holds fails, so that the
// test never runs a file that has drifted from what it means to put in.
export function putIn(text, replacements, file) {
    let result = text;
    for (const [from, to] of replacements) {
        if (!result.includes(from)) throw new Error(`${file} no longer holds ${JSON.stringify(from)}`);
        result = result.replaceAll(from, to);
    }
    return result;
}

async function writeFromExample(file, target, replacements) {
    const text = await readFile(join(repoRoot, file), 'utf8');
    await writeFile(target, putIn(text, replacements, file));
}

export async function pageCsp({ prefix = '/admin', frameAncestors, nginx = false } = {}) {
    const args = [join(repoRoot, 'scripts/page-csp.py'), prefix];
    if (process.env.VORN_UI_BINARY) args.push('--binary', process.env.VORN_UI_BINARY);
    if (frameAncestors) args.push('--frame-ancestors', frameAncestors);
    if (nginx) args.push('--nginx');
    const { stdout } = await run('python3', args);
    return stdout.trim();
}

// access: "password" or "sso" (then ssoOrigin, the stand-in's). Resolves to the published
// origins: { origin (https), plainOrigin (the redirecting listener), csp, stop }.
export async function startPublished({ dir, access, certificate, socketPath, backendPort, ssoOrigin,
                                       frameAncestors }) {
    const confDir = join(dir, 'vorn-browser');
    await mkdir(confDir, { recursive: true });
    const ownPaths = [['/etc/nginx/vorn-browser/', `${confDir}/`]];
    if (access === 'password') {
        const { stdout } = await run('openssl', ['passwd', '-6', USER.password]);
        await writeFile(join(confDir, 'htpasswd'), `${USER.username}:${stdout.trim()}\n`, { mode: 0o640 });
        await writeFromExample(ACCESS_FILES.password, join(confDir, 'access.conf'), ownPaths);
    } else {
        await writeFromExample(ACCESS_FILES.sso, join(confDir, 'access.conf'), [
            ['http://127.0.0.1:4180/sso/auth', `${ssoOrigin}/sso/auth`],
            ['https://sso.example.org/sign_in', `${ssoOrigin}/sign_in`],
        ]);
    }
    const csp = await pageCsp({ frameAncestors });
    await writeFile(join(confDir, 'csp.conf'), `${await pageCsp({ frameAncestors, nginx: true })}\n`);
    const site = join(dir, 'site.conf');
    const { ports: [tlsPort, plainPort], stop } = await launchNginx(dir, 2, async ([tls, plain]) => {
        await writeFromExample(EXAMPLE, site, [
            ...ownPaths,
            ['unix:/run/vorn/vorn_browser/ui.sock', `unix:${socketPath}`],
            ['server 127.0.0.1:8884;', `server 127.0.0.1:${backendPort};`],
            ['listen 80;', `listen 127.0.0.1:${plain};`],
            ['listen 443 ssl http2;', `listen 127.0.0.1:${tls} ssl http2;`],
            ['/etc/letsencrypt/live/dashboard.example.org/fullchain.pem', certificate.certPath],
            ['/etc/letsencrypt/live/dashboard.example.org/privkey.pem', certificate.keyPath],
        ]);
        return hostConfig(dir, `    include ${site};`);
    });
    return { origin: `https://127.0.0.1:${tlsPort}`, plainOrigin: `http://127.0.0.1:${plainPort}`, csp, stop };
}

function listen(server) {
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => resolve(server.address().port));
    });
}

function closer(server) {
    return () => new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
    });
}

// The callers the stand-in single-sign-on proxy knows, by its session cookie, and the caller
// context it answers for each.
export const SSO_CALLERS = {
    alice: { 'x-vorn-context': '42', 'x-vorn-claims': 'read, write' },
    bob: {},
};
const SESSION_COOKIE = 'vorn_sso';

function sessionOf(req) {
    const cookies = (req.headers.cookie ?? '').split(';').map((item) => item.trim().split('='));
    return cookies.find(([name]) => name === SESSION_COOKIE)?.[1] ?? null;
}

// /sso/auth answers nginx's check: 200 with the caller's context for a known session, 401
// otherwise. /sign_in signs everyone in as `signInAs` and sends them back to `rd`.
export async function startStandInSso({ signInAs = 'alice' } = {}) {
    const signIns = [];
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, 'http://stand-in');
        if (url.pathname === '/sso/auth') {
            const caller = SSO_CALLERS[sessionOf(req)];
            res.writeHead(caller ? 200 : 401, caller ?? {});
            return res.end();
        }
        if (url.pathname === '/sign_in') {
            signIns.push(url.searchParams.get('rd'));
            res.writeHead(302, {
                'Set-Cookie': `${SESSION_COOKIE}=${signInAs}; Path=/; HttpOnly; SameSite=Lax`,
                Location: url.searchParams.get('rd'),
            });
            return res.end();
        }
        res.writeHead(404);
        res.end();
    });
    const port = await listen(server);
    return { origin: `http://127.0.0.1:${port}`, cookie: (caller) => `${SESSION_COOKIE}=${caller}`, signIns,
             stop: closer(server) };
}

// A hosting shell over HTTPS: /?src=<url> frames that url, counts the frame's ready messages,
// notes when the frame has loaded, and offers window.sendTheme.
export async function startShell(certificate) {
    const page = `<!DOCTYPE html><html><body>
<iframe name="dash" width="1000" height="700"></iframe>
<script>
  const src = new URLSearchParams(location.search).get('src');
  const frame = document.querySelector('iframe');
  window.readyFromDash = 0;
  window.frameLoaded = false;
  frame.addEventListener('load', () => (window.frameLoaded = true));
  window.addEventListener('message', (event) => {
    if (event.data && event.data.type === 'vorn:theme-ready' &&
        event.source === frames['dash']) window.readyFromDash += 1;
  });
  window.sendTheme = (message) => frames['dash'].postMessage(message, new URL(src).origin);
  frame.src = src;
</script></body></html>`;
    const server = https.createServer({ cert: certificate.cert, key: certificate.key }, (req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(page);
    });
    const port = await listen(server);
    const origin = `https://127.0.0.1:${port}`;
    return { origin, urlFraming: (url) => `${origin}/?src=${encodeURIComponent(url)}`, stop: closer(server) };
}
