#!/usr/bin/env python3
"""Writes an application of N component templates of about SIZE bytes each under DIR/app.

make_app.py DIR [N] [SIZE]   (defaults: 1000 components of 5120 bytes)
Each component has a style sheet (plain, :global, :cascade and media rules), markup with
nested elements and classes, and three inline scripts (plain, module, inline="true").
The same arguments give the same bytes on every run.
"""
import os
import random
import sys


def component(rng, i, size):
    css = []
    for j in range(6):
        css.append(".c%d-%d .item:hover > span { color: #%06x; padding: %dpx %dpx; }"
                   % (i, j, rng.randrange(1 << 24), rng.randrange(20), rng.randrange(20)))
    css.append(":global .shared-%d { margin: 0; }" % (i % 7))
    css.append(".note a:cascade { text-decoration: underline; }")
    css.append("@media (max-width: 600px) { .c%d-0 { display: none; } .c%d-1 p { margin: 0; } }"
               % (i, i))
    style = "<style>\n/* component %d */\n%s\n</style>\n" % (i, "\n".join(css))
    scripts = ("<script>\n  const el%d = document.querySelector(\".c%d-0\");\n"
               "  if (el%d) el%d.dataset.ready = \"1\";\n  function unload() {}\n</script>\n"
               "<script type=\"module\">\n  export const n%d = %d;\n</script>\n"
               "<script inline=\"true\">window.v%d = %d;</script>\n") % (i, i, i, i, i, i, i, i)
    head = "<section class=\"c%d-0\">\n<h2 class=\"title\">Component %d</h2>\n" % (i, i)
    body = []
    text = head
    k = 0
    while len(text) + len(style) + len(scripts) + sum(map(len, body)) < size - 120:
        body.append("<div class=\"c%d-%d item\"><p>Item %d of component %d: "
                    "<span data-k=\"%d\">%s</span> <a href=\"/x/%d\">more</a></p></div>\n"
                    % (i, k % 6, k, i, k, "lorem ipsum dolor sit amet"[: rng.randrange(5, 26)], k))
        k += 1
    return text + "".join(body) + "</section>\n" + style + scripts


def main():
    root = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 5120
    rng = random.Random(4)
    for d in ("app/pub/css", "app/pub/gen"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    total = 0
    for i in range(n):
        path = os.path.join(root, "app/c/%02d/comp%04d.tpl" % (i // 100, i))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = component(rng, i, size).encode()
        total += len(data)
        with open(path, "wb") as f:
            f.write(data)
    print("%d components, %d bytes in %s/app" % (n, total, root))


if __name__ == "__main__":
    main()
