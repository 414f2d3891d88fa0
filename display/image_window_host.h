// The image windows' calls to the installed host (vexa/display.h), each
// doing nothing (or answering 0) when no host or no such function is there.
#pragma once

#include <cstdint>

#include "display/display_state.h"
#include "vexa/display.h"

namespace vexa::host {

// The pointer aims at the copy of the host table that the display state keeps, so the caller's own
// table may go away after it is installed. It is null until a host is installed and again once it
// is removed.
inline const VEXAImageWindowHost* Get() {
  DisplayState& st = GetDisplayState();
  return st.hostInstalled ? &st.host : nullptr;
}

// A null answer becomes VEXA_ERR_WINDOW_NOT_CREATED in VEXAStartImageWindow, so no host, no
// function and a failed creation look alike to the caller.
inline VEXAHWND CreateImageWindow(VEXAHWND parent) {
  const auto* h = Get();
  return h && h->CreateImageWindow ? h->CreateImageWindow(h->context, parent) : nullptr;
}
inline void ShowWindow(VEXAHWND w) {
  if (const auto* h = Get(); h && h->ShowWindow) h->ShowWindow(h->context, w);
}
inline void DestroyWindow(VEXAHWND w) {
  if (const auto* h = Get(); h && h->DestroyWindow) h->DestroyWindow(h->context, w);
}
// The sizes are zeroed first, so they are set even when the answer is false.
inline bool GetClientSize(VEXAHWND w, int32_t* width, int32_t* height) {
  *width = *height = 0;
  const auto* h = Get();
  return h && h->GetClientSize && h->GetClientSize(h->context, w, width, height) != 0;
}
inline void SizeWindow(VEXAHWND w, int32_t width, int32_t height) {
  if (const auto* h = Get(); h && h->SizeWindow) h->SizeWindow(h->context, w, width, height);
}
// A 0 may come from a handler or from having no host, so it does not tell whether the message
// arrived. VEXAlose looks at cachedImage afterwards instead.
inline intptr_t SendMessage(VEXAHWND w, uint32_t message, uintptr_t wp, intptr_t lp) {
  const auto* h = Get();
  return h && h->SendMessage ? h->SendMessage(h->context, w, message, wp, lp) : 0;
}
inline void PostMessage(VEXAHWND w, uint32_t message, uintptr_t wp, intptr_t lp) {
  if (const auto* h = Get(); h && h->PostMessage) h->PostMessage(h->context, w, message, wp, lp);
}
// Without a host function both values stay 0, and OnCreate stores them as the view's resolutions.
inline void GetLogicalDpi(VEXAHWND w, int32_t* x, int32_t* y) {
  *x = *y = 0;
  if (const auto* h = Get(); h && h->GetLogicalDpi) h->GetLogicalDpi(h->context, w, x, y);
}
inline void SetScrollRange(VEXAHWND w, int32_t bar, int32_t minimum, int32_t maximum) {
  if (const auto* h = Get(); h && h->SetScrollRange) h->SetScrollRange(h->context, w, bar, minimum, maximum);
}
inline void GetScrollRange(VEXAHWND w, int32_t bar, int32_t* minimum, int32_t* maximum) {
  *minimum = *maximum = 0;
  if (const auto* h = Get(); h && h->GetScrollRange) h->GetScrollRange(h->context, w, bar, minimum, maximum);
}
inline void SetScrollPos(VEXAHWND w, int32_t bar, int32_t position) {
  if (const auto* h = Get(); h && h->SetScrollPos) h->SetScrollPos(h->context, w, bar, position);
}
inline void Invalidate(VEXAHWND w, bool erase) {
  if (const auto* h = Get(); h && h->Invalidate) h->Invalidate(h->context, w, erase ? 1 : 0);
}
// A surface with no pixels, or none at all, gives false.
inline bool GetSurface(VEXAHWND w, VEXAImageSurface* s) {
  *s = VEXAImageSurface{nullptr, 0, 0, 0};
  const auto* h = Get();
  if (!h || !h->GetSurface || h->GetSurface(h->context, w, s) == 0) return false;
  // A host can answer yes and still give a surface that cannot be drawn on. The stride counts
  // pixels, not bytes: row y starts at pixels + y * stride, so a width of 800 needs a stride of
  // 800 or more. Negative strides are refused too.
  if (s->pixels == nullptr || s->width <= 0 || s->height <= 0 || s->stride < s->width) {
    *s = VEXAImageSurface{nullptr, 0, 0, 0};
    return false;
  }
  return true;
}
inline void ShowSurface(VEXAHWND w, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (const auto* h = Get(); h && h->ShowSurface) h->ShowSurface(h->context, w, x, y, width, height);
}
inline void DrawText(VEXAHWND w, const char* text) {
  if (const auto* h = Get(); h && h->DrawText) h->DrawText(h->context, w, text);
}
inline void SetCapture(VEXAHWND w, bool on) {
  if (const auto* h = Get(); h && h->SetCapture) h->SetCapture(h->context, w, on ? 1 : 0);
}
inline void SetWaitCursor(VEXAHWND w, bool on) {
  if (const auto* h = Get(); h && h->SetWaitCursor) h->SetWaitCursor(h->context, w, on ? 1 : 0);
}

}  // namespace vexa::host
