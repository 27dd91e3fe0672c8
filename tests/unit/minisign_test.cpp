/*
 * Tests minisign signature checks against two key pairs that the fixture makes with the minisign
 * tool once per suite, in a directory from mkdtemp that TearDownTestSuite deletes. key() turns a
 * pair's Base64 public key into a parsed key through base64_decode and parse_public_key, and every
 * check goes through verify over a byte span or verify_file over a descriptor. Signatures of both
 * kinds, prehashed and legacy, must verify, while tampered messages, wrong or forged keys, changed
 * trusted comments and malformed files must be refused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "fixtures/update_package.h"
#include "updates/minisign.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

// Views the string's bytes without copying, so the string must outlive the span; temporaries such
// as message_ + "x" last until the end of the enclosing call.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Two key pairs made by the minisign tool, shared by the tests of this file.
class MinisignVerify : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/pellum-minisign-XXXXXX";
    dir_ = mkdtemp(tmpl);
    keys_ = new test::MinisignKeys(dir_ / "a");
    other_ = new test::MinisignKeys(dir_ / "b");
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_;
    fsys::remove_all(dir_);
  }
  static minisign::PublicKey key(const test::MinisignKeys& keys) {
    // EXPECT rather than ASSERT, since googletest's ASSERT macros can only be used in functions
    // returning void.
    auto parsed = minisign::parse_public_key(*minisign::base64_decode(keys.pubkey_base64()));
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return *parsed;
  }
  static inline fsys::path dir_;
  static inline test::MinisignKeys* keys_ = nullptr;
  static inline test::MinisignKeys* other_ = nullptr;
  // The length argument keeps the embedded zero byte: 13 bytes, the zero, then 11 more make 25,
  // where the literal alone would end at the zero.
  const std::string message_ = std::string("package bytes\0with a zero", 25);
};

TEST_F(MinisignVerify, PrehashedAndLegacySignaturesOfTheToolVerify) {
  for (bool legacy : {false, true}) {
    auto signature = keys_->sign(message_, "timestamp:1 file:pellum.tar.gz", legacy);
    EXPECT_NE(signature.find(legacy ? "\nRW" : "\nRU"), std::string::npos);  // "Ed" / "ED" in Base64
    auto ok = minisign::verify(bytes(message_), signature, key(*keys_));
    EXPECT_TRUE(ok.has_value()) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
  }
}

TEST_F(MinisignVerify, TamperedInputsAreRefused) {
  for (bool legacy : {false, true}) {
    const std::string signature = keys_->sign(message_, "timestamp:1", legacy);
    std::string flipped = message_;
    // Flips the lowest bit of one byte, the smallest change a message can take.
    flipped[3] ^= 0x01;
    EXPECT_FALSE(minisign::verify(bytes(flipped), signature, key(*keys_)).has_value()) << "flipped byte";
    EXPECT_FALSE(minisign::verify(bytes(message_ + "x"), signature, key(*keys_)).has_value()) << "appended byte";

    auto wrong_key = minisign::verify(bytes(message_), signature, key(*other_));
    EXPECT_FALSE(wrong_key.has_value()) << "wrong key";

    // The same key id with other key material: the signature itself must fail.
    minisign::PublicKey forged = key(*other_);
    forged.key_id = key(*keys_).key_id;
    EXPECT_FALSE(minisign::verify(bytes(message_), signature, forged).has_value()) << "forged key id";

    std::string comment = signature;
    // Replaces the 11 characters of "timestamp:1", so only the trusted comment differs and the
    // refusal must name it.
    comment.replace(comment.find("timestamp:1"), 11, "timestamp:2");
    auto altered = minisign::verify(bytes(message_), comment, key(*keys_));
    ASSERT_FALSE(altered.has_value()) << "trusted comment changed";
    EXPECT_EQ(altered.error(), "the trusted comment does not match its signature");
  }
}

TEST_F(MinisignVerify, MalformedFilesAreRefused) {
  const std::string signature = keys_->sign(message_);
  auto first_line_end = signature.find('\n');
  // Refused inputs: an empty file, the file without its first line, four lines of junk, and the
  // file cut after its third line, where rfind starting before the final newline finds the end of
  // the line before the last.
  for (const std::string& bad : {std::string(), signature.substr(first_line_end + 1), std::string("x\ny\nz\nw\n"),
                                signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1)})
    EXPECT_FALSE(minisign::verify(bytes(message_), bad, key(*keys_)).has_value()) << bad;

  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nAAAA\n").has_value());
  EXPECT_FALSE(minisign::parse_public_key("RWQ\n").has_value());
}

TEST(MinisignBase64, OnlyTextThatDecodesWholeIsAccepted) {
  EXPECT_EQ(minisign::base64_decode("QUJD").value_or("?"), "ABC");
  // Refused: a byte outside the Base64 alphabet at the end or in the middle, a trailing group of
  // '!' characters, and white space between groups.
  for (const std::string& bad : {std::string("QUJD\x95"), std::string("QU\x95JD"), std::string("QUJD!!!!"),
                                std::string("QUJD QUJD")})
    EXPECT_FALSE(minisign::base64_decode(bad).has_value()) << bad;
}

TEST_F(MinisignVerify, SignatureFilesMayEndInEmptyLines) {
  const std::string signature = keys_->sign(message_);
  ASSERT_TRUE(signature.ends_with("\n"));
  // Tails with LF or CRLF endings, from none to several empty lines, must all verify.
  for (const std::string tail : {"", "\n", "\n\n\n", "\r\n", "\r\n\r\n"}) {
    auto ok = minisign::verify(bytes(message_), signature + tail, key(*keys_));
    EXPECT_TRUE(ok.has_value()) << testing::PrintToString(tail) << ": " << ok.error();
  }
  // Empty lines count only at the end: one between the lines breaks the file.
  std::string inner = signature;
  // Inserts an empty line right after the first line.
  inner.insert(inner.find('\n') + 1, "\n");
  EXPECT_FALSE(minisign::verify(bytes(message_), inner, key(*keys_)).has_value());
  // Nor is a fifth line of text accepted.
  EXPECT_FALSE(minisign::verify(bytes(message_), signature + "more\n", key(*keys_)).has_value());
}

// A package file verified where it lies, as the updater does after streaming it to disk.
class MinisignVerifyFile : public MinisignVerify {
 protected:
  int open_with(const std::string& content) {
    // Each call rewrites the same file, truncating it, and opens a fresh descriptor; the
    // descriptors are kept and closed together in TearDown.
    auto path = dir_ / "package.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }
  std::vector<int> fds_;
};

TEST_F(MinisignVerifyFile, FilesVerifyAsTheirBytesDoWhateverTheirSize) {
  // Sizes around the read chunk, so that a chunk boundary falls inside, at and after the end.
  const size_t chunk = 64 * 1024;
  // Besides the sizes around the chunk boundary, an empty file and a single byte are checked.
  for (size_t size : {size_t{0}, size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 17}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 % 251);
    for (bool legacy : {false, true}) {
      const std::string signature = keys_->sign(content, "timestamp:1", legacy);
      int fd = open_with(content);
      auto ok = minisign::verify_file(fd, signature, key(*keys_));
      EXPECT_TRUE(ok.has_value()) << size << (legacy ? " legacy: " : " prehashed: ") << ok.error();
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the offset is left for the installer";

      // An empty file has no byte to flip, so only the matching check applies to it.
      if (size == 0) continue;
      std::string flipped = content;
      flipped[size - 1] ^= 0x40;  // the last byte, read in the last chunk
      EXPECT_FALSE(minisign::verify_file(open_with(flipped), signature, key(*keys_)).has_value()) << size;
      EXPECT_FALSE(minisign::verify_file(open_with(content + "x"), signature, key(*keys_)).has_value()) << size;
      EXPECT_FALSE(minisign::verify_file(open_with(content), signature, key(*other_)).has_value()) << size;
    }
  }
}

TEST_F(MinisignVerifyFile, AnUnreadableDescriptorIsAnErrorNotAMatch) {
  const std::string signature = keys_->sign(message_);
  // A descriptor of -1 cannot be read, and the result must report that rather than a mismatch of
  // signatures.
  auto result = minisign::verify_file(-1, signature, key(*keys_));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("cannot read the package")) << result.error();
}

}  // namespace
}  // namespace pellum
