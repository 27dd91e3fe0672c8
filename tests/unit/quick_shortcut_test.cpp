// The stored quick shortcut and its registration, on the headless layer: file forms, the two
// commands, the roll-back when the system refuses a combination, and start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "quick_launcher/accelerator.h"
#include "quick_launcher/quick_launcher.h"
#include "quick_launcher/quick_shortcut.h"
#include "quick_launcher/quick_state.h"
#include "quick_launcher/shortcut_store.h"
#include "quick_launcher_fixture.h"
#include "shell/dispatcher.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using desktop::headless::Answer;
using desktop::headless::HeadlessApp;

// The constant is copied into a std::string so it can be compared with Answer errors and wrapped
// in Json payloads.
const std::string MISSING = std::string(MISSING_MODIFIER);

using test::read_text;

// Builds the status object that both shortcut commands reply with. Some tests compare its dump()
// text rather than the Json value, which also checks the serialised form.
Json status(bool enabled, std::string accelerator, bool registered, std::string error) {
  return Json{{"enabled", enabled}, {"accelerator", accelerator}, {"registered", registered}, {"error", error}};
}

// A temporary configuration directory and the application on the headless layer; start() runs
// the quick launcher's start-up as setup would.
class QuickShortcutTest : public QuickLauncherOnHeadless {
 protected:
  // The stored record lives under the temporary home, whose XDG_CONFIG_HOME the fixture points at
  // home_/config.
  fsys::path file() const { return home_ / "config" / "app.vardin.desktop" / "quick_shortcut.json"; }
  void write_file(const std::string& text) { test::write_text(file(), text); }
  Answer set(bool enabled, const std::string& accelerator) {
    return call("set_quick_shortcut", {{"enabled", enabled}, {"accelerator", accelerator}});
  }
  // Collects the emitted events with this name from the headless app's record, keeping their
  // order.
  std::vector<desktop::headless::EmittedEvent> emitted(const std::string& name) {
    std::vector<desktop::headless::EmittedEvent> out;
    for (auto& e : app_.emitted())
      if (e.event == name) out.push_back(e);
    return out;
  }
};

// Loading never fails. A usable file is either an object with a boolean enabled and a string
// accelerator, in any key order and with extra keys ignored, or a two-element array. Duplicate
// keys, trailing text, wrong types, extra array items or a missing field all fall back to enabled
// Ctrl+Alt+Space. The accelerator is kept as read, spaces included, with no validation.
TEST_F(QuickShortcutTest, UnusableFilesStandForTheDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    StoredShortcut expected;
  };
  const StoredShortcut fallback{true, "Ctrl+Alt+Space"};
  for (const auto& c : std::vector<Case>{
           {"no file", std::nullopt, fallback},
           {"empty", "", fallback},
           {"one string", R"(["true"])", fallback},
           {"enabled as string", R"({"enabled":"true","accelerator":"Alt+K"})", fallback},
           {"accelerator missing", R"({"enabled":false})", fallback},
           {"repeated key", R"({"enabled":false,"enabled":true,"accelerator":"Alt+K"})", fallback},
           {"trailing text", R"({"enabled":false,"accelerator":"Alt+K"} x)", fallback},
           {"array too long", R"([false,"Alt+K",1])", fallback},
           {"object, other order, extra key", " {\"accelerator\":\" Alt+K \",\"x\":1,\"enabled\":false}\n",
            {false, " Alt+K "}},
           {"array", R"([true,"Cmd+J"])", {true, "Cmd+J"}},
       }) {
    // Each case starts from no file; the no-file case depends on this removal.
    fsys::remove(file());
    if (c.content) write_file(*c.content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_quick_shortcut(app_), c.expected) << c.name;
    std::string logged = testing::internal::GetCapturedStderr();
    // An unusable file is named once, with the reason; a missing or good one says nothing.
    if (!c.content || c.expected != fallback) {
      EXPECT_EQ(logged, "") << c.name;
    } else {
      // Exactly one newline means the file is reported once. The message is a bracketed tag, then
      // the full path, then " is unusable (" followed by the reason.
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.name << ": " << logged;
      EXPECT_TRUE(logged.starts_with("[vardin-shell] " + file().string() + " is unusable (")) << logged;
    }
  }
  // Nested too deep to copy: refused like any other bad file, at every start.
  write_file("{\"enabled\":true,\"accelerator\":\"Alt+K\",\"x\":" + std::string(200'000, '[') +
             std::string(200'000, ']') + "}");
  // 200,000 levels of nesting inside an ignored key must still be refused, by the 512-level depth
  // limit, rather than skipped as an extra key.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_quick_shortcut(app_), fallback);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nested deeper than 512 levels"), std::string::npos);
}

// The umask is fixed so the 0644 result does not depend on the environment. The record is written
// without spaces, enabled before accelerator, with quotes inside the accelerator escaped.
TEST_F(QuickShortcutTest, SavedRecordIsCompactInFieldOrderWithMode0644) {
  umask(022);
  ASSERT_TRUE(save_quick_shortcut(app_, {false, "Ctrl+Shift+\"Q\""}));
  EXPECT_EQ(read_text(file()), R"({"enabled":false,"accelerator":"Ctrl+Shift+\"Q\""})");
  struct stat info {};
  ASSERT_EQ(stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// With neither XDG_CONFIG_HOME nor HOME there is no configuration directory. Load quietly gives a
// default-constructed StoredShortcut, and set fails with the text "no config dir".
TEST_F(QuickShortcutTest, WithoutConfigurationDirectoryLoadGivesDefaultAndSetFails) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  start();
  EXPECT_EQ(load_quick_shortcut(app_), StoredShortcut{});
  Answer answer = set(true, "Alt+K");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "no config dir");
}

// With no file, start-up registers the default and emits no error event. It also creates the quick
// window hidden, and the status then reports the shortcut as registered with an empty error.
TEST_F(QuickShortcutTest, StartupRegistersTheDefaultAndReportsIt) {
  start();
  EXPECT_TRUE(app_.is_shortcut_registered("Ctrl+Alt+Space"));
  EXPECT_TRUE(emitted("quick-shortcut-error").empty());
  auto quick = app_.window("quick");
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->is_visible());
  Answer answer = call("get_quick_shortcut");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value.dump(), status(true, "Ctrl+Alt+Space", true, "").dump());
}

// A stored shortcut that fails validation is not registered. Start-up emits one
// quick-shortcut-error with an empty target and the validation text. The status keeps both the
// stored text and that error.
TEST_F(QuickShortcutTest, HandEditedUnacceptableShortcutIsAnnouncedAtStartupAndNotRegistered) {
  write_file(R"({"enabled":true,"accelerator":"A"})");
  start();
  auto errors = emitted("quick-shortcut-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, "");
  EXPECT_EQ(errors[0].payload, Json(MISSING));
  EXPECT_FALSE(app_.is_shortcut_registered("A"));
  EXPECT_EQ(call("get_quick_shortcut").value, status(true, "A", false, MISSING));
}

// refuse_shortcut makes the headless layer fail that combination with the given text. Start-up
// passes that text on unchanged, in the event and in the status.
TEST_F(QuickShortcutTest, RefusedRegistrationAtStartupIsAnnounced) {
  app_.refuse_shortcut("Ctrl+Alt+Space", "the key is grabbed by another client");
  start();
  auto errors = emitted("quick-shortcut-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, Json("the key is grabbed by another client"));
  EXPECT_EQ(call("get_quick_shortcut").value,
            status(true, "Ctrl+Alt+Space", false, "the key is grabbed by another client"));
}

// "  Cmd+K  " is trimmed to "Cmd+K" before it is stored and registered. The old default is
// released, so only the new combination stays held.
TEST_F(QuickShortcutTest, SetStoresTrimmedAndRegistersOnlyTheNewShortcut) {
  start();
  Answer answer = set(true, "  Cmd+K  ");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value.dump(), status(true, "Cmd+K", true, "").dump());
  EXPECT_EQ(read_text(file()), R"({"enabled":true,"accelerator":"Cmd+K"})");
  EXPECT_TRUE(app_.is_shortcut_registered("Cmd+K"));
  EXPECT_FALSE(app_.is_shortcut_registered("Ctrl+Alt+Space"));
  EXPECT_EQ(call("get_quick_shortcut").value, status(true, "Cmd+K", true, ""));
}

// F5 and Shift+F12 pass the modifier rule. Each set replaces the previous registration in turn.
TEST_F(QuickShortcutTest, SetAcceptsFunctionKeysWithoutAnotherModifier) {
  start();
  for (const std::string accelerator : {"F5", "Shift+F12"}) {
    Answer answer = set(true, accelerator);
    ASSERT_TRUE(answer.ok) << accelerator << ": " << answer.error;
    EXPECT_EQ(answer.value, status(true, accelerator, true, ""));
    EXPECT_TRUE(app_.is_shortcut_registered(accelerator));
  }
}

// A set refused by either the modifier rule or the parser returns that error text. It leaves the
// file as it was and keeps Alt+J registered.
TEST_F(QuickShortcutTest, UnacceptableShortcutLeavesFileAndRegistrationAlone) {
  write_file(R"({"enabled":true,"accelerator":"Alt+J"})");
  start();
  struct Case {
    std::string accelerator;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"Shift+A", MISSING},
                                         {"Ctrl+", parse_accelerator("Ctrl+").error()},
                                         {"Ctrl+A+B", parse_accelerator("Ctrl+A+B").error()}}) {
    Answer answer = set(true, c.accelerator);
    EXPECT_FALSE(answer.ok) << c.accelerator;
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(read_text(file()), R"({"enabled":true,"accelerator":"Alt+J"})");
    EXPECT_TRUE(app_.is_shortcut_registered("Alt+J"));
  }
}

// Disabling skips validation, so any text is stored and echoed back. The previous registration is
// dropped and nothing new is registered.
TEST_F(QuickShortcutTest, DisabledShortcutIsStoredUncheckedAndNothingIsRegistered) {
  start();
  Answer answer = set(false, "plain words");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, status(false, "plain words", false, ""));
  EXPECT_EQ(read_text(file()), R"({"enabled":false,"accelerator":"plain words"})");
  EXPECT_FALSE(app_.is_shortcut_registered("Ctrl+Alt+Space"));
  EXPECT_FALSE(app_.is_shortcut_registered("plain words"));
  EXPECT_EQ(call("get_quick_shortcut").value, status(false, "plain words", false, ""));
}

// When the system refuses the new combination, only the command's answer carries the refusal. The
// file keeps the old record, Alt+J is registered again, and the status shows no error.
TEST_F(QuickShortcutTest, RefusedRegistrationRollsBackToThePreviousShortcut) {
  write_file(R"({"enabled":true,"accelerator":"Alt+J"})");
  app_.refuse_shortcut("Ctrl+Shift+K", "the key is grabbed by another client");
  start();
  Answer answer = set(true, "Ctrl+Shift+K");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "the key is grabbed by another client");
  EXPECT_EQ(read_text(file()), R"({"enabled":true,"accelerator":"Alt+J"})");
  EXPECT_TRUE(app_.is_shortcut_registered("Alt+J"));
  EXPECT_EQ(call("get_quick_shortcut").value, status(true, "Alt+J", true, ""));
}

// With no file, the previous shortcut is the default. The roll-back therefore writes the default
// record to the file and registers it again.
TEST_F(QuickShortcutTest, RefusedRegistrationWithoutFileRollsBackToTheDefault) {
  app_.refuse_shortcut("Alt+K", "refused");
  start();
  EXPECT_FALSE(set(true, "Alt+K").ok);
  EXPECT_EQ(read_text(file()), R"({"enabled":true,"accelerator":"Ctrl+Alt+Space"})");
  EXPECT_TRUE(app_.is_shortcut_registered("Ctrl+Alt+Space"));
}

// Argument types are checked first: a string in enabled fails with an error naming the field, and
// no file is created.
TEST_F(QuickShortcutTest, ArgumentsAreDecodedBeforeAnythingIsStored) {
  start();
  Answer answer = call("set_quick_shortcut", {{"enabled", "yes"}, {"accelerator", "Alt+K"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error.find("`enabled`"), std::string::npos) << answer.error;
  EXPECT_FALSE(fsys::exists(file()));
}

// An exception thrown while the lock on last_error is held leaves the slot poisoned. Set and get
// must then treat it as empty rather than fail.
TEST_F(QuickShortcutTest, PoisonedLastErrorReadsAsEmptyAndNothingFails) {
  start();
  try {
    auto locked = quick_->last_error.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(quick_->last_error.is_poisoned());
  Answer answer = set(true, "Alt+K");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(call("get_quick_shortcut").value, status(true, "Alt+K", true, ""));
}

}  // namespace
}  // namespace pellum
