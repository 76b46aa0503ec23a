// Writes a synthetic scan log for the benchmarks: one line per scanned file,
// sorted by day and by time within the day. Same arguments, same bytes.
//
//   gen_scanlog [--shape busy|real|collide|random] DAYS LINES_PER_DAY SEED [FIRST_DAY [OUTPUT]]
//
// FIRST_DAY is yyyymmdd (default 20240101); OUTPUT is a path, or "-" or
// nothing for standard output. The shapes:
//   busy     half the lines pick one of 400 busy paths out of 40,000, and
//            every line starts with "1" (the default);
//   real     as a scheduled full scan gives them: nearly every path of a day
//            is distinct, the same paths come back day after day, and the
//            first field is a running job and line number;
//   collide  every path is distinct and 16 bytes long, and all of them give
//            the same value under an unkeyed multiply-xor hash of 8-byte
//            words, as names made to flood a hash table would;
//   random   paths of the same length as collide's, at random.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast and the same everywhere, unlike std distributions.
struct Random {
  std::uint64_t state;

  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for the small n used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

constexpr std::size_t ClientCount = 300;
constexpr std::size_t PathCount = 40000;
constexpr std::size_t HotPathCount = 400;

constexpr std::string_view Users[] = {"anna", "bert", "chen", "dana", "emil", "fatima", "gus", "hiro",
                                      "ines", "jonas", "kofi", "lena", "o'brien", "priya", "quinn", "ravi"};
constexpr std::string_view Roots[] = {"/home/", "/srv/", "/var/www/", "/opt/", "/mnt/bk/", "/data/"};
constexpr std::string_view Dirs[] = {"Docs", "Downloads", "mail", "tmp", "build", "cache", "R&D",
                                     "rep 2023", "<in>", "old", "src", "pics", "Q\"3\""};
constexpr std::string_view Names[] = {"invoice", "notes", "setup", "photo", "draft", "backup", "readme",
                                      "data", "update", "letter", "plan", "index"};
constexpr std::string_view Extensions[] = {".doc", ".pdf", ".exe", ".zip", ".txt", ".jpg", ".js", ".dll",
                                           ".xls", ".html", ".sh", ""};
constexpr std::string_view Viruses[] = {"Test.Virus.A", "W32.Sality.AE", "Trojan.Agent-1234", "JS.Redirector.B",
                                        "Worm.Conficker.C", "Adware.Toolbar<x>", "Eicar-Test-Signature",
                                        "Macro.Melissa", "Backdoor.Rbot", "PUA.Win.Packer.Upx-3"};
constexpr std::string_view Actions[] = {"DELETED", "QUARANTINED", "ACTION ERROR", "ACCESS DENIED"};
constexpr std::string_view Remarks[] = {"permission denied", "file too large", "excluded by rule",
                                        "archive damaged", "read error"};

template <std::size_t N>
std::string_view pick(Random& random, const std::string_view (&items)[N]) {
  return items[random.below(N)];
}

struct Client {
  std::string host;
  std::string address;
};

std::vector<Client> make_clients(Random& random) {
  std::vector<Client> clients;
  for (std::size_t i = 0; i < ClientCount; ++i) {
    const std::size_t kind = random.below(3);
    std::string host = kind == 0 ? "pc" : kind == 1 ? "ws-" : "srv";
    host += std::to_string(i);
    const std::uint64_t r = random.next();
    std::string address = "10." + std::to_string(r % 8) + "." + std::to_string((r >> 8) % 256) + "." +
                          std::to_string(1 + (r >> 16) % 254);
    clients.push_back(Client{std::move(host), std::move(address)});
  }
  return clients;
}

// The file name that ends every pool's path; the index in it keeps the
// paths of a pool distinct. Draws the name before the extension, as the
// logs already generated were drawn.
void append_file_name(std::string& path, Random& random, std::size_t index) {
  path += '/';
  path += pick(random, Names);
  path += '_';
  path += std::to_string(index);
  path += pick(random, Extensions);
}

std::vector<std::string> make_paths(Random& random) {
  std::vector<std::string> paths;
  paths.reserve(PathCount);
  for (std::size_t i = 0; i < PathCount; ++i) {
    std::string path(pick(random, Roots));
    path += pick(random, Users);
    path += '/';
    path += pick(random, Dirs);
    append_file_name(path, random, i);
    paths.push_back(std::move(path));
  }
  return paths;
}

// The civil day after `day`, all as yyyymmdd.
int days_in_month(int year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : lengths[month - 1];
}

long next_day(long day) {
  int year = static_cast<int>(day / 10000);
  int month = static_cast<int>(day / 100 % 100);
  int d = static_cast<int>(day % 100) + 1;
  if (d > days_in_month(year, month)) {
    d = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return year * 10000L + month * 100L + d;
}

bool valid_day(long day) {
  const long year = day / 10000;
  const long month = day / 100 % 100;
  const long d = day % 100;
  return year > 1900 && year < 10000 && month >= 1 && month <= 12 && d >= 1 &&
         d <= days_in_month(static_cast<int>(year), static_cast<int>(month));
}

void append_two_digits(std::string& out, long value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

class Writer {
 public:
  explicit Writer(std::FILE* file) : file_(file) { buffer_.reserve(Capacity + 4096); }
  std::string& text() { return buffer_; }
  void maybe_flush() {
    if (buffer_.size() >= Capacity) flush();
  }
  bool flush() {
    const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
    buffer_.clear();
    failed_ = failed_ || !ok;
    return ok;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t Capacity = 1 << 20;
  std::FILE* file_;
  std::string buffer_;
  bool failed_ = false;
};

enum class Shape { Busy, Real, Collide, Random };

struct Pools {
  std::vector<Client> clients;
  std::vector<std::string> paths;
};

// For the real shape: a pool of paths about 3.2 times a day's lines. Each
// day scans the first 60% of a day's lines' worth of them (the system's
// files, every day the same), a quarter more drawn at random from the rest
// (users' files), and the remaining 15% of its lines repeat busy paths.
constexpr std::size_t RealBusyPaths = 2000;

std::vector<std::string> make_real_paths(Random& random, std::size_t count) {
  constexpr std::string_view Systems[] = {"/usr/lib/", "/usr/share/", "/etc/", "/var/lib/", "/opt/app/"};
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string path;
    if (i % 3 == 0) {
      path = pick(random, Systems);
      path += pick(random, Dirs);
      path += "/lib";
    } else {
      path = pick(random, Roots);
      path += pick(random, Users);
      path += '/';
      path += pick(random, Dirs);
    }
    append_file_name(path, random, i);
    paths.push_back(std::move(path));
  }
  return paths;
}

// The paths one day of the real shape scans, in the order it scans them.
std::vector<std::size_t> real_day_paths(Random& random, std::size_t pool, std::size_t lines) {
  const std::size_t base = lines * 60 / 100;
  const std::size_t drawn = lines / 4;
  std::vector<std::size_t> day;
  day.reserve(lines);
  for (std::size_t i = 0; i < base; ++i) day.push_back(i);
  for (std::size_t i = 0; i < drawn; ++i) day.push_back(base + random.below(pool - base));
  while (day.size() < lines) day.push_back(random.below(std::min(RealBusyPaths, base == 0 ? 1 : base)));
  for (std::size_t i = day.size(); i > 1; --i) std::swap(day[i - 1], day[random.below(i)]);
  return day;
}

// The hash that the collide shape defeats: 8-byte words multiplied in
// turn, then mixed. Two keys of 16 bytes collide when they reach the same
// state after their second word.
constexpr std::uint64_t WordFactor = 0xBF58476D1CE4E5B9ull;

std::uint64_t load_word(const char* p) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(p[i]);
  return word;
}

void store_word(char* p, std::uint64_t word) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
}

// Bytes a path may hold without meaning anything to a log line, a summary
// file or an HTML page.
bool plain_path_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return std::string_view(",/=[&<>\"'").find(static_cast<char>(c)) == std::string_view::npos;
}

bool plain_word(std::uint64_t word) {
  for (int i = 0; i < 8; ++i) {
    if (!plain_path_byte(static_cast<unsigned char>(word >> (8 * i)))) return false;
  }
  return true;
}

// Distinct 16-byte paths: "/c/" and five characters of a counter, then
// eight bytes that either force the common state (collide) or are drawn at
// random (random); paths whose bytes would not be plain are passed over.
std::vector<std::string> make_sixteen_byte_paths(Random& random, std::size_t count, bool collide) {
  constexpr std::string_view Digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::uint64_t start = 0x9E3779B97F4A7C15ull * 17;
  // The low bytes of a product hang on the low bytes of its factors only,
  // so the first three bytes of the state are those of every path; the
  // common state is chosen to give the first path plain bytes there.
  char first[8] = {'/', 'c', '/', '0', '0', '0', '0', '0'};
  const std::uint64_t common = ((start ^ load_word(first)) * WordFactor) ^ load_word("ABCDEFGH");
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::uint64_t n = 0; paths.size() < count; ++n) {
    char path[16] = {'/', 'c', '/'};
    std::uint64_t rest = n;
    for (int i = 3; i < 8; ++i, rest /= Digits.size()) path[i] = Digits[rest % Digits.size()];
    const std::uint64_t state = (start ^ load_word(path)) * WordFactor;
    const std::uint64_t second = collide ? state ^ common : random.next();
    if (!plain_word(second)) continue;
    store_word(path + 8, second);
    paths.emplace_back(path, sizeof path);
  }
  return paths;
}

// Some paths and clients are much busier than others, as on a real network,
// so the top-ten lists have something to rank.
const std::string& pick_path(Random& random, const Pools& pools) {
  const std::size_t index = random.below(2) == 0 ? random.below(HotPathCount) : random.below(PathCount);
  return pools.paths[index];
}

void append_result(std::string& out, Random& random, const std::string& file) {
  const std::size_t roll = random.below(1000);
  if (roll < 900) {
    out += "CLEAN,,";
    out += file;
  } else if (roll < 950) {
    const std::string_view action = pick(random, Actions);
    out += "INFECTED,,";
    out += action;
    out += ",,";
    out += pick(random, Viruses);
    out += ",,";
    out += file;
    if (action == "QUARANTINED") {
      out += ",,/var/quarantine/";
      out += std::to_string(random.next() % 1000000);
      out += ".qua";
    }
  } else if (roll < 970) {
    out += "CURED,,";
    out += pick(random, Viruses);
    out += ",,";
    out += file;
  } else {
    out += roll < 990 ? "ERROR,," : "EXCLUDED,,";
    out += pick(random, Remarks);
    out += ",,";
    out += file;
  }
}

void append_line(std::string& out, Random& random, const Pools& pools, std::string_view first_field,
                 const char* date, long second, const std::string& file) {
  out += first_field;
  out += ",,";
  out.append(date, 10);
  out += ",,";
  append_two_digits(out, second / 3600);
  out += ':';
  append_two_digits(out, second / 60 % 60);
  out += ':';
  append_two_digits(out, second % 60);
  out += ",,";
  const std::size_t client = random.below(4) == 0 ? random.below(20) : random.below(ClientCount);
  out += pools.clients[client].host;
  out += ",,";
  out += pools.clients[client].address;
  out += ",,";
  append_result(out, random, file);
  out += '\n';
}

// What makes the shapes' days differ: the paths and the first field.
struct Generator {
  Shape shape = Shape::Busy;
  Random random{0};
  Pools pools;
  std::uint64_t line_number = 0;  // over the whole log
  std::size_t day_index = 0;
};

void write_day(Writer& writer, Generator& g, long day, long lines) {
  std::string date;
  append_two_digits(date, day % 100);
  date += '-';
  append_two_digits(date, day / 100 % 100);
  date += '-';
  append_two_digits(date, day / 1000000);
  append_two_digits(date, day / 10000 % 100);
  std::vector<std::size_t> order;
  if (g.shape == Shape::Real) order = real_day_paths(g.random, g.pools.paths.size(), static_cast<std::size_t>(lines));
  for (long i = 0; i < lines; ++i) {
    const auto n = static_cast<std::size_t>(i);
    const std::string* file = nullptr;
    switch (g.shape) {
      case Shape::Busy: file = &pick_path(g.random, g.pools); break;
      case Shape::Real: file = &g.pools.paths[order[n]]; break;
      case Shape::Collide:
      case Shape::Random: file = &g.pools.paths[(g.day_index * static_cast<std::size_t>(lines) + n) % g.pools.paths.size()]; break;
    }
    // A scheduler's job number and the job's line, different on every line.
    const std::string first = g.shape == Shape::Real ? std::to_string(4000 + g.day_index) + "-" + std::to_string(++g.line_number)
                                                     : std::string("1");
    append_line(writer.text(), g.random, g.pools, first, date.data(), i * 86400 / lines, *file);
    writer.maybe_flush();
  }
  ++g.day_index;
}

int usage() {
  std::fputs("usage: gen_scanlog [--shape busy|real|collide|random] DAYS LINES_PER_DAY SEED [FIRST_DAY [OUTPUT]]\n",
             stderr);
  return 2;
}

bool parse_shape(std::string_view name, Shape& shape) {
  if (name == "busy") shape = Shape::Busy;
  else if (name == "real") shape = Shape::Real;
  else if (name == "collide") shape = Shape::Collide;
  else if (name == "random") shape = Shape::Random;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Shape shape = Shape::Busy;
  if (argc > 2 && std::strcmp(argv[1], "--shape") == 0) {
    if (!parse_shape(argv[2], shape)) return usage();
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4 || argc > 6) return usage();
  const long days = std::strtol(argv[1], nullptr, 10);
  const long lines = std::strtol(argv[2], nullptr, 10);
  const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  long day = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 20240101;
  if (days < 0 || lines < 0 || !valid_day(day)) return usage();

  const bool to_stdout = argc < 6 || std::strcmp(argv[5], "-") == 0;
  std::FILE* file = to_stdout ? stdout : std::fopen(argv[5], "wb");
  if (file == nullptr) {
    std::perror(argv[5]);
    return 1;
  }
  Generator g;
  g.shape = shape;
  g.random = Random{seed};
  g.pools.clients = make_clients(g.random);
  const auto per_day = static_cast<std::size_t>(lines);
  switch (shape) {
    case Shape::Busy: g.pools.paths = make_paths(g.random); break;
    case Shape::Real: g.pools.paths = make_real_paths(g.random, std::max<std::size_t>(per_day * 32 / 10, 1)); break;
    case Shape::Collide:
    case Shape::Random:
      g.pools.paths = make_sixteen_byte_paths(g.random, std::max<std::size_t>(per_day * static_cast<std::size_t>(days), 1),
                                              shape == Shape::Collide);
      break;
  }
  Writer writer(file);
  for (long d = 0; d < days; ++d, day = next_day(day)) write_day(writer, g, day, lines);
  writer.flush();
  const bool ok = !writer.failed() && (to_stdout ? std::fflush(file) == 0 : std::fclose(file) == 0);
  if (!ok) std::fputs("gen_scanlog: write failed\n", stderr);
  return ok ? 0 : 1;
}
