/*
 * Loads the accounts from a JSON file into one process-wide list and checks names and passwords
 * against it. CheckUser hands out pointers into that list, so LoadUsers, which clears it, must not
 * run while requests are being served.
 */
#include "app/users.h"

#include <nlohmann/json.hpp>

#include "sec/password.h"
#include "utils/console.h"
#include "utils/files.h"

namespace app {
namespace {

std::vector<User>& users() {
  static std::vector<User> list;
  return list;
}

// Checked against when the name is unknown: a hash of the current strength that no password
// of an account matches.
constexpr std::string_view kNobody =
    "pbkdf2-sha256$600000$MG7GWDyIC0__JH67ddE_3g$6mCvsoQh7jlDV0Nv1pLkJXzOZlkDAtqF1rk__jwMSbY";

}  // namespace

void LoadUsers(const std::string& path) {
  // Cleared first, so a file that cannot be read leaves no accounts from an earlier load.
  users().clear();
  auto [text, err] = utils::ReadFile(path);
  if (err) return;
  try {
    auto doc = nlohmann::json::parse(text);
    for (const auto& u : doc.at("users")) {
      User user{u.at("id").get<std::int64_t>(), u.at("name").get<std::string>(),
                u.at("roles").get<std::vector<std::string>>(), u.at("password").get<std::string>()};
      users().push_back(std::move(user));
    }
  } catch (const std::exception& e) {
    utils::Fatal(path + ": not a list of accounts: " + e.what());
  }
}

const User* CheckUser(std::string_view name, std::string_view password) {
  // The first entry with the name decides; a later duplicate is not tried.
  for (const User& u : users())
    if (u.name == name) return sec::CheckPassword(password, u.password) ? &u : nullptr;
  (void)sec::CheckPassword(password, kNobody);
  return nullptr;
}

}  // namespace app
