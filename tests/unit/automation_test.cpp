// The automation bridge over a recording server.
#include <gtest/gtest.h>

#include "fake_automation.h"
#include "raised.h"
#include "platform/automation.h"

using vx::Value;
using vxtest::raised;
using vxtest::RecordingFactory;

namespace {

// Keeps only the journal lines that record an invoke, dropping the create and lookup lines, so a
// test can compare just the calls made on its objects.
std::vector<std::string> invokes(const vxtest::Journal& j) {
  std::vector<std::string> out;
  for (const auto& l : j.lines)
    if (l.find(" invoke ") != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace

// Each case makes creation of CDO.Message fail with its HRESULT. The three named codes come back
// as their symbolic names and any other as lowercase hex, e.g. 0x8004abcd gives "0x8004abcd". The
// raw HRESULT is kept for last_ole_error, while osCode stays 0.
TEST(Creation, FailureTextsAndCodes) {
  struct Case { uint32_t hr; const char* description; } cases[] = {
      {0x800401F3, "CO_E_CLASSSTRING"},
      {0x80040154, "REGDB_E_CLASSNOTREG"},
      {0x80070005, "E_ACCESSDENIED"},
      {0x80041234, "0x80041234"},
      {0x8004abcd, "0x8004abcd"},
  };
  for (const auto& c : cases) {
    // A new factory per case gives each case a journal of its own, so one case's failCreate entry
    // never reaches the next.
    RecordingFactory f;
    f.journal->failCreate["CDO.Message"] = static_cast<vx::HRESULT>(c.hr);
    auto e = raised([] { vx::CREATEOBJECT(Value::text("CDO.Message")); });
    EXPECT_EQ(e->subSystem, "TOleAuto");
    EXPECT_EQ(e->genCode, 1001);
    EXPECT_EQ(e->subCode, -1);
    EXPECT_EQ(e->osCode, 0);
    EXPECT_EQ(e->description, c.description);
    EXPECT_EQ(vx::last_ole_error(), static_cast<vx::HRESULT>(c.hr));
  }
}

// With no RecordingFactory in scope, creation goes to the platform's own registry.
TEST(Creation, UnknownProgIdOnThePlatformRegistry) {
  auto e = raised([] { vx::CREATEOBJECT(Value::text("No.Such.Class")); });
  EXPECT_EQ(e->description, "CO_E_CLASSSTRING");
}

// The text is the ExcepInfo description followed by a code in parentheses: wCode in decimal when
// it is set, else scode in hex. A deferredFillIn is run first, so what it fills is used. For
// E_FAIL the ExcepInfo is ignored and the text is "Argument error". osCode is always the HRESULT
// that Invoke returned.
TEST(Call, FailureDescriptions) {
  vx::ExcepInfo bare;
  bare.scode = static_cast<int32_t>(0x80004005);
  vx::ExcepInfo withCode;
  withCode.wCode = 42;
  withCode.description = u"Servidor ca\u00EDdo";
  vx::ExcepInfo deferred;
  deferred.deferredFillIn = [](vx::ExcepInfo& x) {
    x.description = u"filled later";
    x.scode = static_cast<int32_t>(0x80040213);
    return 0;
  };
  struct Case { vx::HRESULT hr; vx::ExcepInfo ex; const char* text; } cases[] = {
      {vx::DISP_E_EXCEPTION_, bare, " (0x80004005)"},
      {vx::DISP_E_EXCEPTION_, withCode, "Servidor caído (42)"},
      {vx::DISP_E_EXCEPTION_, deferred, "filled later (0x80040213)"},
      {vx::E_FAIL_, bare, "Argument error"},
  };
  for (const auto& c : cases) {
    RecordingFactory f;
    f.journal->failInvoke["SEND"] = {c.hr, c.ex};
    Value msg = vx::CREATEOBJECT(Value::text("CDO.Message"));
    auto e = raised([&] { vx::send(msg, "SEND"); });
    EXPECT_EQ(e->subSystem, "WINOLE");
    EXPECT_EQ(e->genCode, 1);
    EXPECT_EQ(e->subCode, 1007);
    EXPECT_EQ(e->osCode, c.hr);
    EXPECT_EQ(e->description, c.text);
  }
}

// The leading underscore makes "_TO" an assignment to TO, which is why the failure is keyed "TO".
// A failed assignment gives subCode 1006, not the 1007 of a call. -2147352567 is DISP_E_EXCEPTION
// (0x80020009) read as a signed 32-bit number.
TEST(Assignment, FailedAssignmentIsSubCode1006) {
  RecordingFactory f;
  vx::ExcepInfo ex;
  ex.description = u"bad address";
  ex.scode = static_cast<int32_t>(0x8004020F);
  f.journal->failInvoke["TO"] = {vx::DISP_E_EXCEPTION_, ex};
  Value msg = vx::CREATEOBJECT(Value::text("CDO.Message"));
  auto e = raised([&] { vx::send(msg, "_TO", {Value::text("x")}); });
  EXPECT_EQ(e->subCode, 1006);
  EXPECT_EQ(e->genCode, 1);
  EXPECT_EQ(e->description, "bad address (0x8004020F)");
  EXPECT_EQ(e->osCode, -2147352567);
}

// An object is assigned with DISPATCH_PROPERTYPUTREF (flags=8) and an empty value with
// DISPATCH_PROPERTYPUT (flags=4), both to the named argument DISPID_PROPERTYPUT (-3). When
// put-by-reference reports DISP_E_MEMBERNOTFOUND, the same object is sent once more as a plain
// put.
TEST(Assignment, ObjectsByReferenceWithOneRetry) {
  RecordingFactory f;
  Value cfg = vx::CREATEOBJECT(Value::text("CDO.Configuration"));
  Value msg = vx::CREATEOBJECT(Value::text("CDO.Message"));
  vx::send(msg, "_CONFIGURATION", {cfg});
  vx::send(msg, "_CONFIGURATION", {Value()});
  // The failure is tied to the put-by-reference flag only, so the retry with flags=4 succeeds.
  f.journal->failInvoke["CONFIGURATION"] = {vx::DISP_E_MEMBERNOTFOUND_, {},
                                            vx::kDispatchPropertyPutRef};
  vx::send(msg, "_CONFIGURATION", {cfg});
  EXPECT_EQ(invokes(*f.journal),
            (std::vector<std::string>{
                "CDO.Message invoke CONFIGURATION flags=8 named=-3 [DISPATCH:CDO.Configuration]",
                "CDO.Message invoke CONFIGURATION flags=4 named=-3 [EMPTY]",
                "CDO.Message invoke CONFIGURATION flags=8 named=-3 [DISPATCH:CDO.Configuration]",
                "CDO.Message invoke CONFIGURATION flags=4 named=-3 [DISPATCH:CDO.Configuration]",
            }));
}

// This failure carries no flag, so it hits the first put-by-reference. E_FAIL is not
// DISP_E_MEMBERNOTFOUND, so exactly one invoke happens before the error is raised.
TEST(Assignment, OtherFailuresOfByReferenceAreNotRetried) {
  RecordingFactory f;
  f.journal->failInvoke["CONFIGURATION"] = {vx::E_FAIL_, {}};
  Value cfg = vx::CREATEOBJECT(Value::text("CDO.Configuration"));
  Value msg = vx::CREATEOBJECT(Value::text("CDO.Message"));
  raised([&] { vx::send(msg, "_CONFIGURATION", {cfg}); });
  EXPECT_EQ(invokes(*f.journal).size(), 1u);
}

// When VALUE is unknown, "_VALUE" is looked up as it stands. If found, it is invoked as a method
// or property get (flags=3) with 7 as its argument, not as an assignment.
TEST(Assignment, UnknownPropertyFallsBackToTheFullName) {
  RecordingFactory f;
  f.journal->failLookup["VALUE"] = vx::DISP_E_UNKNOWNNAME_;
  Value o = vx::CREATEOBJECT(Value::text("X"));
  // The name with its underscore is known: it is read or called instead.
  vx::send(o, "_VALUE", {Value::int32(7)});
  EXPECT_EQ(f.journal->lines,
            (std::vector<std::string>{"create X", "X lookup VALUE", "X lookup _VALUE",
                                      "X invoke _VALUE flags=3 [I4:7]"}));
  // Neither is known: the missing-member error of an assignment.
  f.journal->failLookup["_VALUE"] = vx::DISP_E_MEMBERNOTFOUND_;
  auto e = raised([&] { vx::send(o, "_VALUE", {Value::int32(7)}); });
  EXPECT_EQ(e->subSystem, "WINOLE");
  // A missing member in an assignment gives genCode 16 and subCode 1008, against 13 and 1009 for a
  // call.
  EXPECT_EQ(e->genCode, 16);
  EXPECT_EQ(e->subCode, 1008);
  EXPECT_EQ(e->osCode, vx::DISP_E_MEMBERNOTFOUND_);
  EXPECT_EQ(e->description, "No exported variable");
}

TEST(Call, UnknownMemberIsSubCode1009) {
  RecordingFactory f;
  f.journal->failLookup["SEND"] = vx::DISP_E_UNKNOWNNAME_;
  Value o = vx::CREATEOBJECT(Value::text("X"));
  auto e = raised([&] { vx::send(o, "SEND"); });
  EXPECT_EQ(e->genCode, 13);
  EXPECT_EQ(e->subCode, 1009);
  EXPECT_EQ(e->osCode, vx::DISP_E_UNKNOWNNAME_);
  EXPECT_EQ(e->description, "No exported method");
}

// An absent Value is no object, so the send fails with the missing-method text and no factory is
// needed. operation records the message name.
TEST(Call, AMessageToSomethingThatIsNoObjectIsARuntimeError) {
  auto e = raised([] { vx::send(Value(), "ITEM", {Value::text("x")}); });
  EXPECT_EQ(e->description, "No exported method");
  EXPECT_EQ(e->operation, "ITEM");
}

// Empty text still goes as a BSTR, not EMPTY. Only an absent Value gives EMPTY. true becomes -1,
// the VARIANT_TRUE of OLE, and 587.0 is journaled as "587".
TEST(Values, SentAsTheirVariantKinds) {
  RecordingFactory f;
  Value o = vx::CREATEOBJECT(Value::text("X"));
  for (const Value& v : {Value::text("ñ"), Value::text(""), Value::int32(-5),
                         Value::int64(5000000000LL), Value::number(587.0),
                         Value::logical(true), Value::logical(false), Value()})
    vx::send(o, "_P", {v});
  // Arguments reach Invoke in reverse order, as IDispatch expects: "a", 2 arrives as [I4:2,
  // BSTR:a].
  vx::send(o, "CALL", {Value::text("a"), Value::int32(2)});
  auto lines = invokes(*f.journal);
  std::vector<std::string> expected = {
      "X invoke P flags=4 named=-3 [BSTR:ñ]",     "X invoke P flags=4 named=-3 [BSTR:]",
      "X invoke P flags=4 named=-3 [I4:-5]",      "X invoke P flags=4 named=-3 [I8:5000000000]",
      "X invoke P flags=4 named=-3 [R8:587]",     "X invoke P flags=4 named=-3 [BOOL:-1]",
      "X invoke P flags=4 named=-3 [BOOL:0]",     "X invoke P flags=4 named=-3 [EMPTY]",
      "X invoke CALL flags=3 [I4:2, BSTR:a]",  // last argument first
  };
  EXPECT_EQ(lines, expected);
}

// Empty, null and a null dispatch pointer all read back as absent. A BSTR is converted from UTF-16
// to UTF-8, and 1<<40 (1099511627776) survives whole as a 64-bit integer.
TEST(Values, ResultsComeBackAsValues) {
  EXPECT_TRUE(vx::from_variant(vx::Variant::empty()).absent());
  EXPECT_TRUE(vx::from_variant(vx::Variant::null()).absent());
  EXPECT_TRUE(vx::from_variant(vx::Variant::dispatch(nullptr)).absent());
  EXPECT_EQ(vx::from_variant(vx::Variant::bstr(u"\u00f1")).str(), "ñ");
  EXPECT_EQ(vx::from_variant(vx::Variant::i8(1LL << 40)).integer(), 1LL << 40);
  RecordingFactory f;
  Value o = vx::CREATEOBJECT(Value::text("X"));
  Value fields = vx::send(o, "FIELDS");
  EXPECT_EQ(fields.kind(), Value::Kind::Object);
}
