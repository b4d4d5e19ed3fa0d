// decode-observation: reads an observation object as JSON from standard input and
// prints its text form, or the decoder's failure message.
#include <net/weather.hpp>

#include <iostream>
#include <iterator>
#include <string>

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto document = Net::Weather::parseJsonDocument(input);
  if (!document) {
    std::cerr << document.error() << '\n';
    return 1;
  }
  const auto observation = Net::Weather::parseJSON(document.value());
  if (!observation) {
    std::cerr << observation.error() << '\n';
    return 1;
  }
  std::cout << Net::Weather::show(observation.value()) << '\n';
  return 0;
}
