/*
 * Reads a damaged JSON request just far enough to learn where its answer goes, and measures
 * nesting without parsing. The scanner walks the top-level members once with a single cursor: scan
 * reads a name, then either captures a routing value or skips the value. Every exit returns what
 * was gathered so far, so damage after the callback ids does not lose them.
 */
#include "core/bridge/salvage.hpp"

namespace tavrilon {
namespace {

class RoutingScanner {
 public:
  explicit RoutingScanner(std::string_view text) : s_(text) {}

  Routing scan() {
    Routing out;
    space();
    if (!eat('{')) return out;
    for (;;) {
      space();
      std::string name;
      if (!string(&name)) return out;
      space();
      if (!eat(':')) return out;
      space();
      if (name == "key" && peek() == '"') {
        std::string key;
        if (!string(&key)) return out;
        // The first usable value wins; a repeated key is read but not stored.
        if (!out.key) out.key = std::move(key);
      } else if ((name == "success" || name == "failure") && peek() >= '0' && peek() <= '9') {
        auto id = number();
        if (!id) return out;
        auto& slot = name == "success" ? out.success : out.failure;
        if (!slot) slot = id;
      } else if (!skip_value()) {
        return out;
      }
      space();
      // The closing brace ends the scan here too, since anything but a comma returns the result.
      if (!eat(',')) return out;
    }
  }

 private:
  char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  bool eat(char c) {
    // peek gives a NUL both at the end and for a real NUL byte, so the position is checked as
    // well.
    if (peek() != c || at_ >= s_.size()) return false;
    ++at_;
    return true;
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  // A string; its text only when it has no escapes other than \" and \\.
  bool string(std::string* text) {
    if (!eat('"')) return false;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_ >= s_.size()) return false;
        const char e = s_[at_++];
        // Any other escape leaves a question mark, so a\nb is read as a?b and scanning goes on.
        if (text) text->push_back(e == '"' || e == '\\' ? e : '?');
      } else if (text) {
        text->push_back(c);
      }
    }
    return false;
  }
  // A plain unsigned integer that fits 64 bits, ended like a JSON number.
  std::optional<std::uint64_t> number() {
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (peek() >= '0' && peek() <= '9') {
      // Nineteen digits reach at most 9999999999999999999, below the 64-bit maximum of
      // 18446744073709551615, so v cannot overflow.
      if (++digits > 19) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s_[at_++] - '0');
    }
    const char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return std::nullopt;
    return v;
  }
  // Passes over one value with a depth counter. For [1,{"a":2}] the depth goes 1, 2, 1, 0 and the
  // loop ends; a scalar ends it after one round. A comma, colon or closing bracket at depth 0
  // means there is no value, which fails.
  bool skip_value() {
    std::size_t depth = 0;
    do {
      space();
      const char c = peek();
      if (c == '\0' && at_ >= s_.size()) return false;
      if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++at_;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return false;
        --depth;
        ++at_;
      } else if (c == ',' || c == ':') {
        if (depth == 0) return false;
        ++at_;
      } else {
        // A bare word or number: up to the next structural character.
        while (at_ < s_.size() && std::string_view(",:{}[]\" \t\n\r").find(s_[at_]) == std::string_view::npos)
          ++at_;
      }
    } while (depth > 0);
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

}  // namespace

Routing salvage_routing(std::string_view raw) { return RoutingScanner(raw).scan(); }

bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // With limit 2, [[]] passes, while the third bracket of [[[ returns true at once.
      if (++depth > limit) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace tavrilon
