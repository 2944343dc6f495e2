// The updater set: check, download, install. A found update and its
// downloaded bytes stay in the caller's web view table between commands.
#include <filesystem>

#include "core/commands/command_table.hpp"
#include "core/commands/resources.hpp"
#include "core/updater/download.hpp"
#include "core/updater/install.hpp"
#include "core/updater/leftovers.hpp"

namespace tavrilon::commands {
namespace {

// What a check found, kept under the id that the download and install commands take as `rid` or
// `updateRid`.
struct UpdateRecord final : Resource {
  updater::PendingUpdate update;
};

// An update fetched but not yet installed. Being a type of its own lets resource_arg refuse an
// update's id passed as `bytesRid`, and the reverse.
struct DownloadedBytes final : Resource {
  std::vector<std::uint8_t> bytes;
};

// Missing or null means no extra headers. One malformed entry refuses the whole list: [["Accept",
// "a"]] passes, [["Accept"]] and [["Accept", 1]] do not. Pairs are appended in the order given.
Result<updater::Headers> headers_arg(const Invocation& call) {
  auto it = call.args.find("headers");
  updater::Headers out;
  if (it == call.args.end() || it->is_null()) return out;
  const Error bad{"invalid args `headers` for command `" + call.command +
                  "`: expected a sequence of [name, value] string pairs"};
  if (!it->is_array()) return bad;
  for (const auto& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return bad;
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// Missing or null gives an empty optional, which is distinct from a timeout of 0. 1500 is taken;
// -1, 1500.0 and "1500" are refused.
Result<std::optional<std::uint64_t>> timeout_arg(const Invocation& call) {
  auto it = call.args.find("timeout");
  if (it == call.args.end() || it->is_null()) return std::optional<std::uint64_t>{};
  // JSON integers may be held as signed or unsigned. The sign is tested before the conversion
  // below, where -1 would otherwise turn into a huge unsigned wait.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
    return Error{"invalid args `timeout` for command `" + call.command + "`: expected a number of milliseconds"};
  return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
}

// Hands over to the installer; returns only when it could not be started.
Status install(HostServices& services, const updater::PendingUpdate& u, std::span<const std::uint8_t> bytes) {
  const auto temp = os::temp_directory();
  // A step that fails leaves no copy of the installer behind.
  const auto before = updater::installer_folders(temp, u.product_name);
  // Has to follow the folder listing above; a folder made here must be missing from that list to
  // count as new in the cleanup.
  auto hand_off = updater::prepare_install(u, bytes, temp);
  // The installer is started only when preparation succeeded; otherwise the preparation error
  // becomes the result, and both kinds of failure reach the same cleanup.
  Status done = hand_off ? services.hand_off(hand_off->program, hand_off->argv) : Status(Error{hand_off.error()});
  if (!done) updater::discard_new_installer_folders(temp, u.product_name, before);
  return done;
}

// Shared by the two download commands. Arguments are checked before anything is queued, so a bad
// one is rejected without network traffic. The task then downloads, sending events to the page's
// channel, and either stores the bytes or passes them straight to install.
void start_download(Invocation& call, CommandContext& context, bool and_install) {
  auto record = resource_arg<UpdateRecord>(call, "rid");
  if (!record) return call.respond.reject(record.error());
  auto channel = channel_arg(call, "onEvent");
  if (!channel) return call.respond.reject(channel.error());
  auto headers = headers_arg(call);
  if (!headers) return call.respond.reject(headers.error());
  auto timeout = timeout_arg(call);
  if (!timeout) return call.respond.reject(timeout.error());
  // Picked here because the task does not carry the call. The task keeps a bare pointer, so the
  // table must outlive it.
  ResourceTable* table = &webview_table(call);
  // A copy: the record in the table stays usable.
  auto copy = std::make_shared<updater::PendingUpdate>((*record)->update);
  call.pool.submit([http = context.http, services = context.services, copy, channel = *channel,
                    headers = std::move(*headers), timeout = *timeout, table, and_install,
                    respond = call.respond] {
    auto bytes = updater::download_update(*http, *copy, headers, timeout,
                                          [&channel](json e) { channel->send(std::move(e)); });
    if (!bytes) return respond.reject(bytes.error());
    // A plain download answers with the id of the stored bytes, which updater_install later takes
    // as `bytesRid`.
    if (!and_install) {
      auto held = std::make_shared<DownloadedBytes>();
      // Moved, so a large installer is not held in memory twice.
      held->bytes = std::move(*bytes);
      return respond.resolve(table->add(held));
    }
    // These bytes never enter the table, so after a failure here another try has to download
    // again.
    if (auto s = install(*services, *copy, *bytes); !s) return respond.reject(s.error());
  });
}

}  // namespace

Status updater_init(CommandContext& context, const HostConfig& config) {
  if (auto s = updater::check_settings(config.updater); !s) return s;
  context.update.settings = config.updater;
  context.update.product_name = config.product_name;
  context.update.current_version = config.version;
  context.update.facts = updater::build_facts();
  context.update.process_args = context.services->process_args();
  // Installer copies from earlier runs that no installer works from any more.
  std::error_code no_temp;
  const auto temp = std::filesystem::temp_directory_path(no_temp);
  // Cleanup is optional: the lookup above reports through an error code instead of throwing, and
  // without a temporary folder the cleanup is skipped and startup goes on.
  if (!no_temp) updater::remove_stale_installers(temp, config.product_name);
  return {};
}

// Gathers the options on the calling thread and asks for an update on a worker. The record it
// stores is the starting point for the download and install commands.
void updater_check(Invocation& call, CommandContext& context) {
  updater::CheckOptions opt;
  auto headers = headers_arg(call);
  if (!headers) return call.respond.reject(headers.error());
  opt.headers = std::move(*headers);
  auto timeout = timeout_arg(call);
  if (!timeout) return call.respond.reject(timeout.error());
  opt.timeout_ms = *timeout;
  auto proxy = optional_string_arg(call, "proxy");
  if (!proxy) return call.respond.reject(proxy.error());
  opt.proxy = *proxy;
  auto target = optional_string_arg(call, "target");
  if (!target) return call.respond.reject(target.error());
  opt.target = *target;
  // Missing or null leaves the default from CheckOptions in place; other non-boolean values, such
  // as 1 or "true", are refused.
  if (auto it = call.args.find("allowDowngrades"); it != call.args.end() && !it->is_null()) {
    if (!it->is_boolean())
      return call.respond.reject("invalid args `allowDowngrades` for command `check`: expected a boolean");
    opt.allow_downgrades = it->get<bool>();
  }
  ResourceTable* table = &webview_table(call);
  // The task takes a copy of context.update, so it does not read the shared context while running.
  call.pool.submit([http = context.http, update = context.update, opt = std::move(opt), table,
                    respond = call.respond] {
    auto found = updater::check_for_update(*http, update, opt);
    if (!found) return respond.reject(found.error());
    // The result has two layers: an error rejects, an empty optional means no update and answers
    // null, and a value is stored and summarized.
    if (!*found) return respond.resolve(nullptr);
    auto record = std::make_shared<UpdateRecord>();
    record->update = std::move(**found);
    // Added before answering, since the summary carries the id.
    const std::uint32_t rid = table->add(record);
    respond.resolve(updater::update_summary(rid, record->update));
  });
}

void updater_download(Invocation& call, CommandContext& context) { start_download(call, context, false); }

void updater_download_and_install(Invocation& call, CommandContext& context) {
  start_download(call, context, true);
}

// Installs bytes fetched earlier by updater_download. Both ids are resolved before queuing, so a
// wrong one is rejected at once.
void updater_install(Invocation& call, CommandContext& context) {
  auto record = resource_arg<UpdateRecord>(call, "updateRid");
  if (!record) return call.respond.reject(record.error());
  auto bytes = resource_arg<DownloadedBytes>(call, "bytesRid");
  if (!bytes) return call.respond.reject(bytes.error());
  // Read without a check because resource_arg has just parsed the same key successfully. The
  // number itself is needed to remove the entry later.
  const auto bytes_rid = *u32_arg(call, "bytesRid");
  ResourceTable* table = &webview_table(call);
  // Shared ownership of the record and the bytes keeps both alive even if their table entries go
  // away while the task waits.
  call.pool.submit([services = context.services, record = *record, held = *bytes, bytes_rid, table,
                    respond = call.respond] {
    if (auto s = install(*services, record->update, held->bytes); !s) return respond.reject(s.error());
    // The installer has them now; after a failure they stay for another try.
    table->take(bytes_rid);
  });
}

}  // namespace tavrilon::commands
