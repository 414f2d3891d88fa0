// A recording host for the image-window tests: windows of plain memory with
// a surface, two scroll bars that take 16 pixels of the client while their
// range is not 0..0, a queue of posted messages and paints that Pump runs as
// an event loop would, and a record of what the library asked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "vexa/display.h"

namespace vexa::displaytest {

inline VEXAHWND Handle(uintptr_t n) { return reinterpret_cast<VEXAHWND>(n); }

struct Posted {
  VEXAHWND window;
  uint32_t message;
  uintptr_t w;
  intptr_t l;
};

struct FakeBar {
  int32_t minimum = 0, maximum = 0, position = 0;
  bool shown() const { return minimum != 0 || maximum != 0; }
};

struct FakeWindow {
  bool parentOnly = false;  // a window of the program, not an image window
  bool alive = true;
  VEXAHWND parent = nullptr;
  int32_t width = 0, height = 0;  // the window, bars included
  std::vector<uint32_t> pixels;   // the client
  int32_t clientWidth = 0, clientHeight = 0;
  FakeBar bars[2];
  bool paintPending = false, erasePending = false;
  std::vector<int> invalidations;  // erase flag of each request
  std::vector<std::string> texts;
  bool captured = false;
  int32_t shows = 0;  // ShowSurface calls
};

class FakeHost {
 public:
  static constexpr int32_t kBar = 16;

  FakeHost() { Install(); }
  ~FakeHost() { VEXASetImageWindowHost(nullptr); }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  void Install() {
    VEXAImageWindowHost h{};
    h.context = this;
    h.CreateImageWindow = [](void* c, VEXAHWND p) { return Self(c)->Create(p); };
    h.ShowWindow = [](void* c, VEXAHWND w) { Self(c)->Show(w); };
    h.DestroyWindow = [](void* c, VEXAHWND w) {
      if (FakeWindow* fw = Self(c)->Live(w)) fw->alive = false;
      ++Self(c)->destroyed;
    };
    h.GetClientSize = [](void* c, VEXAHWND w, int32_t* x, int32_t* y) -> int32_t {
      FakeWindow* fw = Self(c)->Live(w);
      if (!fw) return 0;
      *x = fw->clientWidth;
      *y = fw->clientHeight;
      return 1;
    };
    h.SizeWindow = [](void* c, VEXAHWND w, int32_t x, int32_t y) { Self(c)->Size(w, x, y); };
    h.SendMessage = [](void* c, VEXAHWND w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
      if (!Self(c)->Live(w)) return 0;
      return ImageWindowProc(w, m, wp, lp);
    };
    h.PostMessage = [](void* c, VEXAHWND w, uint32_t m, uintptr_t wp, intptr_t lp) {
      Self(c)->posted.push_back(Posted{w, m, wp, lp});
    };
    h.GetLogicalDpi = [](void* c, VEXAHWND, int32_t* x, int32_t* y) {
      *x = Self(c)->dpiX;
      *y = Self(c)->dpiY;
    };
    h.SetScrollRange = [](void* c, VEXAHWND w, int32_t bar, int32_t lo, int32_t hi) {
      Self(c)->SetRange(w, bar, lo, hi);
    };
    h.GetScrollRange = [](void* c, VEXAHWND w, int32_t bar, int32_t* lo, int32_t* hi) {
      if (FakeWindow* fw = Self(c)->Live(w)) {
        *lo = fw->bars[bar & 1].minimum;
        *hi = fw->bars[bar & 1].maximum;
      }
    };
    h.SetScrollPos = [](void* c, VEXAHWND w, int32_t bar, int32_t pos) {
      if (FakeWindow* fw = Self(c)->Live(w)) {
        FakeBar& b = fw->bars[bar & 1];
        b.position = std::clamp(pos, b.minimum, std::max(b.minimum, b.maximum));
      }
    };
    h.Invalidate = [](void* c, VEXAHWND w, int32_t erase) {
      if (FakeWindow* fw = Self(c)->Live(w)) {
        fw->invalidations.push_back(erase);
        fw->paintPending = true;
        fw->erasePending = fw->erasePending || erase != 0;
      }
    };
    h.GetSurface = [](void* c, VEXAHWND w, VEXAImageSurface* s) -> int32_t {
      FakeWindow* fw = Self(c)->Live(w);
      if (!fw || fw->pixels.empty()) return 0;
      *s = VEXAImageSurface{fw->pixels.data(), fw->clientWidth, fw->clientHeight, fw->clientWidth};
      return 1;
    };
    h.ShowSurface = [](void* c, VEXAHWND w, int32_t, int32_t, int32_t, int32_t) {
      if (FakeWindow* fw = Self(c)->Live(w)) ++fw->shows;
    };
    h.DrawText = [](void* c, VEXAHWND w, const char* text) {
      if (FakeWindow* fw = Self(c)->Live(w)) fw->texts.emplace_back(text);
    };
    h.SetCapture = [](void* c, VEXAHWND w, int32_t on) {
      if (FakeWindow* fw = Self(c)->Live(w)) fw->captured = on != 0;
    };
    h.SetWaitCursor = [](void*, VEXAHWND, int32_t) {};
    VEXASetImageWindowHost(&h);
  }

  // A window of the program with a client of width x height.
  VEXAHWND AddParent(int32_t width, int32_t height) {
    const VEXAHWND h = Handle(next_++);
    FakeWindow& w = windows[h];
    w.parentOnly = true;
    w.clientWidth = w.width = width;
    w.clientHeight = w.height = height;
    return h;
  }

  FakeWindow* Live(VEXAHWND h) {
    auto it = windows.find(h);
    return it == windows.end() || !it->second.alive ? nullptr : &it->second;
  }
  FakeWindow& At(VEXAHWND h) { return windows.at(h); }

  // Runs what an event loop would: posted messages in order, then the
  // paints asked for; until nothing is left.
  void Pump() {
    for (int round = 0; round < 100; ++round) {
      bool any = false;
      while (!posted.empty()) {
        const Posted p = posted.front();
        posted.pop_front();
        if (Live(p.window)) ImageWindowProc(p.window, p.message, p.w, p.l);
        any = true;
      }
      for (auto& [h, w] : windows) {
        if (!w.alive || w.parentOnly || !w.paintPending) continue;
        Paint(h);
        any = true;
      }
      if (!any) return;
    }
  }

  // A paint as the event loop makes it: the erase asked for, then the
  // window's paint message.
  void Paint(VEXAHWND h) {
    FakeWindow& w = windows.at(h);
    if (w.erasePending) std::fill(w.pixels.begin(), w.pixels.end(), 0xFFFFFFFFu);
    w.paintPending = w.erasePending = false;
    ImageWindowProc(h, VEXA_WM_PAINT, 0, 0);
  }

  uint32_t Pixel(VEXAHWND h, int32_t x, int32_t y) {
    FakeWindow& w = windows.at(h);
    return w.pixels[static_cast<size_t>(y) * w.clientWidth + x];
  }

  bool failCreate = false;
  int32_t dpiX = 96, dpiY = 96;
  std::deque<Posted> posted;
  std::map<VEXAHWND, FakeWindow> windows;
  int32_t destroyed = 0;
  std::vector<std::pair<VEXAHWND, intptr_t>> sizes;  // VEXA_WM_SIZE sent

 private:
  static FakeHost* Self(void* c) { return static_cast<FakeHost*>(c); }

  VEXAHWND Create(VEXAHWND parent) {
    FakeWindow* p = Live(parent);
    if (failCreate || p == nullptr) return nullptr;
    const VEXAHWND h = Handle(next_++);
    FakeWindow& w = windows[h];
    w.parent = parent;
    w.width = p->clientWidth;
    w.height = p->clientHeight;
    Layout(w);
    ImageWindowProc(h, VEXA_WM_CREATE, 0, 0);
    return h;
  }

  void Show(VEXAHWND h) {
    FakeWindow* w = Live(h);
    if (!w) return;
    SendSize(h, *w);
    if (w->paintPending) Paint(h);
  }

  void SendSize(VEXAHWND h, FakeWindow& w) {
    const intptr_t l = static_cast<intptr_t>((w.clientWidth & 0xFFFF) | ((w.clientHeight & 0xFFFF) << 16));
    sizes.emplace_back(h, l);
    ImageWindowProc(h, VEXA_WM_SIZE, 0, l);
  }

  // The client from the window size and the bars shown; a new client is
  // white (the class brush) and is painted again.
  bool Layout(FakeWindow& w) {
    const int32_t cw = std::max(0, w.width - (w.bars[1].shown() ? kBar : 0));
    const int32_t ch = std::max(0, w.height - (w.bars[0].shown() ? kBar : 0));
    if (cw == w.clientWidth && ch == w.clientHeight && !w.pixels.empty()) return false;
    w.clientWidth = cw;
    w.clientHeight = ch;
    w.pixels.assign(static_cast<size_t>(cw) * ch, 0xFFFFFFFFu);
    return true;
  }

  void Size(VEXAHWND h, int32_t width, int32_t height) {
    FakeWindow* w = Live(h);
    if (!w) return;
    w->width = width;
    w->height = height;
    if (Layout(*w)) {
      SendSize(h, *w);
      w->paintPending = true;
    }
  }

  void SetRange(VEXAHWND h, int32_t bar, int32_t lo, int32_t hi) {
    FakeWindow* w = Live(h);
    if (!w) return;
    FakeBar& b = w->bars[bar & 1];
    b.minimum = lo;
    b.maximum = hi;
    b.position = std::clamp(b.position, lo, std::max(lo, hi));
    if (Layout(*w)) {
      SendSize(h, *w);
      w->paintPending = true;
    }
  }

  uintptr_t next_ = 100;
};

}  // namespace vexa::displaytest
