#!/usr/bin/python3
"""A scripted HTTP(S) server on loopback for the tests of the HTTP client.

It listens on 127.0.0.1 with an ephemeral port (or on a Unix socket), prints
"PORT <n>" as its first line (0 for a Unix socket), records every request as one
JSON line (method, path, headers, body) and answers from a JSON script:

  {"routes": {"<path with query>": <answer>, "*": <answer for any other path>},
   "metadata": {"aws": {...}, "gcp": {...}, "azure": {...}}}

An answer is {"status": 200, "body": "text", "body_size": n (n bytes of "x"
instead of body), "headers": [["Name", "value"], ...] or {"Name": "value"}, "stall": seconds before
answering, "method": "only this method, else 405"}. A list of answers is a sequence:
the n-th request of the route gets the n-th answer, and the last one repeats. A path
missing from the script answers 404.

"metadata" makes the server a fake instance-metadata service: each provider named
there answers its own paths with its own header rules (see the expand_* helpers).

Options: --script FILE, --record FILE, --tls CERT KEY (HTTPS), --tls12-cipher NAME
(HTTPS limited to TLS 1.2 and that one cipher), --unix PATH, --listen HOST:PORT (a
fixed address, e.g. the metadata address inside a network namespace of the test's own).
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

AWS_IDENTITY = "/latest/meta-data/identity-credentials/ec2/info"
AZURE_QUERY = "?api-version=2021-02-01&format=text"


def answer(body, status=200, **extra):
    result = {"status": status, "body": body}
    result.update(extra)
    return result


def expand_aws(config, routes):
    """AWS: values answer without a header unless "token" is set; then a PUT to the
    token path with the TTL header returns the token ("token_status" overrides its
    status) and every read needs the token header, else 401."""
    token = config.get("token")
    identity = config.get("identity_body", json.dumps({"Code": "Success", "AccountId": config.get("account", "")}))
    values = {
        AWS_IDENTITY: identity,
        "/latest/meta-data/ami-id": config.get("image"),
        "/latest/meta-data/instance-id": config.get("instance"),
        "/latest/meta-data/placement/region": config.get("region"),
    }
    for path, value in values.items():
        if value is None:
            continue
        route = answer(value, method="GET")
        if token is not None:
            route["require"] = {"X-aws-ec2-metadata-token": token}
            route["refused_status"] = 401
        routes[path] = route
    if token is not None:
        routes["/latest/api/token"] = answer(
            token + "\n", config.get("token_status", 200), method="PUT",
            require={"X-aws-ec2-metadata-token-ttl-seconds": "300"}, refused_status=400)


def expand_header_provider(config, routes, paths, header, value, refused):
    for key, path in paths.items():
        if key in config:
            routes[path] = answer(config[key], method="GET", require={header: value}, refused_status=refused)


def expand_gcp(config, routes):
    base = "/computeMetadata/v1/"
    paths = {"project": base + "project/project-id", "image": base + "instance/image", "id": base + "instance/id",
             "zone": base + "instance/zone", "name": base + "instance/name"}
    expand_header_provider(config, routes, paths, "Metadata-Flavor", "Google", 403)


def expand_azure(config, routes):
    base = "/metadata/instance/compute/"
    paths = {"subscription": base + "subscriptionId", "image": base + "storageProfile/imageReference/id",
             "vm": base + "vmId", "location": base + "location", "resource": base + "resourceId"}
    expand_header_provider(config, routes, {k: p + AZURE_QUERY for k, p in paths.items()}, "Metadata", "true", 400)


def load_routes(script_path):
    if not script_path:
        return {}
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    routes = dict(script.get("routes", {}))
    expanders = {"aws": expand_aws, "gcp": expand_gcp, "azure": expand_azure}
    for provider, config in script.get("metadata", {}).items():
        expanders[provider](config, routes)
    return routes


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes = {}
    record_path = None
    record_lock = threading.Lock()
    served = {}  # requests answered so far per route of a sequence

    def log_message(self, format, *args):  # quiet: standard error is not read
        pass

    def address_string(self):  # a Unix-socket peer has no address
        return "local"

    def record(self, body):
        if not self.record_path:
            return
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("latin-1")}
        with self.record_lock, open(self.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def respond(self):
        body = self.read_body()
        self.record(body)
        key = self.path if self.path in self.routes else "*"
        route = self.routes.get(key)
        if isinstance(route, list):
            with self.record_lock:
                count = self.served.get(key, 0)
                self.served[key] = count + 1
            route = route[min(count, len(route) - 1)]
        if route is None:
            route = {"status": 404, "body": "not found"}
        elif route.get("method") and route["method"] != self.command:
            route = {"status": 405, "body": "method not allowed"}
        elif any(self.headers.get(k) != v for k, v in route.get("require", {}).items()):
            route = {"status": route.get("refused_status", 403), "body": "refused"}
        if route.get("stall"):
            time.sleep(route["stall"])
        if "body_size" in route:
            payload = b"x" * route["body_size"]
        else:
            payload = route.get("body", "").encode("latin-1")
        self.send_response(route.get("status", 200))
        headers = route.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_PUT = do_POST = do_HEAD = do_DELETE = do_PATCH = respond


class TcpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True

    def get_request(self):  # the handler expects an address pair
        request, _ = super().get_request()
        return request, ("local", 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script")
    parser.add_argument("--record")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--tls12-cipher")
    parser.add_argument("--unix")
    parser.add_argument("--listen")
    args = parser.parse_args()

    Handler.routes = load_routes(args.script)
    Handler.record_path = args.record
    if args.unix:
        if os.path.exists(args.unix):
            os.unlink(args.unix)
        server = UnixServer(args.unix, Handler)
        port = 0
    else:
        host, _, port = (args.listen or "127.0.0.1:0").rpartition(":")
        server = TcpServer((host, int(port)), Handler)
        port = server.server_address[1]
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        if args.tls12_cipher:
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers(args.tls12_cipher)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % port, flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
