#pragma once
#include <gtk/gtk.h>

#include "platform/shell.h"

// Shared by the GTK pieces of the shell.
namespace nubo::platform {

// GDK works in scaled pixels; the interfaces speak physical ones.
int ui_scale();
ScreenRect scaled(const GdkRectangle& r);

// The program's icon for the window and the tray; owned by this module.
GdkPixbuf* app_icon();

}  // namespace nubo::platform
