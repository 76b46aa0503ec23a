#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace scanreport::testing {

// A node of a document as a browser serialized it after parsing (its
// --dump-dom output), parsed again by an HTML parser that follows the
// browsers' parsing rules, so that the tree is the one the browser made.
struct DomNode {
  std::string name;  // lower-case element name; empty for a text node
  std::vector<std::pair<std::string, std::string>> attributes;  // names lower-case, values decoded
  std::string text;  // a text node's text, decoded
  std::vector<std::unique_ptr<DomNode>> children;

  bool is_element() const { return !name.empty(); }
  // The value of an attribute, or nullptr when the element has none.
  const std::string* attribute(const std::string& attribute_name) const;
  // The texts of all descendant text nodes, in document order.
  std::string text_content() const;
  // The descendant elements named `element_name`, in document order.
  std::vector<const DomNode*> elements(const std::string& element_name) const;
  // The child elements named `element_name`.
  std::vector<const DomNode*> child_elements(const std::string& element_name) const;
};

// The tree of a serialized document, under a root node without a name.
// Comments and the doctype are dropped; the content of script and style
// elements is kept as one text node. Every element but a void one has its
// end tag in a serialized document: `error` names the first element whose
// end tag is missing, since the document was cut short, and stays empty
// when there is none.
std::unique_ptr<DomNode> parse_serialized_dom(const std::string& html, std::string& error);

// Every element name and every attribute name in the tree.
std::set<std::string> element_names(const DomNode& root);
std::set<std::string> attribute_names(const DomNode& root);

}  // namespace scanreport::testing
