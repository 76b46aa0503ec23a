// How the browser tests read the serialized DOM: they must see every
// element and attribute a page holds, or they prove nothing.
#include "dom_tree.h"

#include <gtest/gtest.h>

namespace scanreport::testing {
namespace {

// Parses literal HTML strings with parse_serialized_dom and checks the tree it returns and the
// message it leaves in its error argument. The first test queries one well-formed page by name,
// attribute and text; the second looks only at the error for whole and cut pages. An empty error
// means every element was closed.
TEST(DomTree, RebuildsElementsAttributesAndDecodedTexts) {
  // The title's value holds single quotes and text shaped like an onmouseover attribute, but only
  // a double quote ends it, so no such name may appear among the attributes.
  const std::string html =
      "<html><head></head><body><table><tbody><tr bgcolor=\"#bbccdd\">\n"
      "<td title=\"/a/x' onmouseover='1 &amp; &quot;q&quot;\">x&lt;y&gt; &amp;amp; &#39;&#x41;&nbsp;</td>"
      "<td><input type=\"checkbox\" id=\"chk_sel_0\" disabled=\"\"><img src=\"x\" onerror=\"alert(1)\"></td>"
      "</tr></tbody></table><script>if (a < b) alert(\"</td>\");</script></body></html>";
  std::string error;
  const std::unique_ptr<DomNode> root = parse_serialized_dom(html, error);
  EXPECT_EQ(error, "");
  // Sets drop repeats, so the two td cells are counted separately below.
  EXPECT_EQ(element_names(*root), (std::set<std::string>{"html", "head", "body", "table", "tbody", "tr", "td", "input",
                                                          "img", "script"}));
  EXPECT_EQ(attribute_names(*root),
            (std::set<std::string>{"bgcolor", "title", "type", "id", "disabled", "src", "onerror"}));
  const std::vector<const DomNode*> cells = root->elements("td");
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(*cells[0]->attribute("title"), "/a/x' onmouseover='1 & \"q\"");
  // References are decoded once: &amp;amp; becomes &amp;, not a bare ampersand, and &nbsp; becomes
  // the UTF-8 bytes C2 A0.
  EXPECT_EQ(cells[0]->text_content(), "x<y> &amp; 'A\xC2\xA0");
  EXPECT_EQ(cells[1]->child_elements("input").size(), 1u);
  EXPECT_EQ(root->elements("tr").front()->child_elements("td").size(), 2u);
  ASSERT_EQ(root->elements("script").size(), 1u);
  // Script content is raw text: neither its < nor its </td> counts as markup.
  EXPECT_EQ(root->elements("script").front()->text_content(), "if (a < b) alert(\"</td>\");");
}

// A document cut short names the first element it leaves open.
TEST(DomTree, NamesTheElementACutDocumentLeavesOpen) {
  const struct {
    std::string html;
    std::string error;
  } cases[] = {
      {"<html><head></head><body><table><tbody><tr><td>x</td></tr></tbody></table></body></html>", ""},
      {"<html><head></head><body><table>", "element <html> is never closed"},
      {"<html><head></head><body><br><input type=\"checkbox\"></body></html>", ""},
      {"<html><head></head><body><table><tbody><tr><td>x", "element <html> is never closed"},
  };
  for (const auto& c : cases) {
    std::string error;
    parse_serialized_dom(c.html, error);
    EXPECT_EQ(error, c.error) << c.html;
  }
}

}  // namespace
}  // namespace scanreport::testing
