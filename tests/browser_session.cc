/*
 * Finds a browser, serves the web tree with PHP and loads single pages into a headless browser,
 * giving back the DOM as text. PageServer owns one child process: its constructor starts it and
 * polls until it listens, and its destructor ends it. The member pid_ is the state the methods
 * share; it is positive only while there is a child to signal and to wait for. load_page knows
 * nothing of the server and needs only a URL, so the server must stay alive while a page loads.
 */
#include "browser_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "process_runner.h"

namespace scanreport::testing {
namespace {

// The document root as the child sees it after enter_fixed_tree, not the directory that the caller
// passes as web_root.
constexpr const char* FixedWebRoot = "/opt/Vantorelle/var/www/htdocs/norvi";
constexpr int BrowserTimeLimitSeconds = 60;

// A port nobody listens on now; the server may still lose it to another
// program before it binds, so starting is tried more than once.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // The zeroed address leaves the port at 0, which asks the kernel to choose a free one, and
  // getsockname then reads the choice back. A result of 0 means that none was obtained.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts_connection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::string find_chromium() {
  const char* chosen = std::getenv("SCANREPORT_CHROMIUM");
  // A variable that is set but empty counts as unset. A value is returned as it stands, without
  // looking for the program.
  if (chosen != nullptr && *chosen != '\0') return chosen;
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (have_program(name)) return name;
  }
  return {};
}

PageServer::PageServer(const std::string& web_root, const std::string& log_path) {
  // Each attempt takes a new port. When the wait fails, the child has either ended, and stop()
  // does nothing, or is still silent, and stop() ends it before the next try.
  for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
    if (start(web_root, log_path) && !wait_until_listening()) stop();
  }
  // A more exact reason from start() or the wait is kept.
  if (!running() && why_.empty()) why_ = "the PHP server did not start; see " + log_path;
}

PageServer::~PageServer() { stop(); }

std::string PageServer::url(const std::string& page) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + page;
}

bool PageServer::start(const std::string& web_root, const std::string& log_path) {
  port_ = free_port();
  if (port_ == 0) {
    why_ = "no free port on 127.0.0.1";
    return false;
  }
  const std::string listen = "127.0.0.1:" + std::to_string(port_);
  std::vector<std::string> argv{"php", "-n", "-S", listen, "-t", FixedWebRoot};
  // execvp needs a null-terminated array of pointers. They point into the strings of argv, which
  // must not change from here on.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // Appending keeps the output of earlier attempts. The descriptor itself closes on exec, but its
  // dup2 copies on 1 and 2 stay open for PHP.
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server must not outlive a test that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // This has to come before PHP starts, since its document root exists only inside the
    // namespace. The child leaves with _exit so that it does not run the test program's exit
    // handlers or flush its buffers a second time.
    const int setup = enter_fixed_tree(web_root);
    if (setup != 0) ::_exit(setup);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (log >= 0) ::close(log);
  if (pid_ < 0) why_ = std::string("fork failed: ") + std::strerror(errno);
  return pid_ > 0;
}

// Waits until the server takes connections or has ended; a bound on the
// number of tries, not on its speed.
bool PageServer::wait_until_listening() {
  // 600 tries with 50 ms between them make about 30 seconds for one attempt.
  for (int tries = 0; tries < 600; ++tries) {
    int status = 0;
    // The child is checked before the port, because another program that took the port would
    // accept the connection too. Once waitpid has reaped the child its number may be used again,
    // so pid_ is cleared and stop() cannot signal a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 120) {
        why_ = "cannot make a private mount namespace with a tmpfs over /opt here (needs root)";
      }
      return false;
    }
    if (accepts_connection(port_)) return true;
    ::usleep(50 * 1000);
  }
  return false;
}

void PageServer::stop() {
  // Makes a second call, or one after the child was reaped, do nothing. Otherwise the wait below
  // blocks until the server has ended, so no zombie is left.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

LoadedPage load_page(const std::string& chromium, const std::string& url, const std::string& profile_dir,
                     const std::string& screenshot) {
  // `timeout` ends a browser that hangs (an alert() that a script opened
  // blocks the page), so the test fails instead of waiting forever; HOME
  // keeps the browser's own files in the test's directory.
  std::vector<std::string> argv{"env",
                                "HOME=" + profile_dir,
                                "timeout",
                                "--kill-after=10",
                                std::to_string(BrowserTimeLimitSeconds),
                                chromium,
                                "--headless",
                                "--disable-gpu",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-quic",
                                "--user-data-dir=" + profile_dir,
                                "--virtual-time-budget=5000",
                                "--window-size=1200,1600",
                                "--screenshot=" + screenshot,
                                "--dump-dom"};
  // The browser's sandbox cannot start as root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back(url);
  // The status is the one `timeout` passes on: the browser's own, or 124 when the limit of 60
  // seconds was reached.
  const ProcessResult result = run_process(argv);
  return LoadedPage{result.status, result.out, result.err};
}

}  // namespace scanreport::testing
