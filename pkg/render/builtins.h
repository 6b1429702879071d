#pragma once
// The functions every template may call without a function map.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/value.h"

namespace render {

// and and or are run by the executor, which stops at the argument that decides.
enum class Builtin : std::uint8_t { None, And, Or, Not, Len, Index, Eq, Ne, Lt, Le, Gt, Ge, Print };

Builtin BuiltinOf(std::string_view name);

// Calls b, named `name` in the template, on v. On failure returns false and sets err to the
// message (without the template's name and line, which the caller knows).
bool CallBuiltin(Builtin b, const std::string& name, std::vector<Value>& v, Value& out,
                 std::string& err);

}  // namespace render
