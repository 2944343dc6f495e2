// The event loop and how it ends: exit, restart, a start-up failure or the
// hand-off to the update installer.
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "linux/gtk_platform.hpp"

extern char** environ;

namespace tavrilon::gtk {
namespace {
constexpr const char* kWebKitWithoutGl = "Disabled hardware acceleration because GTK failed to initialize GL";
}  // namespace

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
  // Nothing here draws with GL (the web view paints in software), so GDK is
  // kept from loading a GL driver while it opens the display: about 60 ms of
  // the start-up. Only while it opens: programs started from here (a video
  // player) keep theirs, and a user's own GDK_GL is left alone.
  const bool gl_chosen = g_getenv("GDK_GL") != nullptr;
  if (!gl_chosen) g_setenv("GDK_GL", "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!gl_chosen) {
    g_unsetenv("GDK_GL");
    // WebKit then tells on every start that it paints without hardware
    // acceleration, which is what the web view's settings ask for anyway.
    g_log_set_default_handler(
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
          if ((level & G_LOG_LEVEL_WARNING) && message &&
              g_str_has_prefix(message, kWebKitWithoutGl))
            return;
          g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
  }
  if (!opened) return Error{"cannot open a display for the window"};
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

namespace {

// Starts `program` in a session of its own and returns once it runs. The
// child reports a failed exec through a pipe that is closed on exec, so end
// of file means the program is running and four bytes are the errno.
Status start_confirmed(const std::string& program, const std::vector<std::string>& args) {
  const std::string failed = "The installer could not be started: ";
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return Error{failed + std::strerror(errno)};
  // No handler of this process may run in the child between fork and exec.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    setsid();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The installer gets the standard streams and nothing else of ours.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(program.c_str(), argv.data(), environ);
    const int why = errno;
    [[maybe_unused]] const ssize_t n = write(status_pipe[1], &why, sizeof why);
    _exit(127);
  }
  const int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(status_pipe[1]);
  if (pid < 0) {
    close(status_pipe[0]);
    return Error{failed + std::strerror(fork_errno)};
  }
  int why = 0;
  ssize_t n;
  do n = read(status_pipe[0], &why, sizeof why);
  while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof why)) {
    waitpid(pid, nullptr, 0);
    return Error{failed + std::strerror(why)};
  }
  return {};
}

}  // namespace

Status GtkPlatform::hand_off(const std::string& program, const std::vector<std::string>& argv) {
  // The installer first: this process ends only once it surely runs, so a
  // failure leaves the app as it was, with the reason for the page. The
  // installer waits for this process to end before it replaces the program.
  if (auto started = start_confirmed(program, argv); !started) return started;
  g_idle_add(+[](gpointer data) -> gboolean {
    auto* self = static_cast<GtkPlatform*>(data);
    self->handed_off_ = true;
    self->request_exit(0);
    return G_SOURCE_REMOVE;
  }, this);
  return {};
}

}  // namespace tavrilon::gtk
