"""Partials, layouts and image variants made by a started varn, with the real bash and convert."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

LAYOUT = """<html><head><title><block id="title">Site</block></title></head>
<body><header><block id="header"></block></header><section><block id="content">none</block></section></body></html>
<style>section { padding: 1rem; }</style>
"""
NAV = """<nav><a href="/">Brand</a><ul><slot><li>default</li></slot></ul></nav>
<style>nav { display: flex; }</style>
"""
HOME = """<layout src="/app/layout/main.tpl">
<block id="title">Home</block>
<block id="content"><h1>Hello</h1><img webp src="img/pic.png" w="20" q="70" alt="pic"></block>
<block id="header"><part src="/app/part/nav.tpl"><li>one</li></part></block>
</layout>
"""


def read(root, path):
    with open(os.path.join(root, path), "rb") as f:
        return f.read()


def strip_classes(text):
    return re.sub(r' class="[a-zA-Z]{8}"', "", text)


class ExpandTest(unittest.TestCase):
    def setUp(self):
        self.root = varnproc.make_app({"app/layout/main.tpl": LAYOUT, "app/part/nav.tpl": NAV,
                                       "app/route/home/index.tpl": HOME})
        self.addCleanup(varnproc.cleanup, self.root)
        os.makedirs(os.path.join(self.root, "app/route/home/img"))
        subprocess.run(["convert", "-size", "40x30", "xc:orange",
                        os.path.join(self.root, "app/route/home/img/pic.png")], check=True)

    def test_home_page_expanded_and_variant_made_once(self):
        variant = "app/pub/gen/pic20000070.webp"
        with varnproc.Varn(self.root) as v:
            resp = varnproc.ask(v.port, "GET", "/" + variant)
        self.assertIn("open %s: no such file or directory\n" % variant, v.out)
        self.assertNotIn("ERROR", v.out)
        page = strip_classes(read(self.root, "app/route/home/index.gen.tpl").decode())
        self.assertEqual(page, (
            "<html><head><title>Home</title></head>\n"
            "<body><header><nav><a href=\"/\">Brand</a><ul><li>one</li></ul></nav>\n\n"
            "</header><section><h1>Hello</h1>"
            "<img src=\"/%s\" q=\"70\" alt=\"pic\"></section></body></html>\n\n\n" % variant))
        body = read(self.root, variant)
        self.assertEqual((body[:4], body[8:12]), (b"RIFF", b"WEBP"))
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.body, body)

        # The next start finds the variant: nothing announced, only src changes.
        with varnproc.Varn(self.root) as v:
            pass
        self.assertNotIn("no such file", v.out)
        page = strip_classes(read(self.root, "app/route/home/index.gen.tpl").decode())
        self.assertIn("<img webp src=\"/%s\" w=\"20\" q=\"70\" alt=\"pic\">" % variant, page)
        self.assertEqual(read(self.root, variant), body)

    def test_a_self_including_partial_ends_the_generation(self):
        loop = "<part src=\"/app/part/b.tpl\"></part>"
        with open(os.path.join(self.root, "app/part/a.tpl"), "w") as f:
            f.write(loop)
        with open(os.path.join(self.root, "app/part/b.tpl"), "w") as f:
            f.write("<i><part src=\"app/part/a.tpl\"></part></i>")
        with varnproc.Varn(self.root) as v:
            resp = varnproc.ask(v.port, "GET", "/app/pub/gen/")
        chain = "template includes itself: app/part/a.gen.tpl -> app/part/b.gen.tpl -> app/part/a.gen.tpl"
        self.assertIn("ERROR: %s\napp/part/a.gen.tpl\n%s\n" % (chain, chain), v.out)
        self.assertIn("Server Running", v.out)
        self.assertEqual(resp.status, 200)  # served anyway
        self.assertFalse(os.path.exists(os.path.join(self.root, "app/pub/css/app.gen.css")))
        self.assertIn("<layout", read(self.root, "app/route/home/index.gen.tpl").decode())


if __name__ == "__main__":
    unittest.main()
