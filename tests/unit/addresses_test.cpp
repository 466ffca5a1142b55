// Address lists: every element gives exactly one address, or the list is
// refused naming the element. Nothing is dropped silently.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>

#include "messaging/addresses.h"

using vx::messaging::BadAddress;
using vx::messaging::Mailbox;
using vx::messaging::parse_address_list;

namespace {

struct Good {
  const char* list;
  std::vector<std::pair<std::string, std::string>> expected;  // name, address
};

void PrintTo(const Good& g, std::ostream* os) { *os << g.list; }

using Parser = std::vector<Mailbox> (*)(std::string_view);

// The names and addresses a parser reads from a text.
std::vector<std::pair<std::string, std::string>> read_with(Parser parse, const char* text) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const Mailbox& m : parse(text)) got.emplace_back(m.name, m.address);
  return got;
}

class GoodLists : public ::testing::TestWithParam<Good> {};

TEST_P(GoodLists, GiveExactlyTheIntendedMailboxes) {
  EXPECT_EQ(read_with(parse_address_list, GetParam().list), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoodLists,
    ::testing::Values(
        Good{"", {}},
        Good{" ;, ", {}},
        Good{"a@example.org", {{"", "a@example.org"}}},
        Good{"a@example.org,b@example.org;c@example.org",
             {{"", "a@example.org"}, {"", "b@example.org"}, {"", "c@example.org"}}},
        Good{"a@example.org;", {{"", "a@example.org"}}},
        Good{"\"Doe, John\" <j@d.example>; x@y.example",
             {{"Doe, John", "j@d.example"}, {"", "x@y.example"}}},
        Good{"\"Ana\"<ana@example.org>", {{"Ana", "ana@example.org"}}},
        Good{"Ana María <ana@example.org>", {{"Ana María", "ana@example.org"}}},
        Good{"\"FACTURACIÓN ñ €\" <f@example.org>", {{"FACTURACIÓN ñ €", "f@example.org"}}},
        Good{"\"\"<a@example.org>", {{"", "a@example.org"}}},
        Good{"\"  spaced\t\" < a@example.org >", {{"spaced", "a@example.org"}}},
        Good{"\"say \\\"hi\\\"\" <q@example.org>", {{"say \"hi\"", "q@example.org"}}},
        Good{"first.last+tag@sub.example.org", {{"", "first.last+tag@sub.example.org"}}},
        Good{"\"odd local\"@example.org", {{"", "\"odd local\"@example.org"}}},
        Good{"a@[192.0.2.1]", {{"", "a@[192.0.2.1]"}}}));

struct Bad {
  const char* list;
  const char* element;  // the element the error must name
};

void PrintTo(const Bad& b, std::ostream* os) { *os << b.list; }

// The parser refuses the text, naming the element.
void expect_refused(Parser parse, const Bad& b) {
  try {
    parse(b.list);
    ADD_FAILURE() << "accepted: " << b.list;
  } catch (const BadAddress& e) {
    EXPECT_EQ(e.element(), b.element);
    EXPECT_NE(std::string(e.what()).find(std::string("\"") + b.element + "\""), std::string::npos)
        << e.what();
  }
}

class BadLists : public ::testing::TestWithParam<Bad> {};

TEST_P(BadLists, AreRefusedNamingTheElement) { expect_refused(parse_address_list, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, BadLists,
    ::testing::Values(
        Bad{"plainword", "plainword"},
        Bad{"good@example.org; plainword", "plainword"},
        Bad{"a@@example.org", "a@@example.org"},
        Bad{"a@b@example.org", "a@b@example.org"},
        Bad{"@example.org", "@example.org"},
        Bad{"a@", "a@"},
        Bad{"a@exa mple.org", "a@exa mple.org"},
        Bad{"a b@example.org", "a b@example.org"},
        Bad{"a..b@example.org", "a..b@example.org"},
        Bad{"a@example..org", "a@example..org"},
        Bad{"ñ@example.org", "ñ@example.org"},
        Bad{"good@example.org\r\nbad@example.org", "good@example.org\r\nbad@example.org"},
        Bad{"Name <a@example.org>\nBcc: x@example.org", "Name <a@example.org>\nBcc: x@example.org"},
        Bad{"Group: a@example.org", "Group: a@example.org"},
        Bad{"<@relay.example:a@example.org>", "<@relay.example:a@example.org>"},
        Bad{"Name <a@example.org> trailing", "Name <a@example.org> trailing"},
        Bad{"Name <a@example.org", "Name <a@example.org"},
        Bad{"\"Unclosed <a@example.org>", "\"Unclosed <a@example.org>"},
        Bad{"Na@me <a@example.org>", "Na@me <a@example.org>"},
        Bad{"<>", "<>"},
        Bad{"a@example.org (comment)", "a@example.org (comment)"},
        // An open quote, with or without a final backslash, anywhere.
        Bad{"cc.person@example.net, \"Junk\\", "\"Junk\\"},
        Bad{"\"Junk\\", "\"Junk\\"},
        Bad{"\"Junk\\ ;", "\"Junk\\ ;"},
        Bad{"a@example.org; \"Open, b@example.org", "\"Open, b@example.org"},
        Bad{"\"Escaped\\\" <a@example.org>, b@example.org",
            "\"Escaped\\\" <a@example.org>, b@example.org"},
        Bad{"a@example.org, <b@example.org", "<b@example.org"}));

// A sender as callers write it, `"` name `"<` address `>` with nothing
// escaped, is read with the name as it stands; other forms as a list.
class Senders : public ::testing::TestWithParam<Good> {};

TEST_P(Senders, GiveTheIntendedMailbox) {
  EXPECT_EQ(read_with(vx::messaging::parse_sender, GetParam().list), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Senders,
    ::testing::Values(
        Good{"\"Ventas \"Sur\"\"<v@example.org>", {{"Ventas \"Sur\"", "v@example.org"}}},
        Good{"\"C:\\dir\\\"<c@example.org>", {{"C:\\dir\\", "c@example.org"}}},
        Good{"\"a\\\"b\"<q@example.org>", {{"a\\\"b", "q@example.org"}}},
        Good{"\"\"<a@example.org>", {{"", "a@example.org"}}},
        Good{" \" Ana\tMaría \" < a@example.org > ", {{"Ana María", "a@example.org"}}},
        Good{"\"a<b> c\"<x@example.org>", {{"a<b> c", "x@example.org"}}},
        Good{"\"Uno\" <u@example.org>, \"Dos\" <d@example.org>",
             {{"Uno\" <u@example.org>, \"Dos", "d@example.org"}}},
        // Other forms are lists.
        Good{"a@example.org", {{"", "a@example.org"}}},
        Good{"Ana <a@example.org>", {{"Ana", "a@example.org"}}},
        Good{"\"Uno\" <u@example.org>, d@example.org", {{"Uno", "u@example.org"}, {"", "d@example.org"}}}));

class BadSenders : public ::testing::TestWithParam<Bad> {};

TEST_P(BadSenders, AreRefusedNamingTheElement) {
  expect_refused(vx::messaging::parse_sender, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSenders,
    ::testing::Values(
        Bad{"\"Ana\r\nBcc: x@example.org\"<a@example.org>", "\"Ana\r\nBcc: x@example.org\"<a@example.org>"},
        Bad{"\"Ana\nB\"<a@example.org>", "\"Ana\nB\"<a@example.org>"},
        Bad{"\"Ana\"<a@example.org\r\nBcc: x@example.org>", "\"Ana\"<a@example.org\r\nBcc: x@example.org>"},
        Bad{"\"Ana\"<not an address>", "\"Ana\"<not an address>"},
        Bad{"\"Ana\"<>", "\"Ana\"<>"},
        Bad{"\"Ana\" x <a@example.org>", "\"Ana\" x <a@example.org>"},
        Bad{"\"Ana<a@example.org>", "\"Ana<a@example.org>"}));

// Two addresses are one recipient when the local parts are the same as
// written and the domains are the same in any letter case.
TEST(EnvelopeKey, IsEqualOnlyForTheSameRecipient) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"a@example.org", "a@EXAMPLE.Org", true},
      {"A@example.org", "a@example.org", false},
      {"\"x@y\"@Example.org", "\"x@y\"@example.org", true},
      {"\"x@Y\"@example.org", "\"x@y\"@example.org", false},
      {"ab@example.org", "a@bexample.org", false},
      {"a@[192.0.2.1]", "a@[192.0.2.1]", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vx::messaging::envelope_key(c.a) == vx::messaging::envelope_key(c.b), c.same)
        << c.a << " " << c.b;
}

// The characters of a list that carry its content: everything but blanks,
// separators, quotes, backslashes and angle brackets.
std::string content_of(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::string_view(" \t,;\"\\<>").find(c) == std::string_view::npos) out += c;
  return out;
}

// Lists made of well-formed elements and of random pieces of address
// syntax, joined by separators and blanks. Deterministic: a fixed seed and
// no library distribution.
class ListMaker {
 public:
  std::string list() {
    std::string out;
    const int elements = pick(7);
    for (int i = 0; i < elements; ++i) {
      if (i > 0 || pick(4) == 0) out += any({",", ";", ", ", " ; ", ",,", "\t,"});
      out += pick(5) < 3 ? good() : soup();
    }
    if (pick(4) == 0) out += any({",", "; ", " "});
    return out;
  }

 private:
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  template <size_t N>
  std::string any(const char* const (&options)[N]) { return options[pick(N)]; }

  std::string address() {
    return any({"a", "first.last", "x+tag", "o'neil", "\"odd local\""}) + "@" +
           any({"example.org", "sub.example.net", "[192.0.2.1]"});
  }
  std::string good() {
    switch (pick(4)) {
      case 0: return address();
      case 1: return "<" + address() + ">";
      case 2: return any({"Ana", "Ana María", " Plain Words "}) + " <" + address() + ">";
      default:
        return any({"\"Doe, John\"", "\"say \\\"hi\\\"\"", "\"\"", "\"semi;colon\""}) + any({"", " "}) +
               "<" + address() + ">";
    }
  }
  std::string soup() {
    std::string out;
    for (int n = 1 + pick(6); n > 0; --n)
      out += any({"\"", "\\", "<", ">", "@", "a", "Junk", "x@y.example", " ", ".", ":", "(",
                  "ñ", ",", ";", "\"Q\"", "\\\"", "\t"});
    return out;
  }

  std::mt19937 rng_{20240601u};
};

std::string content_of(const std::vector<Mailbox>& mailboxes) {
  std::string out;
  for (const Mailbox& m : mailboxes) out += content_of(m.name + m.address);
  return out;
}

// The list before a refused element is read whole, keeping its content:
// the refusal comes at the first malformed element, not after skipping one.
bool read_whole_before(const std::string& list, const std::string& element) {
  for (size_t p = list.find(element); p != std::string::npos; p = list.find(element, p + 1)) {
    const std::string before = list.substr(0, p);
    const size_t last = before.find_last_not_of(" \t");
    if (last != std::string::npos && before[last] != ',' && before[last] != ';') continue;
    try {
      if (content_of(parse_address_list(before)) == content_of(before)) return true;
    } catch (const BadAddress&) {
    }
  }
  return false;
}

// Every list is either read whole, with every character of content in a
// mailbox in the order written, or refused naming a real element of it.
TEST(AddressListProperty, NoCharacterOfContentIsLost) {
  ListMaker maker;
  int read = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string list = maker.list();
    SCOPED_TRACE(list);
    try {
      ASSERT_EQ(content_of(parse_address_list(list)), content_of(list));
      ++read;
    } catch (const BadAddress& e) {
      const std::string& element = e.element();
      ASSERT_FALSE(element.empty());
      ASSERT_EQ(element.find_first_not_of(" \t"), 0u) << e.what();
      ASSERT_EQ(element.find_last_not_of(" \t"), element.size() - 1) << e.what();
      ASSERT_TRUE(read_whole_before(list, element)) << e.what();
      // The element is malformed in itself, not because of its neighbours.
      try {
        parse_address_list(element);
        FAIL() << "accepted on its own: " << element;
      } catch (const BadAddress& alone) {
        ASSERT_EQ(alone.element(), element);
      }
      ++refused;
    }
  }
  // Both outcomes are well represented, so neither half of the check is empty.
  EXPECT_GT(read, 4000);
  EXPECT_GT(refused, 4000);
}

}  // namespace
