#include "bluenoise.h"

#include <cmath>

namespace bluenoise {
namespace {

// Width of the Gaussian that measures how crowded a cell's neighbourhood is; 1.5 is the usual
// choice for void-and-cluster patterns.
constexpr double kSigma = 1.5;
// The initial pattern holds about a tenth of the cells.
constexpr int kInitialPoints = kCells / 10;

struct Pattern {
  bool on[kCells] = {};
  double energy[kCells] = {};  // sum of the Gaussian of every "on" cell, seen from each cell
  double kernel[kCells] = {};  // Gaussian by toroidal offset (dx * 16 + dy)

  Pattern() {
    for (int dx = 0; dx < kSide; ++dx) {
      for (int dy = 0; dy < kSide; ++dy) {
        const int wx = dx < kSide / 2 ? dx : kSide - dx;
        const int wy = dy < kSide / 2 ? dy : kSide - dy;
        kernel[dx * kSide + dy] = std::exp(-double(wx * wx + wy * wy) / (2 * kSigma * kSigma));
      }
    }
  }

  void set(int cell, bool value) {
    if (on[cell] == value) return;
    on[cell] = value;
    const double sign = value ? 1.0 : -1.0;
    const int cx = cell / kSide, cy = cell % kSide;
    for (int x = 0; x < kSide; ++x) {
      for (int y = 0; y < kSide; ++y) {
        const int dx = (x - cx + kSide) % kSide, dy = (y - cy + kSide) % kSide;
        energy[x * kSide + y] += sign * kernel[dx * kSide + dy];
      }
    }
  }

  // The "on" cell with the most crowded neighbourhood.
  int tightestCluster() const {
    int best = -1;
    for (int i = 0; i < kCells; ++i)
      if (on[i] && (best < 0 || energy[i] > energy[best])) best = i;
    return best;
  }

  // The "off" cell with the emptiest neighbourhood.
  int largestVoid() const {
    int best = -1;
    for (int i = 0; i < kCells; ++i)
      if (!on[i] && (best < 0 || energy[i] < energy[best])) best = i;
    return best;
  }
};

}  // namespace

void generateBlueNoise16x16(uint8_t out[kCells]) {
  // Initial points from a fixed 32-bit LCG (Numerical Recipes constants).
  Pattern prototype;
  uint32_t state = 0x5EEDu;
  int placed = 0;
  while (placed < kInitialPoints) {
    state = state * 1664525u + 1013904223u;
    const int cell = int((state >> 16) % kCells);
    if (!prototype.on[cell]) {
      prototype.set(cell, true);
      ++placed;
    }
  }
  // Spread them: move the tightest cluster into the largest void until that changes nothing.
  for (;;) {
    const int cluster = prototype.tightestCluster();
    prototype.set(cluster, false);
    const int hole = prototype.largestVoid();
    prototype.set(hole, true);
    if (hole == cluster) break;
  }

  // Ranks of the initial points: remove them from the tightest cluster down.
  Pattern pattern = prototype;
  for (int rank = kInitialPoints - 1; rank >= 0; --rank) {
    const int cluster = pattern.tightestCluster();
    pattern.set(cluster, false);
    out[cluster] = uint8_t(rank);
  }
  // Ranks of the rest: fill the largest void, one cell at a time, until the torus is full.
  pattern = prototype;
  for (int rank = kInitialPoints; rank < kCells; ++rank) {
    const int hole = pattern.largestVoid();
    pattern.set(hole, true);
    out[hole] = uint8_t(rank);
  }
}

}  // namespace bluenoise
