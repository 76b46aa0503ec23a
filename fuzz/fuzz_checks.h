// Helpers the fuzz targets share: stopping on a broken property, reading
// back the HTML the reports write, and small reference versions of what the
// program computes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "scanlog/log_decoders.h"

namespace fuzz_checks {

// Stops the run with the property that failed, so libFuzzer keeps the input.
inline void require(bool holds, const char* property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n  [%.*s]\n", property, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A log whose first bytes are a compression's magic is read decompressed;
// fuzzed bytes after the magic are no such stream, and the decoders have
// tests of their own, so the targets pass such an input over.
inline bool read_decompressed(std::string_view log) {
  return scanreport::format_of(log) != scanreport::LogFormat::Plain;
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

inline bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The text between `prefix` and `suffix` when `line` is exactly that shape.
inline bool between(std::string_view line, std::string_view prefix, std::string_view suffix, std::string_view& inner) {
  if (line.size() < prefix.size() + suffix.size() || !starts_with(line, prefix) || !ends_with(line, suffix)) {
    return false;
  }
  inner = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  return true;
}

inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
      result.push_back(text);
      break;
    }
    result.push_back(text.substr(0, feed));
    text.remove_prefix(feed + 1);
  }
  return result;
}

constexpr std::string_view Entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
constexpr char EntityChars[] = {'&', '<', '>', '"', '\''};

// A text as html_escape leaves it: no raw "<", ">", quote or apostrophe, and
// every "&" opens one of the five entities.
inline bool is_escaped(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '>' || c == '"' || c == '\'') return false;
    if (c != '&') continue;
    bool known = false;
    for (std::string_view entity : Entities) known = known || starts_with(text.substr(i), entity);
    if (!known) return false;
  }
  return true;
}

// The raw text of an escaped one.
inline std::string unescape(std::string_view text) {
  std::string raw;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (std::size_t e = 0; e < 5 && !replaced; ++e) {
      if (text[i] == '&' && starts_with(text.substr(i), Entities[e])) {
        raw += EntityChars[e];
        i += Entities[e].size() - 1;
        replaced = true;
      }
    }
    if (!replaced) raw += text[i];
  }
  return raw;
}

inline std::string escape(std::string_view raw) {
  std::string text;
  for (const char c : raw) {
    bool replaced = false;
    for (std::size_t e = 0; e < 5; ++e) {
      if (c == EntityChars[e]) {
        text += Entities[e];
        replaced = true;
      }
    }
    if (!replaced) text += c;
  }
  return text;
}

// The last component of a path once trailing slashes are dropped; "/" for
// a path of slashes only.
inline std::string reference_base_name(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return "/";
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool folds_to(std::string_view text, std::string_view keyword) {
  if (text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (fold(text[i]) != keyword[i]) return false;
  }
  return true;
}

inline bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

inline std::int64_t month_length(std::int64_t month, std::int64_t year) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

// The stamp yyyymmdd of a valid date (year after 1900) that fits in 32
// bits, else 0.
inline std::int32_t reference_stamp(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year <= 1900 || year > 999999) return 0;
  if (day < 1 || day > month_length(month, year)) return 0;
  const std::int64_t stamp = year * 10000 + month * 100 + day;
  return stamp > 2147483647 ? 0 : static_cast<std::int32_t>(stamp);
}

inline bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

inline std::int64_t digits_value(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// A log date: ten characters, three runs of digits joined by two dashes,
// day first, then month, then year.
inline std::int32_t reference_log_date(std::string_view text) {
  if (text.size() != 10) return 0;
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return 0;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view day = text.substr(0, first);
  const std::string_view month = text.substr(first + 1, second - first - 1);
  const std::string_view year = text.substr(second + 1);
  if (!all_digits(day) || !all_digits(month) || !all_digits(year)) return 0;
  return reference_stamp(digits_value(year), digits_value(month), digits_value(day));
}

inline std::vector<std::string>& temp_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

// A directory for a target's files, in memory where the machine offers it,
// removed when the run exits (a crash leaves it).
inline std::string make_temp_dir() {
  struct stat info;
  std::string pattern = (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) ? "/dev/shm" : "/tmp";
  pattern += "/scanreport-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  if (temp_dirs().empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& dir : temp_dirs()) std::filesystem::remove_all(dir, ignored);
    });
  }
  temp_dirs().push_back(pattern);
  return pattern;
}

inline std::string read_whole(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char chunk[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return content;
}

}  // namespace fuzz_checks
