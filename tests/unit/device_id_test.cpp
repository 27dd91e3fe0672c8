// The device identifier file: kept when it holds text, created or replaced when blank, never
// replaced when it cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "device_relay/device_id.h"
#include "fixtures/files.h"
#include "fixtures/temp_home.h"

namespace pellum::device_relay {
namespace {

namespace fsys = std::filesystem;

using test::read_text;

// Matches a lower-case hex v4 UUID: the version digit is 4 and the variant digit is one of 8, 9, a
// or b. Upper-case output fails, so callers also pin the letter case of new identifiers.
bool is_lower_v4_uuid(const std::string& id) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, form);
}

// Each test gets a fresh TempDir. dir() lies two levels below it and does not exist until
// load_device_id_in creates it.
class DeviceId : public ::testing::Test {
 protected:
  fsys::path dir() const { return root_ / "data" / "app.vardin.desktop"; }
  fsys::path file() const { return dir() / "device_id.txt"; }
  void write(const std::string& content) { test::write_text(file(), content); }
  test::TempDir root_{"device-id"};
};

// read_text must equal the id exactly, which shows the file holds no trailing newline. The second
// load must read the same id back instead of making another.
TEST_F(DeviceId, MissingFileAndDirectoryGetANewUuidWithoutLineEnd) {
  auto id = load_device_id_in(dir());
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(is_lower_v4_uuid(*id)) << *id;
  EXPECT_EQ(read_text(file()), *id);
  EXPECT_EQ(load_device_id_in(dir()), id) << "the second pass reuses the identifier";
}

struct KeptCase {
  const char* name;
  std::string content;
  std::string id;
};

// Gives gtest the case name for failure output instead of a byte dump of the struct.
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptContent : public DeviceId, public ::testing::WithParamInterface<KeptCase> {};

// Non-blank content is trimmed for the returned id, but the file is left byte for byte as written.
TEST_P(KeptContent, IsTrimmedAndNotRewritten) {
  write(GetParam().content);
  EXPECT_EQ(load_device_id_in(dir()), GetParam().id);
  EXPECT_EQ(read_text(file()), GetParam().content);
}

// any_form shows that existing identifiers get no format check. unicode_space shows that trimming
// removes non-ASCII white space as well as ASCII.
INSTANTIATE_TEST_SUITE_P(Cases, KeptContent,
                         ::testing::Values(KeptCase{"padded", "  abc \n", "abc"},
                                           KeptCase{"any_form", "Not A UUID / at all", "Not A UUID / at all"},
                                           KeptCase{"unicode_space", "\xe2\x80\x83id\xc2\xa0", "id"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceId, BlankFileIsReplacedWithANewUuid) {
  write(" \t\r\n ");
  auto id = load_device_id_in(dir());
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_lower_v4_uuid(*id));
  EXPECT_EQ(read_text(file()), *id);
}

// Content that is not valid UTF-8 makes the load fail with a message. The file is not replaced by
// a new UUID.
TEST_F(DeviceId, UnreadableFileIsAnErrorAndStaysAsItIs) {
  write("ab\xff\xfe");
  auto id = load_device_id_in(dir());
  ASSERT_FALSE(id);
  EXPECT_FALSE(id.error().empty());
  EXPECT_EQ(read_text(file()), "ab\xff\xfe");
}

TEST_F(DeviceId, DirectoryInPlaceOfTheFileIsAnError) {
  fsys::create_directories(file());
  EXPECT_FALSE(load_device_id_in(dir()));
  EXPECT_TRUE(fsys::is_directory(file()));
}

// A plain file at data blocks creation of the directory chain below it.
TEST_F(DeviceId, DataDirectoryThatCannotBeCreatedIsAnError) {
  std::ofstream(root_ / "data") << "a file where a directory should be";
  auto id = load_device_id_in(dir());
  ASSERT_FALSE(id);
  EXPECT_FALSE(id.error().empty());
}

// Root ignores directory permissions, so the test skips there. Mode 0500 leaves the directory
// readable but not writable. Permission is restored before the checks so TempDir can remove the
// tree even when an expectation fails.
TEST_F(DeviceId, WriteFailureGivesAnErrorAndNoFile) {
  fsys::create_directories(dir());
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  chmod(dir().c_str(), 0500);
  auto id = load_device_id_in(dir());
  chmod(dir().c_str(), 0700);
  EXPECT_FALSE(id);
  EXPECT_FALSE(fsys::exists(file()));
}

}  // namespace
}  // namespace pellum::device_relay
