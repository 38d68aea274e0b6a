// The shell on GTK 3 + WebKitGTK 4.1: one GtkWindow holding one WebKitWebView.
// Only toolkit calls live here; what crosses the bridge is decided in ../bridge.h.
// Implements (shell.h):
// - create_shell: the window `main`, its icon and title, maximised; website
//   data under settings.website_data_dir; Ctrl+Q quits, Ctrl+W closes, F11
//   toggles full screen (no application menu on Linux); closing ends the loop.
// - the private scheme: every request (GET and HEAD) goes to settings.serve.
// - the bridge: a reply-capable script message handler plus bridge_script() at
//   document start in the top frame; replies and channel messages go back in order.
// - resize_physical: leaves the maximised or full-screen state and answers once
//   the view has the size (polled, with a bounded wait).
// - raise_running_instance and the claim of the application id on the session
//   bus (GApplication), when there is a bus; post_to_main on the GLib loop.
// - WebDriver only when settings.automation.
// - a page whose web process dies (crash, memory limit) or stops answering
//   for more than 10 s is loaded again at its route; after repeated quick
//   deaths a message offers to try again or quit (the rule: ../page_recovery.h).
// - microphone capture for the page itself: the webview's media stream on, the
//   scheme a secure context (the page's media devices exist only there), and
//   every permission request answered by the core's rule (../media_permission.h);
//   the engine's mock capture devices only when settings.mock_capture_devices.
// Known issues of WebKitGTK (2.50 measured), each worked around here:
// - A scheme registered as `local` breaks fetch: registered plainly. Keep.
// - webkit_uri_scheme_response_set_content_type alone does not show in the
//   page's response.headers: Content-Type also goes into the header set. Can go
//   when the header set carries it by itself.
// - finish_error is a network error, not a 404: a missing file is a 404
//   response. Keep.
// - play() without a fresh gesture is refused: the view is built with the
//   autoplay policy. Keep while the page plays sounds on its own.
// - The page can reach window.webkit.messageHandlers itself: every message is
//   checked by the host. Keep.
// - Error replies reach the page as Error objects: bridge_script() turns them
//   back into the plain text. Can go if WebKit passes the text as it stands.
// - Without a window manager gtk_window_maximize leaves the default size while
//   claiming to be maximised: nothing to do here; tests run openbox.
// - WebDriver needs automation allowed on the context, the view built with
//   is-controlled-by-automation, the session's create-web-view answered with
//   this view, and the application name set. Keep.
// - navigator.mediaDevices exists only in a secure context, and a private
//   scheme is not one by itself: the scheme is registered as secure. Keep.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../../bridge.h"
#include "../../media_permission.h"
#include "../../page_recovery.h"
#include "gobject_ptr.h"
#include "../shell.h"

namespace falavo {
namespace {

GObjectPtr<JSCValue> reply_value(JSCContext* context, const BridgeReply& reply) {
  switch (reply.kind()) {
    case BridgeReply::Kind::kString: {
      GBytesPtr bytes(g_bytes_new_static(reply.text().data(), reply.text().size()));
      return GObjectPtr<JSCValue>(jsc_value_new_string_from_bytes(context, bytes.get()));
    }
    case BridgeReply::Kind::kNull:
      return GObjectPtr<JSCValue>(jsc_value_new_null(context));
    case BridgeReply::Kind::kJson:
      break;
  }
  const std::string json(reply.text());
  return GObjectPtr<JSCValue>(jsc_value_new_from_json(context, json.c_str()));
}

// What a page call's reply needs after the signal handler has returned.
struct PendingReply {
  ScriptReplyPtr reply;
  GObjectPtr<JSCContext> context;
};

class GtkShell final : public Shell, public WindowControl {
 public:
  explicit GtkShell(ShellSettings settings) : settings_(std::move(settings)) {}

  ~GtkShell() override {
    if (resize_timer_ != 0) g_source_remove(resize_timer_);
    if (responsive_timer_ != 0) g_source_remove(responsive_timer_);
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  Status init() {
    claim_application_id();
    GObjectPtr<WebKitWebsiteDataManager> data;
    if (settings_.website_data_dir) {
      const std::string base = settings_.website_data_dir->string();
      const std::string cache = (*settings_.website_data_dir / "cache").string();
      data.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                 cache.c_str(), nullptr));
    } else {
      data.reset(webkit_website_data_manager_new_ephemeral());
    }
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    if (!context_) return Error{"cannot create the web context"};
    webkit_web_context_register_uri_scheme(context_.get(), settings_.scheme.c_str(), &GtkShell::on_scheme_request,
                                           this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_.get()),
                                                          settings_.scheme.c_str());
    if (settings_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    content_.reset(webkit_user_content_manager_new());
    g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(&GtkShell::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kBridgeHandlerName,
                                                                                nullptr)) {
      return Error{"cannot register the bridge's message handler"};
    }
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);

    // The page is drawn without accelerated compositing: it has no 3D, video or
    // canvas, and its 2D transforms and filters look the same drawn on the CPU.
    // With compositing the web process renders through GL (llvmpipe on a
    // machine without a GPU) and keeps layer buffers: measured on WebKitGTK
    // 2.50 under Xvfb, about 110 MiB more resident across the processes, a
    // slower start and a later frame after each change.
    GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
    g_object_set(web_settings.get(), "enable-developer-extras", FALSE, "enable-javascript", TRUE,  //
                 "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    // The learner records their own voice on the card; permission-request
    // decides who may use which device.
    webkit_settings_set_enable_media_stream(web_settings.get(), TRUE);
    webkit_settings_set_enable_mock_capture_devices(web_settings.get(), settings_.mock_capture_devices);
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
    if (settings_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    set_default_icon();
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_window_destroyed), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkShell::on_key_press), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                     //
                                         "web-context", context_.get(),                            //
                                         "user-content-manager", content_.get(),                   //
                                         "settings", web_settings.get(),                           //
                                         "website-policies", policies.get(),                       //
                                         "is-controlled-by-automation", settings_.automation,      //
                                         nullptr));
    g_signal_connect(view_, "close", G_CALLBACK(&GtkShell::on_view_close), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkShell::on_permission_request), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(&GtkShell::on_responsive_changed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, settings_.start_url.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return ok_status();
  }

  void run() override {
    if (window_ != nullptr) gtk_main();
  }

  void send_on_channel(std::uint64_t channel, const nlohmann::json& message) override {
    if (view_ == nullptr) return;
    const std::string script = channel_message_script(channel, message);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  WindowControl* window() override { return window_ != nullptr ? this : nullptr; }

  void resize_physical(std::uint32_t width, std::uint32_t height, std::function<void(Status)> done) override {
    if (window_ == nullptr) return done(Error{"the window is gone"});
    const std::uint32_t scale = static_cast<std::uint32_t>(std::max(1, gtk_widget_get_scale_factor(window_)));
    const std::uint32_t w = width / scale, h = height / scale;
    if (w == 0 || h == 0) return done(Error{"the window needs at least one pixel each way"});
    if (w > INT_MAX || h > INT_MAX) return done(Error{"the size is too large for the window system"});
    finish_resize(ok_status());  // an earlier request has been overtaken
    // A maximised or full-screen window ignores a size of its own: leave that state first.
    if (fullscreen_) gtk_window_unfullscreen(GTK_WINDOW(window_));
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
    resize_ = PendingResize{static_cast<int>(w), static_cast<int>(h), g_get_monotonic_time() + kResizeWaitUs,
                            std::move(done)};
    gtk_window_resize(GTK_WINDOW(window_), resize_->width, resize_->height);
    resize_timer_ = g_timeout_add(kResizePollMs, &GtkShell::on_resize_poll, this);
  }

 private:
  // A resize_window call waiting for the window to take its size.
  struct PendingResize {
    int width;
    int height;
    gint64 deadline;  // monotonic microseconds
    std::function<void(Status)> done;
  };
  static constexpr guint kResizePollMs = 25;
  // A window manager may refuse a size (larger than the screen, say); the page
  // is then answered after this wait with whatever size the window has.
  static constexpr gint64 kResizeWaitUs = 2 * G_USEC_PER_SEC;

  void finish_resize(Status status) {
    if (resize_timer_ != 0) g_source_remove(resize_timer_);
    resize_timer_ = 0;
    if (!resize_) return;
    auto done = std::move(resize_->done);
    resize_.reset();
    done(std::move(status));
  }

  // ---- A page whose process died or stopped answering -------------------

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->view_ == nullptr) return;
    PageEnd why = PageEnd::crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = PageEnd::memory_limit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      if (!self->ending_unresponsive_page_) return;  // ended on purpose by someone else
      why = PageEnd::stopped_answering;
    }
    self->ending_unresponsive_page_ = false;
    self->stop_responsive_timer();
    const PageRecovery::Step step = self->recovery_.on_page_gone(PageRecovery::Clock::now());
    const std::string url = self->page_url();
    std::fprintf(stderr, "%s\n", page_gone_log_line(why, step, url).c_str());
    std::fflush(stderr);
    if (step == PageRecovery::Step::reload) {
      webkit_web_view_load_uri(self->view_, url.c_str());
    } else {
      self->show_give_up_message();
    }
  }

  // The route the page showed, to load it there again; the start page when
  // the view holds anything else.
  std::string page_url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri != nullptr && is_own_origin(uri, settings_.scheme + "://localhost")) return uri;
    return settings_.start_url;
  }

  static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const bool responsive = webkit_web_view_get_is_web_process_responsive(view);
    self->recovery_.on_responsive_changed(responsive, PageRecovery::Clock::now());
    if (responsive) {
      self->stop_responsive_timer();
    } else if (self->responsive_timer_ == 0) {
      self->responsive_timer_ = g_timeout_add_seconds(1, &GtkShell::on_responsive_poll, self);
    }
  }

  static gboolean on_responsive_poll(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->view_ == nullptr || !self->recovery_.unresponsive_too_long(PageRecovery::Clock::now())) {
      if (self->view_ != nullptr && !webkit_web_view_get_is_web_process_responsive(self->view_)) {
        return G_SOURCE_CONTINUE;
      }
      self->responsive_timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    self->responsive_timer_ = 0;
    // Ending the process brings web-process-terminated, which reloads the page.
    self->ending_unresponsive_page_ = true;
    webkit_web_view_terminate_web_process(self->view_);
    return G_SOURCE_REMOVE;
  }

  void stop_responsive_timer() {
    if (responsive_timer_ != 0) g_source_remove(responsive_timer_);
    responsive_timer_ = 0;
  }

  // Each loaded page tells its language, for the message should it be needed.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static constexpr char kScript[] = "document.documentElement.lang";
    webkit_web_view_evaluate_javascript(view, kScript, -1, nullptr, nullptr, nullptr, &GtkShell::on_page_lang, data);
  }

  static void on_page_lang(GObject* view, GAsyncResult* result, gpointer data) {
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    if (!value || !jsc_value_is_string(value.get())) return;
    GCharPtr lang(jsc_value_to_string(value.get()));
    static_cast<GtkShell*>(data)->page_lang_ = lang.get();
  }

  // The page died soon after each of the last reloads: say so, and let the
  // learner try once more or quit. The window never stays frozen.
  void show_give_up_message() {
    if (window_ == nullptr || message_ != nullptr) return;
    const RecoveryMessage texts = recovery_message(page_lang_);
    const std::string text(texts.text), try_again(texts.try_again), quit(texts.quit);
    message_ = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                      GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(message_), settings_.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(message_), try_again.c_str(), kTryAgain);
    gtk_dialog_add_button(GTK_DIALOG(message_), quit.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(message_), GTK_RESPONSE_CLOSE);
    g_signal_connect(message_, "response", G_CALLBACK(&GtkShell::on_message_response), this);
    g_signal_connect(message_, "destroy", G_CALLBACK(&GtkShell::on_message_destroyed), this);
    gtk_widget_show_all(message_);
    gtk_window_present(GTK_WINDOW(message_));
  }

  static void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (self->window_ == nullptr) return;
    if (response == kTryAgain) {
      self->recovery_.reset();
      webkit_web_view_load_uri(self->view_, self->page_url().c_str());
    } else {
      gtk_widget_destroy(self->window_);  // as Ctrl+Q: the loop ends with the window
    }
  }

  static void on_message_destroyed(GtkWidget*, gpointer data) { static_cast<GtkShell*>(data)->message_ = nullptr; }

  static gboolean on_resize_poll(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->window_ == nullptr || !self->resize_) {
      self->resize_timer_ = 0;  // this source ends by returning
      self->finish_resize(Error{"the window is gone"});
      return G_SOURCE_REMOVE;
    }
    GtkWindow* window = GTK_WINDOW(self->window_);
    const bool free = !gtk_window_is_maximized(window) && !self->fullscreen_;
    const bool taken = free && gtk_widget_get_allocated_width(GTK_WIDGET(self->view_)) == self->resize_->width &&
                       gtk_widget_get_allocated_height(GTK_WIDGET(self->view_)) == self->resize_->height;
    if (taken || g_get_monotonic_time() >= self->resize_->deadline) {
      self->resize_timer_ = 0;
      self->finish_resize(ok_status());
      return G_SOURCE_REMOVE;
    }
    // Leaving the maximised state brings back the size from before it, which
    // may arrive after the request: ask again until the window has it.
    if (free) gtk_window_resize(window, self->resize_->width, self->resize_->height);
    return G_SOURCE_CONTINUE;
  }

  // One program per learner on the desktop: the first start owns the
  // application id on the session bus and raises its window when a later start
  // asks (raise_running_instance). Without a bus, or when another data
  // directory's program owns the id, this program just runs unclaimed; the data
  // directory's lock (instance.h) keeps a second writer out either way.
  void claim_application_id() {
    const std::string& id = settings_.application_id;
    if (id.empty() || !g_application_id_is_valid(id.c_str())) return;
    application_.reset(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    if (!g_application_register(application_.get(), nullptr, &error) ||
        g_application_get_is_remote(application_.get())) {
      if (error != nullptr) g_error_free(error);
      application_.reset();
      return;
    }
    g_signal_connect(application_.get(), "activate", G_CALLBACK(&GtkShell::on_activate), this);
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->window_ == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(self->window_));
    gtk_window_present(GTK_WINDOW(self->window_));
    if (self->message_ != nullptr) gtk_window_present(GTK_WINDOW(self->message_));
  }

  // A PNG that does not decode leaves the toolkit's default icon.
  void set_default_icon() {
    if (settings_.icon_png.empty()) return;
    GBytesPtr bytes(g_bytes_new_static(settings_.icon_png.data(), settings_.icon_png.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GError* error = nullptr;
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &error));
    if (error != nullptr) g_error_free(error);
    if (icon) gtk_window_set_default_icon(icon.get());
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    Response answer = self->settings_.serve(webkit_uri_scheme_request_get_uri(request), method ? method : "GET");

    // The body's buffer moves into the GBytes and is freed with it.
    auto body = std::make_unique<std::vector<unsigned char>>(std::move(answer.body));
    const unsigned char* body_data = body->data();
    const std::size_t body_size = body->size();
    GBytesPtr bytes(g_bytes_new_with_free_func(body_data, body_size,
                                               [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); },
                                               body.release()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          reason_phrase(answer.status));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the header set
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    auto respond = [pending](CommandResult result) {
      if (!pending->reply) return;  // answered already
      if (result.ok()) {
        GObjectPtr<JSCValue> js = reply_value(pending->context.get(), BridgeReply(result.value()));
        webkit_script_message_reply_return_value(pending->reply.get(), js.get());
      } else {
        webkit_script_message_reply_return_error_message(pending->reply.get(), result.error().c_str());
      }
      pending->reply.reset();
      pending->context.reset();
    };
    if (jsc_value_is_string(value)) {
      GCharPtr text(jsc_value_to_string(value));
      self->settings_.on_message(text.get(), {}, std::move(respond));
      return TRUE;
    }
    std::optional<std::vector<std::string>> parts = string_parts(value);
    auto split = parts ? split_bridge_parts(std::move(*parts)) : std::nullopt;
    if (!split) {
      respond(Error{"invalid message: not text"});
      return TRUE;
    }
    self->settings_.on_message(split->first, std::move(split->second), std::move(respond));
    return TRUE;
  }

  // The elements of an array message, when every one is a string.
  static std::optional<std::vector<std::string>> string_parts(JSCValue* value) {
    if (!jsc_value_is_array(value)) return std::nullopt;
    GObjectPtr<JSCValue> length_value(jsc_value_object_get_property(value, "length"));
    const std::int32_t length = jsc_value_to_int32(length_value.get());
    if (length < 1) return std::nullopt;
    std::vector<std::string> parts;
    for (std::int32_t i = 0; i < length; ++i) {
      GObjectPtr<JSCValue> part(jsc_value_object_get_property_at_index(value, static_cast<guint>(i)));
      if (!jsc_value_is_string(part.get())) return std::nullopt;
      GBytesPtr bytes(jsc_value_to_string_as_bytes(part.get()));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
      parts.emplace_back(data != nullptr ? data : "", size);
    }
    return parts;
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->settings_.automation_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_create_web_view), self);
  }

  // The window shows the bundle's page and nothing else: a file dropped on it
  // or a stray link must not replace the page (the learner would be left
  // without it until the next start). Outside addresses go through open_url.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<GtkShell*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_own_origin(uri != nullptr ? uri : "", self->settings_.scheme + "://localhost")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static MediaRequest classify(WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return MediaRequest::other;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return MediaRequest::screen;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return MediaRequest::camera_and_microphone;
    if (video) return MediaRequest::camera;
    return audio ? MediaRequest::microphone : MediaRequest::other;
  }

  // Every request is answered here, so the engine never falls back to its
  // own default; the rule is the core's.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const MediaDecision decision =
        decide_media_request(uri != nullptr ? uri : "", self->settings_.scheme + "://localhost", classify(request));
    if (decision == MediaDecision::grant) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->finish_resize(Error{"the window is gone"});
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkShell*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (mods == GDK_CONTROL_MASK && key == GDK_KEY_q) {
      gtk_widget_destroy(widget);
      return TRUE;
    }
    if (mods == GDK_CONTROL_MASK && key == GDK_KEY_w) {
      gtk_window_close(GTK_WINDOW(widget));
      return TRUE;
    }
    if (mods == 0 && event->keyval == GDK_KEY_F11) {
      if (self->fullscreen_) {
        gtk_window_unfullscreen(GTK_WINDOW(widget));
      } else {
        gtk_window_fullscreen(GTK_WINDOW(widget));
      }
      return TRUE;
    }
    return FALSE;
  }

  ShellSettings settings_;
  GObjectPtr<GApplication> application_;  // null: the id is not claimed
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;     // owned by GTK as a toplevel; null once destroyed
  WebKitWebView* view_ = nullptr;   // owned by window_
  bool fullscreen_ = false;
  std::optional<PendingResize> resize_;
  guint resize_timer_ = 0;
  static constexpr gint kTryAgain = 1;  // the message's response for "try again"
  PageRecovery recovery_;
  guint responsive_timer_ = 0;              // polls an unresponsive page
  bool ending_unresponsive_page_ = false;  // the window ended the web process itself
  std::string page_lang_;                   // the last loaded page's language
  GtkWidget* message_ = nullptr;            // the give-up message while it shows; owned by GTK
};

}  // namespace

Result<std::unique_ptr<Shell>> create_shell(ShellSettings settings) {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  auto shell = std::make_unique<GtkShell>(std::move(settings));
  if (Status s = shell->init(); !s) return Error{s.error()};
  return std::unique_ptr<Shell>(std::move(shell));
}

bool raise_running_instance(const std::string& application_id) {
  if (!g_application_id_is_valid(application_id.c_str())) return false;
  GObjectPtr<GApplication> application(g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  if (!g_application_register(application.get(), nullptr, nullptr)) return false;
  if (!g_application_get_is_remote(application.get())) return false;  // nobody holds the id
  g_application_activate(application.get());
  GDBusConnection* bus = g_application_get_dbus_connection(application.get());
  return bus != nullptr && g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void post_to_main(std::function<void()> task) {
  // The source owns the task and frees it after the run (or with the loop).
  auto* heap = std::make_unique<std::function<void()>>(std::move(task)).release();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace falavo
