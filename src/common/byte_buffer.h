#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace scanreport {

// One thread uses a buffer at a time; a buffer filled on one thread may
// be handed to another once that thread is done with it.

// Bytes written straight into reserved room, kept from use to use so that
// memory is taken once: reserve room for at most `size` bytes, write at the
// pointer it returns, then commit the end of what was written.
class ByteBuffer {
 public:
  char* reserve(std::size_t size) {
    if (capacity_ - used_ < size) grow(used_ + size);
    return bytes_.get() + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.get()); }
  void append(std::string_view text) {
    char* out = reserve(text.size());
    std::memcpy(out, text.data(), text.size());
    used_ += text.size();
  }
  void clear() { used_ = 0; }

  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return used_; }
  std::string_view view() const { return {bytes_.get(), used_}; }

 private:
  void grow(std::size_t needed) {
    const std::size_t wanted = std::max(2 * capacity_, needed);
    std::unique_ptr<char[]> larger(new char[wanted]);
    if (used_ > 0) std::memcpy(larger.get(), bytes_.get(), used_);
    bytes_ = std::move(larger);
    capacity_ = wanted;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace scanreport
