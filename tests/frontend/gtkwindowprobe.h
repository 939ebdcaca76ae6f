#pragma once
// Looking at a GTK window from a test: its pixels as the X server shows
// them, its widgets by CSS name, and waiting until it has drawn.

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "support/testsupport.h"

namespace morvik_test {

struct Rgb {
  int r, g, b;
};

// The window's pixels as the X server shows them (device pixels).
class Screenshot {
 public:
  explicit Screenshot(GtkWidget* window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    const int factor = gdk_window_get_scale_factor(gdkWindow);
    // Taken at the device's pixels: a scaled window is read pixel for pixel.
    cairo_surface_t* surface =
        gdk_window_create_similar_image_surface(gdkWindow, CAIRO_FORMAT_RGB24, gdk_window_get_width(gdkWindow) * factor,
                                                gdk_window_get_height(gdkWindow) * factor, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, factor, factor);
    gdk_cairo_set_source_window(cr, gdkWindow, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    m_pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, cairo_image_surface_get_width(surface),
                                           cairo_image_surface_get_height(surface));
    cairo_surface_destroy(surface);
  }
  ~Screenshot() {
    if (m_pixbuf != nullptr) g_object_unref(m_pixbuf);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  bool valid() const { return m_pixbuf != nullptr; }
  GdkPixbuf* pixbuf() const { return m_pixbuf; }
  int width() const { return gdk_pixbuf_get_width(m_pixbuf); }
  int height() const { return gdk_pixbuf_get_height(m_pixbuf); }
  Rgb at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(m_pixbuf) + y * gdk_pixbuf_get_rowstride(m_pixbuf) +
                      x * gdk_pixbuf_get_n_channels(m_pixbuf);
    return {p[0], p[1], p[2]};
  }
  void save(const std::string& name) const {
    gdk_pixbuf_save(m_pixbuf, (artifactDir() / name).c_str(), "png", nullptr, nullptr);
  }

 private:
  GdkPixbuf* m_pixbuf = nullptr;
};

inline bool near(Rgb actual, Rgb expected) {
  return std::abs(actual.r - expected.r) <= 8 && std::abs(actual.g - expected.g) <= 8 &&
         std::abs(actual.b - expected.b) <= 8;
}

// Lets the X server and GTK finish drawing what has been queued.
inline void settle(GtkWidget* window) {
  gdk_display_sync(gtk_widget_get_display(window));
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  gdk_display_sync(gtk_widget_get_display(window));
}

// Finds a descendant widget by its CSS name.
inline GtkWidget* findNamed(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = findNamed(GTK_WIDGET(it->data), name);
  }
  g_list_free(children);
  return found;
}

inline std::string labelText(GtkWidget* window, const char* name) {
  return gtk_label_get_text(GTK_LABEL(findNamed(window, name)));
}

}  // namespace morvik_test
