// Feeds arbitrary bytes to the summary file reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/tally_map.h"
#include "summary/ranking.h"
#include "summary/summary_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scanreport;
  TallyMap clients, viruses, files, summary;
  read_summary_text(clients, viruses, files, summary, std::string_view(reinterpret_cast<const char*>(data), size));
  RankedList list = take_in_key_order(files);
  rank_list(list);
  return 0;
}
