#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_buffer.h"
#include "common/output_file.h"

namespace scanreport {

// A batch is filled on one thread, often a worker, then handed to the
// thread that writes it; a writer is used by that one thread, its batches
// given in the order of their rows.

// Table rows made before they are numbered: each row's cells after its
// checkbox's number. Rows can be made anywhere, a stretch of lines at a
// time, and numbered where they are written, in order.
struct RowBatch {
  ByteBuffer cells;
  std::vector<std::uint32_t> sizes;  // of each row's cells

  std::size_t rows() const { return sizes.size(); }
  // Room for one row's cells of at most `bound` bytes; end_row commits them.
  char* begin_row(std::size_t bound) { return cells.reserve(bound); }
  void end_row(const char* end) {
    const std::size_t before = cells.size();
    cells.commit(end);
    sizes.push_back(static_cast<std::uint32_t>(cells.size() - before));
  }
  void clear() {
    cells.clear();
    sizes.clear();
  }
};

// Writes batches of rows into a table file in order, each row opened with
// its colour and number: the colours alternate from the first, the numbers
// count up from the first.
class RowWriter {
 public:
  RowWriter(OutputFile& out, std::int64_t first_number, bool second_colour)
      : out_(out), number_(first_number), second_(second_colour) {}

  void write(const RowBatch& batch);
  bool second_colour() const { return second_; }
  // How many rows were written.
  std::int64_t written() const { return written_; }

 private:
  OutputFile& out_;
  std::int64_t number_;
  bool second_;
  std::int64_t written_ = 0;
};

}  // namespace scanreport
