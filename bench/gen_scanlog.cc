// Writes a synthetic scan log for the benchmarks: one line per scanned file,
// sorted by day and by time within the day. Same arguments, same bytes.
//
//   gen_scanlog DAYS LINES_PER_DAY SEED [FIRST_DAY [OUTPUT]]
//
// FIRST_DAY is yyyymmdd (default 20240101); OUTPUT is a path, or "-" or
// nothing for standard output.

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

// Distinct through the index in each name.
std::vector<std::string> make_paths(Random& random) {
  std::vector<std::string> paths;
  paths.reserve(PathCount);
  for (std::size_t i = 0; i < PathCount; ++i) {
    std::string path(pick(random, Roots));
    path += pick(random, Users);
    path += '/';
    path += pick(random, Dirs);
    path += '/';
    path += pick(random, Names);
    path += '_';
    path += std::to_string(i);
    path += pick(random, Extensions);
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

struct Pools {
  std::vector<Client> clients;
  std::vector<std::string> paths;
};

// Some paths and clients are much busier than others, as on a real network,
// so the top-ten lists have something to rank.
const std::string& pick_path(Random& random, const Pools& pools) {
  const std::size_t index = random.below(2) == 0 ? random.below(HotPathCount) : random.below(PathCount);
  return pools.paths[index];
}

void append_result(std::string& out, Random& random, const Pools& pools) {
  const std::size_t roll = random.below(1000);
  const std::string& file = pick_path(random, pools);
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

void append_line(std::string& out, Random& random, const Pools& pools, const char* date, long second) {
  out += "1,,";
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
  append_result(out, random, pools);
  out += '\n';
}

void write_day(Writer& writer, Random& random, const Pools& pools, long day, long lines) {
  std::string date;
  append_two_digits(date, day % 100);
  date += '-';
  append_two_digits(date, day / 100 % 100);
  date += '-';
  append_two_digits(date, day / 1000000);
  append_two_digits(date, day / 10000 % 100);
  for (long i = 0; i < lines; ++i) {
    append_line(writer.text(), random, pools, date.data(), i * 86400 / lines);
    writer.maybe_flush();
  }
}

int usage() {
  std::fputs("usage: gen_scanlog DAYS LINES_PER_DAY SEED [FIRST_DAY [OUTPUT]]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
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
  Random random{seed};
  Pools pools{make_clients(random), make_paths(random)};
  Writer writer(file);
  for (long d = 0; d < days; ++d, day = next_day(day)) write_day(writer, random, pools, day, lines);
  writer.flush();
  const bool ok = !writer.failed() && (to_stdout ? std::fflush(file) == 0 : std::fclose(file) == 0);
  if (!ok) std::fputs("gen_scanlog: write failed\n", stderr);
  return ok ? 0 : 1;
}
