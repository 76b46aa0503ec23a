#pragma once

#include <string>

namespace scanreport {

// Constants and a plain value: any thread may read them.

// The fixed directories that the installed program writes. Both end in "/".
inline constexpr const char* TrafficRoot = "/opt/Vantorelle/var/www/htdocs/norvi/traffic/";
inline constexpr const char* RangeDir = "/opt/Vantorelle/var/www/htdocs/norvi/range/";

// Where runs that write one directory take turns: one lock file per
// directory, in a directory that only root may open, so that no other user
// can hold a run up. Made by the first run when missing.
inline constexpr const char* LockDir = "/run/lock/scanreport/";
// How long a run waits for its lock before it gives up, in seconds: long
// enough for any other run of one day or span to end.
inline constexpr unsigned LockWaitSeconds = 120;

// Where the reports go, and where their runs take turns. The program
// always passes the fixed directories; tests pass a temporary tree.
struct WebTree {
  std::string traffic_root;  // ends in "/", holds one directory per day
  std::string range_dir;     // ends in "/", holds the latest span's report
  std::string lock_dir;      // ends in "/", holds the lock files
  unsigned lock_wait_seconds = LockWaitSeconds;
};

inline WebTree fixed_web_tree() { return WebTree{TrafficRoot, RangeDir, LockDir, LockWaitSeconds}; }

}  // namespace scanreport
