#include "gen/img/img.h"

namespace gen::img {

// Interim: marked images keep their source until variants are made.
void Process(const std::string&, domquery::Node&) {}

}  // namespace gen::img
