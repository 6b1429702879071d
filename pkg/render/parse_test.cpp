// The template language: each construct, each parse and execution error.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "render/engine.h"

namespace render {
namespace {

// What one rendering gave: err is empty on success, and text is empty whenever err is set.
struct Out {
  std::string text;
  std::string err;
};

// Parses and executes in one go, so a table can hold failures of both stages without saying which
// stage reports them. Without funcs, only the built-ins can be called.
Out run(std::string_view src, const Props& data, const FuncMap& funcs = {}) {
  auto [t, err] = Parse("t.gen.tpl", src);
  if (err) return {"", err.text()};
  std::string out;
  // Output written before the failure is dropped, so the tests see either a full text or an error.
  if (utils::Error e = Execute(*t, data, funcs, out)) return {"", e.text()};
  return {out, ""};
}

// The values that the tables name. Zero, Empty, EL and EM are the falsy ones of their kinds, and M
// lists "b" before "a" so that sorted output can be told from insertion order.
Props data() {
  // A record, unlike the maps below: a field it lacks is an error, while a missing map key reads
  // as nil.
  Value sess = Value::Record({{"User_id", Value(7)},
                              {"User_name", Value("ann")},
                              {"Roles", Value::MakeList({"Guest", "Everyone"})}});
  return Props{
      {"A", Value("a")},
      {"N", Value(3)},
      {"F", Value(1.5)},
      {"T", Value(true)},
      {"Zero", Value(0)},
      {"Empty", Value("")},
      {"L", Value::MakeList({"x", "y", "z"})},
      {"EL", Value(Value::Items{})},
      {"EM", Value(Value::Entries{})},
      {"M", Value(Value::Entries{{"b", Value(2)}, {"a", Value(1)}})},
      {"Sess", sess},
      {"Nested", Value(Value::Entries{{"In", Value(Value::Entries{{"Deep", Value("d")}})}})},
  };
}

// The number in each Func is the argument count it demands; Join's -1 lets the tables call it with
// one, two or three arguments.
FuncMap funcs() {
  FuncMap f;
  f["Up"] = Func{1, [](const std::vector<Value>& a) -> utils::Result<Value> {
                   std::string s = a[0].Print();
                   // Works on the printed form and changes ASCII letters only: "a" is 97, and 97 -
                   // 32 = 65 is "A".
                   for (char& c : s)
                     if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                   return {Value(s), {}};
                 }};
  // Puts a "+" after each argument, the last included, so the result shows both their number and
  // their order: "x" piped into Join 1 gives "1+x+", the piped value last.
  f["Join"] = Func{-1, [](const std::vector<Value>& a) -> utils::Result<Value> {
                     std::string s;
                     for (const auto& v : a) s += v.Print() + "+";
                     return {Value(s), {}};
                   }};
  // Fails after a correct call, which is how an error from inside a function is told from a wrong
  // argument count.
  f["Fails"] = Func{0, [](const std::vector<Value>&) -> utils::Result<Value> {
                      return {Value(), utils::Error("boom")};
                    }};
  // A user function may replace a built-in.
  f["len"] = Func{1, [](const std::vector<Value>&) -> utils::Result<Value> {
                    return {Value(99), {}};
                  }};
  return f;
}

// One row of a table. In some tests want must equal the whole result, in Errors it needs only to
// occur in the message.
struct Case {
  const char* name;
  const char* src;
  const char* want;
};

TEST(Language, Constructs) {
  // Some rows prove more than they show. Indexing nil is an error, so "and .Nope (index .Nope 3)"
  // passes only if the second operand is never evaluated. "print 1 2 "x" 3 true" gives "1 2x3
  // true": a blank goes between two operands only when neither is text. The row with .AA beside .A
  // checks that a key isn't taken for a longer name that starts with it.
  const Case cases[] = {
      {"plain text", "<p>hi</p>", "<p>hi</p>"},
      {"key", "{{.A}}", "a"},
      {"nested keys", "{{.Nested.In.Deep}}", "d"},
      {"record field", "{{.Sess.User_name}}/{{.Sess.User_id}}", "ann/7"},
      {"range over a record's list", "{{range .Sess.Roles}}[{{.}}]{{end}}", "[Guest][Everyone]"},
      {"missing key prints nothing", "<{{.Nope}}>", "<>"},
      {"field of a missing key", "<{{.Nope.Deeper}}>", "<>"},
      {"present and missing keys, out of order and as prefixes",
       "{{.Zero}}|{{.A}}|{{.Nope}}|{{.N}}|{{.AA}}|{{.M.a}}|{{.Empty}}|{{.T}}|{{.A}}|{{.Nested.In."
       "Deep}}",
       "0|a||3||1||true|a|d"},
      {"dot of a scalar", "{{with .N}}{{.}}{{end}}", "3"},
      {"root from inside with", "{{with .Nested}}{{$.A}}{{.In.Deep}}{{end}}", "ad"},
      {"variable", "{{$x := .A}}{{$x}}{{$x}}", "aa"},
      {"variable with field", "{{$s := .Sess}}{{$s.User_name}}", "ann"},
      {"assignment reaches outer scope", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"trim markers", "a  {{- .A -}}  \n b", "aab"},
      {"trim keeps unmarked side", "a {{- .A}} b", "aa b"},
      {"comment", "a{{/* note */}}b", "ab"},
      {"trimmed comment", "a \n{{- /* note */ -}}\n b", "ab"},
      {"call with args", "{{Join .A \"q\" 4}}", "a+q+4+"},
      {"pipeline", "{{.A | Up}}", "A"},
      {"pipeline passes last arg", "{{\"x\" | Join 1}}", "1+x+"},
      {"parenthesised", "{{Up (Join .A)}}", "A+"},
      {"string literal", "{{\"q\\\"\\n\"}}", "q&#34;\n"},
      {"raw string literal", "{{`a\\n`}}", "a\\n"},
      {"integers", "{{42}} {{-3}} {{+5}}", "42 -3 5"},
      {"floats", "{{1.5}} {{-0.25}} {{1e3}}", "1.5 -0.25 1000"},
      {"booleans and nil", "{{true}} {{false}} [{{nil}}]", "true false []"},
      {"and returns the deciding value", "{{and 1 0 2}}|{{and 1 2}}", "0|2"},
      {"or returns the deciding value", "{{or 0 \"\" .A}}|{{or 0 \"\"}}", "a|"},
      {"and short-circuits", "{{and .Nope (index .Nope 3)}}", ""},
      {"not", "{{not 0}} {{not .A}}", "true false"},
      {"len replaced by the map", "{{len .L}}", "99"},
      {"index list", "{{index .L 1}}", "y"},
      {"index map", "{{index .M \"b\"}}", "2"},
      {"index missing map key", "[{{index .M \"zz\"}}]", "[]"},
      {"eq any", "{{eq 1 2 1}} {{eq .A \"b\"}} {{eq 1 1.0}}", "true false true"},
      {"ne", "{{ne 1 2}} {{ne .A \"a\"}}", "true false"},
      {"ordering", "{{lt 1 2}}{{le 2 2}}{{gt 1 2}}{{ge 1.5 1}}{{lt \"a\" \"b\"}}",
       "truetruefalsetruetrue"},
      {"print", "{{print 1 2 \"x\" 3 true}}", "1 2x3 true"},
      {"if", "{{if .T}}yes{{end}}", "yes"},
      {"if else", "{{if .Zero}}yes{{else}}no{{end}}", "no"},
      {"else if chain", "{{if .Zero}}1{{else if .Empty}}2{{else if .N}}3{{else}}4{{end}}", "3"},
      {"else with", "{{with .Zero}}1{{else with .A}}{{.}}{{end}}", "a"},
      {"range list", "{{range .L}}<{{.}}>{{end}}", "<x><y><z>"},
      {"range index and value", "{{range $i, $v := .L}}{{$i}}={{$v}};{{end}}", "0=x;1=y;2=z;"},
      {"range single variable", "{{range $v := .L}}{{$v}}{{end}}", "xyz"},
      {"range map in key order", "{{range $k, $v := .M}}{{$k}}{{$v}}{{end}}", "a1b2"},
      {"range integer", "{{range 3}}{{.}}{{end}}", "012"},
      {"range else", "{{range .EL}}x{{else}}none{{end}}", "none"},
      {"range over nil", "{{range .Nope}}x{{else}}none{{end}}", "none"},
      {"with", "{{with .Sess}}{{.User_name}}{{end}}", "ann"},
      {"with else", "{{with .EM}}x{{else}}empty{{end}}", "empty"},
      {"variable scope ends with block", "{{with .A}}{{$y := 1}}{{end}}{{$x := 2}}{{$x}}", "2"},
      {"falsy values",
       "{{if false}}1{{end}}{{if 0}}2{{end}}{{if 0.0}}3{{end}}{{if nil}}4{{end}}{{if \"\"}}5{{end}}"
       "{{if .EL}}6{{end}}{{if .EM}}7{{end}}{{if .Nope}}8{{end}}|{{if 0.1}}t{{end}}{{if \" "
       "\"}}t{{end}}",
       "|tt"},
      {"printed forms", "{{.L}} {{.M}} {{.F}}", "[x y z] map[a:1 b:2] 1.5"},
  };
  // Built once for all rows; run takes both by const reference, so a row can't change what later
  // rows see.
  Props d = data();
  FuncMap f = funcs();
  for (const Case& c : cases) {
    Out o = run(c.src, d, f);
    // The error is checked beside the text because a failed rendering also gives an empty text,
    // which some rows expect.
    EXPECT_EQ(o.err, "") << c.name;
    EXPECT_EQ(o.text, c.want) << c.name;
  }
}

// The built-ins on every kind they take, with no function map to replace them, and the
// executor's guarded paths: long keys, a map much larger than the names read, big values.
TEST(Language, BuiltinsAndEdgesOfTheExecutor) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  Props d = data();
  d["Big"] = Value(std::string(300, '<'));  // 1,500 bytes escaped: past the writer's own room
  // The templates below ask for names that almost match these: KeyOfEightX continues KeyOfEight,
  // KeyOfEighT differs in the case of its last letter, and KeyOfSeventeenAbd in the last letter
  // itself. A look-up that compared only part of a name would print a value where "[]" is
  // expected.
  d["KeyOfEight"] = Value("8");
  d["KeyOfEightX"] = Value("9");
  d["KeyOfSeventeenAbc"] = Value("17");
  d["NaN"] = Value(std::nan(""));
  // The negative infinity, so that the printed form shows its sign too.
  d["Inf"] = Value(-HUGE_VAL);
  // One second apart, enough for a strict order in both directions.
  d["Early"] = Value(system_clock::time_point(seconds(1)));
  d["Late"] = Value(system_clock::time_point(seconds(2)));
  // Copied after the entries above are in place, so both maps give the same answers, and the 200
  // fillers change nothing but the size.
  Props many = d;
  for (int i = 0; i < 200; i++) many["Filler" + std::to_string(i)] = Value(i);
  // Here len is the built-in, as no function map is passed. "index .A 0" gives 97, the code of
  // "a", not the letter. A record is ranged over in the order of its fields, with User_id before
  // Roles, where a map goes by sorted key.
  const Case cases[] = {
      {"len of text, record and map", "{{len .A}} {{len .Sess}} {{len .M}}", "1 3 2"},
      {"index of text gives the byte", "{{index .A 0}}", "97"},
      {"index of a record", "{{index .Sess \"User_name\"}}", "ann"},
      {"eq on bool and nil", "{{eq .T true}} {{eq nil nil}} {{eq .Nope nil}}", "true true true"},
      {"lt on time", "{{lt .Early .Late}} {{lt .Late .Early}}", "true false"},
      {"range over a record", "{{range $k, $v := .Sess}}{{$k}}={{$v}};{{end}}",
       "User_id=7;User_name=ann;Roles=[Guest Everyone];"},
      {"printing a record, NaN and Inf", "{{.Sess}} {{.NaN}} {{.Inf}}",
       "{User_id:7 User_name:ann Roles:[Guest Everyone]} NaN -Inf"},
      {"keys of 8 bytes and more, with near misses",
       "{{.KeyOfEight}}{{.KeyOfEightX}}"
       "{{.KeyOfSeventeenAbc}}[{{.KeyOfSeventeenAbd}}][{{.KeyOfEighT}}]",
       "8917[][]"},
  };
  for (const Case& c : cases) {
    // Each row must give the same text for the small and the large map, whichever way the executor
    // looks the names up.
    for (const Props* p : {&d, &many}) {
      Out o = run(c.src, *p);
      EXPECT_EQ(o.err, "") << c.name;
      EXPECT_EQ(o.text, c.want) << c.name << (p == &many ? " (large map)" : "");
    }
  }
  std::string big, bigger;
  // Each "<" becomes the four bytes "&lt;", 1200 in all; each double quote in the next loop
  // becomes the five bytes "&#34;", 2500 in all.
  for (int i = 0; i < 300; i++) big += "&lt;";
  for (int i = 0; i < 500; i++) bigger += "&#34;";
  EXPECT_EQ(run("{{.Big}}", d).text, big);
  // The same value inside a quoted attribute, where the expected escapes equal those in text.
  EXPECT_EQ(run("<a title=\"{{.Big}}\">", d).text, "<a title=\"" + big + "\">");
  // The writer's own room grows for the larger value, then serves the smaller one again.
  d["Bigger"] = Value(std::string(500, '"'));
  // The order matters: the last value is shorter than the one before it, so anything left over
  // from the longer one would show at the end.
  EXPECT_EQ(run("{{.Big}}|{{.Bigger}}|{{.Big}}", d).text, big + "|" + bigger + "|" + big);

  // More names than the executor keeps in place for the data's entries.
  std::string src, want;
  Props wide;
  // Every seventh name, from W0 to W56, is used in the template but missing from the data, and
  // must print nothing. Around i = 7 the expected text is therefore "68". Gaps between present
  // names show whether each name still gets its own entry.
  for (int i = 0; i < 60; i++) {
    src += "{{.W" + std::to_string(i) + "}}";
    if (i % 7) wide["W" + std::to_string(i)] = Value(i);
    want += i % 7 ? std::to_string(i) : "";
  }
  EXPECT_EQ(run(src, wide).text, want);

  // These messages are compared whole. The text in .A is one byte long, so index 0 is valid and 1
  // is the first one refused.
  const Case refused[] = {
      {"record without the field", "{{index .Sess \"Nope\"}}",
       "template: t.gen.tpl:1: record has no field Nope"},
      {"ordering of bools", "{{lt .T false}}",
       "template: t.gen.tpl:1: invalid type for comparison"},
      {"index of text past its end", "{{index .A 1}}",
       "template: t.gen.tpl:1: error calling index: index out of range: 1"},
  };
  for (const Case& c : refused) EXPECT_EQ(run(c.src, d).err, c.want) << c.name;
}

TEST(Language, TimeValue) {
  using namespace std::chrono;
  // 1700000000 seconds are 19675 days and 80000 seconds after the start of 1970. The 80000 seconds
  // make 22 hours, 13 minutes and 20 seconds, the time expected below in UTC.
  Props d{{"When", Value(system_clock::time_point(seconds(1700000000)))}};
  Out o = run("{{.When}}", d);
  EXPECT_EQ(o.text, "2023-11-14T22:13:20Z");
}

// Each row must fail with a message that contains want. Many rows put newlines before the faulty
// action to pin the reported line: an {{if}} without its {{end}} is reported at the {{if}}, not at
// the end of the input. The unknown function passes the parser, which only records its name and
// line, and is refused on execution.
TEST(Language, Errors) {
  const Case cases[] = {
      // parse errors
      {"unclosed action", "a\n{{.A", "template: t.gen.tpl:2: unclosed action"},
      {"if without end", "\n\n{{if .A}}x", "template: t.gen.tpl:3: unexpected EOF"},
      {"stray end", "x\n{{end}}", "template: t.gen.tpl:2: unexpected {{end}}"},
      {"stray else", "{{else}}", "template: t.gen.tpl:1: unexpected {{else}}"},
      {"second else", "{{if 1}}a{{else}}b{{else}}c{{end}}",
       "template: t.gen.tpl:1: {{if}} has a second {{else}}"},
      {"unknown function", "\n{{Nope .A}}", "template: t.gen.tpl:2: function \"Nope\" not defined"},
      {"undefined variable", "{{$x}}", "template: t.gen.tpl:1: undefined variable \"$x\""},
      {"variable out of scope", "{{if 1}}{{$x := 1}}{{end}}{{$x}}",
       "template: t.gen.tpl:1: undefined variable \"$x\""},
      {"assignment to undeclared", "{{$x = 1}}",
       "template: t.gen.tpl:1: undefined variable \"$x\""},
      {"unterminated string", "{{\"abc}}", "template: t.gen.tpl:1: unterminated quoted string"},
      {"bad number", "{{3x}}", "template: t.gen.tpl:1: bad number syntax"},
      {"unclosed comment", "{{/* x }}", "template: t.gen.tpl:1: unclosed comment"},
      {"empty action", "{{}}", "template: t.gen.tpl:1: missing value for command"},
      {"if without condition", "{{if}}x{{end}}", "template: t.gen.tpl:1: missing value for if"},
      {"keyword as operand", "{{.A if}}", "template: t.gen.tpl:1: unexpected \"if\" in command"},
      {"unclosed paren", "{{Up (.A}}", "template: t.gen.tpl:1: unclosed left paren"},
      {"stray character", "{{.A ; .B}}", "template: t.gen.tpl:1: unexpected \";\" in action"},
      // execution errors
      {"argument to non-function", "{{.A .N}}",
       "template: t.gen.tpl:1: can't give argument to non-function"},
      {"field of text", "\n\n{{.A.X}}",
       "template: t.gen.tpl:3: can't evaluate field X in type text"},
      {"field of int", "{{.N.X}}", "template: t.gen.tpl:1: can't evaluate field X in type int"},
      {"missing record field", "{{.Sess.Nope}}",
       "template: t.gen.tpl:1: can't evaluate field Nope in record"},
      {"index out of range", "x\n{{index .L 5}}",
       "template: t.gen.tpl:2: error calling index: index out of range: 5"},
      {"negative index", "{{index .L -1}}", "index out of range: -1"},
      {"index of nil", "{{index .Nope 0}}", "template: t.gen.tpl:1: can't index item of type nil"},
      {"wrong built-in arg count", "{{not 1 2}}",
       "template: t.gen.tpl:1: wrong number of args for not: want 1 got 2"},
      {"wrong user arg count", "{{Up 1 2}}",
       "template: t.gen.tpl:1: wrong number of args for Up: want 1 got 2"},
      {"piped arg counts", "{{1 | Up 2}}", "wrong number of args for Up: want 1 got 2"},
      {"eq with one arg", "{{eq 1}}", "wrong number of args for eq"},
      {"range over text", "{{range .A}}x{{end}}",
       "template: t.gen.tpl:1: range can't iterate over text"},
      {"incompatible comparison", "{{lt 1 \"a\"}}", "incompatible types for comparison"},
      {"eq of a list", "{{eq .L .L}}", "non-comparable type list"},
      {"function error", "{{Fails}}", "template: t.gen.tpl:1: error calling Fails: boom"},
  };
  // Values of the right kind are needed even for failures: an execution error such as "field of
  // text" depends on what .A holds.
  Props d = data();
  FuncMap f = funcs();
  f.erase("len");
  for (const Case& c : cases) {
    Out o = run(c.src, d, f);
    // A substring is enough, so rows can leave out the template's name or the tail of a message.
    // The full error is printed when the match fails.
    EXPECT_NE(o.err.find(c.want), std::string::npos) << c.name << ": got \"" << o.err << "\"";
    // Catches a row that rendered some output instead of failing.
    EXPECT_EQ(o.text, "") << c.name;
  }
}

// Parsing succeeds although F is unknown at that point; whether it exists is settled by the map
// given to Execute.
TEST(Language, FunctionsAreCheckedPerRendering) {
  // A parsed template is reused with other maps: the check happens for each map.
  auto [t, err] = Parse("t.gen.tpl", "{{F}}");
  ASSERT_FALSE(err) << err.text();
  FuncMap with{{"F", Func{0, [](const std::vector<Value>&) -> utils::Result<Value> {
                            return {Value("f"), {}};
                          }}}};
  std::string out;
  EXPECT_FALSE(Execute(*t, {}, with, out));
  EXPECT_EQ(out, "f");
  // The string is used for both renderings, so the first result is removed before the second.
  out.clear();
  // The same parsed template now gets an empty map, so the success above must not have left F
  // bound to it. The line in the message is the one recorded when F was parsed.
  utils::Error e = Execute(*t, {}, {}, out);
  EXPECT_EQ(e.text(), "template: t.gen.tpl:1: function \"F\" not defined");
}

}  // namespace
}  // namespace render
