// The save set: finished works written where the person chooses, through
// the system's own dialogs. The page hands over what to save and never
// where: every path written comes from a dialog the host showed for that
// save, or from a folder the person chose in one.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>

#include "core/commands/command_table.hpp"
#include "core/commands/resources.hpp"
#include "core/os/os.hpp"
#include "core/save/download.hpp"
#include "core/save/file_name.hpp"
#include "core/save/last_folders.hpp"

namespace tavrilon::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxUrlBytes = 8192;
constexpr std::size_t kMaxSellingPointBytes = 4096;

// A save under way or done; its id is what the page cancels and reveals by.
struct SaveJob final : Resource {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::optional<fs::path> saved;
};

// A folder the person chose for saving several works into.
struct ChosenFolder final : Resource {
  fs::path folder;
};

Error invalid(const Invocation& call, const std::string& key, const std::string& reason) {
  return Error{"invalid args `" + key + "` for command `" + call.command + "`: " + reason};
}

// Only the members a command knows. A member that would say where to write
// is refused by name, so a page that tries learns why.
Status known_members(const Invocation& call, std::initializer_list<std::string_view> known) {
  static constexpr std::array<std::string_view, 12> kPlaces = {
      "path", "file", "filePath", "fileName", "name",   "folder",
      "dir",  "directory", "destination", "target", "to", "folderPath"};
  for (const auto& [key, value] : call.args.items()) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    if (std::find(kPlaces.begin(), kPlaces.end(), key) != kPlaces.end())
      return invalid(call, key, "the page cannot name where a file is saved; the person chooses it in the system's dialog");
    return invalid(call, key, "unknown argument");
  }
  return {};
}

Result<std::string> url_arg(const Invocation& call) {
  auto url = string_arg(call, "url");
  if (!url) return url;
  const auto scheme_is = [&](std::string_view scheme) {
    return url->size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url->begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  if (!scheme_is("http://") && !scheme_is("https://"))
    return invalid(call, "url", "expected an http or https address");
  if (url->size() > kMaxUrlBytes) return invalid(call, "url", "expected at most 8192 bytes");
  if (std::any_of(url->begin(), url->end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    return invalid(call, "url", "expected an address without blanks or control characters");
  return url;
}

Result<save::Kind> kind_arg(const Invocation& call) {
  auto kind = string_arg(call, "kind");
  if (!kind) return Error{kind.error()};
  if (*kind == "video") return save::Kind::video;
  if (*kind == "frame") return save::Kind::frame;
  return invalid(call, "kind", "expected \"video\" or \"frame\"");
}

Result<std::string> selling_point_arg(const Invocation& call) {
  auto text = optional_string_arg(call, "sellingPoint");
  if (!text) return Error{text.error()};
  if (text->value_or("").size() > kMaxSellingPointBytes)
    return invalid(call, "sellingPoint", "expected at most 4096 bytes");
  return text->value_or("");
}

// Opaque: the page's own key for the account, never a path.
Result<std::string> account_arg(const Invocation& call) {
  auto key = optional_string_arg(call, "account");
  if (!key) return Error{key.error()};
  if (*key && !save::valid_account_key(**key))
    return invalid(call, "account", "expected an opaque key of 1 to 128 letters, digits, \"-\" and \"_\"");
  return key->value_or("");
}

Result<std::shared_ptr<Channel>> progress_arg(const Invocation& call) {
  if (!call.args.contains("onProgress") || call.args["onProgress"].is_null()) return std::shared_ptr<Channel>{};
  return channel_arg(call, "onProgress");
}

json progress_message(std::uint32_t id, const save::Progress& p) {
  json m = {{"id", id}, {"received", p.received}, {"total", nullptr}};
  if (p.total) m["total"] = *p.total;
  return m;
}

// Registers the job, tells the page its id, and downloads on a worker.
// `answer` turns the saved file into the command's answer.
void start_job(CommandWorker pool, ResourceTable& table, std::shared_ptr<updater::HttpClient> http,
               std::shared_ptr<Channel> channel, save::SaveRequest request, Responder respond,
               std::function<json(std::uint32_t, const save::Saved&)> answer) {
  auto job = std::make_shared<SaveJob>();
  const std::uint32_t id = table.add(job);
  request.stop = &job->stop;
  if (channel) channel->send(progress_message(id, {}));
  pool.submit([http = std::move(http), channel = std::move(channel), request = std::move(request), job, id,
               respond, answer = std::move(answer)] {
    auto saved = save::save_download(*http, request, [&](const save::Progress& p) {
      if (channel) channel->send(progress_message(id, p));
    });
    if (!saved) return respond.reject(saved.error());
    {
      std::lock_guard lock(job->mutex);
      job->saved = saved->path;
    }
    respond.resolve(answer(id, *saved));
  });
}

}  // namespace

Status save_init(CommandContext& context, const HostConfig&) {
  HostServices* services = context.services;
  context.last_folders =
      std::make_shared<save::LastFolders>([services] { return services ? services->data_folder() : std::string(); });
  return {};
}

// {url, kind, sellingPoint, account, onProgress}: the save dialog, then the
// download. {saved: false} when the person cancelled the dialog, else
// {saved: true, id, name} once the file is in place.
void save_save(Invocation& call, CommandContext& context) {
  if (auto s = known_members(call, {"url", "kind", "sellingPoint", "account", "onProgress"}); !s)
    return call.respond.reject(s.error());
  auto url = url_arg(call);
  if (!url) return call.respond.reject(url.error());
  auto kind = kind_arg(call);
  if (!kind) return call.respond.reject(kind.error());
  auto selling_point = selling_point_arg(call);
  if (!selling_point) return call.respond.reject(selling_point.error());
  auto account = account_arg(call);
  if (!account) return call.respond.reject(account.error());
  auto channel = progress_arg(call);
  if (!channel) return call.respond.reject(channel.error());
  if (!context.last_folders) return call.respond.reject("the save set was not initialized");

  const std::string name =
      save::file_name(*selling_point, save::local_date(), save::extension_for(*kind, *url));
  const std::string start = context.last_folders->get(*account);
  context.services->choose_save_path(
      start, name,
      [pool = call.pool, table = &webview_table(call), http = context.http, folders = context.last_folders,
       account = *account, url = *url, channel = *channel, respond = call.respond](std::optional<std::string> chosen) {
        if (!chosen) return respond.resolve(json{{"saved", false}});
        const fs::path path = os::path_from_utf8(*chosen);
        if (!path.is_absolute() || !path.has_filename() || !path.has_parent_path())
          return respond.reject("the save dialog gave no usable file: " + *chosen);
        folders->remember(account, os::path_to_utf8(path.parent_path()));
        save::SaveRequest request;
        request.url = url;
        request.folder = path.parent_path();
        request.name = [name = os::path_to_utf8(path.filename())](unsigned) { return name; };
        // The dialog asked before it answered with an existing file.
        request.replace = true;
        start_job(pool, *table, http, channel, std::move(request), respond,
                  [](std::uint32_t id, const save::Saved& s) {
                    return json{{"saved", true}, {"id", id}, {"name", s.name}};
                  });
      });
}

// {account}: the system's folder chooser. {id} of the chosen folder, or null
// when the person cancelled.
void save_choose_folder(Invocation& call, CommandContext& context) {
  if (auto s = known_members(call, {"account"}); !s) return call.respond.reject(s.error());
  auto account = account_arg(call);
  if (!account) return call.respond.reject(account.error());
  if (!context.last_folders) return call.respond.reject("the save set was not initialized");
  context.services->choose_folder(
      context.last_folders->get(*account),
      [table = &webview_table(call), folders = context.last_folders, account = *account,
       respond = call.respond](std::optional<std::string> chosen) {
        if (!chosen) return respond.resolve(nullptr);
        const fs::path folder = os::path_from_utf8(*chosen);
        if (!folder.is_absolute()) return respond.reject("the folder chooser gave no usable folder: " + *chosen);
        folders->remember(account, *chosen);
        auto held = std::make_shared<ChosenFolder>();
        held->folder = folder;
        respond.resolve(json{{"id", table->add(held)}});
      });
}

// {folder: id from choose_folder, url, kind, sellingPoint, onProgress}:
// saved under the made name, " (2)", " (3)", ... when the folder has it;
// nothing there is replaced. Answers {id, name}.
void save_save_into(Invocation& call, CommandContext& context) {
  if (auto s = known_members(call, {"folder", "url", "kind", "sellingPoint", "onProgress"}); !s)
    return call.respond.reject(s.error());
  if (call.args.contains("folder") && call.args["folder"].is_string())
    return call.respond.reject(
        invalid(call, "folder", "expected the id of a folder chosen with choose_folder; the page cannot name a folder")
            .message);
  auto folder = resource_arg<ChosenFolder>(call, "folder");
  if (!folder) return call.respond.reject(folder.error());
  auto url = url_arg(call);
  if (!url) return call.respond.reject(url.error());
  auto kind = kind_arg(call);
  if (!kind) return call.respond.reject(kind.error());
  auto selling_point = selling_point_arg(call);
  if (!selling_point) return call.respond.reject(selling_point.error());
  auto channel = progress_arg(call);
  if (!channel) return call.respond.reject(channel.error());

  save::SaveRequest request;
  request.url = *url;
  request.folder = (*folder)->folder;
  request.name = [selling_point = *selling_point, date = save::local_date(),
                  ext = save::extension_for(*kind, *url)](unsigned n) {
    return save::file_name(selling_point, date, ext, n);
  };
  request.replace = false;
  start_job(call.pool, webview_table(call), context.http, *channel, std::move(request), call.respond,
            [](std::uint32_t id, const save::Saved& s) { return json{{"id", id}, {"name", s.name}}; });
}

// {id}: stops a save under way; one that ended already stays as it is.
void save_cancel(Invocation& call, CommandContext&) {
  if (auto s = known_members(call, {"id"}); !s) return call.respond.reject(s.error());
  auto job = resource_arg<SaveJob>(call, "id");
  if (!job) return call.respond.reject(job.error());
  (*job)->stop = true;
  call.respond.resolve(nullptr);
}

// {id}: shows the saved file in the file manager.
void save_reveal(Invocation& call, CommandContext& context) {
  if (auto s = known_members(call, {"id"}); !s) return call.respond.reject(s.error());
  auto job = resource_arg<SaveJob>(call, "id");
  if (!job) return call.respond.reject(job.error());
  std::optional<fs::path> saved;
  {
    std::lock_guard lock((*job)->mutex);
    saved = (*job)->saved;
  }
  if (!saved) return call.respond.reject("这个文件还没有保存完成");
  call.pool.submit([services = context.services, path = *saved, respond = call.respond] {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return respond.reject("文件已不在原来的位置");
    if (auto s = services->reveal_file(os::path_to_utf8(path)); !s) return respond.reject(s.error());
    respond.resolve(nullptr);
  });
}

}  // namespace tavrilon::commands
