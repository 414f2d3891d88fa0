// The Qt 6 host of the image display windows (vexa/display.h), for Qt
// Widgets programs: link the library vexa_display_qt beside libvexa.so.
//
//   vexa::qt::InstallImageWindowHost();            // once, after QApplication
//   VEXAStartImageWindow(vexa::qt::WindowHandle(pane), 1);
//   VEXASetImageMultPage("page.tif", 1, 1);
//
// An image window is a child widget covering its parent's contentsRect(): a
// client area and two QScrollBars. It takes the keyboard focus on a click
// or Tab (Qt::StrongFocus); the parent calls VEXASizeImageWindow from its
// resize handling. Everything runs on the GUI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include "vexa/display.h"

namespace vexa::qt {

// Installs this host for the image windows of libvexa.so.
void InstallImageWindowHost();

// The handle of a widget, made on first use. Handles are numbers that are
// never used again: once the widget is gone its handle names nothing and
// every call given it does nothing.
VEXAHWND WindowHandle(QWidget* widget);

// The widget of a handle; nullptr when it is gone or was never made.
QWidget* WindowWidget(VEXAHWND handle);

// For an image window: its client area widget, and a copy of the pixels the
// library drew into it. nullptr and a null image for any other handle.
QWidget* ImageWindowClient(VEXAHWND handle);
QImage ImageWindowSurface(VEXAHWND handle);

}  // namespace vexa::qt
