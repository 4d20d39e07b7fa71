// A small GTK window for the accessibility tests: a menu bar (File > Quit),
// a label "Total || 5" over two lines, a text entry, an entry named "Comment", an "OK" button and an "Ask" button that opens a dialog
// with an entry and "Save" / "Cancel". What happens to them is appended to
// the file named by the first argument, one line each.
//
//   orvo-test-gtk-form /tmp/events.txt
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::FILE* events = nullptr;

void note(const std::string& line) {
    std::fprintf(events, "%s\n", line.c_str());
    std::fflush(events);
}

GtkWidget* comment = nullptr;

void on_ok(GtkButton*, gpointer entry) {
    note(std::string("clicked OK entry=") + gtk_entry_get_text(GTK_ENTRY(entry)) +
         " comment=" + gtk_entry_get_text(GTK_ENTRY(comment)));
}

void on_quit(GtkMenuItem*, gpointer) { note("menu Quit"); }

void on_ask(GtkButton*, gpointer window) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Save changes", GTK_WINDOW(window), GTK_DIALOG_MODAL, "Cancel",
                                                    GTK_RESPONSE_CANCEL, "Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry);
    gtk_widget_show_all(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    note("dialog " + std::string(response == GTK_RESPONSE_ACCEPT   ? "Save"
                                 : response == GTK_RESPONSE_CANCEL ? "Cancel"
                                                                   : "dismissed") +
         " entry=" + gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_widget_destroy(dialog);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    events = std::fopen(argv[1], "a");
    if (!events) return 2;
    // The name the accessibility bus shows for this program.
    g_set_prgname("orvoform");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Orvo form");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 240);
    gtk_window_move(GTK_WINDOW(window), 300, 200);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* file = gtk_menu_item_new_with_label("File");
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit), nullptr);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Total || 5\nitems"), FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    comment = gtk_entry_new();
    atk_object_set_name(gtk_widget_get_accessible(comment), "Comment");
    gtk_box_pack_start(GTK_BOX(box), comment, FALSE, FALSE, 0);
    GtkWidget* ok = gtk_button_new_with_label("OK");
    g_signal_connect(ok, "clicked", G_CALLBACK(on_ok), entry);
    gtk_box_pack_start(GTK_BOX(box), ok, FALSE, FALSE, 0);
    GtkWidget* ask = gtk_button_new_with_label("Ask");
    g_signal_connect(ask, "clicked", G_CALLBACK(on_ask), window);
    gtk_box_pack_start(GTK_BOX(box), ask, FALSE, FALSE, 0);

    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    note("ready");
    gtk_main();
    return 0;
}
