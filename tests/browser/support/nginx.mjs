// nginx in a private prefix directory per run: the plain-HTTP arrangement most tests run against
// (the routes of docs/nginx.conf.example without its TLS, access control and headers, which
// publishing.test.mjs runs as they are), and the launching that both share.
import { spawn } from 'node:child_process';
import { mkdir, writeFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { freePort, waitForPort } from './net.mjs';
import { trackChild, stopChild } from './processes.mjs';

// Creating this file makes nginx answer /admin/health with 503, as if the server were gone.
export const HEALTH_DOWN_FLAG = 'health-down';

// The main context and http block that let an unprivileged nginx run in `dir`, around the http
// block's own part (upstreams and servers, or the include of a site file).
export function hostConfig(dir, http) {
    // Workers of a root master default to "nobody", who may not open the test's private socket.
    const user = process.getuid?.() === 0 ? 'user root root;' : '';
    return `${user}
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;

events {
    worker_connections 256;
}

http {
    access_log ${dir}/access.log;
    client_body_temp_path ${dir}/temp/body;
    proxy_temp_path ${dir}/temp/proxy;
    fastcgi_temp_path ${dir}/temp/fastcgi;
    uwsgi_temp_path ${dir}/temp/uwsgi;
    scgi_temp_path ${dir}/temp/scgi;
${http}
}
`;
}

export function nginxConfig({ dir, port, socketPath, backendPort, prefix = '/admin' }) {
    return hostConfig(dir, `
    upstream vorn_backend {
        server 127.0.0.1:${backendPort};
    }

    server {
        listen 127.0.0.1:${port};

        location = ${prefix} {
            return 301 ${prefix}/;
        }

        # The page's JSON-RPC calls and the OpenRPC document belong to the backend.
        location = ${prefix}/rpc {
            proxy_pass http://vorn_backend/rpc;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
        location = ${prefix}/rpc/openrpc.json {
            proxy_pass http://vorn_backend/rpc/openrpc.json;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }

        # The backend's REST side, with the live view's event streams: each frame goes out as
        # it arrives, and a quiet stream is not cut after nginx's default minute. The path goes
        # on as the client sent it, less the prefix, so that an id's "%2F" stays encoded.
        location ${prefix}/api/ {
            rewrite ^ $request_uri;
            rewrite ^${prefix}(/api/.*)$ $1 break;
            return 400;
            proxy_pass http://vorn_backend$uri;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
            proxy_cache off;
            proxy_read_timeout 1h;
        }

        location = ${prefix}/health {
            if (-f ${dir}/${HEALTH_DOWN_FLAG}) {
                return 503;
            }
            proxy_pass http://unix:${socketPath}:/health;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header X-Forwarded-Prefix ${prefix};
        }

        # Everything else is the dashboard server, with the prefix stripped and announced.
        location ${prefix}/ {
            proxy_pass http://unix:${socketPath}:/;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-Prefix ${prefix};
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
            proxy_set_header X-Forwarded-Proto $scheme;
        }
    }`);
}

async function spawnNginx(dir, ports) {
    const child = trackChild(
        spawn('nginx', ['-p', dir, '-e', join(dir, 'error.log'), '-c', join(dir, 'nginx.conf'),
                        '-g', 'daemon off;'],
              { stdio: ['ignore', 'ignore', 'pipe'] }));
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const exited = new Promise((resolve) => {
        child.once('exit', () => resolve(false));
        child.once('error', (err) => {
            stderr += err.message;
            resolve(false);
        });
    });
    const ready = Promise.all(ports.map((port) => waitForPort(port, 10000))).then(() => true, () => false);
    if (await Promise.race([ready, exited])) return child;
    await stopChild(child);
    throw new Error(`nginx did not start: ${stderr.trim()}`);
}

// Starts nginx on the configuration that `configFor(ports)` gives for `portCount` free ports.
// A free port can be taken between choosing it and nginx binding it, so it tries a few times.
export async function launchNginx(dir, portCount, configFor) {
    await mkdir(join(dir, 'temp'), { recursive: true });
    let lastError;
    for (let attempt = 0; attempt < 3; attempt += 1) {
        const ports = [];
        while (ports.length < portCount) {
            const port = await freePort();
            if (!ports.includes(port)) ports.push(port);
        }
        await writeFile(join(dir, 'nginx.conf'), await configFor(ports));
        try {
            const child = await spawnNginx(dir, ports);
            return { ports, stop: () => stopChild(child) };
        } catch (err) {
            lastError = err;
        }
    }
    throw lastError;
}

export async function startNginx({ dir, socketPath, backendPort, prefix = '/admin' }) {
    const { ports: [port], stop } = await launchNginx(
        dir, 1, ([port]) => nginxConfig({ dir, port, socketPath, backendPort, prefix }));
    return {
        port,
        origin: `http://127.0.0.1:${port}`,
        setHealthDown: async (down) => {
            const flag = join(dir, HEALTH_DOWN_FLAG);
            if (down) await writeFile(flag, '');
            else await rm(flag, { force: true });
        },
        stop,
    };
}
