/*
 * Splits text into plain runs and entities, passed in order to a callback that either writes them
 * to a file or copies them into a buffer. For the buffer, a block search first finds where the
 * first special byte lies, and the loop over single bytes starts only there.
 */
#include "common/html_escape.h"

#include <array>

#include "common/byte_masks.h"

namespace scanreport {
namespace {

std::string_view entity_for(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return {};
  }
}

constexpr std::array<bool, 256> SpecialBytes = [] {
  std::array<bool, 256> special{};
  for (const unsigned char c : {'&', '<', '>', '"', '\''}) special[c] = true;
  return special;
}();

// Where char is signed, bytes above 127 are negative; the cast keeps them within the table's 256
// entries.
bool is_special(char c) { return SpecialBytes[static_cast<unsigned char>(c)]; }

// Calls `emit` with the runs of plain bytes and the entities, in order.
template <typename Emit>
void escape_into(std::string_view text, Emit&& emit) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_special(text[i])) continue;
    // Neighbouring special bytes leave no run between them: "a<>b" emits "a", two entities, then
    // "b" after the loop.
    if (i > run_start) emit(text.substr(run_start, i - run_start));
    emit(entity_for(text[i]));
    run_start = i + 1;
  }
  if (run_start < text.size()) emit(text.substr(run_start));
}

}  // namespace

void html_escape(OutputFile& out, std::string_view text) {
  escape_into(text, [&](std::string_view piece) { out.write(piece); });
}

// Most texts hold none of the bytes to replace: those are copied whole.
char* put_escaped(char* out, std::string_view text) {
  const std::size_t at = first_html_special(text.data(), text.size());
  if (at == text.size()) return put_text(out, text);
  out = put_text(out, text.substr(0, at));
  escape_into(text.substr(at), [&](std::string_view piece) { out = put_text(out, piece); });
  return out;
}

}  // namespace scanreport
