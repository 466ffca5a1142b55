// The value rules: empty test, trimming, the number rule, length, the
// comparison with "S", joining and the number text.
#include <gtest/gtest.h>

#include "platform/error.h"
#include "raised.h"
#include "platform/value_rules.h"

using vx::Value;
using vxtest::raised;

namespace {
// Wraps a C string as a text Value, which keeps the case tables short.
Value T(const char* s) { return Value::text(s); }
}  // namespace

// An absent Value counts as empty just like "". Only space, tab, CR and LF count as spacing, so
// form feed, vertical tab and the two-byte no-break space each make a text non-empty.
TEST(Empty, SpacingOnlyAndAbsentAreEmpty) {
  EXPECT_TRUE(vx::EMPTY(Value()));
  EXPECT_TRUE(vx::EMPTY(T("")));
  EXPECT_TRUE(vx::EMPTY(T("   ")));
  EXPECT_TRUE(vx::EMPTY(T(" \t\r\n")));
  EXPECT_FALSE(vx::EMPTY(T("0")));
  EXPECT_FALSE(vx::EMPTY(T("\f")));
  EXPECT_FALSE(vx::EMPTY(T("\v")));
  EXPECT_FALSE(vx::EMPTY(T("\xC2\xA0")));  // no-break space is a character
}

// The cases show that only spaces are cut from the end ("abc\t" keeps its tab, "abc \r\n" is
// unchanged), while tab, CR and LF are cut from the start too: "\n\r ñ " loses its last space,
// then "\n\r " in front, leaving "ñ".
TEST(Alltrim, TrailingBlanksThenLeadingSpacing) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"\tabc ", "abc"},
      {"abc\t", "abc\t"},
      {"abc \r\n", "abc \r\n"},
      {" \t \t", ""},
      {"  a b  ", "a b"},
      {"\n\r ñ ", "ñ"},
  };
  for (const auto& c : cases) EXPECT_EQ(vx::ALLTRIM(T(c.in)).str(), c.out) << c.in;
}

// Reading stops at the first character outside sign, digits and point. A sign must touch its
// digits ("- 5" is 0), with no exponent or hex ("1e3" is 1, "0x1F" is 0). A point anywhere makes
// the kind Double even when reading stopped before it ("12abc.45"). Integers that fit 32 bits are
// Int32, 2147483648 is Int64, and 20 digits become a Double.
TEST(Val, NumberRuleValuesAndKinds) {
  using K = Value::Kind;
  struct Case { const char* in; double value; K kind; } cases[] = {
      {"587", 587, K::Int32},          {" 587", 587, K::Int32},
      {"+5", 5, K::Int32},             {"- 5", 0, K::Int32},
      {" 12abc", 12, K::Int32},        {"1e3", 1, K::Int32},
      {"0x1F", 0, K::Int32},           {"1,5", 1, K::Int32},
      {"", 0, K::Int32},               {"abc", 0, K::Int32},
      {".5", 0.5, K::Double},          {"12.50", 12.5, K::Double},
      {"587.0", 587, K::Double},       {"12abc.45", 12, K::Double},
      {"1.2.3", 1.2, K::Double},       {"2147483647", 2147483647.0, K::Int32},
      {"2147483648", 2147483648.0, K::Int64}, {"-2147483648", -2147483648.0, K::Int32},
      {"\t\r\n-7", -7, K::Int32},      {"99999999999999999999", 1e20, K::Double},
  };
  for (const auto& c : cases) {
    Value v = vx::VAL(T(c.in));
    EXPECT_EQ(v.kind(), c.kind) << '"' << c.in << '"';
    // The number is read according to its kind, so one EXPECT_DOUBLE_EQ serves all three kinds.
    double got = v.kind() == K::Double ? v.dbl() : static_cast<double>(v.integer());
    EXPECT_DOUBLE_EQ(got, c.value) << '"' << c.in << '"';
  }
}

// The comparison is whole-text and case-sensitive, with no trimming; an absent value is never
// equal.
TEST(Exact, OnlyTheOneLetterS) {
  EXPECT_TRUE(vx::EXACT(T("S"), "S"));
  for (const char* s : {"s", " S", "S ", "SI", ""}) EXPECT_FALSE(vx::EXACT(T(s), "S")) << s;
  EXPECT_FALSE(vx::EXACT(Value(), "S"));
}

// Units, not bytes: "ñÁ€" takes 2 + 2 + 3 = 7 bytes but is 3 units.
TEST(Len, CountsUtf16CodeUnits) {
  EXPECT_EQ(vx::LEN(T("abc")), 3);
  EXPECT_EQ(vx::LEN(T("ñÁ€")), 3);
  EXPECT_EQ(vx::LEN(T("\xF0\x9F\x98\x80")), 2);  // outside the BMP: two units
  // Fifteen characters are not greater than 15; sixteen are, whatever bytes
  // they take.
  EXPECT_EQ(vx::LEN(vx::ALLTRIM(T(" ñññññññññññññññ "))), 15);
}

// Joining with an absent side raises BASE 1081 and keeps both operands in args, the absent one
// still absent; only substitution is offered.
TEST(Join, AbsentSideRaisesArgumentErrorWithBothOperands) {
  EXPECT_EQ(vx::JOIN(T("ab"), T("")).str(), "ab");
  auto e = raised([] { vx::JOIN(T("No se ha enviado el correo : "), Value()); });
  EXPECT_EQ(e->subSystem, "BASE");
  EXPECT_EQ(e->genCode, 1);
  EXPECT_EQ(e->subCode, 1081);
  EXPECT_EQ(e->osCode, 0);
  EXPECT_EQ(e->description, "Argument error");
  EXPECT_EQ(e->operation, "+");
  ASSERT_EQ(e->args.size(), 2u);
  EXPECT_EQ(e->args[0].str(), "No se ha enviado el correo : ");
  EXPECT_TRUE(e->args[1].absent());
  EXPECT_TRUE(e->canSubstitute);
  EXPECT_FALSE(e->canRetry);
  EXPECT_FALSE(e->canDefault);
}

// Each function raises its own subcode, ALLTRIM 2022 and VAL 1098, with the one absent argument as
// the only arg.
TEST(ArgumentErrors, TrimmingAndNumberRule) {
  struct Case { std::function<void()> f; int sub; const char* op; } cases[] = {
      {[] { vx::ALLTRIM(Value()); }, 2022, "ALLTRIM"},
      {[] { vx::VAL(Value()); }, 1098, "VAL"},
  };
  for (const auto& c : cases) {
    auto e = raised(c.f);
    EXPECT_EQ(e->subSystem, "BASE");
    EXPECT_EQ(e->genCode, 1);
    EXPECT_EQ(e->subCode, c.sub);
    EXPECT_EQ(e->operation, c.op);
    EXPECT_EQ(e->description, "Argument error");
    ASSERT_EQ(e->args.size(), 1u);
    EXPECT_TRUE(e->args[0].absent());
  }
}

// Values from -999999999 to 999999999 are right-aligned in 10 characters and larger magnitudes in
// 20, e.g. 1000000000 gets ten leading spaces.
TEST(Transform, NumberTextWidths) {
  struct Case { int64_t v; const char* text; } cases[] = {
      {1, "         1"},
      {1007, "      1007"},
      {0, "         0"},
      {-1, "        -1"},
      {-999999999, "-999999999"},
      {999999999, " 999999999"},
      {-2147352567, "         -2147352567"},
      {1000000000, "          1000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(vx::TRANSFORM(Value::int64(c.v)), c.text) << c.v;
  // A text comes back as it is, surrounding spaces included.
  EXPECT_EQ(vx::TRANSFORM(T("WINOLE")), "WINOLE");
  EXPECT_EQ(vx::TRANSFORM(T(" a ")), " a ");
}
