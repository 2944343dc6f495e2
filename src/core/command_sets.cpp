#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/command_sets.hpp"

#include <pcre2.h>

#include "core/updater/updater.hpp"

#include <algorithm>
#include <array>

namespace tavrilon {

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
  p.code_ = std::shared_ptr<void>(re, [](void* r) { pcre2_code_free(static_cast<pcre2_code*>(r)); });
  p.source_ = pattern;
  return p;
}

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

bool allowed_open_program(const std::string& name) {
  // Browsers and mail programs that take an address as their only argument.
  static constexpr std::array<std::string_view, 8> kPrograms = {
      "xdg-open", "firefox", "firefox-esr", "chromium", "google-chrome",
      "epiphany", "thunderbird", "evolution"};
  return std::find(kPrograms.begin(), kPrograms.end(), name) != kPrograms.end();
}

namespace {

CommandSet clipboard_set(HostServices& services) {
  CommandSet set{"clipboard-manager", {}, {}};
  set.commands["read_text"] = [&services](Invocation& call) {
    services.read_clipboard([respond = call.respond](Result<std::string> text) {
      if (text) respond.resolve(*text);
      else respond.reject(text.error());
    });
  };
  set.commands["write_text"] = [&services](Invocation& call) {
    auto text = string_arg(call, "text");
    if (!text) return call.respond.reject(text.error());
    if (auto label = optional_string_arg(call, "label"); !label)
      return call.respond.reject(label.error());
    if (auto s = services.write_clipboard(*text); !s) return call.respond.reject(s.error());
    call.respond.resolve(nullptr);
  };
  return set;
}

CommandSet shell_set(HostServices& services) {
  auto pattern = std::make_shared<std::shared_ptr<const OpenPattern>>();
  CommandSet set{"shell", {}, {}};
  // No configuration section for the set: the built-in pattern applies.
  set.init = [pattern](const HostConfig&) -> Status {
    auto compiled = OpenPattern::compile(kOpenPattern);
    if (!compiled) return Error{compiled.error()};
    *pattern = std::make_shared<const OpenPattern>(std::move(*compiled));
    return {};
  };
  set.commands["open"] = [&services, pattern](Invocation& call) {
    auto path = string_arg(call, "path");
    if (!path) return call.respond.reject(path.error());
    auto with = optional_string_arg(call, "with");
    if (!with) return call.respond.reject(with.error());
    std::shared_ptr<const OpenPattern> re = *pattern;
    if (!re) return call.respond.reject("the shell set was not initialized");
    call.pool.submit([&services, re, path = *path, with = *with, respond = call.respond] {
      if (!re->matches(path))
        return respond.reject(
            "Scoped command argument at position 0 was found, but failed regex validation " +
            re->source());
      Status opened;
      if (with) {
        if (!allowed_open_program(*with))
          return respond.reject("the program `" + *with + "` may not open addresses");
        opened = services.open_with(*with, path);
      } else {
        opened = services.open_default(path);
      }
      if (!opened) return respond.reject(opened.error());
      respond.resolve(nullptr);
    });
  };
  return set;
}

CommandSet process_set(HostServices& services) {
  CommandSet set{"process", {}, {}};
  set.commands["exit"] = [&services](Invocation& call) {
    auto code = i32_arg(call, "code");
    if (!code) return call.respond.reject(code.error());
    call.respond.resolve(nullptr);
    services.request_exit(*code);
  };
  // Never answers: the page goes away with the process.
  set.commands["restart"] = [&services](Invocation&) { services.request_restart(); };
  return set;
}

}  // namespace

Command resources_close_command() {
  return [](Invocation& call) {
    auto rid = u32_arg(call, "rid");
    if (!rid) return call.respond.reject(rid.error());
    if (auto s = call.resources.close(*rid, call.caller.window, call.caller.webview); !s)
      return call.respond.reject(s.error());
    call.respond.resolve(nullptr);
  };
}

std::vector<CommandSet> application_command_sets(HostServices& services) {
  std::vector<CommandSet> sets;
  sets.push_back(clipboard_set(services));
  sets.push_back(shell_set(services));
  sets.push_back(updater::updater_command_set(services, std::make_shared<updater::CurlHttpClient>()));
  sets.push_back(process_set(services));
  return sets;
}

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
