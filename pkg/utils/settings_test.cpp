/*
 * Checks the count rules through CheckCount, which returns the error text instead of ending the
 * process, then the readers through the real environment. Those tests share one variable, which
 * each sets itself and unsets at the end.
 */
#include "utils/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(Settings, CountAcceptsDigitsWithinRange) {
  struct Case {
    std::string_view text;
    std::uint64_t min, max;
    bool ok;
  } cases[] = {
      {"0", 0, 10, true},
      {"10", 0, 10, true},
      {"11", 0, 10, false},
      {"0", 1, UINT64_MAX, false},
      {"", 0, 10, false},
      {"-1", 0, 10, false},
      {"+1", 0, 10, false},
      {"1x", 0, 10, false},
      {" 1", 0, 10, false},
      {"18446744073709551615", 0, UINT64_MAX, true},
      {"18446744073709551616", 0, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    std::string err = utils::CheckCount("VARN_X", c.text, c.min, c.max);
    EXPECT_EQ(err.empty(), c.ok) << c.text << ": " << err;
    // A refusal must name the setting together with its value, not just be non-empty.
    if (!c.ok) { EXPECT_NE(err.find("VARN_X="), std::string::npos) << err; }
  }
}

TEST(Settings, UnsetOrEmptyGivesDefault) {
  ::unsetenv("VARN_SETTINGS_TEST");
  EXPECT_EQ(utils::SettingCount("VARN_SETTINGS_TEST", 7), 7u);
  ::setenv("VARN_SETTINGS_TEST", "", 1);
  // The variable now exists but is empty, which must count the same as unset.
  EXPECT_EQ(utils::SettingChoice("VARN_SETTINGS_TEST", {"a", "b"}, "b"), "b");
  ::setenv("VARN_SETTINGS_TEST", "42", 1);
  EXPECT_EQ(utils::SettingCount("VARN_SETTINGS_TEST", 7), 42u);
  ::setenv("VARN_SETTINGS_TEST", "1", 1);
  EXPECT_TRUE(utils::SettingFlag("VARN_SETTINGS_TEST"));
  ::unsetenv("VARN_SETTINGS_TEST");
}

TEST(Settings, BadChoiceIsFatalAndNamesValidValues) {
  ::setenv("VARN_SETTINGS_TEST", "maybe", 1);
  // The call runs in a child process that inherits the variable, so its exit does not end the test
  // run. The last argument is a pattern searched for in what the child writes to stderr.
  EXPECT_EXIT(utils::SettingChoice("VARN_SETTINGS_TEST", {"1", "only", "skip"}, "1"),
              ::testing::ExitedWithCode(1),
              "VARN_SETTINGS_TEST=maybe: valid values are 1, only, skip");
  ::unsetenv("VARN_SETTINGS_TEST");
}

}  // namespace
