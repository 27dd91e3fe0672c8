/*
 * Tests the stored account file under the data directory: which contents load_account accepts (it
 * returns the token, or an empty string on refusal), the exact bytes and permissions save_account
 * leaves, writing through a symlink, and the two session commands reached through app_.invoke. The
 * fixture points XDG_DATA_HOME at the temporary home's "data" directory and hands the app the same
 * ShellState it keeps, so a test can set the development flag and see the commands follow it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/account.h"
#include "core/command.h"
#include "core/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "fixtures/headless_config.h"
#include "fixtures/temp_home.h"
#include "shell/dispatcher.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

using test::read_text;

// A temporary home and data directory and the application on the headless layer.
class AccountTest : public testing::Test {
 protected:
  // Manages state_ itself rather than a copy, so setting state_->dev in a test changes what the
  // app sees.
  void SetUp() override { app_.manage(state_); }

  // The path the account functions are expected to use: data directory, then the application
  // identifier, then account.json.
  fsys::path file() const { return home_ / "data" / "app.vardin.desktop" / "account.json"; }
  void write_file(const std::string& text) { test::write_text(file(), text); }

  test::TempHome home_{"account", {{"XDG_DATA_HOME", "data"}}};
  std::shared_ptr<ShellState> state_ = std::make_shared<ShellState>();
  desktop::headless::HeadlessApp app_{test::app_config(), test::command_handlers()};
};

// Accepts an object with string email and session_token in any order, or an array of exactly two
// strings; an empty email is accepted, an empty token reads as no session, and a repeated key is
// refused only at the top level.
TEST_F(AccountTest, AcceptedAndRefusedForms) {
  struct Case {
    const char* name;
    std::string content;
    std::string token;
  };
  const Case cases[] = {
      {"object", R"({"email":"a@b.c","session_token":"tok"})", "tok"},
      {"keys in any order", R"({"session_token":"tok","email":"a@b.c"})", "tok"},
      {"array of two strings", R"(["a@b.c","tok"])", "tok"},
      {"extra key is skipped", R"({"email":"a@b.c","session_token":"tok","plan":{"x":[1]}})", "tok"},
      {"white space and trailing newline", " \t{\r\n\"email\" : \"\" , \"session_token\":\"tok\"}\n", "tok"},
      {"empty token is no session", R"({"email":"a@b.c","session_token":""})", ""},
      {"missing email", R"({"session_token":"tok"})", ""},
      {"repeated email", R"({"email":"a","email":"b","session_token":"tok"})", ""},
      {"repeated other key", R"({"email":"a","plan":1,"plan":2,"session_token":"tok"})", ""},
      {"repeat nested in a skipped key", R"({"email":"a","plan":{"x":1,"x":2},"session_token":"tok"})", "tok"},
      {"nested too deep in a skipped key",
       R"({"email":"a","session_token":"tok","plan":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       ""},
      {"null token", R"({"email":"a@b.c","session_token":null})", ""},
      {"number email", R"({"email":1,"session_token":"tok"})", ""},
      {"trailing garbage", R"({"email":"a@b.c","session_token":"tok"}x)", ""},
      {"second value after the first", R"({"email":"a","session_token":"tok"}{})", ""},
      {"array of one", R"(["a@b.c"])", ""},
      {"array of three", R"(["a@b.c","tok","x"])", ""},
      {"array with a null", R"(["a@b.c",null])", ""},
      {"not a record", R"("tok")", ""},
      {"invalid UTF-8", "{\"email\":\"\xff\",\"session_token\":\"tok\"}", ""},
      {"empty file", "", ""},
  };
  // Each case overwrites the same file before loading it.
  for (const auto& c : cases) {
    write_file(c.content);
    EXPECT_EQ(load_account(app_), c.token) << c.name;
  }
}

// The object is compact, with email before session_token; non-ASCII letters and the slash are
// written raw, while the quote, backslash and newline are escaped, and loading returns the
// original token.
TEST_F(AccountTest, SavedBytesAreTheCompactObjectInFieldOrder) {
  save_account(app_, "j\u00f6rg@b\u00fccher.example", "t/\"\\\n");
  EXPECT_EQ(read_text(file()),
            "{\"email\":\"j\u00f6rg@b\u00fccher.example\",\"session_token\":\"t/\\\"\\\\\\n\"}");
  EXPECT_EQ(load_account(app_), "t/\"\\\n");
}

// The first save creates the missing directory; after a 0644 file is saved over, the mode is 0600
// again and the directory holds only account.json.
TEST_F(AccountTest, SaveCreatesTheDirectoryAndLeavesOnlyTheOwnerAccess) {
  ASSERT_FALSE(fsys::exists(file().parent_path()));
  save_account(app_, "a@b.c", "tok");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A hand-written file readable by others is replaced by an owner-only one.
  chmod(file().c_str(), 0644);
  save_account(app_, "a@b.c", "tok2");
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_account(app_), "tok2");
  // Nothing but the account file is left in the directory.
  EXPECT_EQ(std::distance(fsys::directory_iterator(file().parent_path()), fsys::directory_iterator()), 1);
}

// Saving keeps the symlink in place and writes the new object into the file it points to.
TEST_F(AccountTest, SaveThroughALinkReplacesTheFileItPointsTo) {
  const fsys::path real = home_ / "elsewhere" / "account.json";
  fsys::create_directories(real.parent_path());
  std::ofstream(real) << R"(["a","old"])";
  fsys::create_directories(file().parent_path());
  fsys::create_symlink(real, file());
  save_account(app_, "a", "new");
  EXPECT_TRUE(fsys::is_symlink(file()));
  EXPECT_EQ(read_text(real), R"({"email":"a","session_token":"new"})");
}

// With the development flag set, the token is LOCAL_DEV_SESSION_TOKEN whatever the file holds, yet
// clearing still deletes the file.
TEST_F(AccountTest, DevelopmentFlagOverridesTheFile) {
  write_file(R"({"email":"a@b.c","session_token":"from-file"})");
  EXPECT_EQ(current_session_token(app_), "from-file");
  state_->dev = true;
  EXPECT_EQ(current_session_token(app_), LOCAL_DEV_SESSION_TOKEN);
  EXPECT_EQ(app_.invoke("clear_managed_session").get().value, Json(nullptr));
  EXPECT_FALSE(fsys::exists(file()));
  EXPECT_EQ(app_.invoke("get_managed_session_token").get().value, Json(LOCAL_DEV_SESSION_TOKEN));
}

// Both commands succeed without a file: the token reads as an empty string and clearing answers
// null.
TEST_F(AccountTest, CommandsWithoutAFileAnswerAnEmptyStringAndNull) {
  auto token = app_.invoke("get_managed_session_token").get();
  ASSERT_TRUE(token.ok) << token.error;
  EXPECT_EQ(token.value, Json(""));
  auto cleared = app_.invoke("clear_managed_session").get();
  ASSERT_TRUE(cleared.ok) << cleared.error;
  EXPECT_EQ(cleared.value, Json(nullptr));
}

TEST_F(AccountTest, ClearDeletesTheFileAndEndsTheSession) {
  save_account(app_, "a@b.c", "tok");
  EXPECT_EQ(app_.invoke("get_managed_session_token").get().value, Json("tok"));
  app_.invoke("clear_managed_session").get();
  EXPECT_FALSE(fsys::exists(file()));
  EXPECT_EQ(app_.invoke("get_managed_session_token").get().value, Json(""));
}

// With neither XDG_DATA_HOME nor HOME set there is no file path; save does nothing, load gives an
// empty string and clearing still answers null.
TEST_F(AccountTest, UnresolvableDataDirectoryIsSilent) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(account_file_path(app_).has_value());
  save_account(app_, "a", "b");
  EXPECT_EQ(load_account(app_), "");
  EXPECT_EQ(app_.invoke("clear_managed_session").get().value, Json(nullptr));
}

}  // namespace
}  // namespace pellum
