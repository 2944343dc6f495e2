// The test signer on POSIX: keys and signatures made by the minisign tool.
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "fakes.hpp"

namespace tavrilon {

Signer::Signer() {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/tavrilon-updater-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("no folder for the minisign keys");
  dir_ = tmpl;
  // Two independent key pairs, so that a signature can also be checked against the wrong key.
  for (const char* who : {"a", "b"}) {
    // -W makes keys without a password, so signing later needs no prompt.
    const std::string cmd =
        "cd " + dir_.string() + " && minisign -G -W -p " + who + ".pub -s " + who + ".key > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
}

std::string Signer::sign(const std::string& name, const std::string& content, const char* who,
                         bool legacy) const {
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // minisign reads it.
  std::ofstream(dir_ / name, std::ios::binary) << content;
  const std::string cmd = "cd " + dir_.string() + " && minisign -S " + (legacy ? "-l " : "") + "-s " + who +
                          ".key -m " + name + " -t 'release 0.1.7' > /dev/null 2>&1 < /dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  return read(name + ".minisig");
}

}  // namespace tavrilon
