// The demo's accounts: the file's form, the checks of name and password.
#include "app/users.h"

#include <gtest/gtest.h>

#include "sec/password.h"
#include "utils/files.h"
#include "utils/tempdir.h"

namespace app {
namespace {

TEST(Users, NameAndPasswordMustBothMatch) {
  utils::TempDir dir;
  auto hash = sec::HashPassword("pw");
  ASSERT_FALSE(hash.err);
  ASSERT_FALSE(utils::WriteFile(
      "users.json",
      R"({"users":[{"id":3,"name":"ann","roles":["Member"],"password":")" + hash.value + R"("}]})",
      0644));
  LoadUsers("users.json");
  const User* ann = CheckUser("ann", "pw");
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(ann->id, 3);
  EXPECT_EQ(ann->roles, std::vector<std::string>{"Member"});
  // Name and password are both compared with case: "PW" and "Ann" fail.
  EXPECT_EQ(CheckUser("ann", "PW"), nullptr);
  EXPECT_EQ(CheckUser("Ann", "pw"), nullptr);
  // A missing file: nobody can sign in.
  LoadUsers("absent.json");
  // The earlier load held ann, so this also shows that a failed read empties the list.
  EXPECT_EQ(CheckUser("ann", "pw"), nullptr);
}

TEST(UsersDeathTest, AFileThatIsNoListOfAccountsEndsStartUp) {
  utils::TempDir dir;
  // Three ways to fail: JSON cut short, an id given as a string where an integer is read, and a
  // document without the key "users".
  for (const char* text : {"{", R"({"users":[{"id":"3","name":"ann","roles":[],"password":""}]})",
                           R"({"accounts":[]})"}) {
    ASSERT_FALSE(utils::WriteFile("users.json", text, 0644));
    // The statement runs in a child process, so its exit does not end the test run; the message is
    // matched against the child's standard error.
    EXPECT_EXIT(LoadUsers("users.json"), ::testing::ExitedWithCode(1),
                "users.json: not a list of accounts")
        << text;
  }
}

}  // namespace
}  // namespace app
