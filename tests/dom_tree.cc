#include "dom_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace scanreport::testing {
namespace {

const std::set<std::string> VoidElements{"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                         "input", "link", "meta", "param", "source", "track", "wbr"};
// Elements whose content the serializer writes as it is, up to their end tag.
const std::set<std::string> RawTextElements{"script", "style", "xmp", "iframe", "noembed", "noframes", "plaintext"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The text a reference between "&" and ";" stands for, or false when it is
// none the serializer writes.
bool decode_reference(const std::string& name, std::string& out) {
  static const std::map<std::string, std::string> Named{
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  if (const auto named = Named.find(name); named != Named.end()) {
    out += named->second;
    return true;
  }
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  char* end = nullptr;
  const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
  if (*end != '\0' || code > 0x10FFFF) return false;
  append_utf8(out, static_cast<std::uint32_t>(code));
  return true;
}

class Builder {
 public:
  explicit Builder(const std::string& html) : html_(html), root_(std::make_unique<DomNode>()) {
    stack_.push_back(root_.get());
  }

  std::unique_ptr<DomNode> build(std::string& error) {
    while (pos_ < html_.size() && error_.empty()) step();
    if (error_.empty() && stack_.size() > 1) error_ = "element <" + stack_.back()->name + "> is never closed";
    error = error_;
    return std::move(root_);
  }

 private:
  void step() {
    if (html_.compare(pos_, 4, "<!--") == 0) return skip_past("-->");
    if (html_.compare(pos_, 2, "<!") == 0 || html_.compare(pos_, 2, "<?") == 0) return skip_past(">");
    if (html_.compare(pos_, 2, "</") == 0) return end_tag();
    if (html_[pos_] == '<' && pos_ + 1 < html_.size() && std::isalpha(static_cast<unsigned char>(html_[pos_ + 1]))) {
      return start_tag();
    }
    const std::size_t next = html_.find('<', pos_ + 1);
    const std::size_t end = next == std::string::npos ? html_.size() : next;
    add_text(decode_entities(html_.substr(pos_, end - pos_)));
    pos_ = end;
  }

  void skip_past(const std::string& marker) {
    const std::size_t end = html_.find(marker, pos_);
    if (end == std::string::npos) {
      error_ = "unterminated markup at offset " + std::to_string(pos_);
      return;
    }
    pos_ = end + marker.size();
  }

  std::string read_name(const char* stops) {
    const std::size_t start = pos_;
    while (pos_ < html_.size() && !is_space(html_[pos_]) && std::string(stops).find(html_[pos_]) == std::string::npos) {
      ++pos_;
    }
    return lower(html_.substr(start, pos_ - start));
  }

  void skip_spaces() {
    while (pos_ < html_.size() && is_space(html_[pos_])) ++pos_;
  }

  void end_tag() {
    pos_ += 2;
    const std::string name = read_name(">");
    skip_past(">");
    const auto open = std::find_if(stack_.rbegin(), stack_.rend() - 1, [&](DomNode* n) { return n->name == name; });
    if (open == stack_.rend() - 1) {
      if (error_.empty()) error_ = "end tag </" + name + "> without its element";
      return;
    }
    stack_.erase(open.base() - 1, stack_.end());
  }

  void start_tag() {
    ++pos_;
    auto element = std::make_unique<DomNode>();
    element->name = read_name("/>");
    for (;;) {
      skip_spaces();
      if (pos_ >= html_.size()) {
        error_ = "tag <" + element->name + "> is never ended";
        return;
      }
      if (html_[pos_] == '>') break;
      if (html_[pos_] == '/') {
        ++pos_;
        continue;
      }
      std::string name = read_name("=/>");
      skip_spaces();
      std::string value;
      if (pos_ < html_.size() && html_[pos_] == '=') {
        ++pos_;
        skip_spaces();
        value = read_value();
      }
      element->attributes.emplace_back(std::move(name), decode_entities(value));
    }
    ++pos_;
    DomNode* added = element.get();
    stack_.back()->children.push_back(std::move(element));
    if (VoidElements.count(added->name) != 0) return;
    stack_.push_back(added);
    if (RawTextElements.count(added->name) != 0) raw_text(added->name);
  }

  std::string read_value() {
    if (pos_ < html_.size() && (html_[pos_] == '"' || html_[pos_] == '\'')) {
      const char quote = html_[pos_];
      const std::size_t end = html_.find(quote, pos_ + 1);
      if (end == std::string::npos) {
        pos_ = html_.size();
        return {};
      }
      std::string value = html_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return value;
    }
    const std::size_t start = pos_;
    while (pos_ < html_.size() && !is_space(html_[pos_]) && html_[pos_] != '>') ++pos_;
    return html_.substr(start, pos_ - start);
  }

  // The content of a raw-text element, left for its end tag to close.
  void raw_text(const std::string& name) {
    std::size_t end = pos_;
    while ((end = html_.find("</", end)) != std::string::npos && lower(html_.substr(end + 2, name.size())) != name) {
      end += 2;
    }
    if (end == std::string::npos) end = html_.size();
    add_text(html_.substr(pos_, end - pos_));
    pos_ = end;
  }

  void add_text(std::string text) {
    if (text.empty()) return;
    auto node = std::make_unique<DomNode>();
    node->text = std::move(text);
    stack_.back()->children.push_back(std::move(node));
  }

  const std::string& html_;
  std::size_t pos_ = 0;
  std::unique_ptr<DomNode> root_;
  std::vector<DomNode*> stack_;
  std::string error_;
};

void collect(const DomNode& node, std::set<std::string>& elements, std::set<std::string>& attributes) {
  if (node.is_element()) elements.insert(node.name);
  for (const auto& [name, value] : node.attributes) attributes.insert(name);
  for (const auto& child : node.children) collect(*child, elements, attributes);
}

void gather(const DomNode& node, const std::string& name, std::vector<const DomNode*>& found) {
  for (const auto& child : node.children) {
    if (child->name == name) found.push_back(child.get());
    gather(*child, name, found);
  }
}

}  // namespace

const std::string* DomNode::attribute(const std::string& attribute_name) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute_name) return &value;
  }
  return nullptr;
}

std::string DomNode::text_content() const {
  std::string content = text;
  for (const auto& child : children) content += child->text_content();
  return content;
}

std::vector<const DomNode*> DomNode::elements(const std::string& element_name) const {
  std::vector<const DomNode*> found;
  gather(*this, element_name, found);
  return found;
}

std::vector<const DomNode*> DomNode::child_elements(const std::string& element_name) const {
  std::vector<const DomNode*> found;
  for (const auto& child : children) {
    if (child->name == element_name) found.push_back(child.get());
  }
  return found;
}

std::unique_ptr<DomNode> parse_serialized_dom(const std::string& html, std::string& error) {
  return Builder(html).build(error);
}

std::set<std::string> element_names(const DomNode& root) {
  std::set<std::string> elements;
  std::set<std::string> attributes;
  collect(root, elements, attributes);
  return elements;
}

std::set<std::string> attribute_names(const DomNode& root) {
  std::set<std::string> elements;
  std::set<std::string> attributes;
  collect(root, elements, attributes);
  return attributes;
}

std::string decode_entities(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t semicolon = text[i] == '&' ? text.find(';', i + 1) : std::string::npos;
    if (semicolon != std::string::npos && semicolon - i <= 10 &&
        decode_reference(text.substr(i + 1, semicolon - i - 1), out)) {
      i = semicolon;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace scanreport::testing
