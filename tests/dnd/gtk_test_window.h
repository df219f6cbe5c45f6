/* What the GTK 3 programs of the drag tests share: the report file they
   append lines to, and an undecorated square window at a given place that
   reports "ready <window id>" once it is on the screen and ends the program
   when it is closed. One program, one window: the state is file-local. */

#pragma once

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <stdlib.h>

static FILE* report = NULL;

/* Appends "<what> <detail>" to the report file, at once. */
static void say (const char* what, const char* detail)
{
    fprintf (report, "%s %s\n", what, detail);
    fflush (report);
}

static gboolean test_window_mapped (GtkWidget* window, GdkEvent* event, gpointer data)
{
    (void) event; (void) data;
    char id[32];
    snprintf (id, sizeof id, "%lu", (unsigned long) gdk_x11_window_get_xid (gtk_widget_get_window (window)));
    say ("ready", id);
    return FALSE;
}

/* Opens the report file (appending) and GTK; false when the file cannot be opened. */
static gboolean test_window_init (const char* report_file, int* argc, char*** argv)
{
    report = fopen (report_file, "a");

    if (report == NULL)
        return FALSE;

    gtk_init (argc, argv);
    return TRUE;
}

/* A size x size window at x, y (given as text, as on the command line). */
static GtkWidget* test_window_new (const char* x, const char* y, int size)
{
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
    gtk_window_set_default_size (GTK_WINDOW (window), size, size);
    gtk_window_move (GTK_WINDOW (window), atoi (x), atoi (y));
    g_signal_connect (window, "map-event", G_CALLBACK (test_window_mapped), NULL);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);
    return window;
}
