#include "scanlog/log_decoders.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <isa-l/igzip_lib.h>
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include "common/descriptor_io.h"
#include "common/fd.h"

namespace scanreport {
namespace {

constexpr std::size_t InputSize = std::size_t{1} << 17;

// The raw bytes of a descriptor, the peeked ones first.
class RawInput {
 public:
  RawInput(Fd fd, std::string_view peeked) : fd_(std::move(fd)), peeked_(peeked) {}
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  // Up to `size` bytes: how many, 0 at the end, -1 on an error.
  long read(char* out, std::size_t size) {
    if (given_ < peeked_.size()) {
      const std::size_t n = std::min(size, peeked_.size() - given_);
      std::memcpy(out, peeked_.data() + given_, n);
      given_ += n;
      return static_cast<long>(n);
    }
    return read_some(fd_.get(), out, size);
  }

 private:
  Fd fd_;
  std::string peeked_;
  std::size_t given_ = 0;
};

class PlainStream : public StreamPart {
 public:
  PlainStream(Fd fd, std::string_view peeked) : input_(std::move(fd), peeked) {}
  long read(char* out, std::size_t size) override { return input_.read(out, size); }

 private:
  RawInput input_;
};

// Compressed input read a buffer at a time.
class CompressedInput {
 public:
  CompressedInput(Fd fd, std::string_view peeked) : raw_(std::move(fd), peeked), buffer_(new unsigned char[InputSize]) {}

  // Refills when all is used; false at the end, with `failed` on an error.
  bool refill() {
    if (used_ < filled_) return true;
    const long n = raw_.read(reinterpret_cast<char*>(buffer_.get()), InputSize);
    failed_ = n < 0;
    if (n <= 0) return false;
    filled_ = static_cast<std::size_t>(n);
    used_ = 0;
    return true;
  }
  unsigned char* next() { return buffer_.get() + used_; }
  std::size_t left() const { return filled_ - used_; }
  void consume(std::size_t n) { used_ += n; }
  bool failed() const { return failed_; }

 private:
  RawInput raw_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// gzip through ISA-L's inflate, which is several times faster than zlib's;
// members one after another read as one stream, as zcat reads them.
class GzipStream : public StreamPart {
 public:
  GzipStream(Fd fd, std::string_view peeked) : input_(std::move(fd), peeked) { start_member(); }

  long read(char* out, std::size_t size) override {
    while (!failed_) {
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        // A member ended; what follows must be another.
        if (!input_.refill()) return input_.failed() ? -1 : 0;
        start_member();
      }
      if (!input_.refill()) {
        // The input ended inside a member: the stream is truncated.
        return -1;
      }
      state_.next_in = input_.next();
      state_.avail_in = static_cast<std::uint32_t>(input_.left());
      state_.next_out = reinterpret_cast<unsigned char*>(out);
      state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
      const int status = isal_inflate(&state_);
      input_.consume(input_.left() - state_.avail_in);
      if (status < 0) {
        failed_ = true;
        break;
      }
      const std::size_t given = std::min<std::size_t>(size, 1u << 30) - state_.avail_out;
      if (given > 0) return static_cast<long>(given);
    }
    return -1;
  }

 private:
  void start_member() {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
  }

  CompressedInput input_;
  inflate_state state_;
  bool failed_ = false;
};

// zstd through libzstd; frames one after another read as one stream.
class ZstdStream : public StreamPart {
 public:
  ZstdStream(Fd fd, std::string_view peeked) : input_(std::move(fd), peeked), stream_(ZSTD_createDStream()) {}
  ~ZstdStream() override { ZSTD_freeDStream(stream_); }
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  long read(char* out, std::size_t size) override {
    if (stream_ == nullptr) return -1;
    for (;;) {
      if (!input_.refill()) {
        // The input ended: a frame left unfinished is a truncated stream.
        return input_.failed() || pending_ != 0 ? -1 : 0;
      }
      ZSTD_inBuffer in{input_.next(), input_.left(), 0};
      ZSTD_outBuffer given{out, size, 0};
      pending_ = ZSTD_decompressStream(stream_, &given, &in);
      input_.consume(in.pos);
      if (ZSTD_isError(pending_)) {
        ZSTD_freeDStream(stream_);
        stream_ = nullptr;
        return -1;
      }
      if (given.pos > 0) return static_cast<long>(given.pos);
    }
  }

 private:
  CompressedInput input_;
  ZSTD_DStream* stream_;
  std::size_t pending_ = 0;  // 0 once a frame is complete
};

// xz through liblzma; streams one after another read as one, as xzcat
// reads them.
class XzStream : public StreamPart {
 public:
  XzStream(Fd fd, std::string_view peeked) : input_(std::move(fd), peeked) {
    ok_ = lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
  }
  ~XzStream() override { lzma_end(&stream_); }
  XzStream(const XzStream&) = delete;
  XzStream& operator=(const XzStream&) = delete;

  long read(char* out, std::size_t size) override {
    if (!ok_) return -1;
    if (ended_) return 0;
    for (;;) {
      lzma_action action = LZMA_RUN;
      if (!input_.refill()) {
        if (input_.failed()) return fail();
        // The input ended: the decoder tells whether its last stream was whole.
        action = LZMA_FINISH;
      }
      stream_.next_in = input_.next();
      stream_.avail_in = input_.left();
      stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
      stream_.avail_out = size;
      const lzma_ret status = lzma_code(&stream_, action);
      input_.consume(input_.left() - stream_.avail_in);
      const std::size_t given = size - stream_.avail_out;
      if (status == LZMA_STREAM_END) {
        ended_ = true;
        return static_cast<long>(given);
      }
      if (status != LZMA_OK) return fail();
      if (given > 0) return static_cast<long>(given);
      if (action == LZMA_FINISH) return fail();
    }
  }

 private:
  long fail() {
    ok_ = false;
    return -1;
  }

  CompressedInput input_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ok_ = false;
  bool ended_ = false;
};

// bzip2 through libbz2; streams one after another read as one, as bzcat
// reads them.
class Bzip2Stream : public StreamPart {
 public:
  Bzip2Stream(Fd fd, std::string_view peeked) : input_(std::move(fd), peeked) { start_stream(); }
  ~Bzip2Stream() override {
    if (started_) BZ2_bzDecompressEnd(&stream_);
  }
  Bzip2Stream(const Bzip2Stream&) = delete;
  Bzip2Stream& operator=(const Bzip2Stream&) = delete;

  long read(char* out, std::size_t size) override {
    while (started_) {
      if (!input_.refill()) {
        // The input ended: inside a stream it is truncated.
        if (input_.failed() || !between_) return fail();
        return 0;
      }
      if (between_) {
        // A stream ended; what follows must be another.
        BZ2_bzDecompressEnd(&stream_);
        started_ = false;
        start_stream();
        if (!started_) break;
      }
      stream_.next_in = reinterpret_cast<char*>(input_.next());
      stream_.avail_in = static_cast<unsigned>(std::min<std::size_t>(input_.left(), 1u << 30));
      stream_.next_out = out;
      stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
      const unsigned offered_in = stream_.avail_in;
      const unsigned offered_out = stream_.avail_out;
      const int status = BZ2_bzDecompress(&stream_);
      input_.consume(offered_in - stream_.avail_in);
      if (status == BZ_STREAM_END) {
        between_ = true;
      } else if (status != BZ_OK) {
        return fail();
      }
      const std::size_t given = offered_out - stream_.avail_out;
      if (given > 0) return static_cast<long>(given);
    }
    return -1;
  }

 private:
  void start_stream() {
    stream_ = bz_stream{};
    started_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    between_ = false;
  }
  long fail() {
    if (started_) BZ2_bzDecompressEnd(&stream_);
    started_ = false;
    return -1;
  }

  CompressedInput input_;
  bz_stream stream_{};
  bool started_ = false;
  bool between_ = false;  // a stream ended, and no other has begun
};

}  // namespace

LogFormat format_of(std::string_view first) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(first[i]); };
  if (first.size() >= 2 && byte(0) == 0x1f && byte(1) == 0x8b) return LogFormat::Gzip;
  if (first.size() >= 4 && byte(0) == 0x28 && byte(1) == 0xb5 && byte(2) == 0x2f && byte(3) == 0xfd) {
    return LogFormat::Zstd;
  }
  if (first.size() >= 6 && first.substr(0, 6) == std::string_view("\xfd" "7zXZ\0", 6)) return LogFormat::Xz;
  if (first.size() >= 4 && first.substr(0, 3) == "BZh" && byte(3) >= '1' && byte(3) <= '9') return LogFormat::Bzip2;
  return LogFormat::Plain;
}

std::unique_ptr<StreamPart> open_stream(Fd fd, LogFormat format, std::string_view peeked) {
  switch (format) {
    case LogFormat::Gzip: return std::make_unique<GzipStream>(std::move(fd), peeked);
    case LogFormat::Zstd: return std::make_unique<ZstdStream>(std::move(fd), peeked);
    case LogFormat::Xz: return std::make_unique<XzStream>(std::move(fd), peeked);
    case LogFormat::Bzip2: return std::make_unique<Bzip2Stream>(std::move(fd), peeked);
    case LogFormat::Plain: break;
  }
  return std::make_unique<PlainStream>(std::move(fd), peeked);
}

}  // namespace scanreport
