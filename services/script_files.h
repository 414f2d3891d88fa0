// The numbered output files of the settings-string scan interface: checking
// a name pattern (or an endorsement text) before it is kept, building a
// document's output name from the folder, the prefix and the pattern, and
// the size of a file.
//
// A pattern is a text with at most one conversion, an integer one, that
// receives the document index ("f%07d.tif" with index 12 is f0000012.tif).
// The folder and the prefix are taken literally: only the pattern is
// formatted, and never through the C library's format parser with the
// caller's text as the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

// Longest output name, without its NUL (the names' buffers hold 256).
inline constexpr size_t kScriptNameMax = 255;

// True when pattern holds at most one conversion and that one is an
// integer one (d, i, u, o, x, X), with flags (- + space # 0) and a width of
// decimal digits allowed before it; "%%" stands for '%' anywhere. Anything
// else after a '%' (a precision, '*', a length modifier, s, n, a second
// integer conversion, a lone '%' at the end) makes it false.
[[nodiscard]] bool ScriptPatternValid(const char* pattern);

// pattern formatted with index, or "" when the pattern is not valid.
[[nodiscard]] std::string ScriptFormatIndex(const char* pattern, int32_t index);

// The output name folder + prefix + pattern formatted with index, into out.
// An empty (or null) pattern gives an empty name. Answers 0, -102 for a
// pattern that is not valid, or -103 when the name would pass
// kScriptNameMax characters (never cut to another name).
[[nodiscard]] int32_t ScriptOutputName(const char* folder, const char* prefix, const char* pattern, int32_t index,
                                       std::string* out);

}  // namespace vexa
