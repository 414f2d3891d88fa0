/* Entry points: image display windows.
 *
 * Up to eight image windows (slots 1 to 8), each a child of a window of the
 * calling program, show one page of an image file or of an "MD:" memory
 * image: a bitonal TIFF page, or a BMP or JPEG image. The user scrolls with
 * the bars and the keys, drags a rectangle with the left button to zoom into
 * it (or to hand it to the program as a selection, ImageWindowSetSelectMode)
 * and right-clicks to see the whole page again.
 *
 * The library draws but owns no windows: a host, installed with
 * VEXASetImageWindowHost, makes the windows, holds their pixels and hands
 * their events to ImageWindowProc as the messages below. Without a host
 * VEXAStartImageWindow answers -110. Every call here, and the host's, runs
 * on the one thread that owns the windows. */
#ifndef VEXA_DISPLAY_H
#define VEXA_DISPLAY_H

#include "vexa/export.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A window of the host; null is no window. The host chooses the values. */
typedef struct VEXAWindow* VEXAHWND;

/* Messages of ImageWindowProc, with their two parameters (w, l). */
enum {
  VEXA_WM_CREATE = 0x0001,        /* the window is being made */
  VEXA_WM_SIZE = 0x0005,          /* l: client width | client height << 16 */
  VEXA_WM_PAINT = 0x000F,         /* draw the page into the surface and show it */
  VEXA_WM_CLOSE = 0x0010,         /* free the page and destroy the window */
  VEXA_WM_KEYDOWN = 0x0100,       /* w: VEXA_VK_ key; l: VEXA_KEY_CONTROL when Ctrl is held */
  VEXA_WM_HSCROLL = 0x0114,       /* w: request | thumb position << 16 */
  VEXA_WM_VSCROLL = 0x0115,       /* w: request | thumb position << 16 */
  VEXA_WM_MOUSEMOVE = 0x0200,     /* l: x | y << 16, client pixels */
  VEXA_WM_LBUTTONDOWN = 0x0201,   /* l: x | y << 16 */
  VEXA_WM_LBUTTONUP = 0x0202,     /* l: x | y << 16 */
  VEXA_WM_LBUTTONDBLCLK = 0x0203, /* the second press of a double click */
  VEXA_WM_RBUTTONDOWN = 0x0204    /* l: x | y << 16 */
};

/* Scroll requests (low word of w of the two scroll messages). */
enum {
  VEXA_SB_LINEUP = 0,        /* line up / line left */
  VEXA_SB_LINEDOWN = 1,      /* line down / line right */
  VEXA_SB_PAGEUP = 2,        /* page up / page left */
  VEXA_SB_PAGEDOWN = 3,      /* page down / page right */
  VEXA_SB_THUMBPOSITION = 4, /* the thumb was released at the position (high word) */
  VEXA_SB_THUMBTRACK = 5,    /* the thumb is being dragged: ignored */
  VEXA_SB_TOP = 6,           /* top / left end */
  VEXA_SB_BOTTOM = 7,        /* bottom / right end */
  VEXA_SB_ENDSCROLL = 8
};

/* The two scroll bars of an image window. */
enum { VEXA_SB_HORZ = 0, VEXA_SB_VERT = 1 };

/* Keys of VEXA_WM_KEYDOWN, and its Ctrl flag. */
enum {
  VEXA_VK_PRIOR = 0x21, /* Page Up */
  VEXA_VK_NEXT = 0x22,  /* Page Down */
  VEXA_VK_END = 0x23,
  VEXA_VK_HOME = 0x24,
  VEXA_VK_LEFT = 0x25,
  VEXA_VK_UP = 0x26,
  VEXA_VK_RIGHT = 0x27,
  VEXA_VK_DOWN = 0x28
};
#define VEXA_KEY_CONTROL 0x1

/* The pixels of a window's client area: height rows of stride 32-bit pixels
 * each, top row first, a pixel 0xffRRGGBB (the layout of Qt's
 * QImage::Format_RGB32). The host owns them. */
typedef struct VEXAImageSurface {
  uint32_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride; /* pixels from one row to the next */
} VEXAImageSurface;

/* What the library asks of the host. Every function gets the context first.
 * A window handle that no longer names a live window makes each call do
 * nothing (and answer 0 or null). */
typedef struct VEXAImageWindowHost {
  void* context;
  /* Makes an image window, a child covering the whole client area of
   * parent, with two scroll bars of range 0..0 (hidden). While it is made
   * the host sends VEXA_WM_CREATE to ImageWindowProc with the new handle.
   * Null when parent is no live window or the window cannot be made. */
  VEXAHWND (*CreateImageWindow)(void* context, VEXAHWND parent);
  /* Shows the window and updates it: the client size reaches the library
   * as VEXA_WM_SIZE before it returns, and a pending paint is done. */
  void (*ShowWindow)(void* context, VEXAHWND window);
  void (*DestroyWindow)(void* context, VEXAHWND window);
  /* The size of a window's client area; 0 when it is no live window. */
  int32_t (*GetClientSize)(void* context, VEXAHWND window, int32_t* width, int32_t* height);
  /* Gives the window a new size without moving it. The host redraws the
   * whole client white (with a paint) and sends VEXA_WM_SIZE when the
   * client size changes. */
  void (*SizeWindow)(void* context, VEXAHWND window, int32_t width, int32_t height);
  /* Runs ImageWindowProc with the message now (0 for no live window), or
   * queues it to run from the event loop after the current event. */
  intptr_t (*SendMessage)(void* context, VEXAHWND window, uint32_t message, uintptr_t w, intptr_t l);
  void (*PostMessage)(void* context, VEXAHWND window, uint32_t message, uintptr_t w, intptr_t l);
  /* Logical pixels per inch of the window's screen. */
  void (*GetLogicalDpi)(void* context, VEXAHWND window, int32_t* x, int32_t* y);
  /* Scroll bars. A range 0..0 hides the bar; showing or hiding one changes
   * the client size at once (VEXA_WM_SIZE is sent before the call
   * returns). Positions are redrawn, ranges are not. */
  void (*SetScrollRange)(void* context, VEXAHWND window, int32_t bar, int32_t minimum, int32_t maximum);
  void (*GetScrollRange)(void* context, VEXAHWND window, int32_t bar, int32_t* minimum, int32_t* maximum);
  void (*SetScrollPos)(void* context, VEXAHWND window, int32_t bar, int32_t position);
  /* Asks for a VEXA_WM_PAINT from the event loop; with erase the client is
   * first filled white. Several requests before the paint make one. */
  void (*Invalidate)(void* context, VEXAHWND window, int32_t erase);
  /* The client area's pixels; 0 when there are none. Valid until the
   * window is sized or destroyed. */
  int32_t (*GetSurface)(void* context, VEXAHWND window, VEXAImageSurface* surface);
  /* Puts a rectangle of the surface on the screen now. */
  void (*ShowSurface)(void* context, VEXAHWND window, int32_t x, int32_t y, int32_t width, int32_t height);
  /* Writes a line of text into the surface at its top left corner, black
   * on white. */
  void (*DrawText)(void* context, VEXAHWND window, const char* text);
  /* Captures the mouse for the window and keeps the cursor inside its
   * client area (on), or lets both go (off). */
  void (*SetCapture)(void* context, VEXAHWND window, int32_t on);
  /* The wait cursor over the window (on), or the arrow again (off). */
  void (*SetWaitCursor)(void* context, VEXAHWND window, int32_t on);
} VEXAImageWindowHost;

/* Installs the host (copied), or removes it (null). Windows made through a
 * host must be closed before it is removed. */
VEXA_API void VEXASetImageWindowHost(const VEXAImageWindowHost* host);

/* Opens slot 1..8 as an image window over parent's client area. 0; -108
 * slot outside 1..8; -109 the slot has a window; -110 no window made. */
VEXA_API int16_t VEXAStartImageWindow(VEXAHWND parent, int16_t slot);
/* Frees the slot's page and destroys its window. 0; -108; -111 the slot
 * has no window. */
VEXA_API int16_t VEXAlose(int16_t slot);
/* Sizes the window to its parent's client area. 0; -108 slot outside 1..8
 * or without window. */
VEXA_API int16_t VEXASizeImageWindow(int16_t slot);
/* Shows page of the image name (a file or "MD:" memory name; page 1 for a
 * BMP or JPEG), fitted to the window; a null or empty name empties the
 * window. 0; -108; -112 the page cannot be read (the window empties). */
VEXA_API int16_t VEXASetImageMultPage(const char* name, int16_t page, int16_t slot);
/* Draws the slot's window at once. 0; -108. */
VEXA_API int32_t VEXAForceImageDisplay(int32_t slot);
/* Non-zero: a dragged rectangle becomes the pending selection; 0: it zooms.
 * For every window. Returns the mode. */
VEXA_API int32_t ImageWindowSetSelectMode(int32_t mode);
/* 1 and the pending selection (image pixels, corners as dragged), which is
 * then cleared; 0 when none is pending (the outputs are left alone). */
VEXA_API int32_t ImageWindowGetSelection(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
/* Records the module instance; the other arguments are not used. 1. */
VEXA_API int32_t SetApiInstance(void* instance, int32_t unused1, int32_t unused2, int32_t unused3);
/* The window procedure of image windows: the host hands it every event of
 * a window as one of the messages above. */
VEXA_API intptr_t ImageWindowProc(VEXAHWND window, uint32_t message, uintptr_t w, intptr_t l);

#ifdef __cplusplus
}
#endif

#endif
