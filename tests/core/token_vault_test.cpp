#include "core/token_vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavrilon {
namespace {

namespace fs = std::filesystem;

class Vault : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrilon-vault-XXXXXX";
    dir_ = mkdtemp(tmpl);
    key_ = dir_ + "/token.key";
  }
  void TearDown() override { fs::remove_all(dir_); }
  TokenVault vault() { return TokenVault(std::make_shared<FileKeyStore>(key_)); }

  std::string dir_, key_;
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
  struct stat st {};
  ASSERT_EQ(stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Vault, RefusesWhatItDidNotProtect) {
  auto v = vault();
  std::string sealed = *v.protect("tok");
  std::string tampered = sealed;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  for (const std::string& text : {std::string("plain-token"), std::string("v1:"),
                                  std::string("v1:!!notbase64"), tampered, std::string("v1:AAAA")}) {
    EXPECT_FALSE(v.unprotect(text).ok()) << text;
  }
  EXPECT_EQ(*v.unprotect(*v.protect("")), "");
}

TEST_F(Vault, ReplacesAKeyOthersCouldRead) {
  const std::string sealed = *vault().protect("tok");
  chmod(key_.c_str(), 0644);
  EXPECT_FALSE(vault().unprotect(sealed).ok());
  struct stat st {};
  ASSERT_EQ(stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(key_) << "short";
  chmod(key_.c_str(), 0600);
  auto v = vault();
  EXPECT_EQ(*v.unprotect(*v.protect("tok")), "tok");
}

}  // namespace
}  // namespace tavrilon
