// Lists of name[=token|quoted-string] elements, as Cache-Control and Keep-Alive
// write them: names, values, quoted-strings and what a malformed element costs.
#include "../src/http/field_parameters.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Net::Weather::detail::takeParameter;

// Each element as name, "=" when assigned, and the value in brackets when it has one.
std::vector<std::string> elementsOf(std::string_view list) {
  std::vector<std::string> elements;
  for (int taken = 0; taken < 100; ++taken) {
    const auto parameter = takeParameter(list);
    if (!parameter) {
      EXPECT_TRUE(list.empty());
      break;
    }
    std::string element(parameter->name);
    if (parameter->assigned) element += "=";
    if (parameter->value) element += "[" + *parameter->value + "]";
    elements.push_back(element);
  }
  return elements;
}

TEST(FieldParameters, ElementsOfAList) {
  struct Case {
    std::string list;
    std::vector<std::string> elements;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" , ,\t", {}},
      {"public", {"public"}},
      {"max-age=60, No-Store", {"max-age=[60]", "No-Store"}},
      {" timeout = 5 ,max=100", {"timeout=[5]", "max=[100]"}},
      {"a=", {"a=[]"}},
      {"a=\"\"", {"a=[]"}},
      {"a=\"x, y\", b=1", {"a=[x, y]", "b=[1]"}},
      {R"(a="x\"y\\z", b=1)", {R"(a=[x"y\z])", "b=[1]"}},
      // A malformed element keeps its name and loses its value; the next one stands.
      {"a=1 2, b=3", {"a=", "b=[3]"}},
      {"a=1=2, b=3", {"a=", "b=[3]"}},
      {"a b=1, c", {"a", "c"}},
      {"a=\"x\"y, b", {"a=", "b"}},
      {"a=\"x, b=2", {"a="}},
      {"a x=\"y, b=5\", c=6", {"a", "c=[6]"}},
      // An element without a name is passed over.
      {"=5, \"q\", b", {"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(elementsOf(c.list), c.elements) << c.list;
}

}  // namespace
