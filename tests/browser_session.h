#pragma once

#include <sys/types.h>

#include <string>

namespace scanreport::testing {

// The browser to load pages with: SCANREPORT_CHROMIUM when set, else
// "chromium" or "chromium-browser" on PATH. Empty when there is none.
std::string find_chromium();

// PHP's built-in web server serving the fixed web tree on 127.0.0.1,
// running in a private mount namespace where the fixed tree is `web_root`,
// so that report.php finds report.txt at its fixed path. Stopped when the
// object goes away.
class PageServer {
 public:
  // Starts the server; on failure running() is false and why() says why.
  // Its output goes to `log_path`.
  PageServer(const std::string& web_root, const std::string& log_path);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  // The address of a page under the fixed web root, such as
  // "traffic/20100312/report.php".
  std::string url(const std::string& page) const;

 private:
  bool start(const std::string& web_root, const std::string& log_path);
  bool wait_until_listening();
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

struct LoadedPage {
  static constexpr int TimedOut = 124;  // the status of a browser that had to be stopped
  int status = -1;  // the browser's exit status
  std::string dom;  // the document after parsing and scripts, serialized
  std::string err;  // the browser's own messages
};

// Loads `url` in a headless browser with a fresh profile under
// `profile_dir`, gives its DOM and writes a screenshot to `screenshot`.
LoadedPage load_page(const std::string& chromium, const std::string& url, const std::string& profile_dir,
                     const std::string& screenshot);

}  // namespace scanreport::testing
