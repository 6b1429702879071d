// A server built from the framework alone, with a table of fixture routes and two middleware
// functions, so that the integration tests can watch the router, Req, Res and the middleware
// chain over real HTTP. Start-up is the real one (varn::Start): the command-line check,
// InitRouter, the middleware, the routes, StartServer.
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "varn/router.h"
#include "varn/start.h"

namespace {

std::string query(const varn::Req& req) {
  size_t q = req.Path.find('?');
  return q == std::string::npos ? std::string() : req.Path.substr(q + 1);
}

std::string trace(const varn::Req& req) {
  auto it = req.Ctx.find("trace");
  return it == req.Ctx.end() ? std::string() : std::any_cast<std::string>(it->second);
}

// Everything the handler sees of its Req, one field a line.
void echo(varn::Req& req, varn::Res res) {
  std::string out = "AppURL=" + req.AppURL + "\nPath=" + req.Path +
                    "\nParentPath=" + req.ParentPath + "\nPattern=" + req.Pattern +
                    "\nCtxAtStart=" + std::any_cast<std::string>(req.Ctx["ctx-at-start"]) +
                    "\ntrace=" + trace(req) + "\n";
  for (const char* name : {"id", "path"})
    if (!req.PathValue(name).empty())
      out += std::string(name) + "=" + std::string(req.PathValue(name)) + "\n";
  res.Send(out);
}

// Appends its name to Ctx["trace"]; stops the chain when the query says "stop=<name>".
varn::middlewareHandler tracer(std::string name) {
  return [name](varn::Req& req, varn::Res res) {
    if (!req.Ctx.count("ctx-at-start")) req.Ctx["ctx-at-start"] = std::to_string(req.Ctx.size());
    req.Ctx["trace"] = trace(req) + name + ";";
    if (query(req) == "stop=" + name) {
      res.Send("stopped by " + name + "\n");
      return false;
    }
    return true;
  };
}

void routes() {
  for (const char* pattern :
       {"/{$}", "GET /items/{id}", "POST /items/{id}", "/files/{path...}", "/files/raw",
        "/exact/{$}", "/tree/", "/tree/leaf", "GET /m", "PUT /m"})
    varn::Route(pattern, echo);
  varn::Route("/cookie/set", [](varn::Req&, varn::Res res) {
    res.Cookie("a", "1");
    res.Cookie("b", "x,y z");
    res.Cookie("bad name", "v");
    res.Cookie("c", "in\r\njected;bytes\"");
    res.Send("<!DOCTYPE html><p>cookies</p>");
    res.Cookie("late", "never");
  });
  varn::Route("/cookie/get", [](varn::Req& req, varn::Res res) {
    auto [val, err] = req.Cookie("VarnToken");
    res.Send(err ? "error: " + err.text() : "value: " + val);
  });
  varn::Route("/redirect/", [](varn::Req& req, varn::Res res) { res.Redirect(query(req)); });
  // Handlers that throw, before and after writing.
  varn::Route("GET /throw/{when}", [](varn::Req& req, varn::Res res) {
    if (req.PathValue("when") == "late") res.Send("half a page");
    throw std::runtime_error("fixture fault");
  });
  varn::Route("/refuse", [](varn::Req&, varn::Res res) {
    res.Status(403);
    res.Send("No Access");
  });
  // Handlers that wait "ms=N" milliseconds: on the worker pool, and on the event loop.
  auto sleeper = [](varn::Req& req, varn::Res res) {
    std::string q = query(req);
    int ms = q.starts_with("ms=") ? std::atoi(q.c_str() + 3) : 50;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    res.Send("slept " + std::to_string(ms) + " ms\n");
  };
  varn::Route("/sleep/blocking", sleeper, varn::Blocking);
  varn::Route("/sleep/inline", sleeper);
  // What a handler reads of the request: its accessors, one a line; a query or form that cannot
  // be read gets the framework's answer.
  varn::Route("/read", [](varn::Req& req, varn::Res res) {
    if (const varn::ReadError& err = req.QueryError()) return err.Answer(req, res);
    std::string out = "Method=" + std::string(req.Method()) +
                      "\nHeader=" + std::string(req.Header("x-probe")) +
                      "\nRemote=" + std::string(req.RemoteAddr()) +
                      "\nBody=" + std::to_string(req.Body().size()) + "\n";
    for (const std::string& v : req.QueryAll("q")) out += "q=" + v + "\n";
    res.Send(out);
  });
  varn::Route("/form", [](varn::Req& req, varn::Res res) {
    if (const varn::ReadError& err = req.FormError()) return err.Answer(req, res);
    std::string out;
    for (const char* name : {"a", "b", "name"})
      for (const std::string& v : req.FormAll(name)) out += std::string(name) + "=" + v + "\n";
    for (const varn::FormFile* f : req.Files("file"))
      out += "file=" + f->FileName + ";" + f->ContentType + ";" + std::to_string(f->Bytes.size()) +
             "\n";
    res.Send(out.empty() ? "none\n" : out);
  });
  // The application answering a failure itself.
  varn::Route("/form/own", [](varn::Req& req, varn::Res res) {
    if (req.FormError()) res.Status(422);
    res.Send("own answer: " + req.FormError().text + "\n");
  });
  varn::Route("/json", [](varn::Req& req, varn::Res res) {
    auto [json, err] = req.Json();
    if (err) return err.Answer(req, res);
    res.Send("keys=" + std::to_string(json.size()) + "\n");
  });
  // A header a handler sets, name and value from the (decoded) query: SetHeader, or AddHeader
  // on the writer with "add".
  varn::Route("/header", [](varn::Req& req, varn::Res res) {
    if (req.Query("add").empty()) res.SetHeader(req.Query("name"), req.Query("value"));
    else res.w->AddHeader(req.Query("name"), req.Query("value"));
    res.Send("ok\n");
  });
  // Added after the routes: the list is read anew for every request.
  varn::AddMiddleware(tracer("second"));
  // One more pattern from the environment, to watch start-up refuse a conflict or a duplicate.
  if (const char* extra = std::getenv("VARN_FIXTURE_EXTRA_ROUTE")) varn::Route(extra, echo);
}

}  // namespace

int main(int argc, char** argv) {
  varn::Start(argc, argv,
              {.middleware = [] { varn::AddMiddleware(tracer("first")); }, .routes = routes});
}
