/*
 * Turns HTML text into a tree of DomNode that owns all its strings, and answers simple queries on
 * it. parse_serialized_dom lets Gumbo parse the text, copies the result recursively and frees
 * Gumbo's tree, noting the first unclosed element on the way. The queries walk the copy in
 * document order and return pointers into it, so the root must outlive whatever they return.
 */
#include "dom_tree.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>

namespace scanreport::testing {
namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char may hold for bytes above 127,
  // hence the unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An element's name as the document spells it, for elements HTML does not
// know as well.
std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  // Gumbo has no name for an unknown tag, only its source text. The call below narrows this copy
  // of the piece from "<Foo x=1>" to "Foo", and the element's own piece stays as it was.
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return lower(std::string(piece.data, piece.length));
}

// These elements have no end tag, so a missing one says nothing about a cut document.
bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Copies the parser's tree; the first element the text opens but never
// closes becomes the error, since a serializer closes every element that
// is not void: such a document was cut short.
void copy_children(const GumboVector& from, DomNode& into, std::string& error) {
  for (unsigned i = 0; i < from.length; ++i) {
    const auto* node = static_cast<const GumboNode*>(from.data[i]);
    auto copy = std::make_unique<DomNode>();
    if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboElement& element = node->v.element;
      copy->name = element_name(element);
      for (unsigned a = 0; a < element.attributes.length; ++a) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[a]);
        // Name and value are copied into strings, because Gumbo's own are freed once the copy is
        // done.
        copy->attributes.emplace_back(attribute->name, attribute->value);
      }
      // An element the parser added by itself, such as a tbody, has no source text and is left
      // out. A parent is checked before its children, so text cut off inside a cell reports the
      // outermost open element and not the td.
      if (error.empty() && element.original_tag.length > 0 && element.original_end_tag.length == 0 &&
          !is_void(element.tag)) {
        error = "element <" + copy->name + "> is never closed";
      }
      copy_children(element.children, *copy, error);
    } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
               node->type == GUMBO_NODE_CDATA) {
      copy->text = node->v.text.text;
    } else {
      continue;  // comments and the doctype
    }
    into.children.push_back(std::move(copy));
  }
}

void collect(const DomNode& node, std::set<std::string>& elements, std::set<std::string>& attributes) {
  if (node.is_element()) elements.insert(node.name);
  for (const auto& [name, value] : node.attributes) attributes.insert(name);
  for (const auto& child : node.children) collect(*child, elements, attributes);
}

// The start node itself is not tested. A match is recorded before its own descendants are
// searched, which gives document order, and nested matches are included.
void gather(const DomNode& node, const std::string& name, std::vector<const DomNode*>& found) {
  for (const auto& child : node.children) {
    if (child->name == name) found.push_back(child.get());
    gather(*child, name, found);
  }
}

}  // namespace

// A null result means no such attribute, while an empty value gives a pointer to an empty string.
const std::string* DomNode::attribute(const std::string& attribute_name) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute_name) return &value;
  }
  return nullptr;
}

// Only text nodes carry text of their own, so for an element this joins the texts below it with
// nothing between them: "a<b>b</b>c" gives "abc".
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

// Unlike elements(), this does not descend, so the cells of a table nested in a row are not taken
// for the row's own.
std::vector<const DomNode*> DomNode::child_elements(const std::string& element_name) const {
  std::vector<const DomNode*> found;
  for (const auto& child : children) {
    if (child->name == element_name) found.push_back(child.get());
  }
  return found;
}

std::unique_ptr<DomNode> parse_serialized_dom(const std::string& html, std::string& error) {
  error.clear();
  auto root = std::make_unique<DomNode>();
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  // The copy must be finished before the output is destroyed, and html must live until then,
  // because the tag pieces point into it. Gumbo repairs malformed text and still delivers a tree,
  // so a cut document shows only through `error`.
  copy_children(output->document->v.document.children, *root, error);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return root;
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

}  // namespace scanreport::testing
