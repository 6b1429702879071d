/*
 * Exercises the pattern router from the bottom up: patterns are parsed, then compared, then
 * registered through add and asked for through lookup, with path cleaning checked on its own at
 * the end. The layers depend on each other, since add uses the comparison to refuse duplicates and
 * conflicts and to order its entries, and lookup takes the first entry that matches. A wrong
 * relation can therefore also show up as a wrong route. No router outlives its test.
 */
#include "varn/mux.h"

#include <gtest/gtest.h>

#include "varn/pattern.h"

namespace varn {
namespace {

using Rel = Relation;

// A method is split off only at a blank, so "GET" alone is read as a path without its leading "/".
// A tab counts as a blank too, which is why "DELETE\t/x" parses.
TEST(Mux, RejectsMalformedPatterns) {
  for (const char* bad :
       {"",      "x",      "GET",      "GET x",       "example.com/", "/a//b",  "/a/../b",
        "/./a",  "/{",     "/{}",      "/a{x}",       "/{x}b",        "/{$}/a", "/{x...}/a",
        "/{1x}", "/{x-y}", "/{x}/{x}", "/{x}/{x...}", "/%zz",         "GE(T /", " /"})
    EXPECT_TRUE(parsePattern(bad).err) << '"' << bad << '"';
  for (const char* good : {"/", "/{$}", "GET /app/pub/", "POST /a/{id}", "/a/{rest...}",
                           "/a/{x}/{$}", "DELETE\t/x", "/%41"})
    EXPECT_FALSE(parsePattern(good).err) << '"' << good << '"' << parsePattern(good).err.text();
}

// Method and path relations are combined, and opposite directions give overlap. For "POST /a/"
// against "/a/b" the method is more specific but the path less so; "/a/{x}" against "/{y}/b"
// disagrees in the same way between its two segments.
TEST(Mux, RelatesPatternsBySpecificity) {
  struct Case {
    const char *a, *b;
    Rel want;
  } cases[] = {
      {"/a", "/a", Rel::equal},
      {"/a/{x}", "/a/{y}", Rel::equal},
      {"/a/", "/a/{rest...}", Rel::equal},
      {"/a", "/b", Rel::disjoint},
      {"/a", "/a/", Rel::disjoint},
      {"/a/b", "/a/", Rel::moreSpecific},
      {"/a/{$}", "/a/", Rel::moreSpecific},
      {"/a/{$}", "/a/{x}", Rel::disjoint},  // a wildcard never matches the empty final segment
      {"/a/b", "/a/{x}", Rel::moreSpecific},
      {"/a/{x}", "/", Rel::moreSpecific},
      {"/{$}", "/", Rel::moreSpecific},
      {"/a/{x}", "/{y}/b", Rel::overlap},
      {"/{x}/b/", "/a/{y}/", Rel::overlap},
      {"GET /a", "/a", Rel::moreSpecific},
      {"HEAD /a", "GET /a", Rel::moreSpecific},
      {"GET /a", "POST /a", Rel::disjoint},
      {"GET /a", "HEAD /b", Rel::disjoint},
      {"POST /a/", "/a/b", Rel::overlap},  // a method beats none only on the same paths
      {"GET /a/{x}", "/a/b", Rel::overlap},
      {"GET /a/b", "/a/{x}", Rel::moreSpecific},
  };
  for (const Case& c : cases) {
    auto a = parsePattern(c.a).value, b = parsePattern(c.b).value;
    EXPECT_EQ(comparePatterns(a, b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments flips only a specificity; equal, disjoint and overlap read the same
    // both ways. The table has no lessSpecific rows, and one added there would need the reverse
    // mapping here.
    Rel back = c.want == Rel::moreSpecific ? Rel::lessSpecific : c.want;
    EXPECT_EQ(comparePatterns(b, a), back) << c.b << " vs " << c.a;
  }
}

// The example request takes the literal wherever either pattern has one: "/a/{x}" and "/{y}/b"
// give "/a/b". The method comes from whichever pattern names one, and is GET when neither does.
TEST(Mux, RefusesDuplicatesAndConflictsNamingBoth) {
  struct Case {
    const char *first, *second, *message;
  } cases[] = {
      {"/a", "/a", "pattern \"/a\" duplicates the registered pattern \"/a\""},
      {"GET /x/{id}", "GET /x/{name}",
       "pattern \"GET /x/{name}\" duplicates the registered pattern \"GET /x/{id}\""},
      {"/a/{x}", "/{y}/b",
       "pattern \"/{y}/b\" conflicts with the registered pattern \"/a/{x}\": both match some "
       "requests, such as \"GET /a/b\", and neither is more specific"},
      {"GET /p/{x}", "/p/q",
       "pattern \"/p/q\" conflicts with the registered pattern \"GET /p/{x}\": both match some "
       "requests, such as \"GET /p/q\", and neither is more specific"},
  };
  for (const Case& c : cases) {
    // A fresh router for each case leaves the first pattern as the only one the second can clash
    // with.
    PatternRouter r;
    ASSERT_FALSE(r.add(c.first, 0));
    utils::Error err = r.add(c.second, 1);
    EXPECT_EQ(err.text(), c.message);
  }
}

// A path match with the wrong method doesn't end the search: GET /a/c passes over "POST /a/c" and
// lands on "/a/{x}". Segments are split before they are decoded, so "b%2Fc" stays one segment and
// its slash reappears only in the joined value "a/b/c/d".
TEST(Mux, LooksUpTheMostSpecificPattern) {
  PatternRouter r;
  const char* patterns[] = {"/",          "/{$}",       "GET /app/pub/", "/a/{x}",
                            "/a/b",       "GET /a/b",   "POST /a/c",     "/files/{path...}",
                            "/files/raw", "/d/{x}/{$}", "/only-post/",   "/sp%20ace"};
  // Registration order must not matter: most specific first, last, or mixed.
  for (int order = 0; order < 2; ++order) {
    // Without a new router the second pass would register every pattern again and fail as
    // duplicates.
    r = PatternRouter();
    for (int i = 0; i < 12; ++i) {
      // The bounds 12 and 11 follow the length of patterns and must change with it. Pass 0 adds
      // from the front, pass 1 from the back; the id stays the pattern's index.
      int k = order == 0 ? i : 11 - i;
      ASSERT_FALSE(r.add(patterns[k], k)) << patterns[k];
    }
    struct Case {
      const char *method, *target, *pattern;
      std::vector<std::pair<std::string, std::string>> values;
    } cases[] = {
        {"GET", "/", "/{$}", {}},
        {"POST", "/?a=b", "/{$}", {}},
        {"GET", "/other", "/", {}},
        {"GET", "/app/pub/x.css", "GET /app/pub/", {}},
        {"HEAD", "/app/pub/", "GET /app/pub/", {}},
        {"GET", "/a/zz", "/a/{x}", {{"x", "zz"}}},
        {"GET", "/a/b", "GET /a/b", {}},
        {"HEAD", "/a/b", "GET /a/b", {}},
        {"PUT", "/a/b", "/a/b", {}},
        {"GET", "/a/c", "/a/{x}", {{"x", "c"}}},
        {"POST", "/a/c", "POST /a/c", {}},
        {"GET", "/a/%7Bx%7D", "/a/{x}", {{"x", "{x}"}}},
        {"GET", "/files/raw", "/files/raw", {}},
        {"GET", "/files/a/b%2Fc/d", "/files/{path...}", {{"path", "a/b/c/d"}}},
        {"GET", "/files/", "/files/{path...}", {{"path", ""}}},
        {"GET", "/d/q/", "/d/{x}/{$}", {{"x", "q"}}},
        {"GET", "/d/q/r", "/", {}},
        {"GET", "/sp%20ace", "/sp%20ace", {}},
        {"GET", "/sp ace", "/sp%20ace", {}},
        {"GET", "http://host:1/a/b?x", "GET /a/b", {}},
    };
    for (const Case& c : cases) {
      RouteLookup l = r.lookup(c.method, c.target);
      EXPECT_EQ(l.kind, RouteLookup::found) << c.method << ' ' << c.target;
      EXPECT_EQ(l.pattern, c.pattern) << c.method << ' ' << c.target;
      EXPECT_EQ(l.values, c.values) << c.method << ' ' << c.target;
    }
  }
}

// Cleaning comes before matching, so "/a/b/.." redirects to "/a" although no pattern covers it.
// The slash redirect needs a subtree the method may reach: GET /app/pub is redirected, but POST
// gets notFound, because without the slash the path itself matches nothing. The allowed methods
// come out of a sorted set, hence "POST, PUT" whatever the registration order.
TEST(Mux, AnswersWhatMatchesNothing) {
  PatternRouter r;
  ASSERT_FALSE(r.add("GET /app/pub/", 0));
  ASSERT_FALSE(r.add("/{$}", 1));
  ASSERT_FALSE(r.add("POST /form", 2));
  ASSERT_FALSE(r.add("PUT /form", 3));
  ASSERT_FALSE(r.add("GET /doc/", 4));
  struct Case {
    const char *method, *target;
    RouteLookup::Kind kind;
    const char* detail;  // the Location or the Allow value
  } cases[] = {
      {"GET", "/other", RouteLookup::notFound, ""},
      {"GET", "/app", RouteLookup::notFound, ""},
      {"POST", "/app/pub/x", RouteLookup::methodNotAllowed, "GET, HEAD"},
      {"GET", "/form", RouteLookup::methodNotAllowed, "POST, PUT"},
      {"GET", "/app/pub", RouteLookup::redirect, "/app/pub/"},
      {"HEAD", "/app/pub?v=1", RouteLookup::redirect, "/app/pub/?v=1"},
      {"POST", "/app/pub", RouteLookup::notFound, ""},
      {"GET", "/doc/../app/pub/x", RouteLookup::redirect, "/app/pub/x"},
      {"GET", "/app/pub/./x?q=1&r", RouteLookup::redirect, "/app/pub/x?q=1&r"},
      {"GET", "//app///pub/x/", RouteLookup::redirect, "/app/pub/x/"},
      {"GET", "/..", RouteLookup::redirect, "/"},
      {"GET", "/a/b/..", RouteLookup::redirect, "/a"},
      {"GET", "/app/pub/%zz", RouteLookup::badRequest, ""},
      {"GET", "*", RouteLookup::badRequest, ""},
      {"GET", "", RouteLookup::badRequest, ""},
  };
  for (const Case& c : cases) {
    RouteLookup l = r.lookup(c.method, c.target);
    EXPECT_EQ(l.kind, c.kind) << c.method << ' ' << c.target;
    // The detail is compared only for these two kinds; in the other rows it is an unused
    // placeholder.
    if (c.kind == RouteLookup::redirect) { EXPECT_EQ(l.location, c.detail) << c.target; }
    if (c.kind == RouteLookup::methodNotAllowed) { EXPECT_EQ(l.allow, c.detail) << c.target; }
  }
}

// A ".." at the root is dropped, so "/a/../../b" becomes "/b". The final slash follows the input's
// last character: "/a/b/.." gives "/a" and "/a/b/../" gives "/a/". Escapes aren't decoded here, so
// "%2e%2e" is an ordinary segment.
TEST(Mux, CleansPaths) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/", "/"},         {"/a/b", "/a/b"},           {"/a/b/", "/a/b/"}, {"//a//b//", "/a/b/"},
      {"/a/./b", "/a/b"}, {"/a/../../b", "/b"},       {"/a/b/..", "/a"},  {"/a/b/../", "/a/"},
      {"/.", "/"},        {"/%2e%2e/x", "/%2e%2e/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varn
