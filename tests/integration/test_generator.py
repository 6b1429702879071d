"""The page generator at start-up: twins, script files and the style sheet, on disk and served."""
import os
import re
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import varnproc  # noqa: E402

HOME = """<!DOCTYPE html>
<html><head><title>t</title><style>
/* home */
.card  h2 { color: red; }
:global body{margin:0}
a:cascade{color:green}
@media (max-width:600px){ .card{gap:0} }
</style></head>
<body><div class="card"><h2>Hi</h2><p>{{.Sess.User_name}}</p></div>
<script>document.body.dataset.plain = "1";</script>
<script type="module">document.body.dataset.module = "1";</script>
<script inline="true">var stays = 1;</script>
<script src="/app/pub/ext.js"></script>
<script>function unload() { console.log("gone"); }</script>
</body></html>
"""
NAV = """<nav><a href="/">home</a><style>.box{margin:1px}
@media (max-width:600px){.box{margin:0}}
.note :cascade{x:y}</style></nav>
"""
# nav.tpl comes first in the walk, so its rules lead each group.
SHEET = (".A a{color:green}.A a{color:green} body{margin:0}.B .note {x:y}.B .note {x:y}"
         ".box.B{margin:1px}.card.A h2.A{ color: red; }"
         "@media (max-width:600px){.box.B{margin:0}.card.A{gap:0}}")


def script_file(name, cls, body):
    return ("if (typeof %s === 'undefined') {window.%s = () => {%s" % (name, name, body)
            + "\n\t\t\t\tif(typeof unload == \"undefined\")\n\t" + " " * 16 + "return\n\n\t"
            + " " * 12 + "const watchInt = setInterval(() => {\n\t" + " " * 20
            + "let watch = document.querySelector(\"." + cls + "\");\n\t" + " " * 20
            + "if (!watch) {\n\t" + " " * 24 + "unload();\n\t" + " " * 24
            + "clearInterval(watchInt);\n\t" + " " * 20 + "}\n\t" + " " * 12 + "},100);\n\t"
            + " " * 8 + "}\n\t\t}\n\t\t\t" + name + "()\n\t\t")


def read(root, path):
    with open(os.path.join(root, path), "rb") as f:
        return f.read().decode()


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.root = varnproc.make_app({"app/route/home/index.tpl": HOME, "app/part/nav.tpl": NAV,
                                       "app/pub/ext.js": "ext()"})
        self.addCleanup(varnproc.cleanup, self.root)

    def start(self):
        with varnproc.Varn(self.root) as v:
            twin = read(self.root, "app/route/home/index.gen.tpl")
            nav = read(self.root, "app/part/nav.gen.tpl")
            cls = re.search(r'<body class="([a-zA-Z]{8})">', twin).group(1)
            ncls = re.search(r'<nav class="([a-zA-Z]{8})">', nav).group(1)
            sheet = varnproc.ask(v.port, "GET", "/app/pub/css/app.gen.css")
            js = varnproc.ask(v.port, "GET", "/app/pub/gen/%s0.gen.js" % cls)
        return v, twin, nav, cls, ncls, sheet, js

    def test_twins_scripts_and_sheet(self):
        v, twin, nav, A, B, sheet, js = self.start()
        self.assertIn("Server Running", v.out)
        self.assertNotIn("ERROR", v.out)
        tags = ('<script defer src="/app/pub/gen/%s0.gen.js"></script>'
                '<script type="module" defer src="/app/pub/gen/%s1.gen.js"></script>'
                '<script defer src="/app/pub/gen/%s2.gen.js"></script>') % (A, A, A)
        want = (HOME.replace(HOME[HOME.index("<style>"):HOME.index("</style>") + 8], "")
                .replace('<body>', '<body class="%s">%s' % (A, tags))
                .replace('<div class="card">', '<div class="card %s">' % A)
                .replace("<h2>", '<h2 class="%s">' % A).replace("<p>", '<p class="%s">' % A))
        for kept in ('<script inline="true">', '<script src="/app/pub/ext.js">'):
            self.assertIn(kept, want)
        for gone in ('<script>document', '<script type="module">', '<script>function'):
            want = re.sub(re.escape(gone) + r".*?</script>", "", want)
        self.assertEqual(twin, want)
        self.assertEqual(nav, NAV.replace("<nav>", '<nav class="%s">' % B)
                         .replace('<a href="/">', '<a href="/" class="%s">' % B)
                         .replace(NAV[NAV.index("<style>"):NAV.index("</style>") + 8], ""))

        bodies = ['document.body.dataset.plain = "1";', 'document.body.dataset.module = "1";',
                  'function unload() { console.log("gone"); }']
        for i, body in enumerate(bodies):
            path = "app/pub/gen/%s%d.gen.js" % (A, i)
            self.assertEqual(read(self.root, path), script_file("%s%d" % (A, i), A, body))
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, path)).st_mode),
                             0o655 & ~current_umask())
        self.assertFalse(os.path.exists(os.path.join(self.root, "app/pub/gen/%s3.gen.js" % A)))

        # In one pass: a drawn name may itself start with "B".
        want_sheet = re.sub(r"\.([AB])\b", lambda m: "." + {"A": A, "B": B}[m.group(1)], SHEET)
        self.assertEqual(read(self.root, "app/pub/css/app.gen.css"), want_sheet)
        self.assertEqual(sheet.status, 200)
        self.assertEqual(sheet.body.decode(), want_sheet)
        self.assertEqual(js.status, 200)
        self.assertEqual(js.body.decode(), script_file(A + "0", A, bodies[0]))

    def test_every_start_draws_new_names_and_keeps_sources(self):
        first = self.start()
        second = self.start()
        self.assertNotEqual(first[3], second[3])
        self.assertNotEqual(first[4], second[4])
        self.assertEqual(read(self.root, "app/route/home/index.tpl"), HOME)
        self.assertEqual(read(self.root, "app/part/nav.tpl"), NAV)
        # The files of the first start stay; the sheet holds only the second start's names.
        self.assertTrue(os.path.exists(os.path.join(self.root, "app/pub/gen/%s0.gen.js" % first[3])))
        self.assertNotIn(first[3], read(self.root, "app/pub/css/app.gen.css"))

    def test_a_failed_generation_is_printed_and_serving_goes_on(self):
        os.symlink("nowhere", os.path.join(self.root, "app/part/broken.gen.tpl"))
        with varnproc.Varn(self.root) as v:
            resp = varnproc.ask(v.port, "GET", "/app/pub/ext.js")
        self.assertEqual(resp.status, 200)
        self.assertIn("open app/part/broken.gen.tpl: no such file or directory\n", v.out)
        self.assertTrue(os.path.exists(os.path.join(self.root, "app/route/home/index.gen.tpl")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "app/pub/css/app.gen.css")))


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    unittest.main()
