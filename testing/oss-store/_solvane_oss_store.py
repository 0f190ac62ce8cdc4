"""A local HTTPS object store for the upload tests, the benchmarks and the
examples.

It serves "<bucket>.localhost" on loopback with a certificate from a CA made
at start, checks every request's signature on its own, keeps the objects it
receives, answers bucket listings in pages, and can be told to fail, stall or
send a broken listing page. A client trusts it through `ca_file`.
"""

from __future__ import annotations

import base64
import datetime
import hashlib
import hmac
import json
import os
import re
import secrets
import shutil
import ssl
import sys
import tempfile
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any, Callable, Optional
from xml.sax.saxutils import escape

try:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
except ModuleNotFoundError as missing:
    # The module itself ships with solvane_sdk, its one dependency only with
    # the extra: say which to install instead of a bare "No module named".
    if (missing.name or "").partition(".")[0] != "cryptography":
        raise
    raise ImportError(
        "_solvane_oss_store needs the cryptography package, which the extra \"store\" of "
        "solvane_sdk installs (pip install '.[store]' from the clone)"
    ) from missing

DATE_FORMAT = "%a, %d %b %Y %H:%M:%S GMT"
DATE_PATTERN = re.compile(
    r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    r"\d{4} \d\d:\d\d:\d\d GMT$"
)


def make_certificates(folder: str, host_names: list[str]) -> dict[str, str]:
    """Writes ca.pem, server.pem and server.key into `folder`; returns their paths."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    # A name of its own, so that another test CA is never taken for this one.
    ca_name = x509.Name(
        [x509.NameAttribute(NameOID.COMMON_NAME, f"object store test CA {secrets.token_hex(6)}")]
    )
    ca_cert = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(hours=1))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True
        )
        .sign(ca_key, hashes.SHA256())
    )
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host_names[0])]))
        .issuer_name(ca_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(hours=1))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.SubjectAlternativeName([x509.DNSName(n) for n in host_names]), critical=False)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    paths = {name: os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key")}
    with open(paths["ca.pem"], "wb") as f:
        f.write(ca_cert.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.pem"], "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.key"], "wb") as f:
        f.write(
            key.private_bytes(
                serialization.Encoding.PEM,
                serialization.PrivateFormat.PKCS8,
                serialization.NoEncryption(),
            )
        )
    return paths


def expected_signature(secret: str, verb: str, content_type: str, date: str, resource: str) -> str:
    text = f"{verb}\n\n{content_type}\n{date}\n{resource}"
    mac = hmac.new(secret.encode(), text.encode(), hashlib.sha1).digest()
    return base64.b64encode(mac).decode()


def error_xml(code: str, message: str) -> bytes:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f"<Error><Code>{code}</Code><Message>{escape(message)}</Message></Error>"
    ).encode()


class ObjectStore:
    """The store, serving from the moment it is made until `close()`.

    Its settings and controls are plain attributes, read by each request as
    it arrives; `reset()` sets every one back (as listed) and forgets every
    object and request:

    - `objects` (dict of key to bytes, empty): what the store holds, each
      successful PUT adding its body under its key. Fill it directly to give
      a listing something to list.
    - `requests` (list, empty): every request as it arrived, a dict of
      "method", "path" (as sent, still percent-encoded), "query", "headers",
      "size" (the body's length in bytes) and "client" (the address and port
      of the connection it came on, "127.0.0.1:<port>"), with "verdict" (why
      the signature was refused) or, for a stored PUT, "key".
    - `fail_with` ((status, body) or None): answer every request whose
      signature holds with this status and body instead, storing nothing.
    - `page_size` (int, 1000): the most objects one listing page holds
      (or the request's max-keys, when smaller); smaller pages make the
      client follow markers.
    - `page_override` (callable or None): called with a listing's query
      parameters as a dict; the bytes it returns are sent as the page
      (status 200) in place of the usual one, and None sends the usual one.
      For pages that are broken or lie.
    - `omit_next_marker` (bool, False): leave NextMarker out of truncated
      pages, so that the client must go on from the page's last key.
    - `stall`, `release`, `stalled` (threading.Event, all clear): while
      `stall` is set, each request, once recorded in `requests`, waits until
      `release` is set (at most 30 s) before it is checked and answered;
      `stalled` is set as soon as one waits. A request that was waiting
      when `reset()` ran is dropped unanswered when it goes on, so that it
      never reaches the next test's store. `close()` sets `release`.
    - `handshake_timeout` (seconds, 5.0): how long a new connection's TLS
      handshake may take; each connection takes the value set when it
      comes. A client that sends nothing for that long (a hung process, a
      port scanner) is dropped; it never holds up another client, nor does
      the limit apply to a connection once its handshake is through.

    Every request's signature is checked before `fail_with` or a listing
    control applies: a refused one gets 403 SignatureDoesNotMatch.

    `tls_errors` (list of str, empty) logs every TLS failure on a client's
    connection, in its handshake or any record after it, as "<client
    address>: handshake: <error>" or "<client address>: <ssl error>" (a
    record that fails its check says "bad record mac", a handshake over
    its limit "timed out"). A client that writes on a connection another
    process opened shows here, and only here when the client then
    reconnects.
    """

    def __init__(
        self, bucket: str = "solvane-test", access_key_id: str = "test-key-id", secret: str = "test-secret"
    ) -> None:
        self.bucket = bucket
        self.access_key_id = access_key_id
        self.secret = secret
        self.folder = tempfile.mkdtemp(prefix="oss-store-")
        self.paths = make_certificates(self.folder, [f"{bucket}.localhost"])
        self.lock = threading.Lock()
        self.generation = 0
        self.reset()

        store = self
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.paths["server.pem"], self.paths["server.key"])

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, format: str, *args: Any) -> None:
                pass

            def do_PUT(self) -> None:
                store._handle(self, "PUT")

            def do_GET(self) -> None:
                store._handle(self, "GET")

        class Server(ThreadingHTTPServer):
            # socketserver's default of 5 overflows when many clients
            # connect at once on a loaded machine: the kernel then drops
            # their SYNs, and a client's next try comes a second or more
            # later, past its connect time-out after two drops.
            request_queue_size = 128

            def get_request(self) -> tuple[Any, Any]:
                connection, address = super().get_request()
                # The handshake waits for the client: in this accept loop
                # one client that sends nothing would hold up every other.
                # It runs on the connection's own thread, under the limit
                # set when the connection came.
                connection.settimeout(store.handshake_timeout)
                tls = context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
                return tls, address

            def finish_request(self, request: Any, client_address: Any) -> None:
                try:
                    request.do_handshake()
                except OSError as error:  # ssl.SSLError, TimeoutError, a reset
                    store._log_tls_error(f"{client_address[0]}:{client_address[1]}: handshake", error)
                    return
                # An idle keep-alive connection stays open for the next request.
                request.settimeout(None)
                super().finish_request(request, client_address)

            def handle_error(self, request: Any, client_address: Any) -> None:
                error = sys.exc_info()[1]
                if isinstance(error, ssl.SSLError):
                    store._log_tls_error(f"{client_address[0]}:{client_address[1]}", error)
                else:
                    super().handle_error(request, client_address)

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def endpoint(self) -> str:
        """The host and port to give init_oss_uploader as "endpoint"."""
        return f"localhost:{self.port}"

    @property
    def ca_file(self) -> str:
        """The CA certificate the store's certificate is signed with: name it in
        CURL_CA_BUNDLE before init_oss_uploader so that the SDK trusts the store."""
        return self.paths["ca.pem"]

    def config(self, **overrides: str) -> dict[str, str]:
        """The store's settings as init_oss_uploader takes them once written as
        JSON (json.dumps), with `overrides` replacing single settings."""
        config = {
            "endpoint": self.endpoint,
            "bucket": self.bucket,
            "access_key_id": self.access_key_id,
            "access_key_secret": self.secret,
            "region": "local",
        }
        config.update(overrides)
        return config

    def reset(self) -> None:
        """Forgets every object and request, and every fault set on the store."""
        with self.lock:
            # A request held past its test belongs to that test: once it is
            # released it must not reach the store of the next one.
            self.generation += 1
            self.objects: dict[str, bytes] = {}
            # dicts: method, path, query, headers, size, client, verdict, key
            self.requests: list[dict[str, Any]] = []
            self.fail_with: Optional[tuple[int, bytes]] = None  # for every request
            self.page_size = 1000
            self.omit_next_marker = False
            # query -> listing body, or None for the usual answer
            self.page_override: Optional[Callable[[dict[str, str]], Optional[bytes]]] = None
            self.tls_errors: list[str] = []
            self.handshake_timeout: float = 5.0  # seconds
        self.stall = threading.Event()  # set: requests wait until `release` is set
        self.release = threading.Event()
        self.stalled = threading.Event()  # set when a request is held

    def close(self) -> None:
        """Stops the server and removes its certificates' folder."""
        self.release.set()
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)

    # --- request handling ------------------------------------------------

    def _log_tls_error(self, where: str, error: OSError) -> None:
        with self.lock:
            self.tls_errors.append(f"{where}: {error}")

    def _reply(
        self, handler: BaseHTTPRequestHandler, status: int, body: bytes, content_type: str = "application/xml"
    ) -> None:
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def _check_signature(self, method: str, path: str, headers: dict[str, str]) -> Optional[str]:
        date = headers.get("Date", "")
        if not DATE_PATTERN.match(date):
            return "bad Date header"
        when = datetime.datetime.strptime(date, DATE_FORMAT).replace(tzinfo=datetime.timezone.utc)
        if abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds()) > 900:
            return "Date too far from now"
        if headers.get("Host") != f"{self.bucket}.localhost:{self.port}":
            return "wrong host"
        resource = f"/{self.bucket}/" + urllib.parse.unquote(path).lstrip("/")
        content_type = headers.get("Content-Type", "") if method == "PUT" else ""
        want = f"OSS {self.access_key_id}:" + expected_signature(
            self.secret, method, content_type, date, resource
        )
        if headers.get("Authorization") != want:
            return "signature mismatch"
        return None

    def _handle(self, handler: BaseHTTPRequestHandler, method: str) -> None:
        # The request line as sent: http.server folds a leading "//" in .path.
        raw_path, _, query = handler.requestline.split(" ")[1].partition("?")
        length = int(handler.headers.get("Content-Length", "0"))
        body = handler.rfile.read(length) if length else b""
        headers = {k: v for k, v in handler.headers.items()}
        host, port = handler.client_address[:2]
        record: dict[str, Any] = {
            "method": method,
            "path": raw_path,
            "query": query,
            "headers": headers,
            "size": len(body),
            "client": f"{host}:{port}",
        }
        with self.lock:
            self.requests.append(record)
            generation = self.generation
        if self.stall.is_set():
            self.stalled.set()
            self.release.wait(30)
            with self.lock:
                if self.generation != generation:
                    handler.close_connection = True
                    return
        fault = self._check_signature(method, raw_path, headers)
        if fault:
            record["verdict"] = fault
            self._reply(handler, 403, error_xml("SignatureDoesNotMatch", fault))
            return
        if self.fail_with:
            status, payload = self.fail_with
            self._reply(handler, status, payload)
            return
        if method == "PUT":
            key = urllib.parse.unquote(raw_path)[1:]
            with self.lock:
                if self.generation != generation:
                    handler.close_connection = True
                    return
                self.objects[key] = body
                record["key"] = key
            self._reply(handler, 200, b"")
        else:
            self._list(handler, query)

    def _list(self, handler: BaseHTTPRequestHandler, query: str) -> None:
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        if self.page_override:
            body = self.page_override(params)
            if body is not None:
                self._reply(handler, 200, body)
                return
        prefix = params.get("prefix", "")
        marker = params.get("marker", "")
        with self.lock:
            keys = sorted(k for k in self.objects if k.startswith(prefix) and k > marker)
            page = keys[: min(self.page_size, int(params.get("max-keys", "1000")))]
            sizes = {k: len(self.objects[k]) for k in page}
        truncated = len(keys) > len(page)
        parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult>']
        parts.append(f"<Name>{self.bucket}</Name><Prefix>{escape(prefix)}</Prefix>")
        parts.append(f"<Marker>{escape(marker)}</Marker><MaxKeys>{params.get('max-keys')}</MaxKeys>")
        parts.append(f"<IsTruncated>{'true' if truncated else 'false'}</IsTruncated>")
        if truncated and page and not self.omit_next_marker:
            parts.append(f"<NextMarker>{escape(page[-1], {chr(34): '&quot;', chr(39): '&apos;'})}</NextMarker>")
        for key in page:
            parts.append(
                f"<Contents><Key>{escape(key, {chr(34): '&quot;', chr(39): '&apos;'})}</Key>"
                f"<LastModified>2026-12-01T08:00:00.000Z</LastModified>"
                f"<Size>{sizes[key]}</Size><StorageClass>Standard</StorageClass></Contents>"
            )
        parts.append("</ListBucketResult>")
        self._reply(handler, 200, "".join(parts).encode())
