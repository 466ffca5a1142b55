// Address lists: every element gives exactly one address, or the list is
// refused naming the element. Nothing is dropped silently.
#include <gtest/gtest.h>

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

class GoodLists : public ::testing::TestWithParam<Good> {};

TEST_P(GoodLists, GiveExactlyTheIntendedMailboxes) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const Mailbox& m : parse_address_list(GetParam().list)) got.emplace_back(m.name, m.address);
  EXPECT_EQ(got, GetParam().expected);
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

class BadLists : public ::testing::TestWithParam<Bad> {};

TEST_P(BadLists, AreRefusedNamingTheElement) {
  try {
    parse_address_list(GetParam().list);
    FAIL() << "accepted: " << GetParam().list;
  } catch (const BadAddress& e) {
    EXPECT_NE(std::string(e.what()).find(std::string("\"") + GetParam().element + "\""),
              std::string::npos)
        << e.what();
  }
}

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
        Bad{"a@example.org (comment)", "a@example.org (comment)"}));

}  // namespace
