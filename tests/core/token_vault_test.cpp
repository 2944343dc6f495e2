/*
 * Seals tokens with a key kept in a file and checks that only the same key opens them again. Each
 * test gets its own private folder, and each call of vault() builds a new vault over the same key
 * file, so the file is what two vaults share. The tests seal a token, change the text or the key
 * file, and look at what a vault then accepts. The checks on access bits and on the sealed key
 * file each run only on the systems they apply to.
 */
#include "core/token_vault.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/os/os.hpp"

namespace tavrilon {
namespace {

namespace fs = std::filesystem;

// The key store each system's layer uses when no keyring answers: a private
// file on POSIX, a file sealed by the per-user data protection on Windows.
class Vault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<unsigned char, 8> r{};
    os::secure_random(r.data(), r.size());
    std::string name = "tavrilon-vault-";
    // Uses the low four bits of each byte, so 8 random bytes become 8 hex digits and runs do not
    // share a folder.
    for (auto c : r) name += "0123456789abcdef"[c & 15];
    dir_ = os::temp_directory() / name;
    ASSERT_TRUE(*os::make_private_folder(dir_));
    // Only the path is set here; the tests look at the file after a protect call.
    key_ = dir_ / "token.key";
  }
  void TearDown() override { fs::remove_all(dir_); }
  TokenVault vault() {
    const std::string path = os::path_to_utf8(key_);
    if (os::has_user_protection()) return TokenVault(std::make_shared<UserProtectedKeyStore>(path));
    return TokenVault(std::make_shared<FileKeyStore>(path));
  }
  // Masks to the read, write and execute bits, so the result can be compared with owner read and
  // write exactly.
  fs::perms access() const { return fs::status(key_).permissions() & fs::perms::all; }
  std::string key_file() const {
    std::ifstream in(key_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_, key_;
};

TEST_F(Vault, ProtectsForThisKeyOnly) {
  auto v = vault();
  auto a = v.protect("tok-123");
  auto b = v.protect("tok-123");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a->starts_with("v1:"));
  EXPECT_EQ(a->find("tok-123"), std::string::npos);
  EXPECT_NE(*a, *b);  // a fresh nonce every time

  // Another run with the same key file reads it back.
  auto again = vault().unprotect(*a);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, "tok-123");
  if (!os::has_user_protection()) {
    EXPECT_EQ(access(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(Vault, RefusesWhatItDidNotProtect) {
  auto v = vault();
  std::string sealed = *v.protect("tok");
  std::string tampered = sealed;
  // Swaps in 'A', or 'B' where an 'A' already stood, so the text differs from the sealed one in
  // every run.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // In turn: no prefix, nothing after it, text that is not base64, one changed character, and
  // base64 for just three bytes.
  for (const std::string& text : {std::string("plain-token"), std::string("v1:"),
                                  std::string("v1:!!notbase64"), tampered, std::string("v1:AAAA")}) {
    EXPECT_FALSE(v.unprotect(text).ok()) << text;
  }
  // An empty token is a value like others: it comes back as "", not as a failure.
  EXPECT_EQ(*v.unprotect(*v.protect("")), "");
}

TEST_F(Vault, ReplacesAKeyOthersCouldRead) {
  if (os::has_user_protection()) GTEST_SKIP() << "no access bits: the sealed key file is tested below";
  const std::string sealed = *vault().protect("tok");
  fs::permissions(key_, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  // The key is given up rather than used once others could read it, so what it sealed is lost too.
  EXPECT_FALSE(vault().unprotect(sealed).ok());
  EXPECT_EQ(access(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Vault, ReplacesADamagedKey) {
  const std::string sealed = *vault().protect("tok");
  std::ofstream(key_, std::ios::binary | std::ios::trunc) << "short";
  // Sets the private access bits so that the content alone is the reason for the replacement.
  if (!os::has_user_protection()) fs::permissions(key_, fs::perms::owner_read | fs::perms::owner_write);
  auto v = vault();
  EXPECT_FALSE(v.unprotect(sealed).ok());
  // The same vault object goes on working with the new key after the refusal.
  EXPECT_EQ(*v.unprotect(*v.protect("tok")), "tok");
  EXPECT_NE(key_file(), "short");
}

// Windows: the key file holds the key only in the form the system sealed for
// this user; the raw key never touches the disk.
TEST_F(Vault, KeyFileIsSealedForTheUser) {
  if (!os::has_user_protection()) GTEST_SKIP() << "no per-user data protection on this system";
  auto v = vault();
  ASSERT_TRUE(v.protect("tok").ok());
  const std::string stored = key_file();
  auto opened = os::unprotect_for_user(std::vector<std::uint8_t>(stored.begin(), stored.end()));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size(), sizeof(VaultKey));
  EXPECT_EQ(stored.find(std::string(opened->begin(), opened->end())), std::string::npos);
}

}  // namespace
}  // namespace tavrilon
