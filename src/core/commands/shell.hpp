#pragma once
// What the shell set may open, and the script that sends a page's external
// links to it.
#include <memory>
#include <string>

#include "core/result.hpp"

namespace tavrilon {

inline constexpr const char* kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// A compiled pattern, case-sensitive, with Unicode word characters.
class OpenPattern {
 public:
  static Result<OpenPattern> compile(const std::string& pattern);
  bool matches(const std::string& path) const;  // thread-safe
  const std::string& source() const { return source_; }

 private:
  std::shared_ptr<void> code_;
  std::string source_;
};

// Program names that `with` may start. Names only, looked up on PATH; never a
// path or anything a shell would read.
bool allowed_open_program(const std::string& name);

// The link-interception script that the shell set installs into every page.
extern const char* const kLinkInterceptionScript;

}  // namespace tavrilon
