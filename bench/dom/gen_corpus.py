#!/usr/bin/env python3
"""Deterministic template corpus for the document-model benchmarks.

Usage: gen_corpus.py FILE [MB]   (default 5)

Component templates one after the other: nested elements with attributes (class, id, href,
data-*, template actions among them), text with entities and UTF-8, comments, <style> and
<script> bodies (with "<" and ">" inside), "<? ?>" blocks in text and in attribute values, void
elements and the odd unclosed <li>. Its own xorshift64* generator makes the output the same
byte for byte on every machine and Python version. Prints the size and SHA-256 of what it wrote.
"""
import hashlib
import sys

MASK = (1 << 64) - 1


class Rng:
    def __init__(self, seed):
        self.x = seed & MASK or 1

    def next(self):
        x = self.x
        x ^= x >> 12
        x ^= (x << 25) & MASK
        x ^= x >> 27
        self.x = x
        return (x * 0x2545F4914F6CDD1D) & MASK

    def below(self, n):
        return (self.next() >> 11) % n

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def chance(self, percent):
        return self.below(100) < percent


WORDS = ["lorem", "ipsum", "dolor", "sit", "amet", "caf\u00e9", "na\u00efve", "&amp;", "&lt;",
         "stra\u00dfe", "\u20ac", "item", "order", "total", "user", "{{.Name}}", "{{.Count}}",
         "price", "page", "news", "\u65e5\u672c", "more"]
BLOCK_TAGS = ["div", "section", "article", "main", "header", "footer", "nav", "aside", "form"]
INLINE_TAGS = ["span", "a", "b", "i", "em", "strong", "label", "small", "code"]
VOID_TAGS = ["br", "img", "input", "hr", "meta", "link", "source"]
CLASSES = ["card", "row", "col", "btn", "active", "title", "muted", "grid", "item", "wide"]


def words(r, n):
    return " ".join(r.pick(WORDS) for _ in range(n))


def attrs(r):
    out = []
    if r.chance(60):
        out.append('class="%s"' % " ".join(r.pick(CLASSES) for _ in range(1 + r.below(3))))
    if r.chance(25):
        out.append('id="n%d"' % r.below(100000))
    if r.chance(20):
        out.append('href="/p/%d?x=%d"' % (r.below(1000), r.below(50)))
    if r.chance(15):
        out.append('data-k%d="%s"' % (r.below(9), words(r, 2)))
    if r.chance(8):
        out.append('title="<?= h($t%d) ?>"' % r.below(20))
    if r.chance(8):
        out.append("{{if .On}}checked{{end}}")
    if r.chance(5):
        out.append("hidden")
    return (" " + " ".join(out)) if out else ""


def style(r):
    rules = []
    for _ in range(2 + r.below(6)):
        sel = r.pick(["p > a", ".card .title", "ul li:hover", "#n%d" % r.below(99), "a[href]",
                      ":global(body)", "div>span"])
        rules.append("%s { color: #%06x; margin: %dpx %dpx; }" % (
            sel, r.below(1 << 24), r.below(40), r.below(40)))
    return "<style>\n  " + "\n  ".join(rules) + "\n</style>"


def script(r):
    lines = []
    for _ in range(2 + r.below(6)):
        lines.append(r.pick([
            "if (a < b && c > d) { go(%d); }" % r.below(99),
            "for (let i = 0; i < n; i++) total += xs[i];",
            "el.innerHTML = '<b>' + name + '</b>';",
            "const s = `<p class=\"x\">${v}</p>`;",
            "function unload() { clearTimeout(t%d); }" % r.below(9),
        ]))
    head = r.pick(["<script>", "<script inline>", '<script type="module">'])
    return head + "\n  " + "\n  ".join(lines) + "\n</script>"


def element(r, depth, out):
    roll = r.below(100)
    if depth > 7 or roll < 30:
        out.append(words(r, 1 + r.below(8)))
        return
    if roll < 36:
        out.append("<%s%s>" % (r.pick(VOID_TAGS), attrs(r)))
        return
    if roll < 39:
        out.append("<!-- %s -->" % words(r, 3))
        return
    if roll < 42:
        out.append("<?= $%s ?>" % r.pick(["title", "user->name", "count > 0 ? 'y' : 'n'"]))
        return
    if roll < 44:
        out.append(style(r))
        return
    if roll < 46:
        out.append(script(r))
        return
    if roll < 49:
        out.append("<ul%s>" % attrs(r))
        for _ in range(1 + r.below(5)):
            out.append("<li>" + words(r, 2) + ("</li>" if r.chance(90) else ""))
        out.append("</ul>")
        return
    tag = r.pick(BLOCK_TAGS) if roll < 75 else r.pick(INLINE_TAGS)
    out.append("<%s%s>" % (tag, attrs(r)))
    for _ in range(r.below(6)):
        element(r, depth + 1, out)
        if r.chance(30):
            out.append("\n" + "  " * depth)
    out.append("</%s>" % tag)


def corpus(size):
    r = Rng(0x5EED_D0C)
    parts = []
    total = 0
    n = 0
    while total < size:
        comp = ["<!-- component %d -->\n" % n, "<template>\n"]
        for _ in range(4 + r.below(6)):
            element(r, 0, comp)
            comp.append("\n")
        comp.append("</template>\n")
        text = "".join(comp)
        parts.append(text)
        total += len(text.encode("utf-8"))
        n += 1
    return "".join(parts).encode("utf-8")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    mb = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    data = corpus(int(mb * 1024 * 1024))
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    print("%s %d bytes sha256 %s" % (sys.argv[1], len(data), hashlib.sha256(data).hexdigest()))


if __name__ == "__main__":
    main()
