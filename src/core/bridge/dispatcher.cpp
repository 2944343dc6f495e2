/*
 * Takes the raw text of a page's request through parsing, the key check, the callback ids, the
 * permission check and the command lookup, in that order, and runs the command found. Failures
 * after the callback ids are known are rejected to the page; earlier ones are dropped, unless the
 * ids can be salvaged from unparsable text along with the right key. The argument readers are
 * called by commands and return errors worded for the page. CommandWorker carries the same
 * exception-to-rejection rule over to tasks on the worker pool.
 */
#include "core/bridge/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include "core/bridge/salvage.hpp"
#include "core/bridge/secure_random.hpp"
#include "core/origin.hpp"

namespace tavrilon {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Names a JSON value for an error text, for example "integer `5`" or "map".
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // The replace handler matters: by default dump throws on invalid UTF-8, and this runs while
      // an error is being reported.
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

// Returns null for an absent key; otherwise the pointer is into call.args and is valid only as
// long as they are.
const json* member(const Invocation& call, const std::string& key) {
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

Result<std::int64_t> integer_in(const Invocation& call, const std::string& key,
                                std::int64_t lo, std::int64_t hi, const std::string& expected) {
  const json* v = member(call, key);
  if (!v) return missing(call, key);
  // The parser stores non-negative integers as unsigned and negative ones as signed. This test
  // must come first, since is_number_integer is true for both. Only hi is checked here, which
  // relies on lo being at most 0; the cast also needs hi to be non-negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Compared as unsigned before the cast, as a value above the int64 maximum would otherwise
    // turn negative and pass as small.
    if (u <= static_cast<std::uint64_t>(hi)) return static_cast<std::int64_t>(u);
    return invalid(call, key, "invalid value: integer `" + v->dump() + "`, expected " + expected);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i >= lo && i <= hi) return i;
    return invalid(call, key, "invalid value: integer `" + v->dump() + "`, expected " + expected);
  }
  // Floats land here even when whole: 3.0 is a wrong type, not 3.
  return wrong_type(call, key, *v, expected);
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
  // An explicit null counts as absent; any other non-string is still an error.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(call, key, *v, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::uint32_t> u32_arg(const Invocation& call, const std::string& key) {
  // The range check makes the narrowing cast below exact: 4294967295 passes, while 4294967296 and
  // -1 give an error.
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
  // Ten digits are enough for the largest 32-bit id, and 9999999999 still fits id without
  // wrapping. Longer text has already failed, so what the loop computes for it is not used.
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

// Permissions, sets, sink, resources and pool are held by reference and must outlive the
// dispatcher; origin and key are its own copies.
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
  // The empty check keeps a URL without an origin from counting as local, even if origin_ were
  // empty.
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
  // Depth is measured on the raw text, so an overly nested request is refused before any tree is
  // built from it.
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
    const Routing routing = salvage_routing(raw);
    const auto id = [](const std::optional<std::uint64_t>& v) {
      return v && *v <= std::numeric_limits<std::uint32_t>::max();
    };
    // All three parts are needed: without the key the sender is unproven, and without both ids in
    // 32-bit range there is nowhere to send the answer.
    if (!routing.key || !constant_time_equal(*routing.key, key_) || !id(routing.success) ||
        !id(routing.failure))
      return unanswerable(why);
    Responder(sink_, caller.webview, static_cast<std::uint32_t>(*routing.success),
              static_cast<std::uint32_t>(*routing.failure))
        .reject("the request could not be read: " + why);
    return Dispatched::refused;
  }
  if (!request.is_object()) return unanswerable("not a JSON object");

  // The key is checked before anything else is read from the object. A missing or wrong one is
  // dropped silently and is not counted as unreadable.
  const auto key = request.find("key");
  if (key == request.end() || !key->is_string() ||
      !constant_time_equal(key->get_ref<const std::string&>(), key_))
    return Dispatched::dropped;

  const auto success = request.find("success");
  const auto failure = request.find("failure");
  const auto name_it = request.find("command");
  // A negative or fractional number is not stored as unsigned, so it is refused along with strings
  // and values above 4294967295.
  const auto is_id = [&](json::const_iterator it) {
    return it != request.end() && it->is_number_unsigned() &&
           it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  };
  if (!is_id(success) || !is_id(failure)) return unanswerable("no callback ids to answer to");
  Responder respond(sink_, caller.webview, success->get<std::uint32_t>(),
                    failure->get<std::uint32_t>());
  if (name_it == request.end() || !name_it->is_string()) {
    // The double space is where the name would stand; there is none to quote.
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
  // "plugin:fs|read" gives set "fs" and command "read". Without a bar, substr takes everything as
  // the set name and the command stays empty.
  const auto bar = rest.find('|');
  const std::string set_name = rest.substr(0, bar);
  std::string command;
  if (bar != std::string::npos) {
    command = rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));
  }

  // Comes before the lookup, so a caller without permission gets the same refusal whether or not
  // the command exists.
  if (!permissions_.allows(name, caller.window, local)) {
    respond.reject("Command " + name + " not allowed by ACL");
    return Dispatched::refused;
  }

  const CommandSet* set = nullptr;
  // There is no break, so the last of several sets with the same name wins.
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

  // Absent or non-object arguments read as an empty object, so a required key is then reported as
  // missing. It is static because args may refer to it.
  static const json kNoArguments = json::object();
  const auto args_it = request.find("arguments");
  const json& args = args_it != request.end() && args_it->is_object() ? *args_it : kNoArguments;
  // command, args and caller are references, the first two into locals of this call. A command
  // that answers later must copy what it needs from them; respond and pool are held by value.
  Invocation call{command, args, caller, respond, sink_, resources_, {pool_, respond}};
  try {
    found->second(call);
  } catch (const std::exception& e) {
    respond.reject(failure_text(e));
  } catch (...) {
    respond.reject(failure_text());
  }
  // Also returned when the command threw, since it had been handed the request.
  return Dispatched::ran;
}

void CommandWorker::submit(std::function<void()> task) const {
  // The task and a copy of the responder move into the job, so it does not depend on this object
  // or on the Invocation that held it.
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
