// The copies of folded source rows and columns (see FoldedIndices), written once for every
// loading: the portable and integer ones and the vector float ones call them after each block
// or group of blocks of plane rows they read, while those rows are still in the cache.
#include <algorithm>
#include <cstdint>

#include "render/tile_kernels.h"

namespace {

// One complex value of a plane row from element `from` to element `to`, or its imaginary part
// alone: both parts of a value hold the same pixel's, red and green or blue and alpha.
void copy_element(double* row, int32_t from, int32_t to, FoldedParts parts) {
  if (parts == FoldedParts::whole) row[2 * to] = row[2 * from];
  row[2 * to + 1] = row[2 * from + 1];
}

}  // namespace

void copy_folded_elements(double* const* rows, int32_t count, const TileSource& source,
                          FoldedParts parts) {
  const FoldedIndices& folded = source.folded_rows;
  if (folded.repeats == nullptr) return;
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t j = 0; j < folded.begin; ++j) copy_element(rows[k], folded.repeats[j], j, parts);
    for (int32_t j = folded.end; j < source.rows; ++j) {
      copy_element(rows[k], folded.repeats[j], j, parts);
    }
  }
}

void copy_folded_rows(double* const* rows, int32_t first, int32_t count, const TileSource& source,
                      FoldedParts parts) {
  const FoldedIndices& folded = source.folded_columns;
  if (folded.repeats == nullptr) return;
  auto copy_if_read = [&](int32_t i) {
    const int32_t from = folded.repeats[i];
    if (from < first || from >= first + count) return;
    if (parts == FoldedParts::whole) {
      std::copy(rows[from], rows[from] + 2 * source.rows, rows[i]);
    } else {
      for (int32_t j = 0; j < source.rows; ++j) rows[i][2 * j + 1] = rows[from][2 * j + 1];
    }
  };
  for (int32_t i = 0; i < folded.begin; ++i) copy_if_read(i);
  for (int32_t i = folded.end; i < source.columns; ++i) copy_if_read(i);
}
