// Runs inside a private session bus; with TAVRILON_TEST_KEYRING set a keyring
// daemon answers there, without it nothing does.
#include "linux/secret_key_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace tavrilon::gtk {
namespace {

namespace fs = std::filesystem;

class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrilon-keystore-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::shared_ptr<SecretKeyStore> store() {
    return std::make_shared<SecretKeyStore>([this] { return dir_ + "/session.key"; });
  }
  std::string dir_;
};

TEST_F(KeyStore, KeepsOneKeyAcrossRunsInTheKeyringOrTheFile) {
  const bool keyring = std::getenv("TAVRILON_TEST_KEYRING") != nullptr;
  auto sealed = TokenVault(store()).protect("tok-1");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  auto opened = TokenVault(store()).unprotect(*sealed);  // a later run
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "tok-1");
  // The file is the fallback only.
  EXPECT_EQ(fs::exists(dir_ + "/session.key"), !keyring);
}

}  // namespace
}  // namespace tavrilon::gtk
