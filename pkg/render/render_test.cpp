// Template(): the path rules, the hook and its order, errors as page text, the cache.
#include "render/render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "utils/cwd.h"
#include "utils/files.h"

namespace render {
namespace {

namespace fs = std::filesystem;

class TemplateTest : public ::testing::Test {
 protected:
  std::string root_;  // a fresh directory per test
  varn::Req req_;
  Renderer renderer_;  // its own cache and hook per test

  void SetUp() override {
    char tmpl[] = "/tmp/varn-render-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  // A rendering by r with maps of its own (relative paths: from this file's directory).
  std::string rendered(Renderer& r, std::string_view fp, Props props = {},
                       varn::Req* by = nullptr) {
    FuncMap funcs;
    return r.Template(fp, by ? *by : req_, props, funcs);
  }
  std::string rendered(std::string_view fp, Props props = {}) {
    return rendered(renderer_, fp, std::move(props));
  }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_FALSE(utils::WriteFile(path, text, 0644));
  }
};

TEST_F(TemplateTest, PathRules) {
  struct Case {
    const char* name;
    std::string fp;    // as the caller passes it
    std::string file;  // the file that must be read
  };
  const Case cases[] = {
      {"path with app/ is used unchanged", root_ + "/app/page.tpl", root_ + "/app/page.gen.tpl"},
      {"app/ in the middle of a name counts", root_ + "/myapp/page.tpl",
       root_ + "/myapp/page.gen.tpl"},
      {"only the first .tpl is replaced", root_ + "/app/d.tpl/page.tpl",
       root_ + "/app/d.gen.tpl/page.tpl"},
      {"a path without .tpl stays", root_ + "/app/page.html", root_ + "/app/page.html"},
  };
  for (const Case& c : cases) {
    write(c.file, std::string("read ") + c.name);
    EXPECT_EQ(rendered(c.fp), std::string("read ") + c.name) << c.name;
  }
}

TEST_F(TemplateTest, RelativePathsFollowTheCallersSource) {
  // No "app/": the directory of this source file is put in front.
  std::string dir = utils::Cwd();
  ASSERT_FALSE(dir.empty());
  // A folder of its own, so that two builds running this test at once do not meet.
  std::string sub = "testdata-" + std::to_string(getpid());
  std::string gen = dir + "/" + sub + "/page.gen.tpl";
  write(gen, "from {{.Who}}");
  Props p{{"Who", Value("source dir")}};
  EXPECT_EQ(rendered("./" + sub + "/page.tpl", p), "from source dir");
  fs::remove_all(dir + "/" + sub);

  std::string missing = rendered("./" + sub + "/none.tpl");
  // The "./" is left out, so that errors and the console name the file as it is edited.
  EXPECT_EQ(missing, "open " + dir + "/" + sub + "/none.gen.tpl: no such file or directory");
}

TEST_F(TemplateTest, RelativePathWithAppIsFromTheWorkingDirectory) {
  write(root_ + "/app/route/home/index.gen.tpl", "home");
  std::string was = fs::current_path();
  ASSERT_EQ(chdir(root_.c_str()), 0);
  std::string got = rendered("app/route/home/index.tpl");
  ASSERT_EQ(chdir(was.c_str()), 0);
  EXPECT_EQ(got, "home");
}

TEST_F(TemplateTest, HookRunsFirstWithTheCallersMaps) {
  std::vector<std::string> seen;
  renderer_.include = [&](varn::Req& r, Props& props, FuncMap& funcs) {
    seen.push_back(r.Path);
    auto it = r.Ctx.find("Sess");
    props["Sess"] = it == r.Ctx.end() ? Value() : std::any_cast<Value>(it->second);
    funcs["Brom"] = Func{0, [](const std::vector<Value>&) -> utils::Result<Value> {
                           return {Value::HTML("<b>b</b>"), {}};
                         }};
  };
  req_.Path = "/x";
  req_.Ctx["Sess"] = Value::Record({{"User_name", Value("ann")}});
  write(root_ + "/app/p.gen.tpl", "{{.Sess.User_name}} {{Brom}}");

  // The caller's maps are used themselves: the hook's writes show afterwards.
  Props props{{"Sess", Value("stale")}};
  FuncMap funcs;
  EXPECT_EQ(renderer_.Template(root_ + "/app/p.tpl", req_, props, funcs), "ann <b>b</b>");
  EXPECT_EQ(props["Sess"].kind(), Value::Kind::Record);
  EXPECT_EQ(funcs.count("Brom"), 1u);

  // The hook runs before the file is read: also when it is missing.
  std::string err = rendered(root_ + "/app/none.tpl");
  EXPECT_EQ(err, "open " + root_ + "/app/none.gen.tpl: no such file or directory");
  EXPECT_EQ(seen.size(), 2u);

  // Without a session the page renders with the empty value.
  req_.Ctx.clear();
  EXPECT_EQ(rendered(root_ + "/app/p.tpl"), " <b>b</b>");
}

TEST_F(TemplateTest, ErrorsAreThePageText) {
  write(root_ + "/app/bad.gen.tpl", "ok\n{{Missing}}");
  EXPECT_EQ(rendered(root_ + "/app/bad.tpl"),
            "template: bad.gen.tpl:2: function \"Missing\" not defined");
  write(root_ + "/app/parse.gen.tpl", "{{if .A}}");
  EXPECT_EQ(rendered(root_ + "/app/parse.tpl"),
            "template: parse.gen.tpl:1: unexpected EOF: {{if}} has no {{end}}");
  // An execution error discards what was written before it.
  write(root_ + "/app/exec.gen.tpl", "before\n{{index .L 3}} after");
  EXPECT_EQ(rendered(root_ + "/app/exec.tpl", Props{{"L", Value::MakeList({1})}}),
            "template: exec.gen.tpl:2: error calling index: index out of range: 3");
  // A hook that throws fails that rendering only.
  renderer_.include = [](varn::Req&, Props&, FuncMap&) { throw std::runtime_error("hook broke"); };
  EXPECT_NE(rendered(root_ + "/app/exec.tpl").find("hook broke"), std::string::npos);
}

// Sets the modification time of path to exactly ts (seconds and nanoseconds).
void setMtime(const std::string& path, timespec ts) {
  timespec times[2] = {ts, ts};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec mtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// The free functions work on the default renderer and its hook; another renderer has a hook
// and a cache of its own.
TEST_F(TemplateTest, RenderersAreIndependent) {
  write(root_ + "/app/h.gen.tpl", "[{{.Who}}]");
  Include = [](varn::Req&, Props& props, FuncMap&) { props["Who"] = Value("default"); };
  renderer_.include = [](varn::Req&, Props& props, FuncMap&) { props["Who"] = Value("own"); };
  Renderer plain;
  std::string viaDefault = render::Template(root_ + "/app/h.tpl", req_);
  Include = nullptr;
  EXPECT_EQ(viaDefault, "[default]");
  EXPECT_EQ(rendered(root_ + "/app/h.tpl"), "[own]");
  EXPECT_EQ(rendered(plain, root_ + "/app/h.tpl"), "[]");

  // A cached parse belongs to its renderer: a rewrite that keeps the file's identity is seen
  // by a renderer that has not read the file before.
  std::string gen = root_ + "/app/h.gen.tpl";
  timespec t0 = mtimeOf(gen);
  write(gen, "<{{.Who}}>");
  setMtime(gen, t0);
  EXPECT_EQ(rendered(plain, root_ + "/app/h.tpl"), "[]");
  Renderer fresh;
  EXPECT_EQ(rendered(fresh, root_ + "/app/h.tpl"), "<>");
}

// Each failed rendering leaves one console line naming the source, the generated file and the
// line; the page text stays the error's own.
TEST_F(TemplateTest, FailuresLeaveOneConsoleLine) {
  write(root_ + "/app/r/bad.gen.tpl", "ok\n\n{{Missing}}");
  write(root_ + "/app/r/good.gen.tpl", "fine");
  struct Case {
    std::string fp, line;
  } cases[] = {
      {root_ + "/app/r/bad.tpl",
       "render error: " + root_ + "/app/r/bad.tpl (generated " + root_ +
           "/app/r/bad.gen.tpl, line 3): template: bad.gen.tpl:3: function "
           "\"Missing\" not defined\n"},
      {root_ + "/app/r/none.tpl",
       "render error: " + root_ + "/app/r/none.tpl (generated " + root_ + "/app/r/none.gen.tpl): "},
      {root_ + "/app/r/good.tpl", ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    std::string page = rendered(c.fp);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(console.starts_with(c.line)) << console;
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), c.line.empty() ? 0 : 1) << console;
    if (!c.line.empty()) { EXPECT_NE(console.find(page), std::string::npos) << page; }
  }
}

TEST_F(TemplateTest, UnchangedFileIsNotReadAgain) {
  std::string gen = root_ + "/app/c.gen.tpl";
  write(gen, "AAAA{{.}}");
  timespec t0 = mtimeOf(gen);
  EXPECT_EQ(rendered(root_ + "/app/c.tpl"), "AAAAmap[]");

  // Same inode, same size, same nanosecond mtime: the cached parse is used, so the new bytes
  // are not seen. This is the observable proof that the file was not re-read.
  write(gen, "BBBB{{.}}");
  setMtime(gen, t0);
  EXPECT_EQ(rendered(root_ + "/app/c.tpl"), "AAAAmap[]");

  // One nanosecond later counts as a change.
  timespec t1 = t0;
  t1.tv_nsec = (t1.tv_nsec + 1) % 1000000000;
  if (t1.tv_nsec == 0) t1.tv_sec++;
  setMtime(gen, t1);
  EXPECT_EQ(rendered(root_ + "/app/c.tpl"), "BBBBmap[]");

  // So does another size with the mtime put back.
  write(gen, "CCCCCC{{.}}");
  setMtime(gen, t1);
  EXPECT_EQ(rendered(root_ + "/app/c.tpl"), "CCCCCCmap[]");

  // And another inode (a file replaced by rename), everything else equal.
  std::string other = root_ + "/app/c.gen.tpl.new";
  write(other, "DDDDDD{{.}}");
  setMtime(other, t1);
  ASSERT_EQ(rename(other.c_str(), gen.c_str()), 0);
  EXPECT_EQ(rendered(root_ + "/app/c.tpl"), "DDDDDDmap[]");

  // A parse error is fixed by the next rewrite.
  write(gen, "{{if}}");
  EXPECT_NE(rendered(root_ + "/app/c.tpl").find("missing value for if"), std::string::npos);
  write(gen, "fixed");
  setMtime(gen, {t1.tv_sec + 5, 0});
  EXPECT_EQ(rendered(root_ + "/app/c.tpl"), "fixed");
}

TEST_F(TemplateTest, ConcurrentRenderingsWhileTheFileChanges) {
  std::string gen = root_ + "/app/k.gen.tpl";
  const std::string a(100, 'a'), b(300, 'b');
  write(gen, a + "{{.N}}");
  std::atomic<int> bad{0}, done{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++)
    readers.emplace_back([&, t] {
      varn::Req r;
      for (int i = 0; i < 300; i++) {
        std::string out = rendered(renderer_, root_ + "/app/k.tpl", Props{{"N", Value(t)}}, &r);
        std::string n = std::to_string(t);
        // The writer replaces the file whole (rename), so every rendering is one version.
        if (out != a + n && out != b + n) bad++;
        done++;
      }
    });
  std::thread writer([&] {
    for (int i = 0; i < 50; i++) {
      std::string tmp = gen + ".tmp";
      ASSERT_FALSE(utils::WriteFile(tmp, (i % 2 ? a : b) + "{{.N}}", 0644));
      rename(tmp.c_str(), gen.c_str());
      std::this_thread::yield();
    }
  });
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(done.load(), 1200);
  // After the last change every rendering sees the final version.
  EXPECT_EQ(rendered(root_ + "/app/k.tpl", Props{{"N", Value(9)}}), a + "9");
}

}  // namespace
}  // namespace render
