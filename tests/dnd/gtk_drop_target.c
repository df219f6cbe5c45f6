/* A GTK 3 window that takes (or refuses) file drags, for the drag tests.

     gtk_drop_target <mode> <x> <y> <report file>

   mode: "accept" takes text/uri-list drops; "refuse" answers every position
   with no action; "refuse-at-end" accepts while the pointer moves, reads the
   data and then reports the drop as not done. The window (300 x 300) sits at
   x, y. Lines appended to the report file: "ready <window id>" once mapped,
   "dropped <uri list>" when data arrived. */

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <string.h>

static const char* mode = "accept";
static FILE* report = NULL;

static void say (const char* what, const char* detail)
{
    fprintf (report, "%s %s\n", what, detail);
    fflush (report);
}

static gboolean on_motion (GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    (void) widget; (void) x; (void) y; (void) data;
    gdk_drag_status (context, strcmp (mode, "refuse") == 0 ? 0 : GDK_ACTION_COPY, time);
    return TRUE;
}

static gboolean on_drop (GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    (void) x; (void) y; (void) data;
    gtk_drag_get_data (widget, context, gdk_atom_intern_static_string ("text/uri-list"), time);
    return TRUE;
}

static void on_received (GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                         GtkSelectionData* selection, guint info, guint time, gpointer data)
{
    (void) widget; (void) x; (void) y; (void) info; (void) data;
    const guchar* text = gtk_selection_data_get_data (selection);
    gchar* line = g_strescape (text != NULL ? (const char*) text : "", NULL);
    say ("dropped", line);
    g_free (line);
    gtk_drag_finish (context, strcmp (mode, "accept") == 0, FALSE, time);
}

static gboolean on_mapped (GtkWidget* window, GdkEvent* event, gpointer data)
{
    (void) event; (void) data;
    char id[32];
    snprintf (id, sizeof id, "%lu", (unsigned long) gdk_x11_window_get_xid (gtk_widget_get_window (window)));
    say ("ready", id);
    return FALSE;
}

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf (stderr, "usage: gtk_drop_target accept|refuse|refuse-at-end <x> <y> <report file>\n");
        return 2;
    }

    mode = argv[1];
    report = fopen (argv[4], "a");

    if (report == NULL)
        return 1;

    gtk_init (&argc, &argv);

    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
    gtk_window_set_default_size (GTK_WINDOW (window), 300, 300);
    gtk_window_move (GTK_WINDOW (window), atoi (argv[2]), atoi (argv[3]));

    static const GtkTargetEntry uris = { (gchar*) "text/uri-list", 0, 0 };
    gtk_drag_dest_set (window, 0, &uris, 1, GDK_ACTION_COPY);

    g_signal_connect (window, "drag-motion", G_CALLBACK (on_motion), NULL);
    g_signal_connect (window, "drag-drop", G_CALLBACK (on_drop), NULL);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (on_received), NULL);
    g_signal_connect (window, "map-event", G_CALLBACK (on_mapped), NULL);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
