// Start-up sequence: the data directory is found once and claimed, the data
// store made on it, the installer and the page-call routing are set up, the
// context is built on a thread with an 8 MiB stack that the main thread
// joins, then the shell opens the window and runs the loop on the main thread;
// when it ends, the store is stopped (its last fold). Fatal paths: the thread
// cannot start; building the context fails; the window or loop cannot be
// created; the data directory cannot be locked (nothing is written then). Each
// writes one line to stderr, exit 101. A start while another program holds the
// data directory writes one line and ends with status 0.
#include "app.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "falavo_config.h"
#include "http.h"
#include "instance.h"
#include "page_calls.h"
#include "platform/system.h"
#include "platform/shell.h"
#include "serve.h"
#include "store.h"
#include "text.h"
#include "updater/updater.h"
#include "window_icon.h"
#include "workers.h"

namespace falavo {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kFatalExit = 101;

struct AttrGuard {
  pthread_attr_t attr{};
  int init_error = pthread_attr_init(&attr);
  ~AttrGuard() {
    if (init_error == 0) pthread_attr_destroy(&attr);
  }
};

struct ContextJob {
  const BundleTable* bundle = nullptr;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = build_context(*job->bundle);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack; exits 101 on failure.
std::optional<AppContext> build_context_on_big_stack(const BundleTable& bundle) {
  ContextJob job;
  job.bundle = &bundle;
  AttrGuard attr;
  int err = attr.init_error;
  if (err == 0) err = pthread_attr_setstacksize(&attr.attr, kContextStackSize);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr.attr, &build_context_thread, &job);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "falavo: the generated application context failed during creation: %s\n",
                 job.failure.c_str());
  }
  return std::move(job.context);
}

// One writer per data directory. The exit status when this start ends here:
// 0 when another program holds the directory (it was asked to bring its
// window to the front where a session bus allows), kFatalExit when the
// directory cannot be locked at all; in both cases nothing was written.
std::optional<int> claim(const Result<std::filesystem::path>& dir, std::optional<DataDirLock>& held) {
  if (!dir) return std::nullopt;  // the file commands report the unknown path
  const std::string where = quote_path(dir.value().native());
  bool raised = false;
  DataDirClaim claimed = claim_data_dir(dir.value(), [&raised] { return raised = raise_running_instance(config::kAppId); });
  switch (claimed.outcome) {
    case DataDirClaim::Outcome::ours:
      held = std::move(claimed.lock);
      return std::nullopt;
    case DataDirClaim::Outcome::another:
      std::fprintf(stderr, raised ? "falavo: already running for %s; its window was brought to the front\n"
                                  : "falavo: already running for %s; this start ends here\n",
                   where.c_str());
      return 0;
    case DataDirClaim::Outcome::refused:
      break;
  }
  std::fprintf(stderr, "falavo: %s\n", claimed.message.c_str());
  return kFatalExit;
}

// The daily backup; when it fails, one line on standard error and the program starts all the same.
void back_up_daily(Store& store) {
  if (!store.data_dir()) return;
  Stored<std::optional<std::string>> made = store.back_up_daily(Clock::now());
  if (!made) std::fprintf(stderr, "falavo: the daily backup failed: %s\n", error_text(made.error()).c_str());
}

}  // namespace

AppContext build_context(const BundleTable& bundle) {
  AppContext c;
  c.package.name = config::kProductName;
  c.title = config::kProductName;
  c.width = config::kWindowWidth;
  c.height = config::kWindowHeight;
  c.maximized = true;
  c.bundle = &bundle;
  return c;
}

int run(const BundleTable& bundle, bool automation, FoldTiming fold_timing) {
  Result<std::filesystem::path> data_dir = app_data_dir();
  std::optional<DataDirLock> data_lock;
  if (std::optional<int> ends = claim(data_dir, data_lock)) return *ends;
  // Made before the workers, which may still run a command while they end.
  Store store(std::move(data_dir), fold_timing);
  if (data_lock) {
    if (StoreStatus finished = store.finish_restore(); !finished) {
      std::fprintf(stderr, "falavo: a restore cut short could not be finished: %s\n", error_text(finished.error()).c_str());
    }
    store.remove_stale_temp_files();
  }

  // The installer reaches the page through the shell, which exists only from
  // step 5 on; until then nothing can call it.
  Shell* shell_ref = nullptr;
  std::unique_ptr<Updater> updater = make_updater(UpdaterHost{
      [](std::function<void()> task) { post_to_main(std::move(task)); },
      [&shell_ref](std::uint64_t channel, nlohmann::json message) {
        if (shell_ref != nullptr) shell_ref->send_on_channel(channel, message);
      }});

  // The network commands run here, off the window's event loop.
  Workers workers([](std::function<void()> task) { post_to_main(std::move(task)); });
  struct EndRequestsFirst {
    ~EndRequestsFirst() { abort_http_requests(); }  // before the workers are joined
  } end_requests_first;

  std::optional<AppContext> context = build_context_on_big_stack(bundle);
  if (!context) return kFatalExit;
  back_up_daily(store);

  const Bundle files(*context->bundle);
  ShellSettings settings;
  settings.title = context->title;
  settings.width = context->width;
  settings.height = context->height;
  settings.maximized = context->maximized;
  settings.scheme = config::kScheme;
  settings.start_url = std::string(config::kOrigin) + "/index.html";
  if (store.data_dir()) settings.website_data_dir = store.data_dir().value() / "webview";
  settings.icon_png = generated::kWindowIconPng;
  settings.automation = automation;
  settings.automation_name = context->package.name;
  settings.mock_capture_devices = automation;
  settings.serve = [&files](std::string_view url, std::string_view method) {
    return answer(url, method, files, config::kOrigin);
  };
  settings.application_id = config::kAppId;
  settings.on_message = [&shell_ref, &store, &updater, &workers](std::string_view text, PageTexts texts,
                                                                 std::function<void(CommandResult)> reply) {
    Result<PageMessage> message = parse_page_message(text, std::move(texts));
    if (!message) {
      reply(Error{message.error()});
      return;
    }
    handle_page_call(message.value(), store, shell_ref != nullptr ? shell_ref->window() : nullptr, *updater,
                     workers, std::move(reply));
  };

  Result<std::unique_ptr<Shell>> shell = create_shell(std::move(settings));
  if (!shell) {
    std::fprintf(stderr, "falavo: running the application failed: %s\n", shell.error().c_str());
    return kFatalExit;
  }
  shell_ref = shell.value().get();
  shell.value()->run();
  shell_ref = nullptr;
  // Quitting: the changes still waiting are folded into their files now.
  store.stop();
  return 0;
}

}  // namespace falavo
