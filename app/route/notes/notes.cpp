/*
 * Keeps the notes as texts in one vector in memory, shared by the handlers under a mutex. Readers
 * work on a copy from snapshot, so the lock is not held while a page renders; Add and Clear change
 * the vector itself, then redirect. A note's number is its position plus one, so numbers shift
 * when the oldest note is dropped.
 */
#include "app/route/notes/notes.h"

#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/page.h"
#include "varn/router.h"

namespace notes {
namespace {

// Handlers run on several threads at once: the list is shared, so it has a lock.
std::mutex mu;
std::vector<std::string> all;
constexpr size_t kMaxNotes = 100;  // the oldest go first: a demo must not grow without end

// Returns by value: the copy is made under the lock and stays valid whatever other threads do
// next.
std::vector<std::string> snapshot() {
  std::lock_guard<std::mutex> lock(mu);
  return all;
}

}  // namespace

void List(varn::Req& req, varn::Res res) {
  render::Value::Items items;
  long long id = 0;
  for (auto& text : snapshot())
    items.push_back(render::Value::Record(
        {{"Id", render::Value(++id)}, {"Text", render::Value(std::move(text))}}));
  app::Show(req, res, "./notes.tpl", {{"Notes", render::Value(std::move(items))}});
}

void Add(varn::Req& req, varn::Res res) {
  if (const varn::ReadError& err = req.FormError()) return err.Answer(req, res);
  std::string text = req.Form("text");
  if (!text.empty()) {
    std::lock_guard<std::mutex> lock(mu);
    // Dropping the first note before adding keeps the size at 100 or below.
    if (all.size() == kMaxNotes) all.erase(all.begin());
    all.push_back(std::move(text));
  }
  res.Redirect("/notes", 303);  // POST-redirect-GET: reloading the list posts nothing again
}

void Show(varn::Req& req, varn::Res res) {
  std::vector<std::string> list = snapshot();
  std::string_view id = req.PathValue("id");
  size_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // The whole segment must be a number within the list: with 3 notes, "3" shows list[2], while
  // "0", "4", "2x" and an overflowing number get the 404.
  if (ec != std::errc() || end != id.data() + id.size() || n == 0 || n > list.size()) {
    varn::Fail(req, res, 404, "404 page not found\n");  // the application's 404 page
    return;
  }
  app::Show(
      req, res, "./note.tpl",
      {{"Id", render::Value(static_cast<long long>(n))}, {"Text", render::Value(list[n - 1])}});
}

void Clear(varn::Req&, varn::Res res) {
  {
    std::lock_guard<std::mutex> lock(mu);
    all.clear();
  }
  res.Redirect("/notes", 303);
}

void Api(varn::Req&, varn::Res res) { res.Json(nlohmann::json{{"notes", snapshot()}}); }

void Upload(varn::Req& req, varn::Res res) {
  if (const varn::ReadError& err = req.FormError()) return err.Answer(req, res);
  const varn::FormFile* file = req.File("file");
  if (!file) {
    res.Status(400);
    res.Send("no file in the field \"file\"\n");
    return;
  }
  res.SetHeader("Content-Type", "application/octet-stream");
  res.Send(file->Bytes);
}

}  // namespace notes
