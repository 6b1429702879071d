#pragma once
// The error page and console block of development mode: what failed, and where in the template
// the developer edits.
#include <map>
#include <string>
#include <vector>

namespace dev {

struct Failure {
  std::string title;    // "Generator error", "Template error"
  std::string message;  // the error text as the generator or the engine gave it
  std::string file;     // the source template; the generated file when no source matched
  int line = 0;         // 1-based; 0 when unknown
};

// A line of a file: where a line of a generated twin came from.
struct Place {
  std::string file;
  int line = 0;
};

// The component templates (*.tpl, not *.gen.tpl) under dir, sorted by path.
std::vector<std::string> ComponentTemplates(const std::string& dir);

// The source line that line `line` of the generated template `twin` came from: among sources,
// the line equal to it and matching most of its neighbours, once the class names in `classes`
// and the script tags that the generator added are left out of the twin's text. The twin's own
// source wins a tie. The twin itself when no source line matches.
Place SourceOf(const std::string& twin, int line, const std::vector<std::string>& sources,
               const std::map<std::string, std::string>& classes);

// A failed rendering of the generated template at twin, from the engine's error text
// ("template: NAME:LINE: ..."), placed in its source.
Failure RenderFailure(const std::string& twin, const std::string& error,
                      const std::vector<std::string>& sources,
                      const std::map<std::string, std::string>& classes);
// A generator failure while it processed file (a template or its twin): placed at the first line
// of the source that names a template the error text names, else at the file alone.
Failure GeneratorFailure(const std::string& file, const std::string& error,
                         const std::vector<std::string>& sources);

// The message, "file:line" and up to `around` source lines either side, the failing one marked,
// as one block of lines for the console.
std::string ConsoleBlock(const Failure& f, int around = 3);
// The same as an HTML page; script goes at the end of its body.
std::string Page(const Failure& f, const std::string& script, int around = 3);

}  // namespace dev
