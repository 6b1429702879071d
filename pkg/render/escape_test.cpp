// Contextual escaping: hostile values in every context, and the templates the escaper refuses.
#include <gtest/gtest.h>

#include "render/engine.h"

namespace render {
namespace {

// Outcome of one run. On failure text stays empty and err holds the message; on success err is
// empty. An empty text alone therefore does not tell a failed template from one that printed
// nothing, so look at err first.
struct Out {
  std::string text;
  std::string err;
};

// Takes src through both stages, Parse and then Execute, with x bound to X. A failure in either
// stage ends up in the same err field, so a test that expects a refusal need not know which stage
// reports it.
Out run(std::string_view src, const Value& x) {
  // The name is part of the expected messages, as in "template: t.gen.tpl:2:", so changing it here
  // breaks the rows of RefusedTemplates that spell it out.
  auto [t, err] = Parse("t.gen.tpl", src);
  if (err) return {"", err.text()};
  // T is true in each run, so an {{if .T}} prints its first arm while the else arm matters only
  // for the context it would end in. The items of L hold a blank and an ampersand so that one list
  // shows different escaping by place: "a b c&amp;d " in a class attribute, but "k=a%20b&k=c%26d&"
  // in a URL query.
  Props d{{"X", x}, {"T", Value(true)}, {"L", Value::MakeList({"a b", "c&d"})}};
  std::string out;
  // Whatever was written to out before the failure is dropped, so a caller sees either the whole
  // output or only a message. t is dereferenced only here, after the parse error has been ruled
  // out.
  if (utils::Error e = Execute(*t, d, {}, out)) return {"", e.text()};
  return {out, ""};
}

// One row: a template, the value for X and the exact output. src and want are C strings and end at
// their first NUL, so a NUL byte can only be tested through x, built from a std::string with an
// explicit length, as in std::string("a\0b", 3).
struct Case {
  const char* name;
  const char* src;
  Value x;
  // The whole output, fixed template text included, and not just the part that X produced. A
  // change to the static markup thus shows up as well.
  const char* want;
};

// Uses EXPECT rather than ASSERT, so a failing row does not hide the rows after it. The row's name
// is added to each message because all rows share the same two source lines.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Out o = run(c.src, c.x);
    // Compared before the text: when a template is refused, o.text is empty and the next check
    // usually fails too, but this one prints the reason.
    EXPECT_EQ(o.err, "") << c.name;
    EXPECT_EQ(o.text, c.want) << c.name;
  }
}

// The same value is treated differently in ordinary text and in elements such as title. After
// "<title>" the context is RCDATA, where even a Value::HTML is escaped, because tags are not
// markup there; the matching end tag resets the context, so the <p> after it takes Value::HTML
// unchanged again. "<!-->" and "<!--->" count as complete comments, which is why the actions after
// them still print, while an action inside an open comment prints nothing.
TEST(Escape, TextAndRCDATA) {
  // In the NUL row the expected literal is split before "b</p>" because a hex escape in C++ takes
  // as many hex digits as follow, and "b" would be read as part of the last byte.
  check({
      {"break out of text", "<p>{{.X}}</p>", Value("<script>alert(1)</script>"),
       "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"entities and quotes", "<p>{{.X}}</p>", Value("a&b\"c'd"), "<p>a&amp;b&#34;c&#39;d</p>"},
      {"open a comment", "<p>{{.X}}</p>", Value("<!--"), "<p>&lt;!--</p>"},
      {"NUL byte", "<p>{{.X}}</p>", Value(std::string("a\0b", 3)),
       "<p>a\xEF\xBF\xBD"
       "b</p>"},
      {"number", "<p>{{.X}}</p>", Value(-2.5), "<p>-2.5</p>"},
      {"trusted HTML in text", "<p>{{.X}}</p>", Value::HTML("<b>bold</b>"), "<p><b>bold</b></p>"},
      {"trusted URL in text is escaped", "<p>{{.X}}</p>", Value::URL("/a?b=<c>"),
       "<p>/a?b=&lt;c&gt;</p>"},
      {"title", "<title>{{.X}}</title>", Value("</title><script>alert(1)</script>"),
       "<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>"},
      {"trusted HTML in title is escaped", "<title>{{.X}}</title>", Value::HTML("<b>"),
       "<title>&lt;b&gt;</title>"},
      {"textarea", "<textarea>{{.X}}</textarea>", Value("</textarea><img src=x onerror=alert(1)>"),
       "<textarea>&lt;/textarea&gt;&lt;img src=x onerror=alert(1)&gt;</textarea>"},
      {"text after a closed element", "<title>t</title><p>{{.X}}</p>", Value::HTML("<i>"),
       "<title>t</title><p><i></p>"},
      {"HTML comment drops output", "<!-- {{.X}} --><p>{{.X}}</p>", Value("-->x"),
       "<!--  --><p>--&gt;x</p>"},
      {"abruptly closed comments", "<!--><p>{{.X}}</p><!---><b>{{.X}}</b>", Value("<"),
       "<!--><p>&lt;</p><!---><b>&lt;</b>"},
  });
}

// The delimiter decides how much must be escaped. An unquoted value ends at a blank or ">", so
// blanks, "=" and backquotes become references there as well: "x onmouseover=" gives
// "x&#32;onmouseover&#61;". In quotes, blanks and "=" stay as they are.
TEST(Escape, Attributes) {
  // A name built by an action is judged together with the static text before it: "data-" plus
  // "role" passes, "o" plus "nclick" is refused. Names such as href, style and onfocus are refused
  // because the scanner gives the value of a dynamic name the plain attribute context, so no URL,
  // CSS or JavaScript rules would be applied to it.
  check({
      {"break out of double quotes", "<a title=\"{{.X}}\">", Value("\" onmouseover=\"alert(1)"),
       "<a title=\"&#34; onmouseover=&#34;alert(1)\">"},
      {"break out of single quotes", "<a title='{{.X}}'>", Value("' onmouseover='alert(1)"),
       "<a title='&#39; onmouseover=&#39;alert(1)'>"},
      {"break out of unquoted", "<a title={{.X}}>", Value("x onmouseover=alert(1)"),
       "<a title=x&#32;onmouseover&#61;alert(1)>"},
      {"unquoted with tag end", "<a title={{.X}} class=c>", Value("a><script>alert(1)</script>"),
       "<a title=a&gt;&lt;script&gt;alert(1)&lt;/script&gt; class=c>"},
      {"unquoted with newline and backquote", "<a title={{.X}}>", Value("a\n`b"),
       "<a title=a&#10;&#96;b>"},
      {"trusted HTML in an attribute is escaped", "<a title=\"{{.X}}\">",
       Value::HTML("<b>\"x\"</b>"), "<a title=\"&lt;b&gt;&#34;x&#34;&lt;/b&gt;\">"},
      {"value after other attributes", "<input type=text name=\"n\" value=\"{{.X}}\">",
       Value("\"><script>"), "<input type=text name=\"n\" value=\"&#34;&gt;&lt;script&gt;\">"},
      {"attribute name: safe", "<input {{.X}}>", Value("disabled"), "<input disabled>"},
      {"attribute name: with a value", "<input {{.X}}>", Value("onclick=alert(1)"),
       "<input ZgotmplZ>"},
      {"attribute name: event handler", "<input {{.X}}=\"1\">", Value("onfocus"),
       "<input ZgotmplZ=\"1\">"},
      {"attribute name: style", "<p {{.X}}=\"1\">", Value("style"), "<p ZgotmplZ=\"1\">"},
      {"attribute name: URL attribute", "<a {{.X}}=\"1\">", Value("href"), "<a ZgotmplZ=\"1\">"},
      {"attribute name: space", "<a {{.X}}>", Value("a b"), "<a ZgotmplZ>"},
      {"attribute name: after a prefix", "<a data-{{.X}}=\"1\">", Value("role"),
       "<a data-role=\"1\">"},
      {"attribute name: prefix makes a handler", "<a o{{.X}}=\"1\">", Value("nclick"),
       "<a oZgotmplZ=\"1\">"},
      {"attribute name: second attribute", "<a class=\"c\" {{.X}}>", Value("hidden"),
       "<a class=\"c\" hidden>"},
  });
}

// What happens to a value depends on the static text before it. With none, the scheme is checked;
// after "/u/" the part is PreQuery and the value is only normalised, so "javascript:alert(1)"
// remains a path segment; after "/s?q=" or "#" the part is Query and "a&b=c" becomes "a%26b%3Dc".
TEST(Escape, URLs) {
  // Normalising keeps valid escapes and repairs broken ones: in "/a b&c%2F%zz" the blank becomes
  // %20, %2F stays, and the "%" of %zz becomes %25. The ampersand then becomes &amp; for the
  // attribute. In srcset each candidate is judged on its own, so one bad URL or descriptor
  // replaces that candidate and leaves its neighbours.
  check({
      {"javascript scheme", "<a href=\"{{.X}}\">", Value("javascript:alert(1)"),
       "<a href=\"#ZgotmplZ\">"},
      {"scheme in capitals", "<a href=\"{{.X}}\">", Value("JavaScript:alert(1)"),
       "<a href=\"#ZgotmplZ\">"},
      {"safe scheme in capitals", "<a href=\"{{.X}}\">", Value("HTTPS://a.test/"),
       "<a href=\"HTTPS://a.test/\">"},
      {"mailto", "<a href=\"{{.X}}\">", Value("MailTo:a@b.test"), "<a href=\"MailTo:a@b.test\">"},
      {"safe scheme as a prefix", "<a href=\"{{.X}}\">", Value("httpx:a"),
       "<a href=\"#ZgotmplZ\">"},
      {"scheme shorter than a safe one", "<a href=\"{{.X}}\">", Value("htt:a"),
       "<a href=\"#ZgotmplZ\">"},
      {"normalised with entity and escapes kept", "<a href=\"{{.X}}\">", Value("/a b&c%2F%zz\"<"),
       "<a href=\"/a%20b&amp;c%2F%25zz%22%3C\">"},
      {"scheme after blanks", "<a href=\"{{.X}}\">", Value(" javascript:alert(1)"),
       "<a href=\"#ZgotmplZ\">"},
      {"scheme split by a tab", "<a href=\"{{.X}}\">", Value("java\tscript:alert(1)"),
       "<a href=\"#ZgotmplZ\">"},
      {"data URL", "<img src=\"{{.X}}\">", Value("data:text/html,<script>alert(1)</script>"),
       "<img src=\"#ZgotmplZ\">"},
      {"vbscript", "<form action=\"{{.X}}\">", Value("vbscript:x"), "<form action=\"#ZgotmplZ\">"},
      {"formaction", "<button formaction=\"{{.X}}\">", Value("javascript:x"),
       "<button formaction=\"#ZgotmplZ\">"},
      {"http passes, normalised", "<a href=\"{{.X}}\">", Value("http://x.test/a b?c=\"d\"&e=<f>"),
       "<a href=\"http://x.test/a%20b?c=%22d%22&amp;e=%3Cf%3E\">"},
      {"existing escapes stay", "<a href=\"{{.X}}\">", Value("/a%20b%zz"),
       "<a href=\"/a%20b%25zz\">"},
      {"mailto passes", "<a href=\"{{.X}}\">", Value("mailto:a@b.test"),
       "<a href=\"mailto:a@b.test\">"},
      {"colon after a slash is a path", "<a href=\"{{.X}}\">", Value("./x:y"),
       "<a href=\"./x:y\">"},
      {"unquoted URL", "<a href={{.X}}>", Value("javascript:alert(1)"), "<a href=#ZgotmplZ>"},
      {"unquoted URL with a blank", "<a href={{.X}}>", Value("/a b onclick=x"),
       "<a href=/a%20b%20onclick&#61;x>"},
      {"query part is query-escaped", "<a href=\"/s?q={{.X}}\">", Value("a&b=c d\"#"),
       "<a href=\"/s?q=a%26b%3Dc%20d%22%23\">"},
      {"fragment is query-escaped", "<a href=\"#{{.X}}\">", Value("x y"), "<a href=\"#x%20y\">"},
      {"path part is only normalised", "<a href=\"/u/{{.X}}\">", Value("javascript:alert(1)"),
       "<a href=\"/u/javascript:alert(1)\">"},
      {"trusted URL skips the scheme check", "<a href=\"{{.X}}\">",
       Value::URL("javascript:void(0)"), "<a href=\"javascript:void(0)\">"},
      {"trusted HTML is not a URL", "<a href=\"{{.X}}\">", Value::HTML("javascript:x"),
       "<a href=\"#ZgotmplZ\">"},
      {"srcset candidates", "<img srcset=\"{{.X}}\">",
       Value("/a.png 1x, javascript:alert(1) 2x, /b c.png 480w"),
       "<img srcset=\"/a.png 1x, #ZgotmplZ, #ZgotmplZ\">"},
      {"srcset bad descriptor", "<img srcset=\"{{.X}}\">", Value("/a.png onerror=alert(1)"),
       "<img srcset=\"#ZgotmplZ\">"},
      {"srcset density", "<img srcset=\"{{.X}}\">", Value("/a.png 1.5x,/b.png"),
       "<img srcset=\"/a.png 1.5x, /b.png\">"},
      {"URL-like attribute name", "<div data-url=\"{{.X}}\">", Value("javascript:x"),
       "<div data-url=\"#ZgotmplZ\">"},
      {"range in the query", "<a href=\"/?{{range .L}}k={{.}}&{{end}}\">", Value(),
       "<a href=\"/?k=a%20b&k=c%26d&\">"},
  });
}

TEST(Escape, JavaScript) {
  // The token before a "/" decides its meaning. After "=" it opens a regular expression and X is
  // escaped as a pattern; after the ")" of "if (a)" it is a division and X becomes a quoted
  // string. An empty pattern is written as (?:) because "//" would start a comment. In handlers,
  // references are decoded once before scanning: &#39; opens a string, while &amp;quot; yields
  // only the text "&quot;" and opens none.
  check({
      {"close the script", "<script>var x = {{.X}};</script>", Value("</script><script>alert(1)//"),
       "<script>var x =  \"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\/\\/\" ;</script>"},
      {"comment opener", "<script>var x = {{.X}};</script>", Value("<!--"),
       "<script>var x =  \"\\u003c!--\" ;</script>"},
      {"line separators", "<script>var x = {{.X}};</script>",
       Value("a\xE2\x80\xA8"
             "b\xE2\x80\xA9"
             "c"),
       "<script>var x =  \"a\\u2028b\\u2029c\" ;</script>"},
      {"quotes", "<script>var x = {{.X}};</script>", Value("\"';alert(1)"),
       "<script>var x =  \"\\\"\\u0027;alert(1)\" ;</script>"},
      {"number", "<script>var x = 1-{{.X}};</script>", Value(-1),
       "<script>var x = 1- -1 ;</script>"},
      {"boolean", "<script>var x = {{.X}};</script>", Value(true),
       "<script>var x =  true ;</script>"},
      {"nil", "<script>var x = {{.X}};</script>", Value(), "<script>var x =  null ;</script>"},
      {"list", "<script>var x = {{.X}};</script>", Value::MakeList({"<a>", 1, false, Value()}),
       "<script>var x =  [\"\\u003ca\\u003e\",1,false,null] ;</script>"},
      {"map", "<script>var x = {{.X}};</script>", Value(Value::Entries{{"k", Value("&")}}),
       "<script>var x =  {\"k\":\"\\u0026\"} ;</script>"},
      {"trusted HTML is a string", "<script>var x = {{.X}};</script>", Value::HTML("<b>"),
       "<script>var x =  \"\\u003cb\\u003e\" ;</script>"},
      {"double-quoted string", "<script>var s = \"{{.X}}\";</script>",
       Value("\"; alert(1); \"</script>"),
       "<script>var s = \"\\u0022; alert(1); \\u0022\\u003c\\/script\\u003e\";</script>"},
      {"single-quoted string", "<script>var s = '{{.X}}';</script>", Value("'; alert(1); //\n"),
       "<script>var s = '\\u0027; alert(1); \\/\\/\\n';</script>"},
      {"string with backslash", "<script>var s = '{{.X}}';</script>", Value("\\'"),
       "<script>var s = '\\\\\\u0027';</script>"},
      {"template literal", "<script>var s = `{{.X}}`;</script>", Value("`; alert(1); ${alert(2)}"),
       "<script>var s = `\\u0060; alert(1); \\u0024\\u007balert(2)\\u007d`;</script>"},
      {"inside ${} of a template literal", "<script>var s = `a${ {{.X}} }b`;</script>", Value("`"),
       "<script>var s = `a${  \"\\u0060\"  }b`;</script>"},
      {"after ${} back in the literal", "<script>var s = `${1}{{.X}}`;</script>", Value("${x}"),
       "<script>var s = `${1}\\u0024\\u007bx\\u007d`;</script>"},
      {"regular expression", "<script>var r = /{{.X}}/;</script>", Value(".*/; alert(1); /"),
       "<script>var r = /\\.\\*\\/; alert\\(1\\); \\//;</script>"},
      {"empty regular expression", "<script>var r = /{{.X}}/;</script>", Value(""),
       "<script>var r = /(?:)/;</script>"},
      {"regexp taken for division", "<script>if (a) /{{.X}}/.test(b)</script>",
       Value("/;alert(1);//"), "<script>if (a) / \"\\/;alert(1);\\/\\/\" /.test(b)</script>"},
      {"division is not a regexp", "<script>var a = 4 / {{.X}} / 2;</script>", Value(2),
       "<script>var a = 4 /  2  / 2;</script>"},
      {"line comment drops output", "<script>// {{.X}}\nvar a = {{.X}};</script>",
       Value("\nalert(1)"), "<script>// \nvar a =  \"\\nalert(1)\" ;</script>"},
      {"block comment drops output", "<script>/* {{.X}} */</script>", Value("*/alert(1)"),
       "<script>/*  */</script>"},
      {"end tag inside a string ends the script", "<script>var s = \"</script><p>{{.X}}</p>",
       Value::HTML("<i>"), "<script>var s = \"</script><p><i></p>"},
      {"event handler", "<a onclick=\"f({{.X}})\">", Value("\"); alert(1); (\""),
       "<a onclick=\"f( &#34;\\&#34;); alert(1); (\\&#34;&#34; )\">"},
      {"event handler string", "<a onclick=\"f('{{.X}}')\">", Value("'); alert(1);//"),
       "<a onclick=\"f('\\u0027); alert(1);\\/\\/')\">"},
      {"handler with entity quote", "<a onclick=\"f(&#39;{{.X}}&#39;)\">", Value("x"),
       "<a onclick=\"f(&#39;x&#39;)\">"},
      {"handler with named entity quotes",
       "<a onclick=\"f(&quot;{{.X}}&quot;, &apos;{{.X}}&apos;)\">", Value("\"');"),
       "<a onclick=\"f(&quot;\\u0022\\u0027);&quot;, &apos;\\u0022\\u0027);&apos;)\">"},
      {"handler: &grave; opens a template literal", "<a onclick=\"f(&grave;{{.X}}&grave;)\">",
       Value("`${x}"), "<a onclick=\"f(&grave;\\u0060\\u0024\\u007bx\\u007d&grave;)\">"},
      {"handler: &sol; opens a regular expression", "<a onclick=\"x = &sol;{{.X}}&sol;\">",
       Value(".*"), "<a onclick=\"x = &sol;\\.\\*&sol;\">"},
      {"handler: two &sol; open a comment", "<a onclick=\"f() &sol;&sol; {{.X}}\">", Value("x"),
       "<a onclick=\"f() &sol;&sol; \">"},
      {"handler: an unknown name is no quote", "<a onclick=\"f(&quo;{{.X}})\">", Value("v"),
       "<a onclick=\"f(&quo; &#34;v&#34; )\">"},
      {"handler: decoded once, &amp;quot; is no quote", "<a onclick=\"f(&amp;quot;{{.X}})\">",
       Value("v"), "<a onclick=\"f(&amp;quot; &#34;v&#34; )\">"},
      {"unquoted handler", "<a onclick={{.X}}>", Value("a b"),
       "<a onclick=&#32;&#34;a&#32;b&#34;&#32;>"},
  });
}

// Outside strings and url() a value is not escaped but accepted or replaced as a whole by
// ZgotmplZ, so "red; background: blue" loses its harmless half too. Keywords match in either case
// and anywhere in the value: "Behavior" and "a-URL" are refused, but the fragments in "ur impor"
// pass.
TEST(Escape, CSS) {
  // In CSS strings the blank after a hex escape ends it: a tab before "b" is written "\9 b", since
  // "\9b" would be read as a single code. In url() the URL rules apply instead, and the ")" of
  // "/a.png)" becomes %29 so that it cannot close the unquoted form.
  check({
      {"safe value", "<style>p { color: {{.X}} }</style>", Value("#f00"),
       "<style>p { color: #f00 }</style>"},
      {"expression", "<style>p { width: {{.X}} }</style>", Value("expression(alert(1))"),
       "<style>p { width: ZgotmplZ }</style>"},
      {"url with javascript", "<style>p { {{.X}} }</style>",
       Value("background:url(javascript:alert(1))"), "<style>p { ZgotmplZ }</style>"},
      {"close the style", "<style>p { color: {{.X}} }</style>", Value("red</style><script>"),
       "<style>p { color: ZgotmplZ }</style>"},
      {"declaration break", "<p style=\"color: {{.X}}\">", Value("red; background: blue"),
       "<p style=\"color: ZgotmplZ\">"},
      {"attribute break", "<p style=\"color: {{.X}}\">", Value("red\" onclick=\"alert(1)"),
       "<p style=\"color: ZgotmplZ\">"},
      {"safe style attribute", "<p style=\"margin: {{.X}}\">", Value("0 auto"),
       "<p style=\"margin: 0 auto\">"},
      {"keyword in capitals", "<p style=\"x: {{.X}}\">", Value("Behavior"),
       "<p style=\"x: ZgotmplZ\">"},
      {"keyword at the end", "<p style=\"x: {{.X}}\">", Value("a-URL"),
       "<p style=\"x: ZgotmplZ\">"},
      {"keyword start only", "<p style=\"x: {{.X}}\">", Value("ur impor"),
       "<p style=\"x: ur impor\">"},
      {"CSS string with bytes below 16 and NUL", "<style>p::after { content: '{{.X}}' }</style>",
       Value(std::string("a\tb\0c d-e", 9)),
       "<style>p::after { content: 'a\\9 b\\0 c d-e' }</style>"},
      {"CSS string", "<style>p::after { content: \"{{.X}}\" }</style>",
       Value("\"</style><script>alert(1)"),
       "<style>p::after { content: \"\\22 \\3C \\2F style\\3E \\3C script\\3E alert\\28 1\\29 \" "
       "}</style>"},
      {"url() unquoted", "<p style=\"background: url({{.X}})\">", Value("javascript:alert(1)"),
       "<p style=\"background: url(#ZgotmplZ)\">"},
      {"url() break out", "<p style=\"background: url({{.X}})\">", Value("/a.png) ; x:("),
       "<p style=\"background: url(/a.png%29%20;%20x:%28)\">"},
      {"url() quoted", "<style>p { background: url(\"{{.X}}\") }</style>", Value("\"/x"),
       "<style>p { background: url(\"%22/x\") }</style>"},
      {"CSS comment drops output", "<style>/* {{.X}} */</style>", Value("*/ p{}"),
       "<style>/*  */</style>"},
  });
}

TEST(Escape, RefusedTemplates) {
  const struct {
    const char* name;
    const char* src;
    // Only a part of the message, so a row may leave out the template name and line.
    const char* want;
  } cases[] = {
      {"if ends in an attribute", "<p>\n{{if .T}}<a href=\"{{end}}x\">",
       "template: t.gen.tpl:2: {{if}} branches end in different contexts"},
      {"if ends in a string", "<script>{{if .T}}\"{{end}}</script>",
       "template: t.gen.tpl:1: {{if}} branches end in different contexts"},
      {"with ends in a tag", "{{with .X}}<b{{else}}<i>{{end}}",
       "template: t.gen.tpl:1: {{with}} branches end in different contexts"},
      {"range body changes context", "x\n\n{{range .L}}<a title=\"{{.}}{{end}}",
       "template: t.gen.tpl:3: {{range}} branches end in different contexts"},
      {"slash after ambiguous JavaScript",
       "<script>var a = {{if .T}}b{{else}}({{end}} /x/</script>",
       "template: t.gen.tpl:1: '/' could start a division or a regular expression"},
      {"ambiguous URL part", "<a href=\"{{if .T}}/p?{{else}}/p{{end}}{{.X}}\">",
       "template: t.gen.tpl:1: an action in an ambiguous part of a URL"},
      {"ends inside an attribute", "<a href=\"{{.X}}", "the template ends in a non-text context"},
      {"ends inside a script", "<script>var a = 1;", "the template ends in a non-text context"},
      {"name goes on after an action", "<a {{.X}}ref=\"x\">",
       "an attribute name goes on after an action"},
      {"two actions in a name", "<a {{.X}}{{.X}}=\"x\">", "a second action in one attribute name"},
      {"nested template literal", "<script>`${ `x` }`</script>", "template literal inside ${}"},
  };
  // Some joins fail only when the difference matters. In the ambiguous JavaScript row, "b" leaves
  // a "/" meaning division and "(" leaves it meaning a regular expression; the blank changes
  // nothing, and the "/" of "/x/" is then refused. Likewise "/p?" and "/p" differ in URL part, and
  // it is the action after them that fails.
  for (const auto& c : cases) {
    Out o = run(c.src, Value("v"));
    // Also fails for a template that was accepted: err is then empty and find returns npos.
    EXPECT_NE(o.err.find(c.want), std::string::npos) << c.name << ": got \"" << o.err << "\"";
  }
}

// Counterpart of RefusedTemplates: branches may differ in content if what follows can be read one
// way. "1" and "(" disagree about a later "/", but ";" settles that before any slash comes. The
// range body starts and ends inside the same quoted value, so repeating it keeps the context.
TEST(Escape, BranchesThatAgree) {
  check({
      {"if with same end", "{{if .T}}<b>{{else}}<i>{{end}}{{.X}}", Value("<"), "<b>&lt;"},
      {"JavaScript branches join", "<script>var a = {{if .T}}1{{else}}({{end}};</script>", Value(),
       "<script>var a = 1;</script>"},
      {"range inside an attribute", "<p class=\"{{range .L}}{{.}} {{end}}\">", Value(),
       "<p class=\"a b c&amp;d \">"},
  });
}

}  // namespace
}  // namespace render
