#pragma once
// The form body parsers behind Req::Form and Req::Query (private to the package; the fuzz target
// and the benchmark call them directly).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/request.h"

namespace varn {

// The pairs or parts one form may hold; past it the form is refused with 413.
constexpr std::size_t kFormFieldLimit = 1000;
// How deep multipart bodies may nest: the form itself is 1, a multipart/mixed part in it is 2.
constexpr int kFormNestingLimit = 2;

struct FormData {
  std::vector<std::pair<std::string, std::string>> fields;  // in the order sent
  std::vector<FormFile> files;
};

// application/x-www-form-urlencoded: "&"-separated pairs, the first "=" parting name and value,
// "+" a blank, %XX escapes decoded (a malformed one is refused, 400); empty pairs are skipped.
ReadError parseUrlencoded(std::string_view text, FormData& out);
// multipart/form-data delimited by boundary; file bytes stay views into body.
ReadError parseMultipart(std::string_view body, std::string_view boundary, FormData& out);
// The body as a form by its Content-Type: one of the two above, an empty body without a type
// as no fields, anything else 415.
ReadError parseForm(std::string_view contentType, std::string_view body, FormData& out);

}  // namespace varn
