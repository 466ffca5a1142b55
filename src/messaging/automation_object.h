// A small base for the component's automation objects: a table of members
// by name, looked up without regard to letter case as IDispatch does, with
// property read, assignment, assignment by reference and method calls.
// Not copyable: the members' closures hold the object they were made for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "platform/dispatch.h"

namespace vx::messaging {

class AutomationObject : public Dispatch {
 public:
  using Getter = std::function<Variant()>;
  using Setter = std::function<void(const Variant&)>;
  // Arguments in call order (first argument first).
  using Method = std::function<Variant(const std::vector<Variant>&)>;

  // Neither lets an exception out: a member's failure of any kind becomes
  // the HRESULT (and exception record) that a COM caller expects.
  HRESULT GetIDsOfNames(const std::u16string& name, DISPID* id) noexcept override;
  HRESULT Invoke(DISPID id, uint16_t flags, std::vector<Variant>& args,
                 const std::vector<DISPID>& namedArgs, Variant* result,
                 ExcepInfo* excep) noexcept override;

 protected:
  AutomationObject() = default;
  AutomationObject(const AutomationObject&) = delete;
  AutomationObject& operator=(const AutomationObject&) = delete;
  void property(std::u16string name, Getter get, Setter put = {}, Setter putRef = {});
  void method(std::u16string name, Method call);

 private:
  struct Member {
    std::u16string name;
    Getter get;
    Setter put;
    Setter putRef;
    Method call;
  };
  HRESULT dispatch(const Member& m, uint16_t flags, const std::vector<Variant>& args,
                   Variant* result);

  std::vector<Member> members_;
};

// Variant conversions the members share. A wrong kind raises
// DISP_E_TYPEMISMATCH.
std::string text_of(const Variant& v);  // text; empty and null give ""
bool bool_of(const Variant& v);          // logical or number; empty gives false

}  // namespace vx::messaging
