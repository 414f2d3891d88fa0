#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/image_file_names.h"
#include "core/log.h"
#include "display/display_state.h"
#include "display/image_render.h"
#include "display/image_window_host.h"
#include "image/bitmap/bmp.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_view.h"
#include "image/loader/tiff_loader.h"
#include "vexa/display.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// The rubber band ignores drags shorter than this on both axes.
constexpr int32_t kMinDrag = 8;

bool SlotInRange(int32_t n) { return n >= 1 && n <= kImageWindowSlots; }

// The slot whose window this is; else the slot being made; else -1.
int32_t FindSlot(VEXAHWND window) {
  DisplayState& st = GetDisplayState();
  if (window != nullptr)
    for (int32_t i = 0; i < kImageWindowSlots; ++i)
      if (st.windowSlots[i].window == window) return i;
  return st.creatingSlot;
}

int32_t LowX(intptr_t l) { return static_cast<int16_t>(static_cast<uintptr_t>(l) & 0xFFFF); }
int32_t HighY(intptr_t l) { return static_cast<int16_t>((static_cast<uintptr_t>(l) >> 16) & 0xFFFF); }

void ResetBars(VEXAHWND window) {
  host::SetScrollRange(window, VEXA_SB_HORZ, 0, 0);
  host::SetScrollRange(window, VEXA_SB_VERT, 0, 0);
}

intptr_t OnCreate(ImageWindowSlot& slot, VEXAHWND window) {
  int32_t x = 0, y = 0;
  host::GetLogicalDpi(window, &x, &y);
  slot.view.viewXResolution = static_cast<uint32_t>(x);
  slot.view.viewYResolution = static_cast<uint32_t>(y);
  slot.view.options = kBilevelOptionOrRows | kBilevelOptionKeepThin;
  slot.view.rotation = 0;
  return 0;
}

intptr_t OnSize(ImageWindowSlot& slot, VEXAHWND window, intptr_t l) {
  const uint32_t width = static_cast<uint32_t>(l) & 0xFFFF & ~15u;
  const uint32_t height = (static_cast<uint32_t>(l) >> 16) & 0xFFFF & ~7u;
  const bool grew = width > slot.view.outputWidth || height > slot.view.outputHeight;
  slot.view.outputWidth = width;
  slot.view.outputHeight = height;
  if (grew) host::Invalidate(window, false);
  return 0;
}

intptr_t OnPaint(int32_t index, VEXAHWND window) {
  ImageWindowSlot& slot = GetDisplayState().windowSlots[index];
  VEXAImageSurface s;
  if (slot.erase) {
    if (host::GetSurface(window, &s))
      for (int32_t y = 0; y < s.height; ++y) std::fill_n(s.pixels + static_cast<ptrdiff_t>(y) * s.stride, s.width, 0xFFFFFFFFu);
    slot.erase = 0;
  }
  if (slot.fileName[0] != '\0') {
    // Showing or hiding a bar changes the client, and with it the output
    // size; the bars are set again until the size holds, so that both
    // ranges belong to the size the page is drawn at.
    for (int pass = 0; pass < 3; ++pass) {
      const uint32_t w = slot.view.outputWidth, h = slot.view.outputHeight;
      ImageWindowScroll(window, index);
      if (slot.view.outputWidth == w && slot.view.outputHeight == h) break;
    }
    ImageWindowPaint(index, window);
  } else if (host::GetSurface(window, &s)) {
    for (int32_t y = 0; y < s.height; ++y) std::fill_n(s.pixels + static_cast<ptrdiff_t>(y) * s.stride, s.width, 0xFFFFFFFFu);
  }
  if (host::GetSurface(window, &s)) host::ShowSurface(window, 0, 0, s.width, s.height);
  return 0;
}

intptr_t OnKeyDown(VEXAHWND window, uintptr_t key, intptr_t l) {
  const bool control = (static_cast<uintptr_t>(l) & VEXA_KEY_CONTROL) != 0;
  uint32_t message = control ? VEXA_WM_HSCROLL : VEXA_WM_VSCROLL;
  uint32_t request;
  switch (key) {
    case VEXA_VK_PRIOR: request = VEXA_SB_PAGEUP; break;
    case VEXA_VK_NEXT: request = VEXA_SB_PAGEDOWN; break;
    case VEXA_VK_HOME: request = VEXA_SB_TOP; break;
    case VEXA_VK_END: request = VEXA_SB_BOTTOM; break;
    case VEXA_VK_UP: message = VEXA_WM_VSCROLL, request = VEXA_SB_LINEUP; break;
    case VEXA_VK_DOWN: message = VEXA_WM_VSCROLL, request = VEXA_SB_LINEDOWN; break;
    case VEXA_VK_LEFT: message = VEXA_WM_HSCROLL, request = VEXA_SB_LINEUP; break;
    case VEXA_VK_RIGHT: message = VEXA_WM_HSCROLL, request = VEXA_SB_LINEDOWN; break;
    default: return 0;
  }
  host::PostMessage(window, message, request, 0);
  return 0;
}

intptr_t OnScroll(ImageWindowSlot& slot, VEXAHWND window, bool vertical, uintptr_t w) {
  BilevelDecoder& v = slot.view;
  const uint32_t request = w & 0xFFFF;
  const int32_t W = static_cast<int32_t>(v.outputWidth), H = static_cast<int32_t>(v.outputHeight);
  const int32_t step = vertical ? H : W;
  int32_t d;
  switch (request) {
    case VEXA_SB_LINEUP: d = -(step / 10); break;
    case VEXA_SB_LINEDOWN: d = step / 10; break;
    case VEXA_SB_PAGEUP: d = -(step / 2); break;
    case VEXA_SB_PAGEDOWN: d = step / 2; break;
    case VEXA_SB_TOP: d = -16000; break;
    case VEXA_SB_BOTTOM: d = 16000; break;
    case VEXA_SB_THUMBPOSITION: {
      const uint32_t p = (w >> 16) & 0xFFFF;
      const uint32_t fromX = v.width - v.visibleWidth - p, fromY = v.height - v.visibleHeight - p;
      switch (v.rotation & 3) {
        case 0: (vertical ? v.originY : v.originX) = p; break;
        case 1: vertical ? (v.originX = p) : (v.originY = fromY); break;
        case 2: vertical ? (v.originY = fromY) : (v.originX = fromX); break;
        default: vertical ? (v.originX = fromX) : (v.originY = p); break;
      }
      host::Invalidate(window, false);
      return 0;
    }
    default: return 0;  // thumb tracking and the rest
  }
  if (vertical)
    BilevelPanToPoint(&v, 0, d);
  else
    BilevelPanToPoint(&v, d, 0);
  host::Invalidate(window, false);
  return 0;
}

// Inverts the rectangle between the two corners as four lines from the
// start corner round the other three, each without its end point, so that
// every corner is inverted once and drawing it again restores the pixels.
void InvertBand(VEXAHWND window, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  VEXAImageSurface s;
  if (!host::GetSurface(window, &s)) return;
  auto invert = [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < s.width && y < s.height) s.pixels[static_cast<ptrdiff_t>(y) * s.stride + x] ^= 0x00FFFFFFu;
  };
  auto line = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    // Horizontal or vertical, from (ax, ay) up to but not including (bx, by).
    const int32_t dx = bx > ax ? 1 : bx < ax ? -1 : 0, dy = by > ay ? 1 : by < ay ? -1 : 0;
    for (int32_t x = ax, y = ay; x != bx || y != by; x += dx, y += dy) invert(x, y);
  };
  line(x0, y0, x1, y0);
  line(x1, y0, x1, y1);
  line(x1, y1, x0, y1);
  line(x0, y1, x0, y0);
  const int32_t left = std::min(x0, x1), top = std::min(y0, y1);
  host::ShowSurface(window, left, top, std::abs(x1 - x0) + 1, std::abs(y1 - y0) + 1);
}

intptr_t OnLeftDown(ImageWindowSlot& slot, VEXAHWND window, intptr_t l) {
  DisplayState& st = GetDisplayState();
  if (slot.fileName[0] == '\0' || st.dragging) return 0;
  st.startX = st.currentX = LowX(l);
  st.startY = st.currentY = HighY(l);
  st.dragging = true;
  st.dragWindow = window;
  host::SetCapture(window, true);
  return 0;
}

intptr_t OnMouseMove(VEXAHWND window, intptr_t l) {
  DisplayState& st = GetDisplayState();
  if (!st.dragging || st.dragWindow != window) return 0;
  InvertBand(window, st.startX, st.startY, st.currentX, st.currentY);
  st.currentX = LowX(l);
  st.currentY = HighY(l);
  InvertBand(window, st.startX, st.startY, st.currentX, st.currentY);
  return 0;
}

intptr_t OnLeftUp(ImageWindowSlot& slot, VEXAHWND window) {
  DisplayState& st = GetDisplayState();
  if (!st.dragging || st.dragWindow != window) return 0;
  st.dragging = false;
  st.dragWindow = nullptr;
  InvertBand(window, st.startX, st.startY, st.currentX, st.currentY);
  host::SetCapture(window, false);
  if (std::abs(st.currentX - st.startX) < kMinDrag && std::abs(st.currentY - st.startY) < kMinDrag) return 0;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  BilevelViewToImage(&slot.view, st.startX, st.startY, &x1, &y1);
  BilevelViewToImage(&slot.view, st.currentX, st.currentY, &x2, &y2);
  if (std::abs(x2 - x1) < kMinDrag && std::abs(y2 - y1) < kMinDrag) return 0;
  if (st.selectMode != 0) {
    st.selection[0] = x1;
    st.selection[1] = y1;
    st.selection[2] = x2;
    st.selection[3] = y2;
    st.selectionPending = true;
  } else {
    BilevelFitRect(&slot.view, x1, y1, x2, y2);
    host::Invalidate(window, false);
  }
  return 0;
}

intptr_t OnRightDown(ImageWindowSlot& slot, VEXAHWND window) {
  if (slot.fileName[0] == '\0') return 0;
  // The bars go first: hiding them gives the client the whole window, and
  // the page is fitted to the client it will be shown in.
  ResetBars(window);
  BilevelFitImage(&slot.view);
  host::Invalidate(window, true);
  slot.erase = 1;
  return 0;
}

}  // namespace

DisplayState& GetDisplayState() {
  static DisplayState state;
  return state;
}

}  // namespace vexa

using namespace vexa;

void VEXASetImageWindowHost(const VEXAImageWindowHost* host) {
  DisplayState& st = GetDisplayState();
  if (host == nullptr) {
    st.hostInstalled = false;
    st.host = VEXAImageWindowHost{};
  } else {
    st.host = *host;
    st.hostInstalled = true;
  }
}

int16_t VEXAStartImageWindow(VEXAHWND parent, int16_t n) {
  if (LogLevel() >= 1) LogPrintf("VEXAStartImageWindow(%d)", n);
  if (!SlotInRange(n)) return VEXA_ERR_WINDOW_SLOT;
  DisplayState& st = GetDisplayState();
  // The window class is registered once; the host stands for it here.
  st.classRegistered = true;
  ImageWindowSlot& slot = st.windowSlots[n - 1];
  if (slot.window != nullptr) return VEXA_ERR_WINDOW_IN_USE;
  // A page left by a window that went away on its own is freed, not lost.
  std::free(slot.cachedImage);
  slot = ImageWindowSlot{};
  st.creatingSlot = n - 1;
  VEXAHWND window = host::CreateImageWindow(parent);
  if (window == nullptr) {
    st.creatingSlot = -1;
    return VEXA_ERR_WINDOW_NOT_CREATED;
  }
  slot.window = window;
  ResetBars(window);
  slot.parent = parent;
  slot.erase = 1;
  host::ShowWindow(window);
  st.creatingSlot = -1;
  return 0;
}

int16_t VEXAlose(int16_t n) {
  if (LogLevel() >= 1) LogPrintf("VEXAlose(%d)", n);
  if (!SlotInRange(n)) return VEXA_ERR_WINDOW_SLOT;
  DisplayState& st = GetDisplayState();
  ImageWindowSlot& slot = st.windowSlots[n - 1];
  if (slot.window == nullptr) return VEXA_ERR_WINDOW_NONE;
  host::SendMessage(slot.window, VEXA_WM_CLOSE, 0, 0);
  // A window already gone took no close message: its page is freed here.
  if (slot.cachedImage != nullptr) ImageWindowFree(n - 1);
  if (st.dragWindow == slot.window) {
    st.dragging = false;
    st.dragWindow = nullptr;
  }
  slot.window = nullptr;
  return 0;
}

int16_t VEXASizeImageWindow(int16_t n) {
  if (LogLevel() >= 1) LogPrintf("VEXASizeImageWindow(%d)", n);
  if (!SlotInRange(n)) return VEXA_ERR_WINDOW_SLOT;
  ImageWindowSlot& slot = GetDisplayState().windowSlots[n - 1];
  if (slot.window == nullptr) return VEXA_ERR_WINDOW_SLOT;
  int32_t width = 0, height = 0;
  if (host::GetClientSize(slot.parent, &width, &height)) host::SizeWindow(slot.window, width, height);
  return 0;
}

int16_t VEXASetImageMultPage(const char* name, int16_t page, int16_t n) {
  if (LogLevel() >= 2) LogPrintf("VEXASetImageMultPage(%s,%d,%d)", name ? name : "", page, n);
  if (!SlotInRange(n)) return VEXA_ERR_WINDOW_SLOT;
  ImageWindowSlot& slot = GetDisplayState().windowSlots[n - 1];
  if (slot.window == nullptr) return VEXA_ERR_WINDOW_SLOT;
  slot.cacheState = 0;
  if (name == nullptr || name[0] == '\0') {
    slot.fileName[0] = '\0';
    host::Invalidate(slot.window, true);
    slot.erase = 1;
    return 0;
  }
  std::strncpy(slot.fileName, CutFileNameStatic(name), kImageWindowNameSize - 1);
  slot.fileName[kImageWindowNameSize - 1] = '\0';
  slot.page = page;
  // A page read before may have left its resolutions (a BMP states none):
  // the view starts from none, as a fresh slot does.
  slot.view.sourceXResolution = 0;
  slot.view.sourceYResolution = 0;
  // A bitonal page is a TIFF strip of some length; an image of another kind
  // (a BMP of a depth the windows do not draw) is no page.
  if (ReadImageHeader(0, slot.fileName, &slot.view, page) != 0 ||
      (slot.view.mode < kFormatBmp1 && slot.view.compressedSize == 0)) {
    slot.fileName[0] = '\0';
    return VEXA_ERR_PAGE_UNREADABLE;
  }
  // As on a right click: the bars first, then the fit to the whole client.
  ResetBars(slot.window);
  BilevelFitImage(&slot.view);
  host::Invalidate(slot.window, true);
  slot.erase = 1;
  return 0;
}

int32_t VEXAForceImageDisplay(int32_t n) {
  if (LogLevel() >= 2) LogPrintf("VEXAForceImageDisplay(%d)", n);
  if (!SlotInRange(n)) return VEXA_ERR_WINDOW_SLOT;
  ImageWindowSlot& slot = GetDisplayState().windowSlots[n - 1];
  if (slot.window == nullptr) return VEXA_ERR_WINDOW_SLOT;
  host::SendMessage(slot.window, VEXA_WM_PAINT, 0, 0);
  return 0;
}

int32_t ImageWindowSetSelectMode(int32_t mode) {
  GetDisplayState().selectMode = mode;
  return mode;
}

int32_t ImageWindowGetSelection(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  DisplayState& st = GetDisplayState();
  if (!st.selectionPending) return 0;
  if (x1) *x1 = st.selection[0];
  if (y1) *y1 = st.selection[1];
  if (x2) *x2 = st.selection[2];
  if (y2) *y2 = st.selection[3];
  st.selectionPending = false;
  return 1;
}

int32_t SetApiInstance(void* instance, int32_t, int32_t, int32_t) {
  GetDisplayState().instance = instance;
  return 1;
}

intptr_t ImageWindowProc(VEXAHWND window, uint32_t message, uintptr_t w, intptr_t l) {
  const int32_t index = FindSlot(window);
  if (index < 0) return 0;  // not an image window: nothing to do
  ImageWindowSlot& slot = GetDisplayState().windowSlots[index];
  switch (message) {
    case VEXA_WM_CREATE: return OnCreate(slot, window);
    case VEXA_WM_SIZE: return OnSize(slot, window, l);
    case VEXA_WM_PAINT: return OnPaint(index, window);
    case VEXA_WM_CLOSE:
      ImageWindowFree(index);
      host::DestroyWindow(window);
      return 0;
    case VEXA_WM_KEYDOWN: return OnKeyDown(window, w, l);
    case VEXA_WM_VSCROLL: return OnScroll(slot, window, true, w);
    case VEXA_WM_HSCROLL: return OnScroll(slot, window, false, w);
    case VEXA_WM_MOUSEMOVE: return OnMouseMove(window, l);
    case VEXA_WM_LBUTTONDOWN: return OnLeftDown(slot, window, l);
    case VEXA_WM_LBUTTONUP: return OnLeftUp(slot, window);
    case VEXA_WM_RBUTTONDOWN: return OnRightDown(slot, window);
    default: return 0;
  }
}
