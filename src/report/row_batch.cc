/*
 * Joins ready-made cells to their row openings, cutting them apart by the recorded sizes.
 */
#include "report/row_batch.h"

#include "report/table_cells.h"

namespace scanreport {

void RowWriter::write(const RowBatch& batch) {
  const char* cells = batch.cells.data();
  for (const std::uint32_t size : batch.sizes) {
    char* out = out_.reserve(RowOpeningRoom);
    out_.commit(put_row_opening(out, colour_of(second_), number_++));
    // The colour and number carry over into the next batch.
    second_ = !second_;
    out_.write(std::string_view(cells, size));
    cells += size;
  }
  written_ += static_cast<std::int64_t>(batch.sizes.size());
}

}  // namespace scanreport
