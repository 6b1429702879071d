#pragma once
// The demo's accounts, read from app/users.json at start-up: name, id, roles and a password
// hash made by sec::HashPassword (build/varn_password).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct User {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::string> roles;
  std::string password;  // the hash
};

// Reads the accounts from path. A missing file leaves none (nobody can sign in); a file that
// cannot be read as accounts ends start-up through the fatal logger.
void LoadUsers(const std::string& path);
// The account of name when password is its password, else null. An unknown name costs the
// same hashing as a wrong password, so that timing does not tell which names exist.
const User* CheckUser(std::string_view name, std::string_view password);

}  // namespace app
