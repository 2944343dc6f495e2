// The event loop and how it ends: exit, restart, a start-up failure or the
// hand-off to the update installer.
#include <memory>

#include "linux/gtk_platform.hpp"

namespace tavrilon::gtk {

GtkPlatform::GtkPlatform(std::vector<std::string> args) : args_(std::move(args)) {}

GtkPlatform::~GtkPlatform() {
  if (context_) g_object_unref(context_);
}

Status GtkPlatform::create_event_loop() {
  // The program name doubles as the window class, which the desktop file
  // matches on.
  g_set_prgname("tavrilon");
  g_set_application_name("Tavrilon");
  // Arguments are the user's, never GTK's: GTK gets none to interpret.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open a display for the window"};
  return {};
}

Status GtkPlatform::run_event_loop(const std::function<Status()>& ready) {
  // The window is created once the loop runs.
  struct Ready {
    GtkPlatform* self;
    const std::function<Status()>* ready;
  } job{this, &ready};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Ready*>(data);
        if (auto s = (*job->ready)(); !s) job->self->fail(s.error());
        return G_SOURCE_REMOVE;
      },
      &job, nullptr);
  running_ = true;
  gtk_main();
  running_ = false;
  return loop_error_;
}

void GtkPlatform::request_exit(int status) {
  exit_status_ = status;
  if (running_) gtk_main_quit();
}

void GtkPlatform::fail(std::string why) {
  if (loop_error_) loop_error_ = Error{std::move(why)};
  if (running_) gtk_main_quit();
}

void GtkPlatform::request_restart() {
  restart_ = true;
  request_exit(0);
}

Status GtkPlatform::hand_off(const std::string& program, const std::vector<std::string>& argv) {
  struct Job {
    GtkPlatform* self;
    std::pair<std::string, std::vector<std::string>> what;
  };
  g_idle_add(+[](gpointer data) -> gboolean {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    if (!job->self->hand_off_) job->self->hand_off_ = std::move(job->what);
    job->self->request_exit(0);
    return G_SOURCE_REMOVE;
  }, new Job{this, {program, argv}});
  return {};
}

}  // namespace tavrilon::gtk
