// Deterministic random numbers for the document generator.
//
// The standard library's distributions are not specified bit for bit, so
// the generator carries its own: SplitMix64 for the stream, uniform and
// normal variates made from it by fixed arithmetic. The same seed gives the
// same numbers on every build.
#ifndef VEXA_SIM_DOCGEN_RNG_H
#define VEXA_SIM_DOCGEN_RNG_H

#include <cmath>
#include <cstdint>

namespace vexa::docgen {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  // Next 64 random bits (SplitMix64).
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [lo, hi).
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  // Integer in [lo, hi] (hi >= lo).
  int Int(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // Standard normal variate (Box-Muller, one value per call).
  double Normal() {
    double u1 = Uniform();
    double u2 = Uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  uint64_t state_;
};

// Mixes a seed with a stream number, so that independent parts of a
// document (front, rear, waveform) draw from unrelated streams.
inline uint64_t MixSeed(uint64_t seed, uint64_t stream) {
  Rng r(seed ^ (stream * 0xD1B54A32D192ED03ull));
  r.Next();
  return r.Next();
}

}  // namespace vexa::docgen

#endif
