#pragma once

#include <string>

namespace scanreport {

// Constants and a plain value: any thread may read them.

// The fixed directories that the installed program writes. Both end in "/".
inline constexpr const char* TrafficRoot = "/opt/Vantorelle/var/www/htdocs/norvi/traffic/";
inline constexpr const char* RangeDir = "/opt/Vantorelle/var/www/htdocs/norvi/range/";

// Where the reports go. The program always passes the fixed directories;
// tests pass a temporary tree.
struct WebTree {
  std::string traffic_root;  // ends in "/", holds one directory per day
  std::string range_dir;     // ends in "/", holds the latest span's report
};

inline WebTree fixed_web_tree() { return WebTree{TrafficRoot, RangeDir}; }

}  // namespace scanreport
