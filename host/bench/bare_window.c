/* The baseline for the whole-program figures: the smallest WebKitGTK program
 * that shows the same page. One 1200 x 900 window with a web view on
 * file://<dir>/index.html, file access allowed so the page can fetch its data,
 * autoplay allowed as in the program. With --automation WebDriver may drive it
 * (the start-up and memory probes use the same driver on both programs).
 * An http:// address instead of a directory loads the page from there.
 *   bare_window <dir>|<http-url> [--automation]                             */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_view_close(WebKitWebView *v, gpointer window) {
  (void)v;
  gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare_window <dir> [--automation]\n");
    return 2;
  }
  const gboolean automation = argc > 2 && strcmp(argv[2], "--automation") == 0;
  gtk_init(&argc, &argv);

  WebKitWebContext *context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  WebKitSettings *settings = webkit_settings_new();
  g_object_set(settings, "allow-file-access-from-file-urls", TRUE, "allow-universal-access-from-file-urls", TRUE,
               NULL);
  WebKitWebsitePolicies *policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare_window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "website-policies", policies, "is-controlled-by-automation", automation, NULL));
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  if (g_str_has_prefix(argv[1], "http://")) {
    webkit_web_view_load_uri(view, argv[1]);
  } else {
    char *path = g_build_filename(argv[1], "index.html", NULL);
    char *uri = g_filename_to_uri(path, NULL, NULL);
    if (uri == NULL) {
      fprintf(stderr, "bare_window: %s is not an absolute path\n", path);
      return 2;
    }
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    g_free(path);
  }
  gtk_widget_show_all(window);
  gtk_main();

  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(context);
  return 0;
}
