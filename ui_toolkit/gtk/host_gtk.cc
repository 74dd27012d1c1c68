// GTK 3 windows that show what the toolkit paints, and the GLib loop with timers and posts.
#include "ui_toolkit/gtk/host_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kd_common/os/file_io.h"
#include "kd_common/other/other.h"
#include "ui_toolkit/gtk/canvas_cairo.h"

namespace ui {
namespace {

// An icon file larger than this is no icon; gdk-pixbuf would decode whatever it is given.
constexpr uint64_t kMaxIconBytes = 4 * 1024 * 1024;
constexpr int kDefaultDpi = 96;

// GTK warns about (and drops) text that is not UTF-8.
std::string ValidUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

class GtkHostWindow : public HostWindow {
 public:
  GtkHostWindow(WindowEvents* events, GtkHostWindow* owner, bool transparent)
      : events_(events), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_decorated(window, FALSE);
    gtk_widget_set_app_paintable(window_, TRUE);
    if (transparent) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
        gtk_widget_set_visual(window_, visual);
    }
    if (owner) gtk_window_set_transient_for(window, GTK_WINDOW(owner->window_));
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                       GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(window_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(window_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  }

  ~GtkHostWindow() override {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  GtkHostWindow(const GtkHostWindow&) = delete;
  GtkHostWindow& operator=(const GtkHostWindow&) = delete;

  void SetTitle(const std::string& utf8) override {
    gtk_window_set_title(GTK_WINDOW(window_), ValidUtf8(utf8).c_str());
  }

  void SetBounds(const Rect& bounds) override {
    bounds_ = bounds;
    int width = std::max(bounds.width(), 1), height = std::max(bounds.height(), 1);
    // The request keeps GTK from shrinking the window below the toolkit's size.
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_move(GTK_WINDOW(window_), bounds.left, bounds.top);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }
  Rect Bounds() const override { return bounds_; }
  void Show() override { gtk_widget_show(window_); }
  void Hide() override { gtk_widget_hide(window_); }
  bool IsVisible() const override { return gtk_widget_get_visible(window_); }
  void Minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }

  void Raise() override {
    gtk_window_present(GTK_WINDOW(window_));
    // Without a window manager present() gives no keyboard focus; GDK then sets it itself.
    if (GdkWindow* native = gtk_widget_get_window(window_))
      gdk_window_focus(native, GDK_CURRENT_TIME);
  }

  void Invalidate() override { gtk_widget_queue_draw(window_); }
  // GTK joins the parts and hands the draw handler a context clipped to them.
  void InvalidateRect(const Rect& rect) override {
    if (!rect.empty())
      gtk_widget_queue_draw_area(window_, rect.left, rect.top, rect.width(), rect.height());
  }

  void SetSensitive(bool sensitive) override {
    sensitive_ = sensitive;
    gtk_widget_set_sensitive(window_, sensitive);
  }

  bool SetIconFromFile(const std::string& path) override {
    uint64_t size = 0;
    if (!kd_common::os::regular_file_size(path, &size) || size > kMaxIconBytes) return false;
    GError* error = nullptr;
    if (gtk_window_set_icon_from_file(GTK_WINDOW(window_), path.c_str(), &error)) return true;
    KD_LOG(kd_common::LOG_LEVEL_WARN, "icon %s: %s", path.c_str(),
           error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }

  bool SetIconImages(const std::vector<IconImage>& images) override {
    GList* pixbufs = nullptr;
    for (const IconImage& image : images) {
      if (GdkPixbuf* pixbuf = DecodeIconPng(image.png)) pixbufs = g_list_append(pixbufs, pixbuf);
    }
    if (pixbufs == nullptr) return false;
    // The window holds its own references.
    gtk_window_set_icon_list(GTK_WINDOW(window_), pixbufs);
    g_list_free_full(pixbufs, g_object_unref);
    return true;
  }

  void SetClass(const std::string& name) override {
    // Without this GTK takes the hint from the program's name (g_set_prgname), which is the
    // program's business, not the toolkit's. GDK writes it when it realizes the window, on the
    // first Show. Deprecated only as advice to set one name for all of a program's windows.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window_), name.c_str(), name.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

 private:
  // A PNG the icon file reader accepted; null (logged) when gdk-pixbuf cannot decode it.
  static GdkPixbuf* DecodeIconPng(const std::string& png) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    GdkPixbuf* pixbuf = nullptr;
    if (loader) {
      const bool written = gdk_pixbuf_loader_write(
          loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
      // Closed either way: a loader left open warns when it goes.
      const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
      pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
      if (pixbuf) g_object_ref(pixbuf);
      g_object_unref(loader);
    }
    if (error) {
      KD_LOG(kd_common::LOG_LEVEL_WARN, "icon image: %s", error->message);
      g_error_free(error);
    }
    return pixbuf;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkHostWindow*>(data);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    CairoCanvas canvas(cr);
    self->events_->OnPaint(canvas);
    return TRUE;
  }

  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkHostWindow*>(data);
    if (!self->sensitive_ || event->button != 1 || event->type != GDK_BUTTON_PRESS) return TRUE;
    int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
    if (self->events_->IsCaption(x, y)) {
      gtk_window_begin_move_drag(GTK_WINDOW(self->window_), event->button,
                                 static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                 event->time);
      return TRUE;
    }
    self->Mouse(MouseAction::kDown, event->x, event->y);
    return TRUE;
  }

  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == 1)
      static_cast<GtkHostWindow*>(data)->Mouse(MouseAction::kUp, event->x, event->y);
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    static_cast<GtkHostWindow*>(data)->Mouse(MouseAction::kMove, event->x, event->y);
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    static_cast<GtkHostWindow*>(data)->Mouse(MouseAction::kLeave, event->x, event->y);
    return TRUE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<GtkHostWindow*>(data);
    bool up = event->direction == GDK_SCROLL_UP;
    bool down = event->direction == GDK_SCROLL_DOWN;
    if (event->direction == GDK_SCROLL_SMOOTH) {
      up = event->delta_y < 0;
      down = event->delta_y > 0;
    }
    if (up) self->Mouse(MouseAction::kWheelUp, event->x, event->y);
    if (down) self->Mouse(MouseAction::kWheelDown, event->x, event->y);
    return TRUE;
  }

  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkHostWindow*>(data);
    // Shift, Alt and the like only change other keys.
    if (!self->sensitive_ || event->is_modifier) return TRUE;
    Key key = Key::kOther;
    if (event->keyval == GDK_KEY_Escape) key = Key::kEscape;
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) key = Key::kReturn;
    if (event->keyval == GDK_KEY_F4) key = Key::kF4;
    self->events_->OnKey(key, (event->state & GDK_MOD1_MASK) != 0);
    return TRUE;
  }

  // The toolkit decides whether the window closes; GTK must not destroy it.
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkHostWindow*>(data)->events_->OnCloseRequest();
    return TRUE;
  }

  // Moves by the user (a caption drag) show up here.
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkHostWindow*>(data);
    self->bounds_ = Rect{event->x, event->y, event->x + event->width, event->y + event->height};
    return FALSE;
  }

  void Mouse(MouseAction action, double x, double y) {
    if (!sensitive_) return;
    events_->OnMouse(MouseEvent{action, static_cast<int>(x), static_cast<int>(y)});
  }

  WindowEvents* events_;
  GtkWidget* window_;  // owned: destroyed with this object
  Rect bounds_;
  bool sensitive_ = true;
};

// A posted task or a timer's tick on the heap for GLib's callback data.
using Task = std::function<void()>;

gboolean RunPosted(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

gboolean RunTick(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_CONTINUE;
}

void DeleteTask(gpointer data) { delete static_cast<Task*>(data); }

class GtkBackend : public Backend {
 public:
  GtkBackend() = default;
  ~GtkBackend() override {
    for (uint32_t id : timers_) g_source_remove(id);
  }
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  bool IsOffscreen() const override { return false; }

  std::unique_ptr<HostWindow> CreateHostWindow(WindowEvents* events, HostWindow* owner,
                                               bool transparent) override {
    // Every HostWindow of this backend is a GtkHostWindow.
    return std::make_unique<GtkHostWindow>(events, static_cast<GtkHostWindow*>(owner), transparent);
  }

  ScreenInfo PrimaryScreen() override {
    ScreenInfo info;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle geometry, work;
      gdk_monitor_get_geometry(monitor, &geometry);
      gdk_monitor_get_workarea(monitor, &work);
      info.width = geometry.width;
      info.height = geometry.height;
      info.work_area = Rect{work.x, work.y, work.x + work.width, work.y + work.height};
    }
    // GtkSettings carries Xft/DPI into the screen's resolution; it exists once asked for.
    GdkScreen* screen = gdk_screen_get_default();
    if (screen) gtk_settings_get_for_screen(screen);
    double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    info.dpi = dpi > 0 ? static_cast<int>(std::lround(dpi)) : kDefaultDpi;
    return info;
  }

  void Post(std::function<void()> task) override {
    // g_idle_add_full is safe from any thread; idle sources of one priority run in the order
    // they were added. Default priority keeps posts ahead of redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, new Task(std::move(task)), DeleteTask);
  }

  uint32_t StartTimer(uint32_t period_ms, std::function<void()> tick) override {
    uint32_t id = g_timeout_add_full(G_PRIORITY_DEFAULT, std::max<uint32_t>(period_ms, 1), RunTick,
                                     new Task(std::move(tick)), DeleteTask);
    timers_.insert(id);
    return id;
  }

  void StopTimer(uint32_t timer_id) override {
    // GLib warns about removing a source it does not know; only ours are removed.
    if (timers_.erase(timer_id) == 0) return;
    g_source_remove(timer_id);
  }

  void RunLoop() override {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loops_.push_back(Level{loop, false});
    g_main_loop_run(loop);
    loops_.pop_back();
    g_main_loop_unref(loop);
  }

  void QuitLoop() override {
    // A second QuitLoop before the innermost loop returned is meant for the one around it.
    for (auto level = loops_.rbegin(); level != loops_.rend(); ++level) {
      if (level->quitting) continue;
      level->quitting = true;
      g_main_loop_quit(level->loop);
      return;
    }
  }

  void ShowErrorBox(const std::string& title, const std::string& text) override {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "%s: %s", title.c_str(), text.c_str());
    std::string valid_title = ValidUtf8(title);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", valid_title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             ValidUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), valid_title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  bool AutomaticAnswer(int* result) override {
    *result = 0;
    return false;
  }

 private:
  struct Level {
    GMainLoop* loop;
    bool quitting;
  };
  std::set<uint32_t> timers_;  // UI thread
  std::vector<Level> loops_;   // UI thread; innermost last
};

}  // namespace

std::unique_ptr<Backend> CreateGtkBackend() {
  // The toolkit scales by its own DPI; GTK scaling on top would scale everything twice.
  setenv("GDK_SCALE", "1", 1);
  // Everything is drawn with cairo; without this GDK probes OpenGL for its visuals, which loads
  // Mesa (and LLVM) and doubles the process's memory for nothing.
  setenv("GDK_GL", "disable", 0);
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace ui
