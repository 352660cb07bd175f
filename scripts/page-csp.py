#!/usr/bin/env python3
"""Prints the Content-Security-Policy that a reverse proxy sends with the dashboard page.

The page's inline scripts (and its few style attributes) are allowed by their SHA-256 hashes,
and what they hold depends on the prefix the page is published under and on the release. So
the page is not read from the template but rendered by the server itself: the command starts
the given vorn_browser_ui on a socket of its own in a temporary directory, asks it for "/" with
the prefix in x-forwarded-prefix, as the proxy will, and hashes what the browser will see.

    scripts/page-csp.py [--binary PATH] [--frame-ancestors SOURCES] [--nginx] PREFIX

PREFIX is the published path, e.g. /admin ("" for the root). --frame-ancestors names who may
frame the page (a hosting shell's origin, e.g. https://shell.example.org; default 'none').
--nginx prints an nginx include file instead: a map that gives the value to HTML answers only
(where a policy takes effect) as $vorn_page_csp, for the site's
add_header Content-Security-Policy $vorn_page_csp always;
"""
import argparse
import base64
import hashlib
import html.parser
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
START_SECONDS = 10

# Everything else is fixed by what the page does: its files, fonts and backend calls come from
# its own origin, its frames are object URLs (and Bootstrap's icons data: URLs), its reply and
# recording workers files of its own; it has no plug-ins, forms or foreign base URL.
FIXED_DIRECTIVES = [
    ("img-src", "'self' blob: data:"),
    ("connect-src", "'self'"),
    ("worker-src", "'self'"),
    ("object-src", "'none'"),
    ("base-uri", "'self'"),
    ("form-action", "'none'"),
]


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=START_SECONDS)
        self.socket_path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(START_SECONDS)
        self.sock.connect(self.socket_path)


class InlineParts(html.parser.HTMLParser):
    """Collects the text of every script element without src, and every style attribute."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.scripts = []
        self.styles = []
        self._script = None

    def handle_starttag(self, tag, attrs):
        names = dict(attrs)
        if "style" in names:
            self.styles.append(names["style"] or "")
        if tag == "script" and "src" not in names:
            self._script = []

    def handle_data(self, data):
        if self._script is not None:
            self._script.append(data)

    def handle_endtag(self, tag):
        if tag == "script" and self._script is not None:
            self.scripts.append("".join(self._script))
            self._script = None


def fail(message):
    print(f"page-csp: {message}", file=sys.stderr)
    sys.exit(1)


def default_binary():
    if os.environ.get("VORN_UI_BINARY"):
        return os.environ["VORN_UI_BINARY"]
    built = os.path.join(REPO, "build", "server", "vorn_browser_ui")
    if os.access(built, os.X_OK):
        return built
    return shutil.which("vorn_browser_ui") or built


def wait_for_socket(server, path):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if server.poll() is not None:
            fail(f"the server ended with status {server.returncode} before it listened")
        if os.path.exists(path):
            return
        time.sleep(0.05)
    fail(f"the server did not listen on {path} within {START_SECONDS} s")


def fetch_page(path, prefix):
    connection = UnixConnection(path)
    try:
        connection.request("GET", "/", headers={"X-Forwarded-Prefix": prefix})
        response = connection.getresponse()
        body = response.read()
    finally:
        connection.close()
    if response.status != 200:
        fail(f"the server answered / with {response.status}")
    return body.decode("utf-8")


def render_page(binary, prefix):
    with tempfile.TemporaryDirectory(prefix="vorn-page-csp-") as scratch:
        environment = dict(os.environ, VORN_SOCKET_DIR=os.path.join(scratch, "sockets"),
                           HOME=os.path.join(scratch, "home"), SPDLOG_LEVEL="off")
        socket_path = os.path.join(scratch, "sockets", "vorn_browser", "ui.sock")
        try:
            server = subprocess.Popen([binary], env=environment, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except OSError as err:
            fail(f"cannot start {binary}: {err.strerror}")
        try:
            wait_for_socket(server, socket_path)
            return fetch_page(socket_path, prefix)
        finally:
            server.send_signal(signal.SIGTERM)
            server.communicate(timeout=START_SECONDS)


def source_hashes(texts):
    hashes = []
    for text in texts:
        digest = base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii")
        if f"'sha256-{digest}'" not in hashes:
            hashes.append(f"'sha256-{digest}'")
    return hashes


def policy(page, frame_ancestors):
    parts = InlineParts()
    # The browser's parser turns every CR LF and lone CR into LF before the text is hashed.
    parts.feed(page.replace("\r\n", "\n").replace("\r", "\n"))
    parts.close()
    scripts = source_hashes(parts.scripts)
    styles = source_hashes(parts.styles)
    directives = [
        ("default-src", "'self'"),
        ("script-src", " ".join(["'self'"] + scripts)),
        # 'unsafe-hashes' lets the hashes match style attributes, and nothing more.
        ("style-src", " ".join(["'self'"] + (["'unsafe-hashes'"] + styles if styles else []))),
        *FIXED_DIRECTIVES,
        ("frame-ancestors", frame_ancestors),
    ]
    return "; ".join(f"{name} {value}" for name, value in directives)


def nginx_map(value, prefix):
    # Only documents are governed by a policy; sent with every file it would cost each answer
    # its length again (nginx's HTTP/2 does not index answer headers).
    return "\n".join([
        f"# The dashboard page's Content-Security-Policy under {prefix or 'the root'}: scripts/page-csp.py",
        "map $sent_http_content_type $vorn_page_csp {",
        '    default "";',
        f'    ~^text/html "{value}";',
        "}",
    ])


def checked_prefix(prefix):
    # The server ignores a prefix that is not printable ASCII, and so would render another page.
    if any(not " " <= character <= "~" for character in prefix):
        fail("the prefix must be printable ASCII")
    return prefix


def checked_sources(sources):
    # The value goes into a header and, with --nginx, into a quoted nginx string, where a
    # ";" would start a directive of its own and a "$" a variable.
    if not sources.strip() or any(character in sources for character in ";,\"\\$\r\n"):
        fail(f"--frame-ancestors takes space-separated sources, not {sources!r}")
    return " ".join(sources.split())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("prefix", help='the published path, e.g. /admin ("" for the root)')
    parser.add_argument("--binary", default=default_binary(), help="the vorn_browser_ui to ask")
    parser.add_argument("--frame-ancestors", default="'none'",
                        help="who may frame the page (default 'none')")
    parser.add_argument("--nginx", action="store_true",
                        help="print an nginx map setting $vorn_page_csp for HTML answers")
    arguments = parser.parse_args()
    page = render_page(arguments.binary, checked_prefix(arguments.prefix))
    value = policy(page, checked_sources(arguments.frame_ancestors))
    if arguments.nginx:
        print(nginx_map(value, arguments.prefix))
    else:
        print(value)


if __name__ == "__main__":
    main()
