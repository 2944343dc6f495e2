#pragma once
// The operating-system work behind the host's commands, done by the
// platform layer.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tavrilon {

// A desktop notification. A newer one with the same tag replaces it.
struct DesktopNotification {
  std::string tag;
  std::string title;
  std::string body;
};

class HostServices {
 public:
  virtual ~HostServices() = default;
  // Main thread. `done` gets the text, or the failure, on the main thread.
  virtual void read_clipboard(std::function<void(Result<std::string>)> done) = 0;
  virtual Status write_clipboard(const std::string& text) = 0;
  // Worker thread. Returns once the system has accepted the request.
  virtual Status open_default(const std::string& uri) = 0;
  virtual Status open_with(const std::string& program, const std::string& uri) = 0;
  // Main thread. Ends the event loop; the process exits with `status`.
  virtual void request_exit(int status) = 0;
  // Main thread. Ends the loop; after clean-up a new instance starts with
  // the same arguments and the process exits with 0.
  virtual void request_restart() = 0;

  // Main thread. Shows `notification`; `done` gets whether a notification
  // service took it (a desktop without one is no failure). When the user
  // clicks it, the window is raised and `on_click` runs on the main thread,
  // at most once; it is dropped unrun when a notification with the same tag
  // replaces this one.
  virtual void notify(const DesktopNotification& notification, std::function<void()> on_click,
                      std::function<void(bool)> done) {
    (void)notification;
    (void)on_click;
    done(false);
  }

  // The program's own command-line arguments, without the program path.
  virtual std::vector<std::string> process_args() const { return {}; }
  // Any thread. Starts `program` with `argv` and, once it surely runs, runs
  // the exit clean-up and ends the process with 0. Returns the failure, with
  // the app running as before, when the program cannot be started.
  virtual Status hand_off(const std::string& program, const std::vector<std::string>& argv) {
    (void)program;
    (void)argv;
    return Error{"installer hand-off is not available on this platform"};
  }

  // Main thread. Shows the system's own save dialog, starting in
  // `start_folder` (may be empty or missing), proposing `suggested_name`; the
  // dialog asks its own overwrite question. `done` gets the chosen full path
  // (UTF-8), or std::nullopt when the person cancelled, on the main thread.
  virtual void choose_save_path(const std::string& start_folder, const std::string& suggested_name,
                                std::function<void(std::optional<std::string>)> done) {
    (void)start_folder;
    (void)suggested_name;
    done(std::nullopt);
  }
  // Main thread. The system's folder chooser; same contract.
  virtual void choose_folder(const std::string& start_folder,
                             std::function<void(std::optional<std::string>)> done) {
    (void)start_folder;
    done(std::nullopt);
  }
  // The program's own data folder (UTF-8), where the host keeps small
  // records such as the folder each account saved into last; empty when
  // there is none, and nothing is remembered.
  virtual std::string data_folder() const { return {}; }
  // Any thread. Shows the file selected in the file manager (falls back to
  // opening its folder).
  virtual Status reveal_file(const std::string& path) {
    (void)path;
    return Error{"showing a file is not available on this platform"};
  }
};

}  // namespace tavrilon
