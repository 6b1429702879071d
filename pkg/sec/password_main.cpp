// varn_password: reads one password line from standard input and prints its hash
// (sec::HashPassword), the form that app/users.json holds.
#include <iostream>
#include <string>

#include "sec/password.h"

int main() {
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::cerr << "usage: echo PASSWORD | varn_password\n";
    return 2;
  }
  auto hash = sec::HashPassword(password);
  if (hash.err) {
    std::cerr << hash.err.text() << "\n";
    return 1;
  }
  std::cout << hash.value << "\n";
  return 0;
}
