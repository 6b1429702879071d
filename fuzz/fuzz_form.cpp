// The form parsers on arbitrary bytes: the first line is the Content-Type, the rest the body.
// Besides memory faults it checks what handlers rely on: a failure is one of the statuses the
// framework answers and leaves values that stay readable, limits hold, file bytes lie inside the
// body, and a urlencoded form that parsed is read back the same after re-encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/ascii.h"
#include "varn/form.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += utils::kHexUpper[c >> 4];
    out += utils::kHexUpper[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t eol = in.find('\n');
  std::string_view type = in.substr(0, eol);
  std::string_view body = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);

  varn::FormData d;
  varn::ReadError err = varn::parseForm(type, body, d);
  check(err.status == 0 || err.status == 400 || err.status == 413 || err.status == 415);
  check(d.fields.size() + d.files.size() <= varn::kFormFieldLimit);
  for (const varn::FormFile& f : d.files)
    check(f.Bytes.empty() || (f.Bytes.data() >= body.data() &&
                              f.Bytes.data() + f.Bytes.size() <= body.data() + body.size()));

  // The urlencoded parser on the whole input: a parsed form survives a round trip.
  varn::FormData u;
  if (!varn::parseUrlencoded(in, u)) {
    std::string again;
    for (const auto& [k, v] : u.fields) again += encode(k) + "=" + encode(v) + "&";
    varn::FormData back;
    check(!varn::parseUrlencoded(again, back));
    check(back.fields == u.fields);
  }
  return 0;
}
