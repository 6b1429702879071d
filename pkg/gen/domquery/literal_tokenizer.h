#pragma once
// The tokenizing rules transcribed one for one, rescanning at every byte: slow (quadratic) and
// obviously right. The tests and the fuzz target compare the real tokenizer with it.
#include <string>
#include <string_view>
#include <vector>

namespace gen::domquery::testing {

inline std::vector<std::string> literalTokenList(std::string_view html) {
  std::vector<std::string> list;
  std::string tok;
  bool isPhp = false;
  auto lastHas = [&](std::string_view what) {
    return !list.empty() && list.back().find(what) != std::string::npos;
  };
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char chr = html[i];
    if (std::size_t at = tok.find("</style"); at != std::string::npos) {
      list.push_back(tok.substr(0, at) + tok.substr(at + 7));
      list.push_back("</style>");
      tok.clear();
    } else if (lastHas("<style")) {
      tok += chr;
    } else if (std::size_t end = tok.find("</script"); end != std::string::npos) {
      list.push_back(tok.substr(0, end) + tok.substr(end + 8));
      list.push_back("</script>");
      tok.clear();
    } else if (lastHas("<script")) {
      tok += chr;
    } else if (chr == '<') {
      if (i + 1 < html.size() && html[i + 1] == '?') {
        tok += chr;
        isPhp = true;
      } else if (isPhp) {
        tok += chr;
      } else {
        list.push_back(tok);
        tok = "<";
      }
    } else if (chr == '>') {
      if (i > 0 && html[i - 1] == '?') {
        tok += chr;
        isPhp = false;
      } else if (isPhp) {
        tok += chr;
      } else {
        list.push_back(tok + ">");
        tok.clear();
      }
    } else {
      tok += chr;
    }
  }
  list.push_back(tok);
  return list;
}

// The text the tokens join to: the input with each byte after "</style" or "</script" that ended
// a token replaced by ">".
inline std::string literalJoined(std::string_view html) {
  std::string out;
  for (const std::string& tok : literalTokenList(html)) out += tok;
  return out;
}

}  // namespace gen::domquery::testing
