/*
 * Signs small scripts with the shared Signer and checks them through two entry points:
 * verify_minisign, which takes the whole data, and verified_trusted_comment, which can also take a
 * digest computed beforehand. Signature text is wrapped in base64 before it is handed over. In the
 * hashed form the signature covers a digest of the data, in the legacy form the data itself, so
 * the tests run both.
 */
#include "core/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "fakes.hpp"

namespace tavrilon::updater {
namespace {

// The download hashes the installer as it arrives: the hash of its pieces
// checks as the file does, and a hash of anything else fails.
TEST(Signed, AHashTakenPieceByPieceChecksAsTheWholeFile) {
  const Signer& keys = Signer::shared();
  std::string file = "#!/bin/sh\n";
  for (int i = 0; i < 5000; ++i) file += "echo " + std::to_string(i) + "\n";
  const std::string pub = keys.public_key("a");
  const std::string sig = Signer::base64(keys.sign("app.run", file, "a", false));
  const auto data = Signer::bytes(file);
  // The min() cuts the last piece to what is left. The file has 48900 bytes, so pieces of 16384
  // give 16384, 16384 and 16132.
  const auto hash_of = [](std::span<const std::uint8_t> bytes, std::size_t piece) {
    Prehash hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      hash.add(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    return hash.digest();
  };
  // Sizes 1 and 7 make pieces end at odd places, while data.size() hashes the file in a single add
  // as the reference.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, data.size()}) {
    const auto digest = hash_of(data, piece);
    EXPECT_TRUE(verified_trusted_comment(data, pub, sig, &digest).ok()) << piece;
  }
  // One flipped bit keeps the length and changes the digest. The data passed below is still the
  // good file, so the failure shows that the supplied digest is what gets checked.
  auto other = data;
  other.back() ^= 1;
  const auto wrong = hash_of(other, 4096);
  EXPECT_EQ(verified_trusted_comment(data, pub, sig, &wrong).error(), "The signature verification failed");
  // A legacy signature signs the file itself, whatever hash is handed in.
  const std::string legacy = Signer::base64(keys.sign("legacy.run", file, "a", true));
  EXPECT_TRUE(verified_trusted_comment(data, pub, legacy, &wrong).ok());
}

TEST(Signed, BothFormsVerifyAndEveryFailureHasItsText) {
  const Signer& keys = Signer::shared();
  const std::string file = "#!/bin/sh\necho installer\n";
  const std::string pub = keys.public_key("a");
  const std::string hashed = keys.sign("app.run", file, "a", false);
  const std::string legacy = keys.sign("legacy.run", file, "a", true);
  // The algorithm id opens the base64 on the second line: "ED" encodes to RU and "Ed" to RW.
  // Without this check both halves of the test could run on the same form.
  ASSERT_NE(hashed.find("\nRU"), std::string::npos);  // "ED"
  ASSERT_NE(legacy.find("\nRW"), std::string::npos);  // "Ed"
  EXPECT_TRUE(verify_minisign(Signer::bytes(file), pub, Signer::base64(hashed)).ok());
  EXPECT_TRUE(verify_minisign(Signer::bytes(file), pub, Signer::base64(legacy)).ok());

  std::string crlf;
  // Line ends of \r\n must verify too, so the \r may count neither as base64 nor as part of the
  // signed comment.
  for (char c : hashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_minisign(Signer::bytes(file), pub, Signer::base64(crlf)).ok());

  std::string comment = hashed;
  // The replacement has the same 13 characters in length, so the layout stays intact and just the
  // signed comment text differs.
  comment.replace(comment.find("release 0.1.7"), 13, "release 0.1.8");
  std::string no_trusted = hashed;
  // The +1 steps over the newline, and 17 is the length of "trusted comment: ", so the line stays
  // in place with an unknown prefix.
  no_trusted.replace(no_trusted.find("\ntrusted comment: ") + 1, 17, "trusted kommen: ");
  std::string algo = *decode_base64(Signer::base64(legacy));
  {  // turn "Ed" into "Ex" inside the signature line
    auto line_start = algo.find('\n') + 1;
    auto line_end = algo.find('\n', line_start);
    // The id sits inside the base64, so the line is decoded, changed and encoded again. Its length
    // and the key id stay the same, leaving the algorithm as the one reason to reject it.
    auto raw = *decode_base64(algo.substr(line_start, line_end - line_start));
    raw[1] = 'x';
    algo.replace(line_start, line_end - line_start, Signer::base64(raw));
  }
  struct Case {
    const char* name;
    std::string data, pubkey, signature;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"changed file", file + " ", pub, Signer::base64(hashed), "The signature verification failed"},
      {"changed file, legacy", file + " ", pub, Signer::base64(legacy), "The signature verification failed"},
      {"changed trusted comment", file, pub, Signer::base64(comment), "The signature verification failed"},
      {"other key", file, keys.public_key("b"), Signer::base64(hashed),
       "The signature was created with a different key than the one provided"},
      {"no trusted comment line", file, pub, Signer::base64(no_trusted), "Invalid encoding in minisign data"},
      {"two lines only", file, pub, Signer::base64(hashed.substr(0, hashed.find("trusted"))),
       "Invalid encoding in minisign data"},
      {"unknown algorithm", file, pub, Signer::base64(algo),
       "This signature algorithm is not supported by this implementation"},
      {"signature not base64", file, pub, "%%%%", "Invalid symbol"},
      {"signature not text", file, pub, Signer::base64("\xff\xfe"), "The signature //4= could not be decoded"},
      {"empty file", "", pub, Signer::base64(hashed), "The signature verification failed"},
  };
  for (const auto& c : cases) {
    auto s = verify_minisign(Signer::bytes(c.data), c.pubkey, c.signature);
    ASSERT_FALSE(s.ok()) << c.name;
    // A prefix is compared, so a row may give just the start of a message.
    EXPECT_TRUE(s.error().starts_with(c.error)) << c.name << ": " << s.error();
  }
}

}  // namespace
}  // namespace tavrilon::updater
