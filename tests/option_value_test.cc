/*
 * Feeds a table of texts to ParseOptionValue and compares the results, a number or nullopt, with
 * the expected ones. Decimal text must fit signed 32 bits, while digits after $ are hexadecimal
 * and may fill 32 unsigned bits, so $FFFFFFFF gives 4294967295 but 2147483648 is refused.
 */
#include "common/option_value.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(OptionValueTest, IntegerSyntax) {
  struct Case {
    const char* text;
    // 64 bits because the results run from -2147483648 to 4294967295, more than one 32-bit type
    // holds; nullopt means the whole text is refused, as with 12x.
    std::optional<int64_t> value;
  } const cases[] = {
      {"100", 100},
      {"0", 0},
      {"+7", 7},
      {"-1", -1},        // never wrapped: the caller checks the range
      {"70000", 70000},  // likewise
      {"65536", 65536},
      {"$64", 100},
      {"$ff", 255},
      {"$FfFf", 65535},
      {"-$1", -1},
      {"+$10", 16},
      {"$FFFFFFFF", 4294967295},     // 32 significant bits
      {"$00000000064", 100},         // leading zeros are not significant
      {"$100000000", std::nullopt},  // 33 bits
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},  // past signed 32 bits
      {"-2147483648", -2147483648LL},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"-$", std::nullopt},
      {"x", std::nullopt},
      {"12x", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"$G", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseOptionValue(c.text), c.value) << "\"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace quorvane
