// The shell set: opening addresses in the user's programs, within the
// pattern, and the page script that routes external links to it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/commands/shell.hpp"

#include <pcre2.h>

#include <algorithm>
#include <array>

#include "core/commands/command_table.hpp"

namespace tavrilon {

// The pattern goes in by pointer and length, so a NUL byte in it counts as part of the pattern.
// Failure returns PCRE2's own message and no object, so a pattern from here has compiled code
// behind it.
Result<OpenPattern> OpenPattern::compile(const std::string& pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (!re) {
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(code, message.data(), message.size());
    return Error{"invalid open pattern: " + std::string(reinterpret_cast<char*>(message.data()))};
  }
  OpenPattern p;
  // The void type keeps pcre2.h out of the header, and the deleter casts back before freeing.
  // Copies of the object share one compiled pattern, freed with the last copy.
  p.code_ = std::shared_ptr<void>(re, [](void* r) { pcre2_code_free(static_cast<pcre2_code*>(r)); });
  p.source_ = pattern;
  return p;
}

// Match data is made afresh for the call and the compiled code is only read, which lets several
// workers match at once. Without memory for it the answer is no match.
bool OpenPattern::matches(const std::string& path) const {
  auto* re = static_cast<pcre2_code*>(code_.get());
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(re, nullptr);
  if (!data) return false;
  // Invalid UTF-8 fails the match rather than reaching the opener.
  const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(path.data()), path.size(), 0, 0,
                             data, nullptr);
  pcre2_match_data_free(data);
  return rc >= 0;
}

// Compares the whole name, case included: "firefox" passes, while "/usr/bin/firefox", "Firefox"
// and an empty name do not.
bool allowed_open_program(const std::string& name) {
  // Browsers and mail programs that take an address as their only argument.
  static constexpr std::array<std::string_view, 8> kPrograms = {
      "xdg-open", "firefox", "firefox-esr", "chromium", "google-chrome",
      "epiphany", "thunderbird", "evolution"};
  return std::find(kPrograms.begin(), kPrograms.end(), name) != kPrograms.end();
}

// Climbs from the clicked element to the nearest link, so a click on an image inside one counts.
// Links without target "_blank" keep their normal navigation. The body may not exist while the
// page is loading, hence the wait for DOMContentLoaded.
const char* const kLinkInterceptionScript = R"JS((() => {
  const listen = () => {
    document.body.addEventListener("click", (event) => {
      let node = event.target;
      while (node && !(node instanceof HTMLAnchorElement)) node = node.parentElement;
      if (!node) return;
      const href = node.href;
      if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && node.target === "_blank") {
        event.preventDefault();
        const bridge = window.__HOST_BRIDGE__;
        if (bridge) bridge.invoke("plugin:shell|open", { path: href }).catch(() => {});
      }
    });
  };
  if (document.readyState === "interactive" || document.readyState === "complete") listen();
  else document.addEventListener("DOMContentLoaded", listen);
})();)JS";

}  // namespace tavrilon

namespace tavrilon::commands {

// No configuration section for the set: the built-in pattern applies.
Status shell_init(CommandContext& context, const HostConfig&) {
  // Compiled once at startup, so a broken pattern stops the launch instead of failing on a later
  // click.
  auto compiled = OpenPattern::compile(kOpenPattern);
  if (!compiled) return Error{compiled.error()};
  context.open_pattern = std::make_shared<const OpenPattern>(std::move(*compiled));
  return {};
}

void shell_open(Invocation& call, CommandContext& context) {
  auto path = string_arg(call, "path");
  if (!path) return call.respond.reject(path.error());
  auto with = optional_string_arg(call, "with");
  if (!with) return call.respond.reject(with.error());
  std::shared_ptr<const OpenPattern> re = context.open_pattern;
  if (!re) return call.respond.reject("the shell set was not initialized");
  HostServices* services = context.services;
  // The task holds its own reference to the pattern; services is a bare pointer and must outlive
  // the task.
  call.pool.submit([services, re, path = *path, with = *with, respond = call.respond] {
    if (!re->matches(path))
      return respond.reject("Scoped command argument at position 0 was found, but failed regex validation " +
                            re->source());
    Status opened;
    // Tests whether a program was given, not whether it is non-empty: an empty string comes here
    // and is refused by the list.
    if (with) {
      if (!allowed_open_program(*with))
        return respond.reject("the program `" + *with + "` may not open addresses");
      opened = services->open_with(*with, path);
    } else {
      opened = services->open_default(path);
    }
    if (!opened) return respond.reject(opened.error());
    respond.resolve(nullptr);
  });
}

}  // namespace tavrilon::commands
