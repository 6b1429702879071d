#pragma once
// Settings from the environment (VARN_*). A value that cannot be used ends start-up with a
// fatal message that names the setting and the values it accepts, exit status 1.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

// The variable's text; nullopt when unset or empty.
std::optional<std::string> Setting(const char* name);
// A decimal count (digits only, no sign) within [min, max]; dflt when unset or empty.
std::uint64_t SettingCount(const char* name, std::uint64_t dflt, std::uint64_t min = 0,
                           std::uint64_t max = UINT64_MAX);
// "1" is on, "0" is off; dflt when unset or empty.
bool SettingFlag(const char* name, bool dflt = false);
// One of the listed values; dflt when unset or empty.
std::string SettingChoice(const char* name, std::initializer_list<std::string_view> values,
                          std::string_view dflt);

// The same checks without ending the process, for tests: the error text Fatal would print,
// empty when the value is accepted.
std::string CheckCount(const char* name, std::string_view text, std::uint64_t min,
                       std::uint64_t max);

}  // namespace utils
