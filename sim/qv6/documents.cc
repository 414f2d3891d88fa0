// Documents of the simulated feeder: images, waveforms, decks and the
// identification of the simulated models.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "api/usb_detect.h"
#include "platform/usb.h"
#include "sim/qv6/internal.h"

namespace vexa::sim::qv6::internal {
namespace {

void Put16(uint8_t* p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF; }

// Dark scanner background around the document, as a capture shows it.
constexpr uint8_t kBackground = 8;

}  // namespace

std::vector<uint8_t> MakeDib(const SimDocument& doc, bool front, bool uv, int32_t dpi, int32_t bits) {
  if (dpi < 50) dpi = 50;
  if (dpi > 600) dpi = 600;
  const int32_t margin = dpi / 10;
  const int32_t width = static_cast<int32_t>(doc.width_mm * dpi * 10 / 254) + 2 * margin;
  const int32_t height = static_cast<int32_t>(doc.height_mm * dpi * 10 / 254) + 2 * margin;
  const int32_t colours = bits == 8 ? 256 : bits == 4 ? 16 : 0;
  const int32_t row_bytes = (bits * width + 31) / 32 * 4;
  const size_t header = 40 + 4 * static_cast<size_t>(colours);
  std::vector<uint8_t> dib(header + static_cast<size_t>(row_bytes) * height, 0);
  uint8_t* h = dib.data();
  Put32(h + 0, 40);
  Put32(h + 4, static_cast<uint32_t>(width));
  Put32(h + 8, static_cast<uint32_t>(height));
  Put16(h + 12, 1);
  Put16(h + 14, static_cast<uint16_t>(bits));
  Put32(h + 16, 0);
  Put32(h + 20, static_cast<uint32_t>(row_bytes) * height);
  uint32_t ppm = static_cast<uint32_t>(dpi) * 3937 / 100;
  Put32(h + 24, ppm);
  Put32(h + 28, ppm);
  Put32(h + 32, static_cast<uint32_t>(colours));
  Put32(h + 36, 0);
  for (int32_t i = 0; i < colours; ++i) {
    uint8_t g = static_cast<uint8_t>(colours == 256 ? i : i * 17);
    uint8_t* e = h + 40 + 4 * i;
    e[0] = e[1] = e[2] = g;
  }
  // Gray value of each pixel, top row first: paper, a code-line band on the
  // front, a darker stamp on the rear.
  uint8_t paper = doc.too_dark ? 90 : (uv ? 60 : 225);
  uint32_t rng = doc.seed * 2654435761u + (front ? 1 : 7);
  const int32_t band_top = height - margin - dpi * 5 / 16 - dpi / 8;
  const int32_t band_bottom = height - margin - dpi * 3 / 16;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + header + static_cast<size_t>(height - 1 - y) * row_bytes;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t v = kBackground;
      bool inside = x >= margin && x < width - margin && y >= margin && y < height - margin;
      if (doc.folded_corner && x > width - margin - dpi / 2 && y < margin + dpi / 2 &&
          (width - margin - x) + (y - margin) < dpi / 2)
        inside = false;
      if (inside) {
        rng = rng * 1103515245u + 12345u;
        v = static_cast<uint8_t>(paper - ((rng >> 16) & 7));
        if (front && y >= band_top && y < band_bottom && ((x / (dpi / 25 + 1)) % 2) == 0 &&
            x > margin + dpi && x < width - margin - dpi / 3)
          v = 30;
        if (!front && x > margin + dpi && x < margin + 3 * dpi && y > margin + dpi / 4 && y < margin + dpi)
          v = 120;
        if (doc.streak && x == width / 3) v = 20;
      }
      switch (bits) {
        case 8: row[x] = v; break;
        case 4: row[x / 2] |= static_cast<uint8_t>((v >> 4) << ((x & 1) ? 0 : 4)); break;
        default: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v; break;
      }
    }
  }
  return dib;
}

std::vector<uint16_t> MakeWaveform(const SimDocument& doc, int32_t model, int32_t dpi) {
  // Rest level near mid-scale (10-bit on the QV610 and QV615); one peak pair
  // per character cell of the code line. The document generator replaces
  // this with waveforms synthesised from the glyphs.
  const bool ten_bit = model == 610 || model == 615;
  const uint16_t rest = ten_bit ? 512 : 0x8000;
  const uint16_t amp = ten_bit ? 200 : 0x3000;
  const int per_char = model == 3600 ? (dpi >= 300 ? 338 : 250) : 200;
  std::vector<uint16_t> s(600, rest);
  for (char c : doc.code_line) {
    for (int i = 0; i < per_char; ++i) {
      uint16_t v = rest;
      if (c != ' ') {
        if (i >= 20 && i < 28) v = static_cast<uint16_t>(rest + amp);
        if (i >= 60 && i < 68) v = static_cast<uint16_t>(rest - amp);
      }
      s.push_back(v);
    }
  }
  s.insert(s.end(), 600, rest);
  if (s.size() > 32758) s.resize(32758);
  if (model == 840) std::reverse(s.begin(), s.end());
  return s;
}

std::vector<SimDocument> BuiltInDeck() {
  static const char* const kLines[] = {
      "  :011000015: 1234567890< 0101",  ":021000021: 9876543210< 2044",
      "  :122000661: 555111222< 7",      ":031100209: 4000123498<1001",
      "  :071000013: 23456789< 0555",    ":091000019: 3141592653< 0042",
      "  :111000025: 271828182< 0777",   ":121042882: 1618033988< 3003",
      "  :026009593: 1122334455< 0008",  ":063100277: 6677889900< 1234",
      "  :041000124: 5544332211< 0066",
  };
  std::vector<SimDocument> deck;
  uint32_t seed = 1;
  for (const char* line : kLines) {
    SimDocument d;
    d.code_line = line;
    d.seed = seed++;
    deck.push_back(d);
  }
  // One business check and one CMC7 document.
  deck[3].width_mm = 216;
  deck[3].height_mm = 89;
  SimDocument cmc7;
  cmc7.code_line = "<0012345678<0123456789012>123456789012:";
  cmc7.cmc7 = true;
  cmc7.seed = seed;
  deck.push_back(cmc7);
  return deck;
}

bool ReadDeckFile(const std::string& path, std::vector<SimDocument>* out) {
  // A line a document: code line | font | WxH mm | faults (comma separated).
  // Blank lines and lines starting with '#' are skipped.
  std::ifstream in(path);
  if (!in) return false;
  std::vector<SimDocument> deck;
  std::string line;
  uint32_t seed = 1;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '|')) f.push_back(part);
    SimDocument d;
    d.seed = seed++;
    d.code_line = f.empty() ? "" : f[0];
    while (!d.code_line.empty() && d.code_line.back() == ' ') d.code_line.pop_back();
    if (f.size() > 1 && f[1].find("CMC7") != std::string::npos) d.cmc7 = true;
    if (f.size() > 2) {
      int w = 0, h = 0;
      if (std::sscanf(f[2].c_str(), " %dx%d", &w, &h) == 2 && w > 10 && w < 800 && h > 10 && h < 300) {
        d.width_mm = w;
        d.height_mm = h;
      }
    }
    if (f.size() > 3) {
      const std::string& x = f[3];
      d.double_feed = x.find("double_feed") != std::string::npos;
      d.jam = x.find("jam") != std::string::npos;
      d.cover_open = x.find("cover_open") != std::string::npos;
      d.no_rear = x.find("no_rear") != std::string::npos;
      d.no_micr = x.find("no_micr") != std::string::npos;
      d.late_rear = x.find("late_rear") != std::string::npos;
      d.feeder_empty_after = x.find("feeder_empty") != std::string::npos;
      d.too_dark = x.find("too_dark") != std::string::npos;
      d.folded_corner = x.find("folded_corner") != std::string::npos;
      d.streak = x.find("streak") != std::string::npos;
    }
    deck.push_back(d);
  }
  *out = std::move(deck);
  return true;
}

void IdentificationFor(int32_t model, std::string* vendor, std::string* product) {
  switch (model) {
    case 15: *vendor = "OVX Corp."; *product = "Stravo Scanner PK 15"; break;
    case 615: *vendor = "OVX"; *product = "Stravo Scanner Qv615"; break;
    case 620: *vendor = "OVX"; *product = "Stravo Scanner Qv620"; break;
    case 618:
    case 630: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv630"; break;
    case 640: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv640"; break;
    case 655: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv655"; break;
    case 840: *vendor = "OVX Corporation"; *product = "Stravo Scanner Qv840"; break;
    case 3600: *vendor = "OVX Corporation"; *product = "OVX HN3600"; break;
    default: *vendor = "PLM SpA "; *product = "Scanner QV610"; break;
  }
}

int32_t ParseModel(const std::string& text) {
  static const struct { const char* name; int32_t code; } kNames[] = {
      {"PK15", 15},   {"QV610", 610}, {"QV615", 615}, {"QV618", 618},   {"QV620", 620},
      {"QV630", 630}, {"QV640", 640}, {"QV655", 655}, {"QV840", 840},   {"HN3600", 3600},
  };
  std::string up;
  for (char c : text) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const auto& n : kNames) {
    if (up == n.name || up == std::to_string(n.code)) return n.code;
  }
  return 0;
}

int32_t ModelFromUsbTree() {
  int32_t model = 0;
  for (const platform::UsbBus& bus : platform::UsbBuses()) {
    for (const platform::UsbDevice& d : bus.devices) {
      if (d.IsHub() || d.idVendor != kUsbMakerVendorId) continue;
      for (int i = 0; i < kUsbTableRowsRead && UsbMakerModelTable[i].iModel != -1; ++i) {
        if (UsbMakerModelTable[i].iProduct == d.idProduct) {
          int32_t m = UsbMakerModelTable[i].iModel;
          if (ParseModel(std::to_string(m)) != 0) model = m;
          break;
        }
      }
    }
    if (model != 0) break;
  }
  return model;
}

}  // namespace vexa::sim::qv6::internal
