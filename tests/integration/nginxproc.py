"""Debian's nginx as a load balancer in front of varn instances, started from a test (or a
benchmark) with its own configuration and prefix in a temporary directory."""
import os
import shutil
import subprocess
import tempfile

import varnproc

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
# Seconds an instance that failed a request stays out of the rotation.
FAIL_TIMEOUT = 1


def proxy_conf(folder, port, upstreams, workers=1):
    """The configuration of docs/deploy.md on loopback: keep-alive connections to the upstreams,
    idempotent requests retried on the next one when an instance fails."""
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    servers = "".join("    server 127.0.0.1:%d max_fails=1 fail_timeout=%ds;\n" % (p, FAIL_TIMEOUT)
                      for p in upstreams)
    return """daemon off;
worker_processes %d;
pid %s;
error_log %s warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;
  uwsgi_temp_path %s; scgi_temp_path %s;
  upstream varn {
%s    keepalive 256;
    keepalive_requests 1000000;
  }
  server {
    listen 127.0.0.1:%d reuseport;  # a socket per worker: connections spread over all of them
    location / {
      proxy_pass http://varn;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_next_upstream error timeout;
      proxy_next_upstream_tries 3;
      proxy_connect_timeout 1s;
    }
  }
}
""" % (workers, path("nginx.pid"), path("error.log"), path("body"), path("proxy"),
       path("fastcgi"), path("uwsgi"), path("scgi"), servers, port)


class Nginx:
    """`with Nginx(port, upstreams) as n:` runs nginx on 127.0.0.1:port until the block ends;
    prefix: a command put in front (taskset)."""

    def __init__(self, port, upstreams, workers=1, prefix=()):
        self.port = port
        self.folder = tempfile.mkdtemp(prefix="varn-nginx-")
        self.conf = os.path.join(self.folder, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(proxy_conf(self.folder, port, upstreams, workers))
        self.cmd = list(prefix) + [NGINX, "-p", self.folder, "-c", self.conf,
                                   "-e", os.path.join(self.folder, "error.log")]
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        varnproc.wait_listening(self.proc, self.port, "nginx")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()  # nginx's fast shutdown; it ends its workers itself
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def error_log(self):
        with open(os.path.join(self.folder, "error.log")) as f:
            return f.read()
