#pragma once
// The framework's own answers (errors, redirects) and the text helpers they and listings use.
#include <string>
#include <string_view>

#include "varn/http.h"

namespace varn {

// Escapes & < > " ' for text and attribute values.
std::string htmlEscape(std::string_view s);
// Percent-escapes every byte of a path segment except unreserved ones and "/".
std::string pathEscape(std::string_view s);
// The Location of a redirect to url from a request for requestTarget: relative references are
// resolved against the request path and cleaned; absolute URLs stay as they are.
std::string resolveRedirect(std::string_view requestTarget, std::string_view url);

// A plain-text answer: status, "text/plain; charset=utf-8", nosniff, and text as the body.
void plainAnswer(ResponseWriter& w, int status, std::string_view text);
// A redirect with status to location; GET and HEAD get a short HTML body linking to it.
void redirectAnswer(const HttpRequest& req, ResponseWriter& w, int status,
                    const std::string& location);

}  // namespace varn
