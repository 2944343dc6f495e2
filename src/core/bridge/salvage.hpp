#pragma once
// What can still be made of a request the JSON reader refuses: where its
// answer goes, so a page waiting on it hears why. And the one check made
// before reading at all.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrilon {

// Requests nest a few levels; the reader copies nested values recursively,
// so a deeper one is refused before it is read.
inline constexpr std::size_t kMaxDepth = 128;
bool nested_deeper_than(std::string_view text, std::size_t limit);

// The members that route an answer, read from the top level of a request
// that the JSON reader refused. Every other value is skipped unread, so what
// spoiled the request (a lone surrogate, a number out of range, broken
// UTF-8) does not matter; nesting is counted, never recursed into.
struct Routing {
  std::optional<std::string> key;
  std::optional<std::uint64_t> success, failure;
};
Routing salvage_routing(std::string_view raw);

}  // namespace tavrilon
