#!/usr/bin/env python3
"""Writes the benchmark page in both engines' syntax, and its data, into DIR:
page.tpl and app/page.gen.tpl (this project's engine), page.hbs (the Node engine) and data.json.

One list of pieces makes both templates, so they print the same markup around the same
30 values. Where this engine writes a JavaScript value itself ({{.X}} becomes a quoted
literal), the Node template writes the quotes around its (HTML-escaped) value.
"""
import json
import os
import sys

# (markup with @ where the value goes, key, value, node-side markup or None for the same)
ACTIONS = [
    ("<title>@ - Varn</title>", "Title", "Rock & Roll <Live>", None),
    ('<meta name="description" content="@">', "Desc", 'Concerts, "tours" & news', None),
    ('<link rel="canonical" href="@">', "Canonical", "https://example.test/events/2026", None),
    ("<h1>@</h1>", "Heading", "Upcoming events <2026>", None),
    ('<p class="lead">@</p>', "Lead", "All the dates, venues & tickets in one place.", None),
    ('<a class="nav" href="/@">Home</a>', "HomePath", "index.html", None),
    ('<a class="nav" href="/search?q=@">Search</a>', "Query", "jazz & blues", None),
    ('<a class="nav" href="@">Account</a>', "AccountURL", "/account?tab=profile", None),
    ('<img src="@" alt="@">', "Logo", "/img/logo.png", None),
    ('<div class="card" title="@">', "CardTitle", "Main stage: 'Open air'", None),
    ("<h2>@</h2>", "Event1", "The Night Owls", None),
    ("<p>@</p>", "Venue1", "Hall <A> & Garden", None),
    ('<a href="/tickets?id=@&amp;seat=front">Tickets</a>', "Id1", "ev 1001", None),
    ("<h2>@</h2>", "Event2", "Morning Glory & Friends", None),
    ("<p>@</p>", "Venue2", "The \"Old\" Mill", None),
    ('<a href="/tickets?id=@&amp;seat=back">Tickets</a>', "Id2", "ev 1002", None),
    ("<h2>@</h2>", "Event3", "Late Show", None),
    ("<p>@</p>", "Venue3", "Riverside <Dock 3>", None),
    ('<img srcset="@" alt="">', "Srcset", "/img/a-480.webp 480w, /img/a-960.webp 960w", None),
    ('<p style="color: @">Sold out soon</p>', "Color", "#c03", None),
    ("<input type=text name=q value=@>", "Search", "jazz blues", None),
    ('<button onclick="buy(@)">Buy</button>', "Product", "ticket-1001", 'buy(&quot;@&quot;)'),
    ("<footer>@</footer>", "Footer", "(c) 2026 Example Events & Co.", None),
    ("<span>@</span>", "Contact", "info@example.test", None),
    ("<span>@</span>", "Phone", "+1 555 0100", None),
    ('<script>var user = @;</script>', "User", "guest <visitor>", 'var user = "@";'),
    ('<script>var region = "@";</script>', "Region", "eu-west \"1\"", None),
    ('<script>var theme = @;</script>', "Theme", "dark", 'var theme = "@";'),
    ('<style>.badge { background: @; }</style>', "Badge", "#ffd700", None),
]

FILLER = ("<p class=\"text\">Varn renders this page from a template. The markup between the "
          "values is static text that both engines copy to the output, as a page's layout "
          "would be: navigation, cards, and the footer.</p>\n"
          "<ul class=\"links\"><li><a href=\"/about\">About us</a></li><li><a href=\"/press\">"
          "Press</a></li><li><a href=\"/help\">Help and questions</a></li></ul>\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tpl, hbs, data = [], [], {}
    for i, (markup, key, value, node) in enumerate(ACTIONS):
        tpl.append(markup.replace("@", "{{." + key + "}}"))
        hbs.append((node or markup).replace("@", "{{" + key + "}}"))
        data[key] = value
        if i % 3 == 2 or i % 7 == 6:
            tpl.append(FILLER)
            hbs.append(FILLER)
    head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    body = "\n".join
    page_tpl = head + body(tpl) + "\n</html>\n"
    page_hbs = head + body(hbs) + "\n</html>\n"
    actions = page_tpl.count("{{")
    with open(os.path.join(out, "page.tpl"), "w") as f:
        f.write(page_tpl)
    # Template() reads the generated twin of a path under app/.
    os.makedirs(os.path.join(out, "app"), exist_ok=True)
    with open(os.path.join(out, "app", "page.gen.tpl"), "w") as f:
        f.write(page_tpl)
    with open(os.path.join(out, "page.hbs"), "w") as f:
        f.write(page_hbs)
    with open(os.path.join(out, "data.json"), "w") as f:
        json.dump(data, f, indent=1)
    print("page.tpl: %d bytes, %d actions; page.hbs: %d bytes" %
          (len(page_tpl), actions, len(page_hbs)))


if __name__ == "__main__":
    main()
