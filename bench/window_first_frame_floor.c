/* The floor of bench/window_first_frame.sh: the least a GTK 3 program does to
 * show a window like the launcher's. It initialises GTK (without OpenGL, as
 * the launcher does) and shows an undecorated 581 x 400 window titled
 * "MorvikGo" whose one drawing area paints the bar's trough colour all over,
 * which bench/window_first_frame.c counts as a complete frame. */
#include <gtk/gtk.h>

static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)data;
  cairo_set_source_rgb(cr, 230 / 255.0, 230 / 255.0, 230 / 255.0);
  cairo_paint(cr);
  return FALSE;
}

int main(void) {
  g_setenv("GDK_GL", "disable", TRUE);
  if (!gtk_init_check(NULL, NULL)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), "MorvikGo");
  GtkWidget* canvas = gtk_drawing_area_new();
  gtk_widget_set_size_request(canvas, 581, 400);
  gtk_container_add(GTK_CONTAINER(window), canvas);
  g_signal_connect(canvas, "draw", G_CALLBACK(draw), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
