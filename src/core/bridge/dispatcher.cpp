#include "core/bridge/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include "core/bridge/secure_random.hpp"
#include "core/origin.hpp"

namespace tavrilon {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// What the page hears when a command throws instead of answering.
std::string failure_text(const std::exception& e) { return std::string("the command failed: ") + e.what(); }
std::string failure_text() { return "the command failed"; }

Error invalid(const Invocation& call, const std::string& key, const std::string& reason) {
  return Error{"invalid args `" + key + "` for command `" + call.command + "`: " + reason};
}

Error missing(const Invocation& call, const std::string& key) {
  return invalid(call, key, "command " + call.command + " missing required key " + key);
}

Error wrong_type(const Invocation& call, const std::string& key, const json& v,
                 const std::string& expected) {
  return invalid(call, key, "invalid type: " + describe(v) + ", expected " + expected);
}

const json* member(const Invocation& call, const std::string& key) {
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

Result<std::int64_t> integer_in(const Invocation& call, const std::string& key,
                                std::int64_t lo, std::int64_t hi, const std::string& expected) {
  const json* v = member(call, key);
  if (!v) return missing(call, key);
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(hi)) return static_cast<std::int64_t>(u);
    return invalid(call, key, "invalid value: integer `" + v->dump() + "`, expected " + expected);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i >= lo && i <= hi) return i;
    return invalid(call, key, "invalid value: integer `" + v->dump() + "`, expected " + expected);
  }
  return wrong_type(call, key, *v, expected);
}

// The members that route an answer, read from the top level of a request
// that the JSON reader refused. Every other value is skipped unread, so what
// spoiled the request (a lone surrogate, a number out of range, broken
// UTF-8) does not matter; nesting is counted, never recursed into.
struct Routing {
  std::optional<std::string> key;
  std::optional<std::uint64_t> success, failure;
};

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
      if (!eat(',')) return out;
    }
  }

 private:
  char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  bool eat(char c) {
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
      if (++digits > 19) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s_[at_++] - '0');
    }
    const char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return std::nullopt;
    return v;
  }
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

// Requests nest a few levels; the reader copies nested values recursively,
// so a deeper one is refused before it is read.
constexpr std::size_t kMaxDepth = 128;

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
      if (++depth > limit) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// "syntax error while parsing value - invalid string: ..." from the
// reader's message, without its own prefix.
std::string reading_failure(const json::exception& e) {
  std::string what = e.what();
  if (const auto colon = what.find(": "); what.starts_with("[json.exception") && colon != std::string::npos)
    what = what.substr(colon + 2);
  return what;
}

}  // namespace

Result<std::string> string_arg(const Invocation& call, const std::string& key) {
  const json* v = member(call, key);
  if (!v) return missing(call, key);
  if (!v->is_string()) return wrong_type(call, key, *v, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Invocation& call,
                                                       const std::string& key) {
  const json* v = member(call, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(call, key, *v, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::uint32_t> u32_arg(const Invocation& call, const std::string& key) {
  auto v = integer_in(call, key, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return Error{v.error()};
  return static_cast<std::uint32_t>(*v);
}

Result<std::int32_t> i32_arg(const Invocation& call, const std::string& key) {
  auto v = integer_in(call, key, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), "i32");
  if (!v) return Error{v.error()};
  return static_cast<std::int32_t>(*v);
}

Result<std::shared_ptr<Channel>> channel_arg(const Invocation& call, const std::string& key) {
  const json* v = member(call, key);
  if (!v) return missing(call, key);
  const std::string expected = "a string starting with " + std::string(kChannelPrefix);
  if (!v->is_string()) return wrong_type(call, key, *v, expected);
  const auto& text = v->get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return invalid(call, key, "expected " + expected);
  const std::string digits = text.substr(kChannelPrefix.size());
  std::uint64_t id = 0;
  bool ok = !digits.empty() && digits.size() <= 10;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    else id = id * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok || id > std::numeric_limits<std::uint32_t>::max())
    return invalid(call, key, "invalid channel id " + digits);
  return std::make_shared<Channel>(call.sink, call.caller.webview,
                                   static_cast<std::uint32_t>(id));
}

Dispatcher::Dispatcher(const Permissions& permissions, const std::vector<CommandSet>& sets,
                       std::string local_origin, std::string key, PageSink& sink,
                       ResourceRegistry& resources, WorkerPool& pool)
    : permissions_(permissions),
      sets_(sets),
      origin_(std::move(local_origin)),
      key_(std::move(key)),
      sink_(sink),
      resources_(resources),
      pool_(pool) {}

bool Dispatcher::is_local(const std::string& url) const {
  const auto origin = origin_of(url);
  return !origin.empty() && origin == origin_;
}

Dispatched Dispatcher::unanswerable(const std::string& why) {
  ++unreadable_;
  // The first ten, then at each power of two: a page that floods the bridge
  // does not flood the log.
  if (unreadable_ <= 10 || (unreadable_ & (unreadable_ - 1)) == 0)
    std::fprintf(stderr, "a bridge request could not be read (%llu so far): %s\n",
                 static_cast<unsigned long long>(unreadable_), why.c_str());
  return Dispatched::dropped;
}

Dispatched Dispatcher::dispatch(std::string_view raw, const Caller& caller) {
  json request;
  std::string why;
  if (nested_deeper_than(raw, kMaxDepth)) {
    why = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
  } else {
    try {
      request = json::parse(raw);
    } catch (const json::exception& e) {
      why = reading_failure(e);
    }
  }
  if (!why.empty()) {
    // Answered when the request is surely from the page (its key) and says
    // where the answer goes; a page waiting on it must not wait for ever.
    const Routing routing = RoutingScanner(raw).scan();
    const auto id = [](const std::optional<std::uint64_t>& v) {
      return v && *v <= std::numeric_limits<std::uint32_t>::max();
    };
    if (!routing.key || !constant_time_equal(*routing.key, key_) || !id(routing.success) ||
        !id(routing.failure))
      return unanswerable(why);
    Responder(sink_, caller.webview, static_cast<std::uint32_t>(*routing.success),
              static_cast<std::uint32_t>(*routing.failure))
        .reject("the request could not be read: " + why);
    return Dispatched::refused;
  }
  if (!request.is_object()) return unanswerable("not a JSON object");

  const auto key = request.find("key");
  if (key == request.end() || !key->is_string() ||
      !constant_time_equal(key->get_ref<const std::string&>(), key_))
    return Dispatched::dropped;

  const auto success = request.find("success");
  const auto failure = request.find("failure");
  const auto name_it = request.find("command");
  const auto is_id = [&](json::const_iterator it) {
    return it != request.end() && it->is_number_unsigned() &&
           it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  };
  if (!is_id(success) || !is_id(failure)) return unanswerable("no callback ids to answer to");
  Responder respond(sink_, caller.webview, success->get<std::uint32_t>(),
                    failure->get<std::uint32_t>());
  if (name_it == request.end() || !name_it->is_string()) {
    respond.reject("Command  not found");
    return Dispatched::refused;
  }
  const std::string& name = name_it->get_ref<const std::string&>();

  const bool local = is_local(caller.url);
  if (!name.starts_with(kPluginPrefix)) {
    // No application commands exist.
    respond.reject("Command " + name + " not found");
    return Dispatched::refused;
  }

  const std::string rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  const std::string set_name = rest.substr(0, bar);
  std::string command;
  if (bar != std::string::npos) {
    command = rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));
  }

  if (!permissions_.allows(name, caller.window, local)) {
    respond.reject("Command " + name + " not allowed by ACL");
    return Dispatched::refused;
  }

  const CommandSet* set = nullptr;
  for (const auto& s : sets_)
    if (s.name == set_name) set = &s;
  if (!set) {
    respond.reject("plugin " + set_name + " not found");
    return Dispatched::refused;
  }
  const auto found = set->commands.find(command);
  if (found == set->commands.end()) {
    respond.reject("Command " + command + " not found");
    return Dispatched::refused;
  }

  static const json kNoArguments = json::object();
  const auto args_it = request.find("arguments");
  const json& args = args_it != request.end() && args_it->is_object() ? *args_it : kNoArguments;
  Invocation call{command, args, caller, respond, sink_, resources_, {pool_, respond}};
  try {
    found->second(call);
  } catch (const std::exception& e) {
    respond.reject(failure_text(e));
  } catch (...) {
    respond.reject(failure_text());
  }
  return Dispatched::ran;
}

void CommandWorker::submit(std::function<void()> task) const {
  pool_.submit([task = std::move(task), respond = respond_] {
    try {
      task();
    } catch (const std::exception& e) {
      respond.reject(failure_text(e));
    } catch (...) {
      respond.reject(failure_text());
    }
  });
}

}  // namespace tavrilon
