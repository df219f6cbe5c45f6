/* A GTK 3 window that files can be dragged out of, as from a file manager,
   for the drop tests.

     gtk_drag_source <x> <y> <report file> <file>...
     gtk_drag_source <x> <y> <report file> --text <text file>

   The window (200 x 200) sits at x, y; pressing the first button in it and
   moving starts a drag that offers the files as text/uri-list (percent-escaped
   file:// addresses, in order), or the text file's content as text (as a
   host offers the regions it drags), copy only. Lines appended to the report
   file: "ready <window id>" once mapped, "begin" when the drag starts,
   "action copy" or "action none" when the target under the pointer takes or
   refuses the drag, "sent <the addresses, blank-separated>" (or "sent text")
   when a target reads the data, "failed <reason>" when GTK gives the drag up,
   "end <1 or 0>" when it is over (1 when GTK counts the drop as done; a drag
   given up ends with 1 too, after its "failed" line). */

#include "gtk_test_window.h"

#include <string.h>

static gchar** uris = NULL;
static gchar* text = NULL;

static void on_action (GdkDragContext* context, GdkDragAction action, gpointer data)
{
    (void) context; (void) data;
    say ("action", (action & GDK_ACTION_COPY) != 0 ? "copy" : "none");
}

static void on_begin (GtkWidget* widget, GdkDragContext* context, gpointer data)
{
    (void) widget; (void) data;
    g_signal_connect (context, "action-changed", G_CALLBACK (on_action), NULL);
    say ("begin", "");
}

static void on_data_get (GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection,
                         guint info, guint time, gpointer data)
{
    (void) widget; (void) context; (void) info; (void) time; (void) data;
    if (text != NULL)
    {
        gtk_selection_data_set_text (selection, text, -1);
        say ("sent", "text");
        return;
    }

    gtk_selection_data_set_uris (selection, uris);
    gchar* list = g_strjoinv (" ", uris);
    say ("sent", list);
    g_free (list);
}

static gboolean on_failed (GtkWidget* widget, GdkDragContext* context, GtkDragResult result, gpointer data)
{
    (void) widget; (void) context; (void) data;
    static const char* const reasons[] = { "success", "no-target", "user-cancelled", "timeout-expired",
                                           "grab-broken", "error" };
    say ("failed", (unsigned) result < G_N_ELEMENTS (reasons) ? reasons[result] : "unknown");
    return TRUE; /* no animation back to the window */
}

static void on_end (GtkWidget* widget, GdkDragContext* context, gpointer data)
{
    (void) widget; (void) data;
    say ("end", gdk_drag_drop_succeeded (context) ? "1" : "0");
}

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        fprintf (stderr, "usage: gtk_drag_source <x> <y> <report file> <file>... | --text <text file>\n");
        return 2;
    }

    if (strcmp (argv[4], "--text") == 0)
    {
        GError* error = NULL;

        if (argc != 6 || ! g_file_get_contents (argv[5], &text, NULL, &error))
        {
            fprintf (stderr, "gtk_drag_source: %s\n", error != NULL ? error->message : "--text takes one file");
            return 2;
        }
    }
    else
    {
        uris = g_new0 (gchar*, (gsize) (argc - 4 + 1));

        for (int i = 4; i < argc; ++i)
        {
            GError* error = NULL;
            uris[i - 4] = g_filename_to_uri (argv[i], NULL, &error);

            if (uris[i - 4] == NULL)
            {
                fprintf (stderr, "gtk_drag_source: %s\n", error->message);
                return 2;
            }
        }
    }

    if (! test_window_init (argv[3], &argc, &argv))
        return 1;

    GtkWidget* window = test_window_new (argv[1], argv[2], 200);

    /* The whole window is the grip. */
    GtkWidget* grip = gtk_event_box_new();
    gtk_container_add (GTK_CONTAINER (window), grip);

    static const GtkTargetEntry uri_list = { (gchar*) "text/uri-list", 0, 0 };
    gtk_drag_source_set (grip, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);

    if (text != NULL)
    {
        GtkTargetList* texts = gtk_target_list_new (NULL, 0);
        gtk_target_list_add_text_targets (texts, 0);
        gtk_drag_source_set_target_list (grip, texts);
        gtk_target_list_unref (texts);
    }

    g_signal_connect (grip, "drag-begin", G_CALLBACK (on_begin), NULL);
    g_signal_connect (grip, "drag-data-get", G_CALLBACK (on_data_get), NULL);
    g_signal_connect (grip, "drag-failed", G_CALLBACK (on_failed), NULL);
    g_signal_connect (grip, "drag-end", G_CALLBACK (on_end), NULL);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
