/*
 * Turns environment variables into checked values. Setting treats an empty variable as unset, and
 * the typed readers build on it: counts go through CheckCount, flags through SettingChoice.
 * Defaults are returned without being checked, while a bad value from the environment goes to
 * Fatal.
 */
#include "utils/settings.h"

#include <cstdlib>

#include "utils/console.h"

namespace utils {

std::optional<std::string> Setting(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string CheckCount(const char* name, std::string_view text, std::uint64_t min,
                       std::uint64_t max) {
  std::uint64_t v = 0;
  // The largest 64-bit value has 20 digits, so longer text is refused even when it is only padded
  // with leading zeros.
  bool ok = !text.empty() && text.size() <= 20;
  for (char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161, a next digit of 5 still fits and 6 does not.
    if (v > (UINT64_MAX - d) / 10) {
      ok = false;
      break;
    }
    v = v * 10 + d;
  }
  if (ok && v >= min && v <= max) return {};
  std::string range = max == UINT64_MAX ? "a whole number of at least " + std::to_string(min)
                                        : "a whole number from " + std::to_string(min) + " to " +
                                              std::to_string(max);
  return "ERROR: " + std::string(name) + "=" + std::string(text) + ": must be " + range;
}

std::uint64_t SettingCount(const char* name, std::uint64_t dflt, std::uint64_t min,
                           std::uint64_t max) {
  std::optional<std::string> text = Setting(name);
  if (!text) return dflt;
  if (std::string err = CheckCount(name, *text, min, max); !err.empty()) Fatal(err);
  // Cannot overflow or stop early: CheckCount has accepted the text as digits only.
  return std::strtoull(text->c_str(), nullptr, 10);
}

bool SettingFlag(const char* name, bool dflt) {
  return SettingChoice(name, {"0", "1"}, dflt ? "1" : "0") == "1";
}

std::string SettingChoice(const char* name, std::initializer_list<std::string_view> values,
                          std::string_view dflt) {
  std::optional<std::string> text = Setting(name);
  if (!text) return std::string(dflt);
  std::string list;
  for (std::string_view v : values) {
    if (*text == v) return *text;
    if (!list.empty()) list += ", ";
    list += v;
  }
  // Reached only when no value matched, so the list is complete. No return follows, so Fatal must
  // not come back.
  Fatal("ERROR: " + std::string(name) + "=" + *text + ": valid values are " + list);
}

}  // namespace utils
