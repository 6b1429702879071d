// The template engine on arbitrary template texts: parsing, escaping and executing with
// hostile values must never crash, hang or touch memory it does not own, and the same
// template with the same data renders the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [t, err] = render::Parse("fuzz.gen.tpl", text);
  if (err) return 0;
  using render::Value;
  static const render::Props props{
      {"X", Value("</script><img src=x onerror=alert(1)>\"'`${x}\xE2\x80\xA8")},
      {"U", Value("javascript:alert(1)")},
      {"N", Value(-3)},
      {"F", Value(2.5)},
      {"L", Value::MakeList({"a", 1, Value()})},
      {"M", Value(Value::Entries{{"k", Value("v")}})},
      {"R", Value::Record({{"User_name", Value("<b>")}, {"Roles", Value::MakeList({"Guest"})}})},
      {"H", Value::HTML("<i>trusted</i>")},
  };
  std::string a, b;
  utils::Error ea = render::Execute(*t, props, {}, a);
  utils::Error eb = render::Execute(*t, props, {}, b);
  if (static_cast<bool>(ea) != static_cast<bool>(eb) || a != b) __builtin_trap();
  return 0;
}
