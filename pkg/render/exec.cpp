// The executor: walks an escaped tree with the data and the function map of one rendering.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "render/builtins.h"
#include "render/engine.h"
#include "render/tree.h"

namespace render {
namespace {

struct Resolved {
  const Func* user = nullptr;
  Builtin builtin = Builtin::None;
};

using K = Value::Kind;

// Key equality in word loads: data keys are short, and a library call costs more than them.
bool sameKey(const std::string& a, const std::string& b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char *p = a.data(), *q = b.data();
  auto word8 = [](const char* x) {
    std::uint64_t v;
    std::memcpy(&v, x, 8);
    return v;
  };
  auto word4 = [](const char* x) {
    std::uint32_t v;
    std::memcpy(&v, x, 4);
    return v;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word8(p + i) != word8(q + i)) return false;
    return word8(p + n - 8) == word8(q + n - 8);
  }
  if (n >= 4) return word4(p) == word4(q) && word4(p + n - 4) == word4(q + n - 4);
  for (size_t i = 0; i < n; i++)
    if (p[i] != q[i]) return false;
  return true;
}

class Exec {
 public:
  Exec(const Tmpl& t, std::vector<Resolved> fns, Writer& out, const Props& data)
      : t_(t), fns_(std::move(fns)), out_(out), root_(Value::MapRef(data)) {}

  utils::Error Run(const Props& data) {
    resolveRoot(data);
    run(t_.ops, root_);
    return err_;
  }

 private:
  const Tmpl& t_;
  std::vector<Resolved> fns_;
  Writer& out_;
  Value root_;
  std::vector<std::pair<std::string, Value>> vars_;  // "$" is root_, not kept here
  Value scratch_;
  // The data's entries for Tmpl::rootKeys (v null when missing), found before executing, with
  // the bytes of text values, read while the walk is at their entries.
  struct Root {  // left uninitialised until found: no work per entry before the walk
    const Value* v;
    const char* text;
    size_t len;
    bool isText;
  };
  Root rootInline_[48];
  std::vector<Root> rootHeap_;
  Root* roots_ = rootInline_;
  utils::Error err_;

  void found(int idx, const Value* v) {
    Root& r = roots_[idx];
    r.v = v;
    r.isText = v && v->kind() == K::Text;
    r.text = v ? v->AsText().data() : nullptr;
    r.len = v ? v->AsText().size() : 0;
  }

  void resolveRoot(const Props& data) {
    size_t n = t_.rootKeys.size();
    if (n > std::size(rootInline_)) {
      rootHeap_.resize(n);
      roots_ = rootHeap_.data();
    }
    if (data.size() > 4 * n + 8) {
      // A large map and few names: search each.
      for (size_t i = 0; i < n; i++) {
        auto it = data.find(t_.rootKeys[i]);
        found(static_cast<int>(i), it == data.end() ? nullptr : &it->second);
      }
      return;
    }
    // The names are distinct, so a found entry is passed; when the data holds just the names
    // the template reads, each next entry is the next name, found by one equality test.
    auto it = data.begin();
    for (int idx : t_.rootOrder) {
      const std::string& k = t_.rootKeys[static_cast<size_t>(idx)];
      if (it != data.end() && sameKey(it->first, k)) {
        found(idx, &it->second);
        ++it;
        continue;
      }
      int c = -1;
      while (it != data.end() && (c = CompareKeys(it->first, k)) < 0) ++it;
      if (it != data.end() && c == 0) {
        found(idx, &it->second);
        ++it;
      } else {
        found(idx, nullptr);
      }
    }
  }
  int line_ = 0;

  bool fail(const std::string& msg) {
    if (!err_) err_ = TemplateError(t_.name, line_, msg);
    return false;
  }

  // The steps of a list: the text before each node, then the node. {{.A}} with dot the data
  // (nearly every action of most pages) is written straight away.
  void run(const std::vector<Op>& ops, const Value& dot) {
    const char* lits = t_.lits.data();
    for (const Op& op : ops) {
      if (op.textLen) out_.Append(lits + op.textOff, op.textLen);
      if (op.kind == Op::Kind::Root && &dot == &root_) {
        const Root& r = roots_[op.rootKey];
        if (r.isText && op.text) op.text(std::string_view(r.text, r.len), out_);
        else ApplyEscapers(op.node->esc, r.v ? *r.v : Value::Nil(), out_);
      } else if (op.kind != Op::Kind::Text) {
        node(*op.node, dot);
        if (err_) return;
      }
    }
  }

  void node(const Node& n, const Value& dot) {
    switch (n.kind) {
      case NodeKind::Text: out_.Append(n.text); break;
      case NodeKind::Action: {
        line_ = n.line;
        if (n.simple) {
          // {{.}}, {{.A.B}}, {{$x.A}}: a look-up, no temporaries.
          const Value* v = arg(n.pipe.cmds[0].args[0], dot, scratch_);
          if (!v) return;
          ApplyEscapers(n.esc, *v, out_);
          break;
        }
        Value tmp;
        const Value* v = pipeline(n.pipe, dot, tmp);
        if (!v) return;
        if (n.pipe.decl.empty()) ApplyEscapers(n.esc, *v, out_);
        break;
      }
      case NodeKind::If:
      case NodeKind::With: {
        line_ = n.line;
        size_t mark = vars_.size();
        Value tmp;
        const Value* v = pipeline(n.pipe, dot, tmp);
        if (!v) return;
        if (v->Truth()) {
          if (n.kind == NodeKind::With) {
            run(n.ops, *v);
          } else {
            run(n.ops, dot);
          }
        } else {
          run(n.elseOps, dot);
        }
        vars_.resize(mark);
        break;
      }
      case NodeKind::Range: range(n, dot); break;
    }
  }

  void range(const Node& n, const Value& dot) {
    line_ = n.line;
    size_t mark = vars_.size();
    Value tmp;
    const Value* v = pipeline(n.pipe, dot, tmp, false);
    if (!v) return;
    Value over = *v;
    // The declared names, bound per element.
    for (const auto& name : n.pipe.decl) vars_.push_back({name, Value()});
    bool any = false;
    if (!rangeElements(n, mark, over, any)) {
      line_ = n.line;
      fail("range can't iterate over " + std::string(Value::KindName(over.kind())));
      return;
    }
    vars_.resize(mark);
    if (!any && !err_) run(n.elseOps, dot);
  }

  // The body of n once per element of over, until an error; false when over is of a kind
  // that cannot be iterated. any: set when there was an element.
  bool rangeElements(const Node& n, size_t mark, const Value& over, bool& any) {
    auto one = [&](const Value& key, const Value& elem) {
      any = true;
      return rangeStep(n, mark, key, elem);
    };
    switch (over.kind()) {
      case K::List: {
        std::int64_t i = 0;
        for (const Value& e : over.AsList())
          if (!one(Value(i++), e)) break;
        return true;
      }
      case K::Map: return eachPair(over.AsMap(), one), true;
      case K::Record: return eachPair(over.AsFields(), one), true;
      case K::Int:
        for (std::int64_t i = 0; i < over.AsInt(); i++)
          if (!one(Value(i), Value(i))) break;
        return true;
      case K::Null: return true;
      default: return false;
    }
  }

  // The named entries of a map or a record in order, until `one` says stop.
  template <class Pairs, class One>
  static void eachPair(const Pairs& pairs, One& one) {
    for (const auto& [k, e] : pairs)
      if (!one(Value(k), e)) break;
  }

  // One element: the declared names (none, the element, or the key and the element) bound at
  // vars_[mark], the body run with the element as dot. False after an error.
  bool rangeStep(const Node& n, size_t mark, const Value& key, const Value& elem) {
    size_t names = n.pipe.decl.size();
    if (names == 1) vars_[mark].second = elem;
    if (names == 2) {
      vars_[mark].second = key;
      vars_[mark + 1].second = elem;
    }
    size_t inner = vars_.size();
    run(n.ops, elem);
    vars_.resize(inner);
    return !err_;
  }

  // Evaluates p: its commands, each given the result of the one before, then its declaration.
  // The result points into the data or at tmp. Null pointer on error.
  const Value* pipeline(const Pipeline& p, const Value& dot, Value& tmp, bool declare = true) {
    if (p.cmds.empty()) return nullptr;
    size_t last = p.cmds.size() - 1;
    Value prev;
    for (size_t k = 0; k < last; k++) {
      Value out;
      const Value* r = command(p.cmds[k], dot, k == 0 ? nullptr : &prev, out);
      if (!r) return nullptr;
      if (r == &out) prev = std::move(out);
      else prev = *r;
    }
    // The last one's result: tmp is fresh (every caller passes a new one).
    const Value* cur = command(p.cmds[last], dot, last == 0 ? nullptr : &prev, tmp);
    if (!cur) return nullptr;
    if (declare && !p.decl.empty()) cur = bind(p, *cur, tmp);
    return cur;
  }

  // The declaration of p with the value v: "$x := v" adds a variable, "$x = v" sets the
  // innermost $x. Returns v's copy at tmp.
  const Value* bind(const Pipeline& p, const Value& v, Value& tmp) {
    // v may be in vars_, which the declaration can move.
    if (&v != &tmp) tmp = v;
    if (!p.assign) vars_.push_back({p.decl[0], tmp});
    else if (Value* x = variable(p.decl[0])) *x = tmp;
    return &tmp;
  }

  // The innermost variable of that name, or null.
  Value* variable(const std::string& name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }

  const Value* command(const Command& c, const Value& dot, const Value* piped, Value& out) {
    const Arg& a0 = c.args[0];
    if (a0.kind == ArgKind::Func)
      return call(a0, std::span<const Arg>(c.args).subspan(1), dot, piped, out) ? &out : nullptr;
    if (c.args.size() > 1 || piped) {
      fail("can't give argument to non-function");
      return nullptr;
    }
    return arg(a0, dot, out);
  }

  const Value* field(const Value* v, const std::string& name) {
    switch (v->kind()) {
      case K::Null: return &Value::Nil();
      case K::Map: {
        const Value* f = v->Find(name);
        return f ? f : &Value::Nil();
      }
      case K::Record: {
        const Value* f = v->Find(name);
        if (!f) {
          fail("can't evaluate field " + name + " in record");
          return nullptr;
        }
        return f;
      }
      default:
        fail("can't evaluate field " + name + " in type " +
             std::string(Value::KindName(v->kind())));
        return nullptr;
    }
  }

  const Value* arg(const Arg& a, const Value& dot, Value& out) {
    const Value* v = nullptr;
    switch (a.kind) {
      case ArgKind::Dot: return &dot;
      case ArgKind::Lit: return &a.lit;
      case ArgKind::Field:
        if (a.rootSlot >= 0 && &dot == &root_) return rootChain(a);
        v = &dot;
        break;
      case ArgKind::Var:
        v = variable(a.name);
        if (!v && a.name == "$") {
          if (a.rootSlot >= 0) return rootChain(a);
          v = &root_;
        }
        if (!v) {
          fail("undefined variable " + a.name);
          return nullptr;
        }
        break;
      case ArgKind::Func:
        if (!call(a, {}, dot, nullptr, out)) return nullptr;
        return &out;
      case ArgKind::Pipe: {
        const Value* r = pipeline(*a.pipe, dot, out);
        return r;
      }
    }
    for (const auto& f : a.fields) {
      v = field(v, f);
      if (!v) return nullptr;
    }
    return v;
  }

  // A field chain whose first name was found before executing.
  const Value* rootChain(const Arg& a) {
    const Value* v = roots_[a.rootSlot].v;
    if (!v) v = &Value::Nil();
    for (size_t i = 1; i < a.fields.size(); i++) {
      v = field(v, a.fields[i]);
      if (!v) return nullptr;
    }
    return v;
  }

  bool call(const Arg& fn, std::span<const Arg> args, const Value& dot, const Value* piped,
            Value& out) {
    const Resolved& r = fns_[static_cast<size_t>(fn.slot)];
    if (!r.user && (r.builtin == Builtin::And || r.builtin == Builtin::Or))
      return andOr(r.builtin == Builtin::And, fn, args, dot, piped, out);
    std::vector<Value> vals;
    if (!evalArgs(args, dot, piped, vals)) return false;
    if (r.user) return callUser(*r.user, fn.name, vals, out);
    std::string err;
    return CallBuiltin(r.builtin, fn.name, vals, out, err) || fail(err);
  }

  // and/or stop at the first argument that decides, and give it.
  bool andOr(bool isAnd, const Arg& fn, std::span<const Arg> args, const Value& dot,
             const Value* piped, Value& out) {
    size_t count = args.size() + (piped ? 1 : 0);
    if (count < 1) return fail("wrong number of args for " + fn.name + ": want at least 1 got 0");
    for (size_t i = 0; i < count; i++) {
      Value tmp;
      const Value* v = i < args.size() ? arg(args[i], dot, tmp) : piped;
      if (!v) return false;
      out = *v;
      if (v->Truth() != isAnd) return true;
    }
    return true;
  }

  // The values of a call's arguments, the piped one last. False on error.
  bool evalArgs(std::span<const Arg> args, const Value& dot, const Value* piped,
                std::vector<Value>& vals) {
    vals.reserve(args.size() + (piped ? 1 : 0));
    for (const Arg& a : args) {
      Value tmp;
      const Value* v = arg(a, dot, tmp);
      if (!v) return false;
      if (v == &tmp) vals.push_back(std::move(tmp));
      else vals.push_back(*v);
    }
    if (piped) vals.push_back(*piped);
    return true;
  }

  bool callUser(const Func& f, const std::string& name, const std::vector<Value>& vals,
                Value& out) {
    if (f.arity >= 0 && static_cast<size_t>(f.arity) != vals.size())
      return fail("wrong number of args for " + name + ": want " + std::to_string(f.arity) +
                  " got " + std::to_string(vals.size()));
    if (!f.fn) return fail("function " + name + " has no body");
    utils::Result<Value> res = f.fn(vals);
    if (res.err) return fail("error calling " + name + ": " + res.err.text());
    out = std::move(res.value);
    return true;
  }
};

}  // namespace

char* Writer::heapRoom(size_t n) {
  if (heapSize_ < n) {
    heapSize_ = std::max(n, 2 * heapSize_);
    heap_.reset(new char[heapSize_]);
  }
  return heap_.get();
}

utils::Error Execute(const Tmpl& t, const Props& data, const FuncMap& funcs, std::string& out) {
  std::vector<Resolved> fns(t.funcNames.size());
  for (size_t i = 0; i < t.funcNames.size(); i++) {
    auto it = funcs.find(t.funcNames[i]);
    if (it != funcs.end()) {
      fns[i].user = &it->second;
      continue;
    }
    fns[i].builtin = BuiltinOf(t.funcNames[i]);
    if (fns[i].builtin == Builtin::None)
      return TemplateError(t.name, t.funcLines[i],
                           "function \"" + t.funcNames[i] + "\" not defined");
  }
  // Capacity for the page at once: the size of the last page rendered from this template, or
  // a guess from its text.
  size_t last = t.lastSize.n.load(std::memory_order_relaxed);
  size_t start = out.size();
  out.reserve(start + (last ? last + last / 16 : t.textBytes + t.textBytes / 4 + 256));
  Writer w(out);
  utils::Error e = Exec(t, std::move(fns), w, data).Run(data);
  if (!e) t.lastSize.n.store(out.size() - start, std::memory_order_relaxed);
  return e;
}

}  // namespace render
