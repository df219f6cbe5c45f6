/* A GTK 3 window that takes (or refuses) file drags, for the drag tests.

     gtk_drop_target <mode> <x> <y> <report file>

   mode: "accept" takes text/uri-list drops; "accept-late" takes them too but
   says so only 1.5 s after reading the data (a busy target); "refuse"
   answers every position with no action; "refuse-at-end" accepts while the
   pointer moves, reads the data and then reports the drop as not done. The window (300 x 300) sits at
   x, y. Lines appended to the report file: "ready <window id>" once mapped,
   "dropped <uri list>" when data arrived. */

#include "gtk_test_window.h"

#include <string.h>

static const char* mode = "accept";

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

static gboolean finish_late (gpointer context)
{
    gtk_drag_finish (GDK_DRAG_CONTEXT (context), TRUE, FALSE, GDK_CURRENT_TIME);
    g_object_unref (context);
    return G_SOURCE_REMOVE;
}

static void on_received (GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                         GtkSelectionData* selection, guint info, guint time, gpointer data)
{
    (void) widget; (void) x; (void) y; (void) info; (void) data;
    const guchar* text = gtk_selection_data_get_data (selection);
    gchar* line = g_strescape (text != NULL ? (const char*) text : "", NULL);
    say ("dropped", line);
    g_free (line);

    if (strcmp (mode, "accept-late") == 0)
    {
        g_timeout_add (1500, finish_late, g_object_ref (context));
        return;
    }

    gtk_drag_finish (context, strcmp (mode, "accept") == 0, FALSE, time);
}

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf (stderr, "usage: gtk_drop_target accept|accept-late|refuse|refuse-at-end <x> <y> <report file>\n");
        return 2;
    }

    mode = argv[1];

    if (! test_window_init (argv[4], &argc, &argv))
        return 1;

    GtkWidget* window = test_window_new (argv[2], argv[3], 300);

    static const GtkTargetEntry uris = { (gchar*) "text/uri-list", 0, 0 };
    gtk_drag_dest_set (window, 0, &uris, 1, GDK_ACTION_COPY);

    g_signal_connect (window, "drag-motion", G_CALLBACK (on_motion), NULL);
    g_signal_connect (window, "drag-drop", G_CALLBACK (on_drop), NULL);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (on_received), NULL);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
