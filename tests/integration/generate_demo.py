"""Generates the demo application's templates in the repository before the tests that ask for
its home page: the home route reads app/route/home/index.gen.tpl from the source tree, which
only a server started in the repository root writes."""
import subprocess
import sys

import varnproc

p = subprocess.Popen([varnproc.VARN_BIN, "0"], cwd=varnproc.REPO, env=varnproc.server_env(None),
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
lines = []
try:
    # Generation (which may print, e.g. when it makes an image variant) ends before the server
    # says it runs.
    for line in p.stdout:
        lines.append(line)
        if line == b"Server Running\n":
            break
finally:
    p.kill()
    p.communicate()
if not lines or lines[-1] != b"Server Running\n":
    sys.exit("varn did not start: %r" % lines)
