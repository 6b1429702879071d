// The executor: walks an escaped tree with the data and the function map of one rendering.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "render/engine.h"

namespace render {
namespace {

enum class Builtin : std::uint8_t { None, And, Or, Not, Len, Index, Eq, Ne, Lt, Le, Gt, Ge, Print };

Builtin builtinOf(std::string_view n) {
  static const std::pair<const char*, Builtin> table[] = {
      {"and", Builtin::And}, {"or", Builtin::Or},       {"not", Builtin::Not},
      {"len", Builtin::Len}, {"index", Builtin::Index}, {"eq", Builtin::Eq},
      {"ne", Builtin::Ne},   {"lt", Builtin::Lt},       {"le", Builtin::Le},
      {"gt", Builtin::Gt},   {"ge", Builtin::Ge},       {"print", Builtin::Print}};
  for (const auto& [name, b] : table)
    if (n == name) return b;
  return Builtin::None;
}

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
    if (!err_) err_ = utils::Error("template: " + t_.name + ":" + std::to_string(line_) + ": " + msg);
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
    const std::vector<std::string>& names = n.pipe.decl;  // bound per element below
    Value tmp;
    const Value* v = pipeline(n.pipe, dot, tmp, false);
    if (!v) return;
    Value over = *v;
    for (const auto& name : names) vars_.push_back({name, Value()});
    auto one = [&](const Value& key, const Value& elem) {
      if (names.size() == 1) vars_[mark].second = elem;
      if (names.size() == 2) {
        vars_[mark].second = key;
        vars_[mark + 1].second = elem;
      }
      size_t inner = vars_.size();
      run(n.ops, elem);
      vars_.resize(inner);
      return !err_;
    };
    bool any = false;
    switch (over.kind()) {
      case K::List: {
        std::int64_t i = 0;
        for (const Value& e : over.AsList()) {
          any = true;
          if (!one(Value(i++), e)) break;
        }
        break;
      }
      case K::Map:
        for (const auto& [k, e] : over.AsMap()) {
          any = true;
          if (!one(Value(k), e)) break;
        }
        break;
      case K::Record:
        for (const auto& [k, e] : over.AsFields()) {
          any = true;
          if (!one(Value(k), e)) break;
        }
        break;
      case K::Int:
        for (std::int64_t i = 0; i < over.AsInt(); i++) {
          any = true;
          if (!one(Value(i), Value(i))) break;
        }
        break;
      case K::Null: break;
      default:
        line_ = n.line;
        fail("range can't iterate over " + std::string(Value::KindName(over.kind())));
        return;
    }
    vars_.resize(mark);
    if (!any && !err_) run(n.elseOps, dot);
  }

  // Evaluates p; the result points into the data or at tmp. Null pointer on error.
  const Value* pipeline(const Pipeline& p, const Value& dot, Value& tmp, bool declare = true) {
    const Value* cur = nullptr;
    Value prev;
    for (size_t k = 0; k < p.cmds.size(); k++) {
      const Command& c = p.cmds[k];
      const Value* piped = k == 0 ? nullptr : &prev;
      Value out;
      const Value* r = command(c, dot, piped, out);
      if (!r) return nullptr;
      if (k + 1 == p.cmds.size()) {
        if (r == &out) {
          tmp = std::move(out);
          cur = &tmp;
        } else {
          cur = r;
        }
      } else {
        prev = r == &out ? std::move(out) : *r;
      }
    }
    if (declare && !p.decl.empty()) {
      // cur may point into vars_, which the declaration can move.
      if (cur != &tmp) {
        tmp = *cur;
        cur = &tmp;
      }
      if (p.assign) {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
          if (it->first == p.decl[0]) {
            it->second = *cur;
            break;
          }
      } else {
        vars_.push_back({p.decl[0], *cur});
      }
    }
    return cur;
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
        fail("can't evaluate field " + name + " in type " + std::string(Value::KindName(v->kind())));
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
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
          if (it->first == a.name) {
            v = &it->second;
            break;
          }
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
    size_t count = args.size() + (piped ? 1 : 0);
    // and/or stop at the first argument that decides.
    if (!r.user && (r.builtin == Builtin::And || r.builtin == Builtin::Or)) {
      if (count < 1) return fail("wrong number of args for " + fn.name + ": want at least 1 got 0");
      bool isAnd = r.builtin == Builtin::And;
      for (size_t i = 0; i < count; i++) {
        Value tmp;
        const Value* v = i < args.size() ? arg(args[i], dot, tmp) : piped;
        if (!v) return false;
        out = *v;
        if (v->Truth() != isAnd) return true;
      }
      return true;
    }
    std::vector<Value> vals;
    vals.reserve(count);
    for (const Arg& a : args) {
      Value tmp;
      const Value* v = arg(a, dot, tmp);
      if (!v) return false;
      vals.push_back(v == &tmp ? std::move(tmp) : *v);
    }
    if (piped) vals.push_back(*piped);
    if (r.user) {
      if (r.user->arity >= 0 && static_cast<size_t>(r.user->arity) != count)
        return fail("wrong number of args for " + fn.name + ": want " +
                    std::to_string(r.user->arity) + " got " + std::to_string(count));
      if (!r.user->fn) return fail("function " + fn.name + " has no body");
      utils::Result<Value> res = r.user->fn(vals);
      if (res.err) return fail("error calling " + fn.name + ": " + res.err.text());
      out = std::move(res.value);
      return true;
    }
    return builtin(r.builtin, fn.name, vals, out);
  }

  bool want(const std::string& name, const std::vector<Value>& v, size_t n) {
    if (v.size() == n) return true;
    return fail("wrong number of args for " + name + ": want " + std::to_string(n) + " got " +
                std::to_string(v.size()));
  }

  static bool basic(K k) {
    return k == K::Null || k == K::Bool || k == K::Int || k == K::Float || k == K::Text ||
           k == K::HTML || k == K::URL || k == K::Time;
  }
  static bool textish(K k) { return k == K::Text || k == K::HTML || k == K::URL; }
  static bool numeric(K k) { return k == K::Int || k == K::Float; }

  bool equal(const Value& a, const Value& b, bool& res) {
    if (!basic(a.kind()) || !basic(b.kind()))
      return fail("non-comparable type " +
                  std::string(Value::KindName(basic(a.kind()) ? b.kind() : a.kind())));
    bool compatible = a.kind() == b.kind() || (numeric(a.kind()) && numeric(b.kind())) ||
                      (textish(a.kind()) && textish(b.kind())) || a.IsNull() || b.IsNull();
    if (!compatible) return fail("incompatible types for comparison");
    if (textish(a.kind()) && textish(b.kind())) res = a.AsText() == b.AsText();
    else res = a == b;
    return true;
  }

  bool less(const Value& a, const Value& b, bool& res) {
    if (numeric(a.kind()) && numeric(b.kind())) {
      if (a.kind() == K::Int && b.kind() == K::Int) res = a.AsInt() < b.AsInt();
      else {
        double x = a.kind() == K::Int ? static_cast<double>(a.AsInt()) : a.AsFloat();
        double y = b.kind() == K::Int ? static_cast<double>(b.AsInt()) : b.AsFloat();
        res = x < y;
      }
      return true;
    }
    if (textish(a.kind()) && textish(b.kind())) {
      res = a.AsText() < b.AsText();
      return true;
    }
    if (a.kind() == K::Time && b.kind() == K::Time) {
      res = a.AsInt() < b.AsInt();
      return true;
    }
    if (!basic(a.kind()) || !basic(b.kind()) || a.kind() == K::Bool || a.kind() == K::Null)
      return fail("invalid type for comparison");
    return fail("incompatible types for comparison");
  }

  bool builtin(Builtin b, const std::string& name, std::vector<Value>& v, Value& out) {
    switch (b) {
      case Builtin::Not:
        if (!want(name, v, 1)) return false;
        out = Value(!v[0].Truth());
        return true;
      case Builtin::Len: {
        if (!want(name, v, 1)) return false;
        const Value& x = v[0];
        switch (x.kind()) {
          case K::Text:
          case K::HTML:
          case K::URL: out = Value(static_cast<std::int64_t>(x.AsText().size())); return true;
          case K::List: out = Value(static_cast<std::int64_t>(x.AsList().size())); return true;
          case K::Map: out = Value(static_cast<std::int64_t>(x.AsMap().size())); return true;
          case K::Record: out = Value(static_cast<std::int64_t>(x.AsFields().size())); return true;
          default: return fail("len of type " + std::string(Value::KindName(x.kind())));
        }
      }
      case Builtin::Index: {
        if (v.empty()) return want(name, v, 1);
        Value cur = v[0];
        for (size_t i = 1; i < v.size(); i++) {
          const Value& k = v[i];
          if (cur.kind() == K::List) {
            if (k.kind() != K::Int) return fail("cannot index list with " + std::string(Value::KindName(k.kind())));
            const auto& l = cur.AsList();
            if (k.AsInt() < 0 || static_cast<std::uint64_t>(k.AsInt()) >= l.size())
              return fail("error calling index: index out of range: " + std::to_string(k.AsInt()));
            cur = l[static_cast<size_t>(k.AsInt())];
          } else if (cur.kind() == K::Map || cur.kind() == K::Record) {
            if (!textish(k.kind())) return fail("cannot index map with " + std::string(Value::KindName(k.kind())));
            const Value* f = cur.Find(k.AsText());
            if (!f && cur.kind() == K::Record) return fail("record has no field " + k.AsText());
            cur = f ? *f : Value();
          } else if (textish(cur.kind()) && k.kind() == K::Int) {
            const std::string& s = cur.AsText();
            if (k.AsInt() < 0 || static_cast<std::uint64_t>(k.AsInt()) >= s.size())
              return fail("error calling index: index out of range: " + std::to_string(k.AsInt()));
            cur = Value(static_cast<std::int64_t>(static_cast<unsigned char>(s[static_cast<size_t>(k.AsInt())])));
          } else {
            return fail("can't index item of type " + std::string(Value::KindName(cur.kind())));
          }
        }
        out = std::move(cur);
        return true;
      }
      case Builtin::Eq: {
        if (v.size() < 2) return fail("wrong number of args for eq: want at least 2 got " + std::to_string(v.size()));
        bool any = false;
        for (size_t i = 1; i < v.size() && !any; i++) {
          bool r = false;
          if (!equal(v[0], v[i], r)) return false;
          any = r;
        }
        out = Value(any);
        return true;
      }
      case Builtin::Ne: {
        if (!want(name, v, 2)) return false;
        bool r = false;
        if (!equal(v[0], v[1], r)) return false;
        out = Value(!r);
        return true;
      }
      case Builtin::Lt:
      case Builtin::Le:
      case Builtin::Gt:
      case Builtin::Ge: {
        if (!want(name, v, 2)) return false;
        bool r = false;
        if (b == Builtin::Lt || b == Builtin::Ge) {
          if (!less(v[0], v[1], r)) return false;
          out = Value(b == Builtin::Lt ? r : !r);
        } else {
          if (!less(v[1], v[0], r)) return false;
          out = Value(b == Builtin::Gt ? r : !r);
        }
        return true;
      }
      case Builtin::Print: {
        std::string s;
        for (size_t i = 0; i < v.size(); i++) {
          // A blank between two operands when neither is text.
          if (i > 0 && !textish(v[i - 1].kind()) && !textish(v[i].kind())) s += ' ';
          v[i].PrintTo(s);
        }
        out = Value(std::move(s));
        return true;
      }
      default: return fail("function " + name + " not defined");
    }
  }
};

// Steps of one list; the texts go into t.lits.
void compileList(Tmpl& t, std::vector<Node>& nodes, std::vector<Op>& ops) {
  Op cur;
  cur.textOff = t.lits.size();
  for (Node& n : nodes) {
    if (n.kind == NodeKind::Text) {
      t.lits += n.text;
      cur.textLen += n.text.size();
      continue;
    }
    cur.node = &n;
    if (n.kind == NodeKind::Action && n.simple && n.rootKey >= 0) {
      cur.kind = Op::Kind::Root;
      cur.rootKey = n.rootKey;
      cur.text = TextEscaperOf(n.esc);
    } else {
      cur.kind = Op::Kind::Node;
      compileList(t, n.body, n.ops);
      compileList(t, n.elseBody, n.elseOps);
    }
    ops.push_back(cur);
    cur = Op{};
    cur.textOff = t.lits.size();
  }
  if (cur.textLen) ops.push_back(cur);
}

}  // namespace

char* Writer::heapRoom(size_t n) {
  if (heapSize_ < n) {
    heapSize_ = std::max(n, 2 * heapSize_);
    heap_.reset(new char[heapSize_]);
  }
  return heap_.get();
}

void Compile(Tmpl& t) {
  t.ops.clear();
  t.lits.clear();
  compileList(t, t.root, t.ops);
}

utils::Error Execute(const Tmpl& t, const Props& data, const FuncMap& funcs, std::string& out) {
  std::vector<Resolved> fns(t.funcNames.size());
  for (size_t i = 0; i < t.funcNames.size(); i++) {
    auto it = funcs.find(t.funcNames[i]);
    if (it != funcs.end()) {
      fns[i].user = &it->second;
      continue;
    }
    fns[i].builtin = builtinOf(t.funcNames[i]);
    if (fns[i].builtin == Builtin::None)
      return utils::Error("template: " + t.name + ":" + std::to_string(t.funcLines[i]) +
                          ": function \"" + t.funcNames[i] + "\" not defined");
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
